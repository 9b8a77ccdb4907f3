// The rule catalogue of `morvane check`: every rule's id, family, severity in each profile, one
// line of what it reports and the section of the public document it comes from; and the
// settings (profile, a policy's changes, --select, --ignore) that decide each finding's
// severity. Data and small lookups only; the rules themselves are in lint.cpp and *_rules.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::structure {

// error: readers may fail or read wrong data; warning: departs from the format, readers
// cope; info: good practice.
enum class Severity : std::uint8_t { Info, Warning, Error };

[[nodiscard]] std::string_view SeverityName(Severity severity) noexcept;
[[nodiscard]] std::optional<Severity> ParseSeverity(std::string_view name) noexcept;

enum class Profile : std::uint8_t { Tiff, Baseline, GeoTiff, Exif };
inline constexpr std::size_t kProfileCount = 4;
inline constexpr std::array<Profile, kProfileCount> kProfiles = {Profile::Tiff, Profile::Baseline,
                                                                 Profile::GeoTiff, Profile::Exif};

[[nodiscard]] std::string_view ProfileName(Profile profile) noexcept;
[[nodiscard]] std::optional<Profile> ParseProfile(std::string_view name) noexcept;

// A rule's level in one profile: not in it, or the severity of its findings.
enum class Level : std::uint8_t { Off, Info, Warning, Error };

[[nodiscard]] std::string_view LevelName(Level level) noexcept;  // "off", "info", ...
[[nodiscard]] std::optional<Level> ParseLevel(std::string_view name) noexcept;

struct Rule {
  std::string_view id;
  std::string_view family;                  // structure, fields, values, consistency, ...
  std::array<Level, kProfileCount> levels;  // by Profile
  std::string_view summary;                 // one line
  std::string_view source;                  // the section of the public document
};

// Every rule, sorted by id.
[[nodiscard]] std::span<const Rule> Catalogue() noexcept;
[[nodiscard]] const Rule* FindRule(std::string_view id) noexcept;

// The catalogue as the README's Markdown table (one row per rule, the levels per profile).
[[nodiscard]] std::string RuleTable();

// Rule ids beyond the structural ones of lint.h, stable for scripts.
namespace rules {
inline constexpr std::string_view kUnreadable = "unreadable";  // the file could not be read
inline constexpr std::string_view kSharedValue = "shared-value";
inline constexpr std::string_view kRequiredResolution = "required-resolution";
inline constexpr std::string_view kFieldType = "field-type";
inline constexpr std::string_view kFieldCount = "field-count";
inline constexpr std::string_view kFieldValue = "field-value";
inline constexpr std::string_view kWrongDirectory = "wrong-directory";
inline constexpr std::string_view kPointerType = "pointer-type";
inline constexpr std::string_view kUnknownTag = "unknown-tag";
inline constexpr std::string_view kExifBlock = "exif-block";
inline constexpr std::string_view kAscii = "ascii";
inline constexpr std::string_view kAscii8Bit = "ascii-8bit";
inline constexpr std::string_view kDateTime = "datetime";
inline constexpr std::string_view kVersion = "version";
inline constexpr std::string_view kIcc = "icc";
inline constexpr std::string_view kXmp = "xmp";
inline constexpr std::string_view kBitsPerSample = "bits-per-sample";
inline constexpr std::string_view kPhotometricSamples = "photometric-samples";
inline constexpr std::string_view kPalette = "palette";
inline constexpr std::string_view kStripsTiles = "strips-tiles";
inline constexpr std::string_view kOffsetsCounts = "offsets-counts";
inline constexpr std::string_view kPredictor = "predictor";
inline constexpr std::string_view kSampleFormat = "sample-format";
inline constexpr std::string_view kTileSize = "tile-size";
inline constexpr std::string_view kHalftoneCells = "halftone-cells";
inline constexpr std::string_view kClipPath = "clip-path";
inline constexpr std::string_view kYCbCrSubSampling = "ycbcr-subsampling";
inline constexpr std::string_view kTransparencyMask = "transparency-mask";
inline constexpr std::string_view kOldJpeg = "old-jpeg";
inline constexpr std::string_view kDotRange = "dot-range";
inline constexpr std::string_view kGeoKeys = "geokeys";
inline constexpr std::string_view kGeoModel = "geo-model";
inline constexpr std::string_view kGeoAscii = "geo-ascii";
inline constexpr std::string_view kGeoRequired = "geo-required";
inline constexpr std::string_view kBaselineBigTiff = "baseline-bigtiff";
inline constexpr std::string_view kBaselineBits = "baseline-bits";
inline constexpr std::string_view kBaselineCompression = "baseline-compression";
inline constexpr std::string_view kBaselineFirstImage = "baseline-first-image";
inline constexpr std::string_view kBaselinePhotometric = "baseline-photometric";
inline constexpr std::string_view kBaselineSampleFormat = "baseline-sample-format";
inline constexpr std::string_view kBaselineTiles = "baseline-tiles";
inline constexpr std::string_view kPolicyRequired = "policy-required";
inline constexpr std::string_view kPolicyForbidden = "policy-forbidden";
inline constexpr std::string_view kPolicyValue = "policy-value";
}  // namespace rules

// What decides the severity of each finding, and which are kept.
struct RuleSettings {
  Profile profile = Profile::Tiff;
  std::map<std::string, Level, std::less<>> levels;  // a policy's changes, by rule id
  std::vector<std::string> select;                   // non-empty: only these rules
  std::vector<std::string> ignore;                   // never these

  // The level of rule `id` under these settings (Off for an id not in the catalogue).
  [[nodiscard]] Level LevelOf(std::string_view id) const;
};

}  // namespace morvane::structure
