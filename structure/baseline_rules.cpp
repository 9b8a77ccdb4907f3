// The baseline family: what every TIFF 6.0 baseline reader reads (Sections 1 to 7): classic
// TIFF, the baseline compressions, photometric interpretations and bit depths by image class,
// strips rather than tiles, and the full-resolution image first.
#include <string>

#include "structure/layout.h"
#include "structure/rule_families.h"
#include "structure/rules.h"
#include "structure/values.h"

namespace morvane::structure {
namespace {

// Checks a parsed TIFF against the baseline limits and reports each breach to a RuleSink, changing
// nothing in the structure. BaselineRules looks at the header once, then walks the directories and
// hands those of the main chain to Directory_, which runs its checks one after another, so one
// directory can yield several findings. The photometric value, compression and sample bits are
// read up front because later checks combine them.
constexpr std::uint16_t kNewSubfileType = 254, kSubfileType = 255, kBitsPerSample = 258,
                        kCompression = 259, kPhotometric = 262, kTileWidth = 322, kTileLength = 323,
                        kTileOffsets = 324, kTileByteCounts = 325, kSampleFormat = 339;

std::string N(std::uint64_t value) { return std::to_string(value); }

// Most checks need the entry itself, since the finding is placed at it; a field that is absent
// yields no finding of its own. `first` turns on the last check, which concerns only the image a
// reader meets first.
void Directory_(RuleSink& sink, const Directory& directory, bool first) {
  const std::optional<std::uint64_t> photometric = FirstValue(directory, kPhotometric);
  const std::uint64_t compression = FirstValue(directory, kCompression).value_or(1);
  // One bit is the TIFF default, and it stays when the entry is absent, unread or empty, so
  // bits[0] below always exists.
  std::vector<std::uint64_t> bits{1};
  if (const Entry* entry = FindEntry(directory, kBitsPerSample); entry && entry->valuesRead) {
    if (auto values = UnsignedValues(entry->values); values && !values->empty()) bits = *values;
  }
  // An empty optional equals no number, so a directory without a photometric value is not bilevel
  // and its compression 2 is reported. With photometric 1 and no BitsPerSample, compression 2
  // passes; with 8 bits it does not.
  const bool bilevel = (photometric == 0 || photometric == 1) && bits[0] == 1;
  // Modified Huffman (2) is for bilevel images only; PackBits (32773) and none for all.
  if (const Entry* entry = FindEntry(directory, kCompression);
      entry != nullptr && compression != 1 && compression != 32773 &&
      !(compression == 2 && bilevel)) {
    sink.AtEntry(rules::kBaselineCompression, directory, *entry,
                 "Compression " + N(compression) +
                     " is not baseline (1, 32773, and 2 for "
                     "bilevel images)");
  }
  if (const Entry* entry = FindEntry(directory, kPhotometric);
      entry && photometric && *photometric > 4) {
    sink.AtEntry(rules::kBaselinePhotometric, directory, *entry,
                 "PhotometricInterpretation " + N(*photometric) +
                     " is not baseline (0 to 3, and 4 for transparency masks)");
  }
  if (const Entry* entry = FindEntry(directory, kBitsPerSample); entry && photometric) {
    std::string fault;
    // Only the first sample counts for these single-channel kinds. Palette with 1 bit passes this
    // test and is caught by the next branch, while palette with 16 stops here.
    if ((*photometric == 0 || *photometric == 1 || *photometric == 3) && bits[0] != 1 &&
        bits[0] != 4 && bits[0] != 8) {
      fault = N(bits[0]) + " bits; baseline bilevel has 1, grayscale and palette 4 or 8";
    } else if (*photometric == 3 && bits[0] == 1) {
      fault = "1 bit; baseline palette-colour has 4 or 8";
    } else if (*photometric == 2) {
      // The last bad sample names the fault: 8, 16, 12 gives one finding, about 12.
      for (const std::uint64_t b : bits) {
        if (b != 8) fault = N(b) + " bits in a sample; baseline RGB has 8 in each";
      }
    }
    if (!fault.empty()) sink.AtEntry(rules::kBaselineBits, directory, *entry, fault);
  }
  if (const Entry* entry = FindEntry(directory, kSampleFormat); entry && entry->valuesRead) {
    if (auto formats = UnsignedValues(entry->values)) {
      for (const std::uint64_t format : *formats) {
        if (format == 1) continue;
        sink.AtEntry(rules::kBaselineSampleFormat, directory, *entry,
                     "SampleFormat " + N(format) +
                         " is an extension; baseline readers take every sample as an unsigned "
                         "integer");
        // One finding per directory, however many samples differ.
        break;
      }
    }
  }
  for (const std::uint16_t tag : {kTileWidth, kTileLength, kTileOffsets, kTileByteCounts}) {
    if (const Entry* entry = FindEntry(directory, tag)) {
      sink.AtEntry(rules::kBaselineTiles, directory, *entry,
                   "tiles are an extension; a baseline image is in strips");
      // A tiled image usually has all four tags; the first one found in list order stands for
      // them.
      break;
    }
  }
  if (!first) return;
  const std::optional<std::uint64_t> newSubfile = FirstValue(directory, kNewSubfileType);
  const std::optional<std::uint64_t> subfile = FirstValue(directory, kSubfileType);
  // Bit 0 of NewSubfileType is a flag that can be set beside others, so 1 and 3 both match; the
  // older SubfileType is a plain number.
  if ((newSubfile && (*newSubfile & 1u) != 0) || subfile == 2) {
    sink.AtDirectory(rules::kBaselineFirstImage, directory,
                     "the first directory is a reduced-resolution image; baseline readers take "
                     "the first one as the full-resolution image",
                     newSubfile ? kNewSubfileType : kSubfileType);
  }
}

}  // namespace

void BaselineRules(RuleSink& sink) {
  const TiffStructure& tiff = sink.tiff();
  if (tiff.header && tiff.header->bigTiff) {
    // Offset 2 is where the version number sits, after the two byte-order bytes. The directories
    // are still checked afterwards.
    sink.AtFile(rules::kBaselineBigTiff, 2,
                "a BigTIFF file (version 43): baseline readers read classic TIFF (42) only");
  }
  bool first = true;
  for (const Directory& directory : tiff.ifds) {
    // Skipping before `first` is cleared keeps a child directory from using up the first-image
    // check.
    if (directory.parent) continue;  // the main chain; SubIFDs are an extension already
    Directory_(sink, directory, first);
    first = false;
  }
}

}  // namespace morvane::structure
