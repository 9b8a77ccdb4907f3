// The consistency family: fields of one image directory that must agree with one another
// (samples and photometric interpretation, palette, strips or tiles, predictor and
// compression, sample format and bit depth, tile sizes, the GeoTIFF key directory).
#include <string>
#include <variant>
#include <vector>

#include "structure/layout.h"
#include "structure/rule_families.h"
#include "structure/rules.h"
#include "structure/values.h"

namespace morvane::structure {
namespace {

// Cross-checks the fields of one image directory and reports disagreements to a RuleSink; the
// directory itself is only read. ConsistencyRules builds an Image, whose constructor caches the
// sample count, the photometric interpretation and the bit depths, and Run then calls the checks
// one after another. The checks share those cached values and the directory, and none depends on
// what another found. A finding is attached either to one entry, sometimes with the byte offset of
// a single value, or to the directory as a whole with the tag it concerns.
constexpr std::uint16_t kNewSubfileType = 254, kBitsPerSample = 258, kCompression = 259,
                        kPhotometric = 262, kStripOffsets = 273, kSamplesPerPixel = 277,
                        kStripByteCounts = 279, kPredictor = 317, kColorMap = 320, kTileWidth = 322,
                        kTileLength = 323, kTileOffsets = 324, kTileByteCounts = 325, kInkSet = 332,
                        kNumberOfInks = 334, kDotRange = 336, kExtraSamples = 338,
                        kSampleFormat = 339, kModelPixelScale = 33550, kModelTiepoint = 33922,
                        kModelTransformation = 34264, kGeoKeyDirectory = 34735,
                        kGeoDoubleParams = 34736, kGeoAsciiParams = 34737;
constexpr std::uint16_t kThreshholding = 263, kCellWidth = 264, kCellLength = 265, kClipPath = 343,
                        kXClipPathUnits = 344, kJpegProc = 512, kYCbCrSubSampling = 530;

std::string N(std::uint64_t value) { return std::to_string(value); }

// Keeps references to the sink and the directory, so both must outlive it. The cached members are
// set in the constructor and not changed afterwards, which lets the checks run in any order.
class Image {
 public:
  Image(RuleSink& sink, const Directory& directory) : sink_(sink), directory_(directory) {
    // A missing SamplesPerPixel counts as 1, the TIFF default. The photometric interpretation gets
    // no such default: it stays empty, so that checks can tell an absent field from the valid
    // value 0.
    samples_ = FirstValue(directory, kSamplesPerPixel).value_or(1);
    photometric_ = FirstValue(directory, kPhotometric);
    // The depths are cached only when the entry's values were read and UnsignedValues yields a
    // list. Otherwise bits_ stays empty, and each check that indexes it tests for that or goes
    // through FirstBits.
    if (const Entry* bits = Find(kBitsPerSample); bits != nullptr && bits->valuesRead) {
      if (auto values = UnsignedValues(bits->values)) bits_ = std::move(*values);
    }
  }

  // No check returns a result, so a finding in one does not stop the next. The order here sets
  // only the order in which findings reach the sink.
  void Run() {
    BitsPerSample();
    PhotometricSamples();
    TransparencyMask();
    Palette();
    StripsAndTiles();
    Predictor();
    SampleFormat();
    TileSize();
    OldJpeg();
    Cells();
    DotRange();
    ClipPath();
    SubSampling();
    GeoModel();
    GeoKeys();
  }

 private:
  const Entry* Find(std::uint16_t tag) const { return FindEntry(directory_, tag); }

  // Adds the directory to a finding about one entry. The offset stays empty unless a check can
  // point at a single value inside the field, as DotRange and GeoKeys do. The trailing underscore
  // is needed: a member named Entry would hide the type Entry inside the class.
  void Entry_(std::string_view rule, const Entry& entry, const std::string& text,
              std::optional<std::uint64_t> offset = {}) {
    sink_.AtEntry(rule, directory_, entry, text, offset);
  }

  // Without usable depths the answer is 1, the TIFF default for BitsPerSample. With several depths
  // the first one speaks for the image.
  std::uint64_t FirstBits() const { return bits_.empty() ? 1 : bits_[0]; }

  void BitsPerSample() {
    const Entry* entry = Find(kBitsPerSample);
    if (entry == nullptr || !entry->valuesRead) return;
    // Compares the entry's own count rather than bits_.size(), so the test still works when the
    // values could not be converted and bits_ is empty. Three samples with a single depth are
    // reported, for example.
    if (entry->count != samples_) {
      Entry_(rules::kBitsPerSample, *entry,
             "has " + N(entry->count) + " values; SamplesPerPixel " + N(samples_) +
                 " needs one per sample");
    }
    // Stops at the first zero: depths 8, 0, 0 give one finding, for sample 1.
    for (std::size_t i = 0; i < bits_.size(); ++i) {
      if (bits_[i] != 0) continue;
      Entry_(rules::kBitsPerSample, *entry, "sample " + N(i) + " has 0 bits");
      break;
    }
    // Interpretations 8 and 9 are judged by the first depth alone. The emptiness test must come
    // before bits_[0] is read.
    if ((photometric_ == 8 || photometric_ == 9) && !bits_.empty() && bits_[0] != 8 &&
        bits_[0] != 16) {
      Entry_(rules::kBitsPerSample, *entry,
             N(bits_[0]) + " bits for CIE L*a*b*, which has 8 or 16");
    }
  }

  // The colour samples a photometric interpretation has; empty where it varies.
  std::optional<std::uint64_t> ColourSamples() const {
    if (!photometric_) return std::nullopt;
    switch (*photometric_) {
      case 0:
      case 1:
      // A palette pixel stores one index into the ColorMap, so it has one colour sample although
      // it stands for a full colour.
      case 3:
      case 4:
      case 32803:
      case 32844:
        return 1;
      case 2:
      case 6:
      case 32845:
        return 3;
      // InkSet 1, also assumed when the field is absent, means four inks. For another ink set
      // NumberOfInks decides; if that is missing too, the result is empty and PhotometricSamples
      // makes no comparison.
      case 5: {
        const std::uint64_t inkSet = FirstValue(directory_, kInkSet).value_or(1);
        if (inkSet == 1) return 4;
        return FirstValue(directory_, kNumberOfInks);
      }
      default:
        return std::nullopt;  // L*a*b* may be L alone or three; LinearRaw any
    }
  }

  // Takes the ExtraSamples count from SamplesPerPixel and compares the rest with what the
  // interpretation needs. Interpretation 2 with 4 samples and 1 extra leaves 4 - 1 = 3, which
  // fits; without the ExtraSamples field it would leave 4 and be reported. It stops at its first
  // finding.
  void PhotometricSamples() {
    const Entry* extra = Find(kExtraSamples);
    const std::uint64_t extras = extra != nullptr ? extra->count : 0;
    const Entry* photometric = Find(kPhotometric);
    if (photometric == nullptr) return;
    // Has to precede the subtraction below: the numbers are unsigned, so 4 extras taken from 3
    // samples would wrap to a huge count. Zero extras pass, since subtracting nothing cannot wrap.
    if (extras >= samples_ && extras != 0) {
      Entry_(rules::kPhotometricSamples, *extra,
             N(extras) + " extra samples leave no colour sample of SamplesPerPixel " + N(samples_));
      return;
    }
    const std::uint64_t colour = samples_ - extras;
    if ((*photometric_ == 8 || *photometric_ == 9 || *photometric_ == 10) && colour != 1 &&
        colour != 3) {
      Entry_(rules::kPhotometricSamples, *photometric,
             "L*a*b* has 1 or 3 colour samples; SamplesPerPixel " + N(samples_) + " minus " +
                 N(extras) + " extra samples gives " + N(colour));
      return;
    }
    // An empty answer means the interpretation fixes no count, so there is nothing to compare.
    // That includes the L*a*b* interpretations, whose choice of 1 or 3 was tested just above.
    const auto needed = ColourSamples();
    if (!needed || *needed == colour) return;
    Entry_(rules::kPhotometricSamples, *photometric,
           "PhotometricInterpretation " + N(*photometric_) + " has " + N(*needed) +
               " colour samples; SamplesPerPixel " + N(samples_) + " minus " + N(extras) +
               " extra samples (ExtraSamples) gives " + N(colour));
  }

  // A mask is declared in two places, bit 2 of NewSubfileType and interpretation 4, and each must
  // imply the other. The first branch handles 4 without the bit, the second the bit without 4.
  void TransparencyMask() {
    const std::optional<std::uint64_t> subfile = FirstValue(directory_, kNewSubfileType);
    // Other bits may be set beside the mask bit, so it is tested alone: a value of 5 (binary 101)
    // gives 5 & 4 = 4 and counts as a mask.
    const bool maskBit = subfile && (*subfile & 4u) != 0;
    if (photometric_ == 4) {
      if (!maskBit) {
        sink_.AtDirectory(rules::kTransparencyMask, directory_,
                          "a transparency mask (PhotometricInterpretation 4) without bit 2 of "
                          "NewSubfileType",
                          kPhotometric);
      }
      // Separate from the bit test above, so one directory can earn both findings. A missing
      // BitsPerSample or SamplesPerPixel passes, because both default to 1.
      if (FirstBits() != 1 || samples_ != 1) {
        sink_.AtDirectory(rules::kTransparencyMask, directory_,
                          "a transparency mask has one sample of 1 bit, not " + N(samples_) +
                              " of " + N(FirstBits()),
                          kBitsPerSample);
      }
    } else if (maskBit && photometric_) {
      sink_.AtDirectory(rules::kTransparencyMask, directory_,
                        "NewSubfileType says transparency mask, PhotometricInterpretation is " +
                            N(*photometric_) + ", not 4",
                        kNewSubfileType);
    }
  }

  void Palette() {
    const Entry* colorMap = Find(kColorMap);
    if (photometric_ == 3) {
      if (samples_ != 1) {
        sink_.AtDirectory(rules::kPalette, directory_,
                          "palette colour has one sample per pixel, not " + N(samples_),
                          kSamplesPerPixel);
      }
      // The limit keeps the shift below within 64 bits; a shift by 64 or more would be undefined.
      if (colorMap != nullptr && FirstBits() < 32) {
        // The map holds a red, a green and a blue value for each possible index: 3 << 8 = 768
        // values for 8 bits, 3 << 4 = 48 for 4 bits.
        const std::uint64_t expected = 3ull << FirstBits();
        if (colorMap->count != expected) {
          Entry_(rules::kPalette, *colorMap,
                 "has " + N(colorMap->count) + " values; " + N(FirstBits()) +
                     " bits per sample need 3 x 2^" + N(FirstBits()) + " = " + N(expected));
        }
      }
    } else if (colorMap != nullptr && photometric_) {
      // Reached only when an interpretation is present and is not 3. A ColorMap in an image with
      // no PhotometricInterpretation is not reported here.
      Entry_(rules::kPalette, *colorMap,
             "a ColorMap where the image is not palette colour (PhotometricInterpretation " +
                 N(*photometric_) + ")");
    }
  }

  void StripsAndTiles() {
    // One field of a kind is enough to count as that layout, so a stray TileWidth beside
    // StripOffsets already makes a conflict.
    const bool strips = Find(kStripOffsets) != nullptr || Find(kStripByteCounts) != nullptr;
    const bool tiles = Find(kTileWidth) != nullptr || Find(kTileLength) != nullptr ||
                       Find(kTileOffsets) != nullptr || Find(kTileByteCounts) != nullptr;
    if (strips && tiles) {
      sink_.AtDirectory(rules::kStripsTiles, directory_,
                        "both strip fields and tile fields: an image is in strips or in tiles",
                        Find(kTileOffsets) ? kTileOffsets : kTileWidth);
    }
    // Each offsets field is paired with its byte counts, since every strip or tile needs one of
    // both. A pair with one half missing is skipped. Only entry counts are used, so unread values
    // do not matter: 10 offsets with 9 byte counts are reported at the byte counts.
    for (const auto& [offsetsTag, countsTag] :
         {std::pair{kStripOffsets, kStripByteCounts}, std::pair{kTileOffsets, kTileByteCounts}}) {
      const Entry* offsets = Find(offsetsTag);
      const Entry* counts = Find(countsTag);
      if (offsets == nullptr || counts == nullptr || offsets->count == counts->count) continue;
      Entry_(rules::kOffsetsCounts, *counts,
             "has " + N(counts->count) + " values for " + N(offsets->count) + " offsets");
    }
  }

  void Predictor() {
    const Entry* predictor = Find(kPredictor);
    const std::optional<std::uint64_t> value = FirstValue(directory_, kPredictor);
    // Only 2 and 3 are tested further. Value 1 means no prediction and goes with any compression.
    if (predictor == nullptr || !value || (*value != 2 && *value != 3)) return;
    // A missing Compression counts as 1, uncompressed, so a predictor in such an image is reported
    // as well.
    const std::uint64_t compression = FirstValue(directory_, kCompression).value_or(1);
    // LZW, Deflate (both numbers), LZMA, Zstandard: the codecs that run a predictor.
    const bool fits = compression == 5 || compression == 8 || compression == 32946 ||
                      compression == 34925 || compression == 50000;
    if (!fits) {
      Entry_(rules::kPredictor, *predictor,
             "Predictor " + N(*value) + " with Compression " + N(compression) +
                 "; a predictor goes with LZW, Deflate, LZMA or Zstandard");
    }
    // Independent of the codec test, so both findings can appear. A missing SampleFormat counts as
    // 1, not 3, and therefore fails here too.
    if (*value == 3 && FirstValue(directory_, kSampleFormat).value_or(1) != 3) {
      Entry_(rules::kPredictor, *predictor,
             "floating-point prediction (3) without floating-point samples (SampleFormat 3)");
    }
  }

  void SampleFormat() {
    const Entry* format = Find(kSampleFormat);
    if (format == nullptr || !format->valuesRead) return;
    if (format->count != samples_) {
      Entry_(rules::kSampleFormat, *format,
             "has " + N(format->count) + " values; SamplesPerPixel " + N(samples_) +
                 " needs one per sample");
    }
    const auto values = UnsignedValues(format->values);
    if (!values) return;
    // Format and depth are matched by sample index and the loop ends with the shorter list, so a
    // count mismatch reported above causes no read out of range. With no usable depths nothing is
    // tested.
    for (std::size_t i = 0; i < values->size() && i < bits_.size(); ++i) {
      const std::uint64_t bits = bits_[i];
      // Only format 3 restricts the depth here. The first misfit ends the check, so three 8-bit
      // floating-point samples give one finding, not three.
      if ((*values)[i] == 3 && bits != 16 && bits != 24 && bits != 32 && bits != 64) {
        Entry_(rules::kSampleFormat, *format,
               "IEEE floating point of " + N(bits) + " bits (sample " + N(i) +
                   "); floating point has 16, 24, 32 or 64");
        return;
      }
    }
  }

  void TileSize() {
    for (const std::uint16_t tag : {kTileWidth, kTileLength}) {
      const Entry* entry = Find(tag);
      const std::optional<std::uint64_t> size = FirstValue(directory_, tag);
      // Width and length are judged separately: a 250 x 250 tile gives 250 % 16 = 10 and two
      // findings, while 256 passes.
      if (entry == nullptr || !size || *size % 16 == 0) continue;
      Entry_(rules::kTileSize, *entry, N(*size) + " is not a multiple of 16");
    }
  }

  void OldJpeg() {
    const Entry* compression = Find(kCompression);
    // An empty optional never equals 6, so unreadable values end the check here as well.
    if (compression == nullptr || FirstValue(directory_, kCompression) != 6) return;
    Entry_(rules::kOldJpeg, *compression,
           "old-style JPEG (6) is deprecated; new-style JPEG is Compression 7");
    if (Find(kJpegProc) == nullptr) {
      Entry_(rules::kOldJpeg, *compression,
             "old-style JPEG without JPEGProc (512), which it requires");
    }
  }

  void Cells() {
    const std::uint64_t threshholding = FirstValue(directory_, kThreshholding).value_or(1);
    // Halftone cells have a meaning only when Threshholding is 2; a missing field counts as 1.
    // Below, one finding covers both cell fields.
    if (threshholding == 2) return;
    for (const std::uint16_t tag : {kCellWidth, kCellLength}) {
      if (const Entry* entry = Find(tag)) {
        Entry_(rules::kHalftoneCells, *entry,
               "a halftone cell where Threshholding is " + N(threshholding) + ", not 2");
        return;
      }
    }
  }

  // DotRange gives the sample values of 0% and 100% dots of an ink: it means nothing outside a
  // separated image, and its values are sample values of the bits the samples have.
  void DotRange() {
    const Entry* entry = Find(kDotRange);
    if (entry == nullptr) return;
    if (photometric_ != 5) {
      Entry_(rules::kDotRange, *entry,
             (photometric_ ? "in an image of PhotometricInterpretation " + N(*photometric_)
                           : std::string("in an image without PhotometricInterpretation")) +
                 "; dot ranges are of the inks of a separated image (5)");
      return;
    }
    if (!entry->valuesRead) return;
    const std::size_t count = ValueCount(entry->values);
    for (std::size_t i = 0; i < count; ++i) {
      // One pair for every sample, or a pair per sample.
      const std::size_t sample = count == 2 ? 0 : i / 2;
      // With a pair per sample, index 5 belongs to sample 5 / 2 = 2. Where BitsPerSample lists
      // fewer depths than that, the first depth stands in.
      const std::uint64_t bits = sample < bits_.size() ? bits_[sample] : FirstBits();
      const std::optional<std::uint64_t> value = UnsignedAt(entry->values, i);
      // The depth test must come before the shift, which is undefined for 64 bits or more. With 8
      // bits the limit is (1 << 8) - 1 = 255, so 255 passes and 256 is reported.
      if (!value || bits >= 64 || *value <= (std::uint64_t{1} << bits) - 1) continue;
      Entry_(rules::kDotRange, *entry,
             "value " + N(*value) + " (#" + N(i) + ") is above " +
                 N((std::uint64_t{1} << bits) - 1) + ", the largest sample value of " + N(bits) +
                 " bits",
             entry->valueOffset + i * TypeSize(entry->type));
      return;
    }
  }

  void ClipPath() {
    const Entry* path = Find(kClipPath);
    if (path == nullptr || Find(kXClipPathUnits) != nullptr) return;
    Entry_(rules::kClipPath, *path, "no XClipPathUnits (344) to scale the path's coordinates");
  }

  void SubSampling() {
    const Entry* entry = Find(kYCbCrSubSampling);
    if (entry == nullptr || !entry->valuesRead || entry->count != 2) return;
    const auto horizontal = UnsignedAt(entry->values, 0);
    const auto vertical = UnsignedAt(entry->values, 1);
    // The vertical factor may equal the horizontal but not exceed it: 2,1 and 2,2 pass, 1,2 is
    // reported.
    if (!horizontal || !vertical || *vertical <= *horizontal) return;
    Entry_(rules::kYCbCrSubSampling, *entry,
           "vertical factor " + N(*vertical) + " above the horizontal " + N(*horizontal));
  }

  void GeoModel() {
    const Entry* tiepoint = Find(kModelTiepoint);
    if (tiepoint != nullptr && tiepoint->count % 6 != 0) {
      Entry_(rules::kGeoModel, *tiepoint,
             "has " + N(tiepoint->count) +
                 " values; tiepoints are 6 values each (I, J, K, X, "
                 "Y, Z)");
    }
    // Georeferencing is required only of the directory with path "0" and no parent. Other
    // directories may lack these fields without a finding.
    if (!directory_.parent && directory_.path == "0") {
      if (Find(kGeoKeyDirectory) == nullptr) {
        sink_.AtDirectory(rules::kGeoRequired, directory_,
                          "no GeoKeyDirectoryTag (34735): the image is not georeferenced");
      }
      if (tiepoint == nullptr && Find(kModelTransformation) == nullptr) {
        sink_.AtDirectory(rules::kGeoRequired, directory_,
                          "neither ModelTiepointTag (33922) nor ModelTransformationTag (34264) "
                          "ties the raster to the model");
      }
    }
    // Outside the block above, so this applies to every directory that carries both fields.
    const Entry* transformation = Find(kModelTransformation);
    if (transformation != nullptr && Find(kModelPixelScale) != nullptr) {
      Entry_(rules::kGeoModel, *transformation,
             "beside ModelPixelScaleTag: the transformation matrix replaces the pixel scale");
    }
  }

  // Header (version 1, revision, minor revision, key count), then four shorts per key: id,
  // location (0 in place, or the tag holding the value), count, value or index.
  void GeoKeys() {
    const Entry* keys = Find(kGeoKeyDirectory);
    if (keys == nullptr || !keys->valuesRead) return;
    const auto values = UnsignedValues(keys->values);
    if (!values) return;
    // File offset of one value, at two bytes per short: index 3, the key count, lies 6 bytes after
    // the start of the values.
    const auto at = [keys](std::size_t index) { return keys->valueOffset + 2 * index; };
    // Everything below reads indices 0 to 3 without a further test, so a shorter field must stop
    // here.
    if (values->size() < 4) {
      Entry_(rules::kGeoKeys, *keys,
             "has " + N(values->size()) + " values, fewer than its 4-value header");
      return;
    }
    if ((*values)[0] != 1) {
      Entry_(rules::kGeoKeys, *keys,
             "KeyDirectoryVersion " + N((*values)[0]) + "; the version is 1", at(0));
    }
    const std::uint64_t declared = (*values)[3];
    // How many whole keys the field really holds: 14 values give (14 - 4) / 4 = 2. The loop takes
    // the smaller of this and the declared number, so a header that promises more keys cannot lead
    // it past the end.
    const std::uint64_t room = (values->size() - 4) / 4;
    if (values->size() != 4 + 4 * declared) {
      Entry_(rules::kGeoKeys, *keys,
             "NumberOfKeys " + N(declared) + " needs " + N(4 + 4 * declared) +
                 " values; the field has " + N(values->size()),
             at(3));
    }
    const Entry* doubles = Find(kGeoDoubleParams);
    const Entry* ascii = Find(kGeoAsciiParams);
    std::uint64_t previous = 0;
    // Order and location faults are each reported once per directory, at the first key that shows
    // them; one early slip would otherwise repeat down the list.
    bool orderSaid = false, locationSaid = false;
    Unterminated unterminated;
    for (std::uint64_t key = 0; key < std::min(declared, room); ++key) {
      const std::size_t base = static_cast<std::size_t>(4 + 4 * key);
      const std::uint64_t id = (*values)[base], location = (*values)[base + 1],
                          count = (*values)[base + 2], offset = (*values)[base + 3];
      // A repeated id fails as well as a smaller one. The first key is exempt because it has no
      // predecessor.
      if (key > 0 && id <= previous && !orderSaid) {
        Entry_(rules::kGeoKeys, *keys,
               "key " + N(id) + " (#" + N(key) + ") follows key " + N(previous) +
                   "; keys are in ascending order",
               at(base));
        orderSaid = true;
      }
      // Updated even after a fault, so each key is compared with its direct neighbour and not with
      // the largest id so far.
      previous = id;
      std::string fault;
      // Location 0 means that the fourth short is the value itself, so there is room for exactly
      // one.
      if (location == 0) {
        if (count != 1) fault = "a value in place has count 1, not " + N(count);
      } else if (location == kGeoDoubleParams || location == kGeoAsciiParams ||
                 location == kGeoKeyDirectory) {
        // The key directory can hold values for its own keys, so it may be its own holder.
        const Entry* holder = location == kGeoDoubleParams  ? doubles
                              : location == kGeoAsciiParams ? ascii
                                                            : keys;
        if (holder == nullptr) {
          fault = "its value is in tag " + N(location) + ", which the directory lacks";
        } else if (offset + count > holder->count) {
          fault = "its " + N(count) + " values at index " + N(offset) + " pass the end of tag " +
                  N(location) + " (" + N(holder->count) + " values)";
        } else if (location == kGeoAsciiParams && count > 0) {
          // The index is that of the text's last character: offset 0 with count 7 gives 6. The
          // test for a positive count keeps the subtraction from wrapping, and the range test
          // before it keeps the index inside the field.
          unterminated.Check(*holder, id, offset + count - 1);
        }
      } else {
        fault = "location " + N(location) + " is no GeoTIFF tag (0, 34735, 34736 or 34737)";
      }
      if (!fault.empty() && !locationSaid) {
        Entry_(rules::kGeoKeys, *keys, "key " + N(id) + " (#" + N(key) + "): " + fault,
               at(base + 1));
        locationSaid = true;
      }
    }
    // A count above zero implies that ascii is not null, since Check runs only on that holder
    // after its null test.
    if (unterminated.keys > 0) {
      std::string text = "the text of key " + N(unterminated.first) + " ends with " +
                         Quoted(unterminated.last) + ", not the '|' that terminates a key's text";
      if (unterminated.keys > 1) text += " (and " + N(unterminated.keys - 1) + " more keys)";
      Entry_(rules::kGeoAscii, *ascii, text, unterminated.at);
    }
  }

  // Keys whose text in GeoAsciiParamsTag does not end with '|': how many, and the first.
  struct Unterminated {
    std::uint64_t keys = 0;
    std::uint64_t first = 0;
    char last = 0;
    // File offset of the character that stands where '|' was expected, for the first such key.
    std::uint64_t at = 0;

    // The key `id`'s text ends at index `end` of the ASCII values (in bounds).
    void Check(const Entry& ascii, std::uint64_t id, std::uint64_t end) {
      const auto* strings = std::get_if<std::vector<std::string>>(&ascii.values);
      if (!ascii.valuesRead || strings == nullptr) return;
      // The reader split the values at each NUL, which GeoTIFF does not use: index `end` is
      // found across the pieces, a NUL between each.
      std::uint64_t left = end;
      // Stays NUL when the index falls on a separator or beyond the last piece, and the key then
      // counts as unterminated.
      char character = '\0';
      for (const std::string& piece : *strings) {
        if (left < piece.size()) {
          character = piece[static_cast<std::size_t>(left)];
          break;
        }
        if (left == piece.size()) break;  // the NUL after this piece
        // Skips the piece and its NUL. With pieces "WGS 84|" and "abc", index 8 becomes 8 - (7 +
        // 1) = 0, the 'a' of the second piece.
        left -= piece.size() + 1;
      }
      if (character == '|') return;
      // Later keys only raise the count; the details stay those of the first.
      if (keys++ == 0) {
        first = id;
        last = character;
        at = ascii.valueOffset + end;
      }
    }
  };

  static std::string Quoted(char character) {
    if (character == '\0') return "a NUL";
    // Where char is signed, a byte such as 0xE9 would be negative and print as a huge number; the
    // cast makes it 233.
    const auto byte = static_cast<unsigned char>(character);
    if (byte < 0x20 || byte > 0x7E) return "byte " + N(byte);
    return std::string("'") + character + "'";
  }

  RuleSink& sink_;
  const Directory& directory_;
  std::uint64_t samples_ = 1;
  std::optional<std::uint64_t> photometric_;
  std::vector<std::uint64_t> bits_;
};

}  // namespace

// The Image lives only for this call, so the references it keeps cannot outlast their objects.
void ConsistencyRules(RuleSink& sink, const Directory& directory) { Image(sink, directory).Run(); }

}  // namespace morvane::structure
