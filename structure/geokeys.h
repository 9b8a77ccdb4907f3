// The GeoKey directory (GeoKeyDirectoryTag, 34735) decoded: its version and each key by name,
// with its value, the citation text or the doubles it points at (in GeoAsciiParamsTag 34737
// and GeoDoubleParamsTag 34736 of the same directory), and the meaning of the common codes
// (model and raster types, units, a few EPSG codes). Never reads the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structure/model.h"

namespace morvane::structure {

inline constexpr std::uint16_t kGeoKeyDirectoryTag = 34735;

struct GeoKey {
  std::uint16_t id = 0;
  std::optional<std::string_view> name;  // empty for a key no version of GeoTIFF defines
  std::uint16_t location = 0;            // 0 (the value itself), 34736 or 34737
  std::optional<std::uint64_t> value;    // location 0
  std::optional<std::string> text;       // location 34737, the '|' that ends it left out
  std::vector<double> doubles;           // location 34736
  std::optional<std::string> meaning;    // of `value`, where the code lists name it
  std::optional<std::string> problem;    // why the value could not be found
};

struct GeoKeyDirectory {
  std::uint16_t version = 0;
  std::uint16_t revision = 0;
  std::uint16_t minorRevision = 0;
  std::vector<GeoKey> keys;
};

// Empty when `entry` is not a GeoKey directory of SHORTs with at least its header.
[[nodiscard]] std::optional<GeoKeyDirectory> DecodeGeoKeys(const Directory& directory,
                                                           const Entry& entry);

}  // namespace morvane::structure
