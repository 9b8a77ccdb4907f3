// The check rules. Each works from the read structure and its layout, bounded by their sizes:
// per-piece rules report one finding per directory, with the count and the first piece.
#include "structure/lint.h"

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "structure/rule_families.h"
#include "structure/tag_numbers.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::structure {
namespace {

// "StripOffsets (273)", in the directory's own name space (GPS tags number from 0).
std::string FieldName(std::uint16_t tag, TagSet set = TagSet::Tiff) {
  // A tag with no name in the given set still gets a usable label: the bare number, as in "tag
  // 50000".
  const std::optional<std::string_view> name = TagName(set, tag);
  if (!name) return "tag " + std::to_string(tag);
  return std::string(*name) + " (" + std::to_string(tag) + ")";
}

std::string Where(const Directory& directory) { return "IFD " + directory.path; }

// One pass over one file. The object keeps references to the structure, layout and options, so all
// three must outlive it. Findings gather in findings_ and later steps look them up, extend, move
// and drop them, so the order of the steps in Run matters.
class Linter {
 public:
  Linter(const TiffStructure& tiff, const Layout& layout, const LintOptions& options)
      : tiff_(tiff), layout_(layout), options_(options) {}

  // Callable on an rvalue only, because it moves findings_ out at the end and leaves the object
  // spent.
  std::vector<Finding> Run() && {
    // Reader problems go in first. CauseOf keeps the earliest finding for a directory and tag, so
    // a problem the reader reported takes precedence over a past-end finding for the same field.
    for (const Problem& problem : tiff_.problems) ReadProblem(problem);
    RuleSink sink(tiff_, findings_, levels_);
    for (const Directory& directory : tiff_.ifds) {
      Alignment(directory);
      TagOrder(directory);
      if (IsImage(directory)) {
        RequiredFields(directory);
        Geometry(directory);
      }
      PastEnd(directory);
      FieldRules(sink, directory);
      ValueRules(sink, directory);
      if (IsImage(directory)) ConsistencyRules(sink, directory);
    }
    if (sink.On(rules::kBaselineBigTiff) || sink.On(rules::kBaselineBits) ||
        sink.On(rules::kBaselineCompression) || sink.On(rules::kBaselineFirstImage) ||
        sink.On(rules::kBaselinePhotometric) || sink.On(rules::kBaselineTiles)) {
      BaselineRules(sink);
    }
    if (options_.policy != nullptr) PolicyRules(sink, *options_.policy);
    // Has to follow the reader problems and PastEnd, whose findings it extends through CauseOf,
    // and precede Settle and the sort, which would shift the indices it works with.
    Overlaps();
    Unreferenced();
    // Runs once all findings are in and before the sort, since it rewrites the offsets that the
    // sort uses as its first key.
    InsideTheFile();
    Settle();
    // Stable, so findings with the same offset and rule stay in the order in which they were
    // added.
    std::stable_sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
      return std::tie(a.offset, a.rule) < std::tie(b.offset, b.rule);
    });
    return std::move(findings_);
  }

 private:
  // The directory, when given, must be an element of tiff_.ifds itself and not a copy, because its
  // index comes from pointer subtraction. Severity keeps its default here; Settle sets the real
  // one.
  void Add(std::string_view rule, std::uint64_t offset, std::string message,
           const Directory* directory = nullptr, std::optional<std::uint16_t> tag = {}) {
    Finding finding;
    finding.rule = rule;
    finding.offset = offset;
    finding.message = std::move(message);
    if (directory != nullptr) {
      finding.ifd = static_cast<std::size_t>(directory - tiff_.ifds.data());
    }
    finding.tag = tag;
    findings_.push_back(std::move(finding));
  }

  // The reader says "tag N" or "tag N of IFD P"; named here as every other finding is.
  std::string Named(const Problem& problem) const {
    // Without both a tag and a valid directory index there is nothing to look the name up with, so
    // the reader's text stands unchanged.
    if (!problem.tag || !problem.ifd || *problem.ifd >= tiff_.ifds.size()) return problem.message;
    const Directory& directory = tiff_.ifds[*problem.ifd];
    const std::string number = "tag " + std::to_string(*problem.tag);
    std::string_view rest = problem.message;
    if (!rest.starts_with(number)) return problem.message;
    rest.remove_prefix(number.size());
    // A digit here means the number matched only the start of a longer one: for tag 27, the text
    // "tag 273" passes the prefix test and leaves "3".
    if (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') return problem.message;
    const std::string from = " of IFD " + directory.path;
    // The path must end here too. For directory "0", " of IFD 0" is also a prefix of " of IFD
    // 0/exif", where the next character is '/', and cutting there would leave a broken path in the
    // text.
    if (rest.starts_with(from) && (rest.size() == from.size() || rest[from.size()] == ' ')) {
      rest.remove_prefix(from.size());
    }
    // For tag 273 in directory "0", "tag 273 of IFD 0 ..." becomes "IFD 0: StripOffsets (273)
    // ...".
    return "IFD " + directory.path + ": " + FieldName(*problem.tag, TagSetOf(directory)) +
           std::string(rest);
  }

  // The reader's findings that an EXIF, GPS or Interoperability directory is cut short go by
  // that rule; the rest are its own.
  std::string_view RuleOf(const Problem& problem) const {
    if (problem.kind != ProblemKind::TableCut && problem.kind != ProblemKind::ValuesOutsideFile &&
        problem.kind != ProblemKind::CountTooLarge) {
      return rules::kRead;
    }
    // An absent or out-of-range index falls back to the reader's own rule. ReadProblem relies on
    // this: when the rule is kExifBlock, the index is known to be good.
    if (!problem.ifd || *problem.ifd >= tiff_.ifds.size()) return rules::kRead;
    const DirectoryKind kind = KindOf(tiff_.ifds[*problem.ifd]);
    const bool block =
        kind == DirectoryKind::Exif || kind == DirectoryKind::Gps || kind == DirectoryKind::Interop;
    return block ? rules::kExifBlock : rules::kRead;
  }

  // Builds the finding by hand instead of through Add, since a problem already carries a directory
  // index, which may be absent.
  void ReadProblem(const Problem& problem) {
    Finding finding;
    finding.rule = RuleOf(problem);
    finding.message = Named(problem);
    // Problems with a tag are left to Named, which puts the directory in front itself. The index
    // can be dereferenced below because RuleOf returns kExifBlock only after checking it.
    if (finding.rule == rules::kExifBlock && !problem.tag) {
      // "the entry table of IFD 0/exif (...)" said as "IFD 0/exif: the entry table (...)".
      const std::string where = "IFD " + tiff_.ifds[*problem.ifd].path;
      std::string& text = finding.message;
      if (const std::size_t at = text.find(" of " + where); at != std::string::npos) {
        // The 4 is the length of " of ", which goes together with the directory name.
        text.erase(at, 4 + where.size());
      }
      text = where + ": " + text;
    }
    finding.ifd = problem.ifd;
    finding.tag = problem.tag;
    // The problem's own location comes first, then the start of its directory; with neither, the
    // offset stays 0.
    if (problem.offset) {
      finding.offset = *problem.offset;
    } else if (problem.ifd && *problem.ifd < tiff_.ifds.size()) {
      finding.offset = tiff_.ifds[*problem.ifd].offset;
    }
    findings_.push_back(std::move(finding));
  }

  // Directories begin on a word boundary, and so do values stored apart from their entry.
  void Alignment(const Directory& directory) {
    if (directory.offset % 2 != 0) {
      Add(rules::kAlignment, directory.offset,
          Where(directory) + " begins at odd offset " + std::to_string(directory.offset) +
              "; a directory must begin on a word boundary",
          &directory);
    }
    for (const Entry& entry : directory.entries) {
      // An entry of unknown size may hold its value in place: no offset to judge.
      if (entry.valueInline || !entry.valueBytes || entry.valueOffset % 2 == 0) continue;
      // Placed at the entry, which holds the odd offset, and not at the values it points to.
      Add(rules::kAlignment, entry.entryOffset,
          Where(directory) + ": " + FieldName(entry.tag, TagSetOf(directory)) +
              " has its values at odd offset " + std::to_string(entry.valueOffset) +
              "; values must begin on a word boundary",
          &directory, entry.tag);
    }
  }

  // Entries are sorted by tag, ascending; a repeat is reported once per tag.
  void TagOrder(const Directory& directory) {
    // Counts how often each tag has been met. Reporting only when the count reaches 2 gives one
    // finding however many repeats follow: 256, 256, 256 yields a single duplicate.
    std::map<std::uint16_t, std::size_t> seen;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
      const Entry& entry = directory.entries[i];
      // The second occurrence of a tag is reported as a duplicate only, without an order check. In
      // 256, 259, 257, 259 the third entry breaks the order and the fourth is the duplicate.
      if (++seen[entry.tag] == 2) {
        Add(rules::kDuplicateTag, entry.entryOffset,
            Where(directory) + ": " + FieldName(entry.tag, TagSetOf(directory)) +
                " appears more than once",
            &directory, entry.tag);
      } else if (i > 0 && entry.tag < directory.entries[i - 1].tag) {
        // The comparison is with the entry just before, not with the highest tag so far, so one
        // misplaced entry does not drag in those after it: 256, 300, 257, 258 gives one finding,
        // at 257.
        Add(rules::kTagOrder, entry.entryOffset,
            Where(directory) + ": entry " + std::to_string(i) + ", " +
                FieldName(entry.tag, TagSetOf(directory)) + ", follows tag " +
                std::to_string(directory.entries[i - 1].tag) +
                "; entries must be in ascending tag order",
            &directory, entry.tag);
      }
    }
  }

  // Image directories: the main chain and SubIFDs; EXIF, GPS and Interoperability are not.
  static bool IsImage(const Directory& directory) {
    return !directory.parentTag || *directory.parentTag == tags::SubIFDs;
  }

  // A missing entry and one whose values were not read both come back empty, so callers either
  // skip their check or use the field's default.
  static std::optional<std::uint64_t> First(const Directory& directory, std::uint16_t tag) {
    const Entry* entry = FindEntry(directory, tag);
    if (entry == nullptr || !entry->valuesRead) return std::nullopt;
    return UnsignedAt(entry->values, 0);
  }

  // Starts from the fields common to all images and adds those that the photometric interpretation
  // and the strip or tile layout call for. If the interpretation is missing or unread, the empty
  // optional equals none of the constants, and the plain "an image" list applies.
  void RequiredFields(const Directory& directory) {
    std::vector<std::uint16_t> required{tags::ImageWidth, tags::ImageLength, tags::Compression,
                                        tags::PhotometricInterpretation};
    std::string kind = "an image";
    const std::optional<std::uint64_t> interpretation =
        First(directory, tags::PhotometricInterpretation);
    if (interpretation == photometric::WhiteIsZero || interpretation == photometric::BlackIsZero) {
      // Bilevel unless BitsPerSample says more than one bit.
      if (FindEntry(directory, tags::BitsPerSample) == nullptr ||
          First(directory, tags::BitsPerSample) == 1) {
        kind = "a bilevel image";
      } else {
        kind = "a grayscale image";
        required.push_back(tags::BitsPerSample);
      }
    } else if (interpretation == photometric::RGB) {
      kind = "an RGB image";
      required.insert(required.end(), {tags::BitsPerSample, tags::SamplesPerPixel});
    } else if (interpretation == photometric::Palette) {
      kind = "a palette-color image";
      required.insert(required.end(), {tags::BitsPerSample, tags::ColorMap});
    }
    // One tile field is enough to count as tiled, so an image with only TileWidth is told which
    // other tile fields are missing and is not asked for strips.
    const bool tiled =
        FindEntry(directory, tags::TileWidth) || FindEntry(directory, tags::TileLength) ||
        FindEntry(directory, tags::TileOffsets) || FindEntry(directory, tags::TileByteCounts);
    if (tiled) {
      required.insert(required.end(),
                      {tags::TileWidth, tags::TileLength, tags::TileOffsets, tags::TileByteCounts});
    } else if (FindEntry(directory, tags::JPEGInterchangeFormat) == nullptr ||
               FindEntry(directory, tags::StripOffsets) != nullptr) {
      // An old-style JPEG stream (JPEGInterchangeFormat) may stand in for strips.
      required.insert(required.end(),
                      {tags::StripOffsets, tags::RowsPerStrip, tags::StripByteCounts});
    }
    // Sorted so that the message lists the fields by tag number and the finding's tag is the
    // lowest one missing.
    std::sort(required.begin(), required.end());
    // One finding per directory, naming every missing field.
    std::string missing;
    std::optional<std::uint16_t> first;
    for (const std::uint16_t tag : required) {
      if (FindEntry(directory, tag) != nullptr) continue;
      missing += (missing.empty() ? "" : ", ") + FieldName(tag);
      if (!first) first = tag;
    }
    if (!missing.empty()) {
      Add(rules::kRequiredField, directory.offset,
          Where(directory) + ": missing fields required for " + kind + (tiled ? " in tiles" : "") +
              ": " + missing,
          &directory, first);
    }
    // Readers default the resolution (72 dpi, inch); its absence is reported apart, so it can
    // have a severity of its own.
    std::string resolution;
    std::optional<std::uint16_t> firstResolution;
    for (const std::uint16_t tag : {tags::XResolution, tags::YResolution, tags::ResolutionUnit}) {
      if (FindEntry(directory, static_cast<std::uint16_t>(tag)) != nullptr) continue;
      resolution += (resolution.empty() ? "" : ", ") + FieldName(static_cast<std::uint16_t>(tag));
      if (!firstResolution) firstResolution = static_cast<std::uint16_t>(tag);
    }
    if (resolution.empty()) return;
    Add(rules::kRequiredResolution, directory.offset,
        Where(directory) + ": missing resolution fields required for " + kind + ": " + resolution,
        &directory, firstResolution);
  }

  // Checks the count stored in the entry, so it works even when the values were not read. An
  // absent field passes silently, since presence is the business of RequiredFields.
  void ExpectCount(const Directory& directory, std::uint16_t tag, std::uint64_t expected,
                   const std::string& because) {
    const Entry* entry = FindEntry(directory, tag);
    if (entry == nullptr || entry->count == expected) return;
    Add(rules::kGeometry, entry->entryOffset,
        Where(directory) + ": " + FieldName(tag) + " has " + std::to_string(entry->count) +
            " values where " + because + " needs " + std::to_string(expected),
        &directory, tag);
  }

  // StripsPerImage = ceil(ImageLength / RowsPerStrip); tiles across x tiles down; times
  // SamplesPerPixel for separate planes.
  void Geometry(const Directory& directory) {
    const std::optional<std::uint64_t> width = First(directory, tags::ImageWidth);
    const std::optional<std::uint64_t> length = First(directory, tags::ImageLength);
    // Every expected count derives from these two, so without both there is nothing to compare
    // against.
    if (!width || !length) return;
    // Only separate planes multiply the number of pieces. A missing PlanarConfiguration counts as
    // chunky and a missing SamplesPerPixel as 1.
    const std::uint64_t planes =
        First(directory, tags::PlanarConfiguration).value_or(planar::Chunky) == planar::Planar
            ? First(directory, tags::SamplesPerPixel).value_or(1)
            : 1;
    const std::string planesText =
        planes > 1 ? ", " + std::to_string(planes) + " separate planes" : std::string();
    // Tile fields take precedence: once either is present, this branch returns on every path and
    // the strip counts are not examined.
    if (FindEntry(directory, tags::TileOffsets) || FindEntry(directory, tags::TileByteCounts)) {
      const std::optional<std::uint64_t> tileWidth = First(directory, tags::TileWidth);
      const std::optional<std::uint64_t> tileLength = First(directory, tags::TileLength);
      if (!tileWidth || !tileLength) return;
      // Checked before the divisions below, which would otherwise divide by zero.
      if (*tileWidth == 0 || *tileLength == 0) {
        Add(rules::kGeometry, directory.offset,
            Where(directory) + ": TileWidth and TileLength must not be 0", &directory);
        return;
      }
      // Rounds up by adding 1 for a remainder, which avoids the overflow that adding the tile size
      // first could cause. A 1000 x 600 image in 256 x 256 tiles has 3 + 1 = 4 across and 2 + 1 =
      // 3 down, so 12 tiles, or 36 with 3 separate planes.
      const std::uint64_t across = *width / *tileWidth + (*width % *tileWidth != 0);
      const std::uint64_t down = *length / *tileLength + (*length % *tileLength != 0);
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Stored sizes can be huge, so the product is tested by division before it is formed; if it
      // would not fit 64 bits the check is given up. A down of 0 is excluded first, as it cannot
      // be a divisor, and max keeps a stored SamplesPerPixel of 0 from becoming one.
      if (down != 0 && across > kMax / down / std::max<std::uint64_t>(planes, 1)) return;
      const std::uint64_t tiles = across * down * std::max<std::uint64_t>(planes, 1);
      const std::string because = "a " + std::to_string(*width) + " x " + std::to_string(*length) +
                                  " image in " + std::to_string(*tileWidth) + " x " +
                                  std::to_string(*tileLength) + " tiles" + planesText;
      ExpectCount(directory, tags::TileOffsets, tiles, because);
      ExpectCount(directory, tags::TileByteCounts, tiles, because);
      return;
    }
    if (!FindEntry(directory, tags::StripOffsets) && !FindEntry(directory, tags::StripByteCounts)) {
      return;
    }
    // RowsPerStrip's default, 2^32 - 1, makes the whole image one strip.
    const std::uint64_t rows = First(directory, tags::RowsPerStrip).value_or(0xFFFFFFFF);
    if (rows == 0) {
      Add(rules::kGeometry, directory.offset, Where(directory) + ": RowsPerStrip must not be 0",
          &directory, tags::RowsPerStrip);
      return;
    }
    // Length 1000 in strips of 64 rows gives 15 full strips and a remainder of 40 rows, so 16;
    // with 3 separate planes, 48. With the default RowsPerStrip the quotient is 0 and the
    // remainder adds the single strip.
    const std::uint64_t strips =
        (*length / rows + (*length % rows != 0)) * std::max<std::uint64_t>(planes, 1);
    const std::string because = "ImageLength " + std::to_string(*length) + " in strips of " +
                                std::to_string(rows) + " rows" + planesText;
    ExpectCount(directory, tags::StripOffsets, strips, because);
    ExpectCount(directory, tags::StripByteCounts, strips, because);
  }

  // Strips, tiles and the rest whose bytes run past the end of the file: one finding per
  // directory and field, with the first such piece.
  void PastEnd(const Directory& directory) {
    for (const DataPointer& pointer : kDataPointers) {
      const Entry* offsets = FindEntry(directory, pointer.offsetsTag);
      const Entry* counts = FindEntry(directory, pointer.countsTag);
      // Offsets and byte counts mean something only as pairs, so both fields must be present and
      // fully read.
      if (offsets == nullptr || counts == nullptr || !offsets->valuesRead || !counts->valuesRead) {
        continue;
      }
      const auto starts = UnsignedValues(offsets->values);
      const auto lengths = UnsignedValues(counts->values);
      if (!starts || !lengths) continue;
      std::uint64_t past = 0;
      std::size_t first = 0;
      // Pairs are formed up to the shorter list; a count that does not suit the image is for
      // Geometry to report.
      for (std::size_t i = 0; i < std::min(starts->size(), lengths->size()); ++i) {
        const std::uint64_t start = (*starts)[i];
        const std::uint64_t bytes = (*lengths)[i];
        // The start is tested first so that the subtraction cannot wrap, and start + bytes is
        // never formed because it could overflow. In a file of 1000 bytes, 100 bytes at 900 fit
        // and 101 do not.
        if (start <= tiff_.fileSize && bytes <= tiff_.fileSize - start) continue;
        if (past++ == 0) first = i;
      }
      if (past == 0) continue;
      const std::uint64_t start = (*starts)[first];
      // The start may itself lie beyond the file; InsideTheFile later moves such a finding to its
      // entry.
      Add(rules::kPastEnd, start,
          Where(directory) + ": " + std::to_string(past) + " of " +
              std::to_string(std::min(starts->size(), lengths->size())) + " pieces of " +
              FieldName(pointer.offsetsTag) + " run past the end of the file (" +
              std::to_string(tiff_.fileSize) + " bytes); the first, #" + std::to_string(first) +
              ", is " + std::to_string((*lengths)[first]) + " bytes at " + std::to_string(start),
          &directory, pointer.offsetsTag);
    }
  }

  // A merged run of pieces reads like "#0-#7" and a single piece like "#3". Value blocks, entry
  // tables and the header get no number when they stand alone.
  std::string Describe(const Region& region) const {
    std::string text(RegionKindName(region.kind));
    if (region.count > 1) {
      text += " #" + std::to_string(region.firstIndex) + "-#" + std::to_string(region.lastIndex);
    } else if (region.kind != RegionKind::ValueBlock && region.kind != RegionKind::EntryTable &&
               region.kind != RegionKind::Header) {
      text += " #" + std::to_string(region.firstIndex);
    }
    if (region.kind == RegionKind::ValueBlock)
      text += " of " + FieldName(static_cast<std::uint16_t>(region.tag));
    if (region.ifd < tiff_.ifds.size()) {
      text += " of IFD " + tiff_.ifds[region.ifd].path;
    } else if (region.ifd == kOutsideFile) {
      text += " of an IFD outside the file";
    }
    return text;
  }

  // The reverse of the index computed in Add, with null for an index that names no directory.
  const Directory* ByIndex(std::size_t index) const {
    return index < tiff_.ifds.size() ? &tiff_.ifds[index] : nullptr;
  }

  const Entry* EntryOf(const Region& region) const {
    // The range test comes before the narrowing cast; otherwise a region tag of 65809 would turn
    // into 273 and find an unrelated entry.
    if (region.kind != RegionKind::ValueBlock || region.tag > 0xFFFF) return nullptr;
    const Directory* directory = ByIndex(region.ifd);
    if (directory == nullptr) return nullptr;
    return FindEntry(*directory, static_cast<std::uint16_t>(region.tag));
  }

  // Two entries pointing at the same values of the same type and count share them: writers
  // do so on purpose (one resolution block for every page), and no byte is claimed twice for
  // different things.
  bool Shared(const Region& first, const Region& second) const {
    // The same start is not enough: regions of different length are claimed differently, and type
    // and count must agree as well.
    if (first.offset != second.offset || first.length != second.length) return false;
    const Entry* a = EntryOf(first);
    const Entry* b = EntryOf(second);
    return a != nullptr && b != nullptr && a->type == b->type && a->count == b->count;
  }

  // A region that runs past the end of the file has an impossible length, already reported
  // (past-end, or the reader's values outside the file); the overlaps it makes follow from
  // that one fault, so they are counted into its finding.
  Finding* CauseOf(const Region& region) {
    if (region.end() <= tiff_.fileSize || region.tag > 0xFFFF) return nullptr;
    // Built on first use, when the reader and past-end findings are complete. Overlap findings
    // added afterwards do not make it stale, because their rule is not among those indexed.
    if (!causesIndexed_) {
      // The first such finding of each directory and tag, indexed once.
      for (std::size_t i = 0; i < findings_.size(); ++i) {
        const Finding& finding = findings_[i];
        if ((finding.rule == rules::kPastEnd || finding.rule == rules::kRead ||
             finding.rule == rules::kExifBlock) &&
            finding.ifd && finding.tag) {
          if (const Directory* directory = ByIndex(*finding.ifd)) {
            // emplace leaves an existing key alone, which is what keeps the first finding.
            // Positions are stored instead of pointers because findings_ may reallocate as it
            // grows.
            causes_.emplace(std::pair{directory, *finding.tag}, i);
          }
        }
      }
      causesIndexed_ = true;
    }
    if (causes_.empty()) return nullptr;
    const auto found =
        causes_.find(std::pair{ByIndex(region.ifd), static_cast<std::uint16_t>(region.tag)});
    return found == causes_.end() ? nullptr : &findings_[found->second];
  }

  // Each overlap takes one of three ways: intended sharing is grouped by block, a consequence of a
  // region running past the end is counted into that finding, and the rest become findings of
  // their own.
  void Overlaps() {
    struct SharedBlock {
      std::size_t region;
      std::uint64_t entries = 1;
    };
    std::vector<SharedBlock> shared;
    std::vector<std::pair<std::size_t, std::uint64_t>> folded;  // finding, overlaps
    for (const Overlap& overlap : layout_.overlaps) {
      const Region& first = layout_.regions[overlap.first];
      const Region& second = layout_.regions[overlap.second];
      if (Shared(first, second)) {
        // Consecutive overlaps with the same first region form one block. The count starts at 1
        // for that region's own entry, so two overlaps of count 1 with it give 3 entries.
        if (shared.empty() || shared.back().region != overlap.first) {
          shared.push_back({overlap.first});
        }
        shared.back().entries += overlap.count;
        continue;
      }
      Finding* cause = CauseOf(first);
      if (cause == nullptr) cause = CauseOf(second);
      if (cause != nullptr) {
        // Turned into an index at once, since a later push_back in this loop may move the findings
        // and leave the pointer dangling.
        const auto index = static_cast<std::size_t>(cause - findings_.data());
        if (folded.empty() || folded.back().first != index) folded.emplace_back(index, 0);
        folded.back().second += overlap.count;
        continue;
      }
      std::string message = Describe(first) + " and " + Describe(second) +
                            " overlap: " + std::to_string(overlap.bytes) + " bytes at " +
                            std::to_string(overlap.offset);
      // For a merged overlap, bytes is the sum over the pieces while offset and length span the
      // range they lie in, so the message gives both.
      if (overlap.count > 1) {
        message = Describe(first) + " and " + Describe(second) + " (the first of " +
                  std::to_string(overlap.count) +
                  " overlapping pieces like it) overlap: " + std::to_string(overlap.bytes) +
                  " bytes in all, between " + std::to_string(overlap.offset) + " and " +
                  std::to_string(overlap.offset + overlap.length);
      }
      Finding finding;
      finding.rule = rules::kOverlap;
      finding.offset = overlap.offset;
      finding.message = std::move(message);
      // The finding is attributed to the directory of the second region; the first is named in the
      // message only.
      if (second.ifd < tiff_.ifds.size()) finding.ifd = second.ifd;
      findings_.push_back(std::move(finding));
    }
    // Appended after the loop so that the text carries the finished total instead of growing with
    // each overlap.
    for (const auto& [index, count] : folded) {
      findings_[index].message += "; so it overlaps " + std::to_string(count) +
                                  (count == 1 ? " other region" : " other regions");
    }
    for (const SharedBlock& block : shared) {
      const Region& region = layout_.regions[block.region];
      Add(rules::kSharedValue, region.offset,
          "values of " + FieldName(static_cast<std::uint16_t>(region.tag)) + " at " +
              std::to_string(region.offset) + " (" + std::to_string(region.length) +
              " bytes) are shared by " + std::to_string(block.entries) +
              " entries of the same type and count, the first in IFD " +
              (region.ifd < tiff_.ifds.size() ? tiff_.ifds[region.ifd].path : std::string("?")),
          ByIndex(region.ifd), static_cast<std::uint16_t>(region.tag));
    }
  }

  // The location is always a place inside the file: a finding about something outside it is
  // put where the entry (or directory) pointing there lies.
  void InsideTheFile() {
    for (Finding& finding : findings_) {
      // An offset equal to the file size is already outside, as the last byte is at fileSize - 1.
      // An empty file has no inside, so its findings stay as they are.
      if (finding.offset < tiff_.fileSize || tiff_.fileSize == 0) continue;
      const Directory* directory = finding.ifd ? ByIndex(*finding.ifd) : nullptr;
      const Entry* entry =
          directory != nullptr && finding.tag ? FindEntry(*directory, *finding.tag) : nullptr;
      if (entry != nullptr) {
        finding.offset = entry->entryOffset;
      } else if (directory != nullptr && directory->offset < tiff_.fileSize) {
        finding.offset = directory->offset;
      } else {
        finding.offset = 0;
      }
    }
  }

  void Unreferenced() {
    for (const Region& region : layout_.regions) {
      if (region.kind != RegionKind::Unreferenced ||
          region.length < options_.unreferencedThreshold) {
        continue;
      }
      // No directory or tag is passed, because such bytes belong to neither.
      Add(rules::kUnreferenced, region.offset,
          std::to_string(region.length) + " bytes at " + std::to_string(region.offset) +
              " are referenced by nothing (not even FreeOffsets)");
    }
  }

  const RuleSettings& Settings() const {
    // Static, so the returned reference stays valid after the call when the options carry no
    // settings.
    static const RuleSettings kDefault;
    return options_.settings ? *options_.settings : kDefault;
  }

  // Each finding at its rule's level under the settings; those of rules switched off go.
  void Settle() {
    std::erase_if(findings_, [this](Finding& finding) {
      const Level level = levels_.Of(finding.rule);
      // Off has to be dealt with before the cast below, because it has no matching Severity.
      if (level == Level::Off) return true;
      // Relies on each level other than Off having a value one above its Severity. Adding or
      // reordering values in either enum breaks this conversion without a compile error.
      finding.severity = static_cast<Severity>(static_cast<int>(level) - 1);
      return false;
    });
  }

  // Maps a directory and tag to a position in findings_. It is filled and used during Overlaps and
  // must not be consulted after Settle or the sort, when positions have changed.
  std::map<std::pair<const Directory*, std::uint16_t>, std::size_t> causes_;
  bool causesIndexed_ = false;
  const TiffStructure& tiff_;
  const Layout& layout_;
  const LintOptions& options_;
  // Members are initialized in declaration order, and Settings() reads options_, so this has to
  // stay below it.
  LevelCache levels_{Settings()};
  std::vector<Finding> findings_;
};

}  // namespace

std::vector<Finding> Lint(const TiffStructure& tiff, const Layout& layout,
                          const LintOptions& options) {
  return Linter(tiff, layout, options).Run();
}

}  // namespace morvane::structure
