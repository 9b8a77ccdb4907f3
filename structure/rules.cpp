// The rule catalogue as data, checked sorted at compile time, and the settings' lookups.
#include "structure/rules.h"

#include <algorithm>
#include <iterator>

namespace morvane::structure {
namespace {

// Levels per profile written as four letters in Profile order (tiff, baseline, geotiff,
// exif): E error, W warning, I info, - not in that profile.
consteval std::array<Level, kProfileCount> L(const char (&levels)[kProfileCount + 1]) {
  // Starts as all Off, since Level::Off is 0. The parameter's length is the four letters and the
  // literal's NUL, so a string of another length does not compile. "WEWW" gives Warning, Error,
  // Warning, Warning: an error under baseline only.
  std::array<Level, kProfileCount> out{};
  for (std::size_t i = 0; i < kProfileCount; ++i) {
    switch (levels[i]) {
      case 'E':
        out[i] = Level::Error;
        break;
      case 'W':
        out[i] = Level::Warning;
        break;
      case 'I':
        out[i] = Level::Info;
        break;
      case '-':
        out[i] = Level::Off;
        break;
      default:
        // Reached during constant evaluation, the throw is a compile error and no exception at run
        // time, so a mistyped letter in a row stops the build.
        throw "a level is one of E, W, I, -";
    }
  }
  return out;
}

// One row per rule: id, family, levels, summary, source. A new row goes in by byte order of its
// id, where '-' comes before the letters: geo-required stands before geokeys, and ascii before
// ascii-8bit as its prefix. The id has to match the constant the rule reports under, because
// LevelOf gives Off for an id it does not find here and the rule would then report nothing.
// RuleTable prints summary and source within one table row, so they hold no line break.
constexpr Rule kRules[] = {
    {"alignment", "structure", L("WEWW"),
     "a directory, or values stored apart from their entry, at an odd offset",
     "TIFF 6.0 Section 2 (IFD and Value Offset on a word boundary)"},
    {"ascii", "values", L("EEEE"),
     "an ASCII value without its closing NUL, or with NULs inside a field of one string",
     "TIFF 6.0 Section 2 (ASCII: 8-bit bytes, the last one NUL)"},
    {"ascii-8bit", "values", L("WWWW"),
     "bytes above 0x7F in an ASCII field (shown as text when they are valid UTF-8)",
     "TIFF 6.0 Section 2 (ASCII: 7-bit codes)"},
    {"baseline-bigtiff", "baseline", L("-E--"),
     "a BigTIFF file (reported, not refused): baseline readers read classic TIFF only",
     "TIFF 6.0 Section 2 (version 42)"},
    {"baseline-bits", "baseline", L("-E--"),
     "bit depths outside the baseline: bilevel 1, grayscale and palette 4 or 8, RGB 8 per "
     "sample",
     "TIFF 6.0 Sections 3 to 6"},
    {"baseline-compression", "baseline", L("-E--"),
     "a compression outside the baseline (1, 32773, and 2 for bilevel images)",
     "TIFF 6.0 Sections 3, 9 and 10"},
    {"baseline-first-image", "baseline", L("-E--"),
     "the first directory not the full-resolution image (NewSubfileType bit 0, SubfileType 2)",
     "TIFF 6.0 Section 7 (multiple images per file)"},
    {"baseline-photometric", "baseline", L("-E--"),
     "a PhotometricInterpretation outside the baseline (0 to 4)", "TIFF 6.0 Sections 3 to 6, 8"},
    {"baseline-sample-format", "baseline", L("-E--"),
     "a SampleFormat other than unsigned integer (1): baseline readers read every sample so",
     "TIFF 6.0 Section 19 (an extension)"},
    {"baseline-tiles", "baseline", L("-E--"), "tiles, an extension to the baseline",
     "TIFF 6.0 Section 15"},
    {"bits-per-sample", "consistency", L("EEEE"),
     "BitsPerSample with a count other than SamplesPerPixel, a bit depth of 0, or CIE L*a*b* "
     "of other than 8 or 16 bits",
     "TIFF 6.0 Section 8 (BitsPerSample: N = SamplesPerPixel)"},
    {"clip-path", "consistency", L("EEEE"), "a ClipPath without XClipPathUnits to scale it",
     "Adobe PageMaker 6.0 TIFF Technical Notes (ClipPath, XClipPathUnits)"},
    {"datetime", "values", L("EEEE"),
     "DateTime, DateTimeOriginal, DateTimeDigitized or GPSDateStamp not in the form "
     "YYYY:MM:DD HH:MM:SS (20 bytes with the NUL) or not a real date; all blanks allowed",
     "TIFF 6.0 Section 8 (DateTime); EXIF 2.3 Section 4.6.5 and 4.6.6"},
    {"dot-range", "consistency", L("WWWW"),
     "DotRange outside a separated image (PhotometricInterpretation 5, the inks of InkSet), or "
     "a dot value above what BitsPerSample holds",
     "TIFF 6.0 Section 16 (DotRange, InkSet)"},
    {"duplicate-tag", "structure", L("EEEE"), "a tag twice in one directory",
     "TIFF 6.0 Section 2 (entries sorted by tag)"},
    {"exif-block", "structure", L("EEEE"),
     "an EXIF, GPS or Interoperability directory cut short: its entry table, or the values of "
     "its entries, past the end of the file (in place of the reader's finding)",
     "EXIF 2.3 Section 4.6.2 (IFD structure); TIFF 6.0 Section 2"},
    {"field-count", "fields", L("EEEE"),
     "a count the tag does not allow (fixed, one per sample), or count 0",
     "TIFF 6.0 Sections 8 and 2; EXIF 2.3 Section 4.6; GeoTIFF 1.1 Section 7"},
    {"field-type", "fields", L("EEEE"),
     "a field type the tag does not allow, or a BigTIFF type in a classic file",
     "TIFF 6.0 Sections 2 and 8; EXIF 2.3 Section 4.6; BigTIFF (LONG8, IFD8)"},
    {"field-value", "fields", L("EEEE"),
     "a value of an enumerated tag that no public document defines (private ranges allowed)",
     "TIFF 6.0 Section 8 and the technical notes; EXIF 2.3 Section 4.6"},
    {"geo-ascii", "consistency", L("W-W-"),
     "a GeoKey's text in GeoAsciiParamsTag that does not end with the '|' terminating it",
     "GeoTIFF 1.1 Section 7.1 (GeoAsciiParamsTag)"},
    {"geo-model", "consistency", L("E-E-"),
     "ModelTiepoint not a multiple of 6 values, ModelPixelScale not 3, ModelTransformation "
     "not 16 or beside ModelPixelScale",
     "GeoTIFF 1.1 Section 7.3 (raster-to-model transformation)"},
    {"geo-required", "consistency", L("--E-"),
     "the first image without a GeoKeyDirectory, or without a tiepoint or transformation "
     "tying it to the model",
     "GeoTIFF 1.1 Sections 7.1 and 7.3"},
    {"geokeys", "consistency", L("E-E-"),
     "a GeoKeyDirectory whose header, version, key count, key order or key locations "
     "(inline, GeoDoubleParams, GeoAsciiParams) are wrong",
     "GeoTIFF 1.1 Section 7.1 (GeoKeyDirectoryTag)"},
    {"geometry", "structure", L("EEEE"),
     "strip or tile offsets or byte counts with a count the geometry does not give; "
     "RowsPerStrip, TileWidth or TileLength of 0",
     "TIFF 6.0 Section 3 (StripsPerImage), Section 8 (PlanarConfiguration), Section 15"},
    {"halftone-cells", "consistency", L("WWWW"),
     "CellWidth or CellLength where Threshholding is not 2 (an ordered dither or halftone)",
     "TIFF 6.0 Section 8 (CellWidth, CellLength, Threshholding)"},
    {"icc", "values", L("EEEE"),
     "an ICC profile whose header size is not the field's count or without the 'acsp' "
     "signature",
     "TIFF/EP and ICC.1 Section 7.2 (profile header), as TIFF carries it in tag 34675"},
    {"offsets-counts", "consistency", L("EEEE"),
     "StripOffsets and StripByteCounts (or the tile pair) of different counts",
     "TIFF 6.0 Section 3 (StripOffsets, StripByteCounts), Section 15"},
    {"old-jpeg", "consistency", L("WWWW"),
     "old-style JPEG (Compression 6), deprecated; without the JPEGProc it requires",
     "TIFF Technical Note 2 (replacing Section 22)"},
    {"overlap", "structure", L("EEEE"),
     "two regions (tables, value blocks, strips, tiles, JPEG streams, free blocks) claiming "
     "the same bytes",
     "TIFF 6.0 Section 2 (each value at its own offset), Section 3 (strips)"},
    {"palette", "consistency", L("EEEE"),
     "palette colour without one sample or a ColorMap of 3 x 2^BitsPerSample values; a "
     "ColorMap where the image is not palette colour",
     "TIFF 6.0 Section 5 (palette-color images)"},
    {"past-end", "structure", L("EEEE"),
     "strips, tiles, JPEG streams or free blocks whose byte counts run past the end of the "
     "file (what they then overlap is folded in)",
     "TIFF 6.0 Section 3 (StripByteCounts), Section 15, Section 8, Section 22"},
    {"photometric-samples", "consistency", L("EEEE"),
     "SamplesPerPixel minus ExtraSamples not what PhotometricInterpretation needs (1 for "
     "grey and palette, 3 for RGB, YCbCr and L*a*b*, InkSet's for separated)",
     "TIFF 6.0 Sections 4 to 6, 16, 21, 23; Section 8 (ExtraSamples)"},
    {"pointer-type", "fields", L("WWWW"),
     "an EXIF, GPS or Interoperability pointer of type IFD, where the pointer is LONG (IFD8 in "
     "a BigTIFF); readers follow it",
     "EXIF 2.3 Section 4.6.3 (pointers); Adobe PageMaker 6.0 TIFF Technical Notes (type IFD)"},
    {"policy-forbidden", "policy", L("EEEE"), "a tag the policy forbids (only with --policy)",
     "the policy file"},
    {"policy-required", "policy", L("EEEE"),
     "a tag the policy requires is missing (only with "
     "--policy)",
     "the policy file"},
    {"policy-value", "policy", L("EEEE"), "a value the policy does not allow (only with --policy)",
     "the policy file"},
    {"predictor", "consistency", L("WEWW"),
     "Predictor 2 or 3 without LZW, Deflate, LZMA or Zstandard, or floating-point prediction "
     "without floating-point samples",
     "TIFF 6.0 Section 14; Adobe Photoshop TIFF Technical Note 3"},
    {"read", "structure", L("EEEE"),
     "the reader's problems: chains and tables leaving the file, values outside it, loops, "
     "directories reached twice, unknown types, pointers of the wrong type, budgets",
     "TIFF 6.0 Section 2 (header, IFDs, entries, value offsets)"},
    {"required-field", "structure", L("EEEE"),
     "fields required for the kind of image present and missing (one line per directory)",
     "TIFF 6.0 Sections 3 to 6 (required fields), Section 15 (tiles)"},
    {"required-resolution", "structure", L("WEWW"),
     "XResolution, YResolution or ResolutionUnit missing (readers default them)",
     "TIFF 6.0 Sections 3 to 6 (required fields)"},
    {"sample-format", "consistency", L("EEEE"),
     "SampleFormat with a count other than SamplesPerPixel, or IEEE floating point of other "
     "than 16, 24, 32 or 64 bits",
     "TIFF 6.0 Section 19 (SampleFormat); Adobe Photoshop TIFF Technical Note 3"},
    {"shared-value", "structure", L("IIII"),
     "one value block shared by entries of the same type and count (legitimate; once per "
     "block)",
     "TIFF 6.0 Section 2 (Value Offset)"},
    {"strips-tiles", "consistency", L("EEEE"), "strip and tile fields in one image",
     "TIFF 6.0 Section 15 (tiles replace strips)"},
    {"tag-order", "structure", L("WEWW"), "entries not in ascending tag order",
     "TIFF 6.0 Section 2 (entries sorted by tag)"},
    {"tile-size", "consistency", L("WEWW"), "TileWidth or TileLength not a multiple of 16",
     "TIFF 6.0 Section 15 (TileWidth, TileLength)"},
    {"transparency-mask", "consistency", L("EEEE"),
     "PhotometricInterpretation 4 and NewSubfileType bit 2 disagreeing, or a mask of other "
     "than one 1-bit sample",
     "TIFF 6.0 Section 8 (NewSubfileType, PhotometricInterpretation)"},
    {"unknown-tag", "fields", L("IIIW"),
     "a tag unknown to the EXIF, GPS or Interoperability directory it is in",
     "EXIF 2.3 Section 4.6 (the tags of each directory)"},
    {"unreadable", "structure", L("EEEE"), "the file could not be opened or read",
     "(the file system)"},
    {"unreferenced", "structure", L("IIII"),
     "runs of at least --unreferenced bytes (default 1024) that nothing references",
     "TIFF 6.0 Section 8 (FreeOffsets, FreeByteCounts)"},
    {"version", "values", L("WWWE"),
     "ExifVersion, FlashpixVersion, InteroperabilityVersion not four digits, or a "
     "GPSVersionID not 2.x.0.0",
     "EXIF 2.3 Sections 4.6.5 and 4.6.6 (version tags)"},
    {"wrong-directory", "fields", L("WWWE"),
     "a tag in a directory it does not belong to (an EXIF tag in an image IFD, an image "
     "tag in the EXIF or GPS directory, a pointer where it cannot be)",
     "EXIF 2.3 Section 4.6.3 (IFD structure); TIFF 6.0 Section 8"},
    {"xmp", "values", L("EEEE"), "an XMP packet that is not well-formed XML (basic check)",
     "Adobe XMP, embedding in TIFF (tag 700)"},
    {"ycbcr-subsampling", "consistency", L("EEEE"),
     "YCbCrSubSampling with a vertical factor above the horizontal one",
     "TIFF 6.0 Section 21 (YCbCrSubSampling: YCbCrSubsampleVert <= YCbCrSubsampleHoriz)"},
};

// Compares each id with the one before it. The strict comparison refuses equal ids as well as
// misplaced ones, so an id names one row.
consteval bool SortedById() {
  for (std::size_t i = 1; i < std::size(kRules); ++i) {
    if (!(kRules[i - 1].id < kRules[i].id)) return false;
  }
  return true;
}
// FindRule's binary search depends on this order; without the check a misplaced row could be
// missed by the search and its rule read as Off.
static_assert(SortedById());

// Indexed by the enum's value, so each list keeps the order of its enum in rules.h. The same words
// are what the Parse functions accept.
constexpr std::string_view kSeverityNames[] = {"info", "warning", "error"};
// One entry longer than the severities because of "off" at the front: Warning is 1 as a Severity
// and 2 as a Level, so a conversion between the two has to shift by one.
constexpr std::string_view kLevelNames[] = {"off", "info", "warning", "error"};
// The order here is also the order of the letters in each row's levels.
constexpr std::string_view kProfileNames[] = {"tiff", "baseline", "geotiff", "exif"};

}  // namespace

std::string_view SeverityName(Severity severity) noexcept {
  return kSeverityNames[static_cast<std::size_t>(severity)];
}

// The position of the name in the list is the enum's value: "warning" is found at 1 and becomes
// Severity::Warning. The match is exact, so "Warning", an empty name and "off" all give no value.
std::optional<Severity> ParseSeverity(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kSeverityNames); ++i) {
    if (kSeverityNames[i] == name) return static_cast<Severity>(i);
  }
  return std::nullopt;
}

std::string_view ProfileName(Profile profile) noexcept {
  return kProfileNames[static_cast<std::size_t>(profile)];
}

// The inverse of ProfileName: "geotiff" is at 2 and gives Profile::GeoTiff. An unknown name gives
// no value rather than the Tiff profile, which leaves refusing or defaulting to the caller.
std::optional<Profile> ParseProfile(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kProfileNames); ++i) {
    if (kProfileNames[i] == name) return static_cast<Profile>(i);
  }
  return std::nullopt;
}

std::string_view LevelName(Level level) noexcept {
  return kLevelNames[static_cast<std::size_t>(level)];
}

// Unlike ParseSeverity this accepts "off", which gives Level::Off. That is a result, not a
// failure: callers have to test the optional and not the level in it.
std::optional<Level> ParseLevel(std::string_view name) noexcept {
  for (std::size_t i = 0; i < std::size(kLevelNames); ++i) {
    if (kLevelNames[i] == name) return static_cast<Level>(i);
  }
  return std::nullopt;
}

std::span<const Rule> Catalogue() noexcept { return kRules; }

// Binary search for the first id not below the key, then a test for equality. "ascii-7" lands on
// ascii-8bit and gives null, as does a key beyond the last id, which lands on the end. The pointer
// is into static data and stays valid for the whole run.
const Rule* FindRule(std::string_view id) noexcept {
  const auto* found =
      std::lower_bound(std::begin(kRules), std::end(kRules), id,
                       [](const Rule& rule, std::string_view key) { return rule.id < key; });
  if (found == std::end(kRules) || found->id != id) return nullptr;
  return found;
}

// Eight columns: rule, family, one per profile, summary, source. The heading, the dash row and the
// data rows each build the profile columns with a loop of their own, so a new profile has to reach
// kProfiles, kProfileCount and every levels string for them to agree.
std::string RuleTable() {
  std::string table = "| rule | family |";
  // Headings come in kProfiles order while the cells below come in the order of rule.levels, so
  // kProfiles has to list the profiles by enum value or the columns would be headed wrongly.
  for (const Profile profile : kProfiles) table += " " + std::string(ProfileName(profile)) + " |";
  table += " what is reported | source |\n|---|---|";
  for (std::size_t i = 0; i < kProfileCount; ++i) table += "---|";
  table += "---|---|\n";
  for (const Rule& rule : kRules) {
    table += "| `" + std::string(rule.id) + "` | " + std::string(rule.family) + " |";
    for (const Level level : rule.levels) table += " " + std::string(LevelName(level)) + " |";
    table += " " + std::string(rule.summary) + " | " + std::string(rule.source) + " |\n";
  }
  return table;
}

// Decided in steps, the first that applies winning: an id not in the catalogue is Off, then
// ignore, then select, then the policy's changes, then the profile, then for a selected rule its
// first level in another profile. LevelCache keeps the answer once it has asked, so a later change
// to the settings is not seen through the same cache for that rule.
Level RuleSettings::LevelOf(std::string_view id) const {
  const Rule* rule = FindRule(id);
  // Holds even when select or levels names the id, so a misspelt id there turns nothing on.
  if (rule == nullptr) return Level::Off;
  // Whole ids only: "geo" in a list does not take in geo-model.
  const auto named = [id](const std::vector<std::string>& list) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  // Tested before select, so a rule named in both lists is off.
  if (named(ignore)) return Level::Off;
  // An empty select means no restriction; otherwise a rule it does not name is Off here, whatever
  // the policy's changes say.
  if (!select.empty() && !named(select)) return Level::Off;
  // A policy's change is returned as it is, Off included, so a rule the policy turns off stays off
  // even when select names it. The map's std::less<> lets find take the string_view without
  // building a string.
  if (const auto changed = levels.find(id); changed != levels.end()) return changed->second;
  // As an example, unknown-tag with "IIIW" is Info under Tiff and Warning under Exif.
  const Level level = rule->levels[static_cast<std::size_t>(profile)];
  // A rule named in --select runs even where the profile leaves it out, at its default level.
  if (level != Level::Off || select.empty()) return level;
  // Takes the first level in Profile order, not the highest. geo-ascii, "W-W-", selected under
  // Exif gets Warning from its Tiff place; baseline-tiles, "-E--", selected under Tiff gets Error
  // from Baseline.
  for (const Level other : rule->levels) {
    if (other != Level::Off) return other;
  }
  // Reached for a rule that is Off in every profile, which select alone cannot turn on.
  return Level::Off;
}

}  // namespace morvane::structure
