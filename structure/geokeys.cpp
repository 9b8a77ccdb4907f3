// GeoKeys as GeoTIFF 1.0 and 1.1 define them. A key whose values lie outside the parameter
// tags gets a problem string instead; the raw SHORTs are shown beside it regardless.
#include "structure/geokeys.h"

#include <algorithm>
#include <array>
#include <variant>

namespace morvane::structure {
namespace {

// Turns the SHORTs of a GeoKey directory into named keys with their values. DecodeGeoKeys reads a
// header of four numbers, then rows of four: id, location, count, and either the value or an
// index. Location 0 means the row holds the value, which MeaningOf explains by way of the unit and
// EPSG lists. Locations 34736 and 34737 index the doubles and text of two other entries in the
// same directory. A failed lookup is noted in its own key, so the other keys still decode.
struct KeyName {
  std::uint16_t id;
  std::string_view name;
};

// Rows must stay in ascending id order, because KeyNameOf searches them by halves.
constexpr KeyName kKeys[] = {
    {1024, "GTModelTypeGeoKey"},
    {1025, "GTRasterTypeGeoKey"},
    {1026, "GTCitationGeoKey"},
    {2048, "GeographicTypeGeoKey"},
    {2049, "GeogCitationGeoKey"},
    {2050, "GeogGeodeticDatumGeoKey"},
    {2051, "GeogPrimeMeridianGeoKey"},
    {2052, "GeogLinearUnitsGeoKey"},
    {2053, "GeogLinearUnitSizeGeoKey"},
    {2054, "GeogAngularUnitsGeoKey"},
    {2055, "GeogAngularUnitSizeGeoKey"},
    {2056, "GeogEllipsoidGeoKey"},
    {2057, "GeogSemiMajorAxisGeoKey"},
    {2058, "GeogSemiMinorAxisGeoKey"},
    {2059, "GeogInvFlatteningGeoKey"},
    {2060, "GeogAzimuthUnitsGeoKey"},
    {2061, "GeogPrimeMeridianLongGeoKey"},
    {2062, "GeogTOWGS84GeoKey"},
    {3072, "ProjectedCSTypeGeoKey"},
    {3073, "PCSCitationGeoKey"},
    {3074, "ProjectionGeoKey"},
    {3075, "ProjCoordTransGeoKey"},
    {3076, "ProjLinearUnitsGeoKey"},
    {3077, "ProjLinearUnitSizeGeoKey"},
    {3078, "ProjStdParallel1GeoKey"},
    {3079, "ProjStdParallel2GeoKey"},
    {3080, "ProjNatOriginLongGeoKey"},
    {3081, "ProjNatOriginLatGeoKey"},
    {3082, "ProjFalseEastingGeoKey"},
    {3083, "ProjFalseNorthingGeoKey"},
    {3084, "ProjFalseOriginLongGeoKey"},
    {3085, "ProjFalseOriginLatGeoKey"},
    {3086, "ProjFalseOriginEastingGeoKey"},
    {3087, "ProjFalseOriginNorthingGeoKey"},
    {3088, "ProjCenterLongGeoKey"},
    {3089, "ProjCenterLatGeoKey"},
    {3090, "ProjCenterEastingGeoKey"},
    {3091, "ProjCenterNorthingGeoKey"},
    {3092, "ProjScaleAtNatOriginGeoKey"},
    {3093, "ProjScaleAtCenterGeoKey"},
    {3094, "ProjAzimuthAngleGeoKey"},
    {3095, "ProjStraightVertPoleLongGeoKey"},
    {3096, "ProjRectifiedGridAngleGeoKey"},
    {4096, "VerticalCSTypeGeoKey"},
    {4097, "VerticalCitationGeoKey"},
    {4098, "VerticalDatumGeoKey"},
    {4099, "VerticalUnitsGeoKey"},
    {5120, "CoordinateEpochGeoKey"},
};

std::optional<std::string_view> KeyNameOf(std::uint16_t id) {
  const auto* found =
      std::lower_bound(std::begin(kKeys), std::end(kKeys), id,
                       [](const KeyName& row, std::uint16_t key) { return row.id < key; });
  // The search stops at the first id not below the one asked for, so equality must be tested: 1027
  // lands on the row of 2048 and has no name. An id above 5120 lands on the end, which must not be
  // read.
  if (found == std::end(kKeys) || found->id != id) return std::nullopt;
  return found->name;
}

constexpr std::uint16_t kUserDefined = 32767;

std::optional<std::string> LinearUnit(std::uint64_t code) {
  switch (code) {
    case 9001:
      return "metre";
    case 9002:
      return "foot";
    case 9003:
      return "US survey foot";
    case 9030:
      return "nautical mile";
    case 9036:
      return "kilometre";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> AngularUnit(std::uint64_t code) {
  switch (code) {
    case 9101:
      return "radian";
    case 9102:
      return "degree";
    case 9103:
      return "arc-minute";
    case 9104:
      return "arc-second";
    case 9105:
      return "grad";
    case 9106:
      return "gon";
    case 9107:
      return "degrees, minutes and seconds";
    default:
      return std::nullopt;
  }
}

// A few EPSG codes of wide use; UTM zones of WGS 84 by their pattern.
std::optional<std::string> Epsg(std::uint64_t code) {
  switch (code) {
    case 4326:
      return "EPSG:4326, WGS 84";
    case 4269:
      return "EPSG:4269, NAD83";
    case 4267:
      return "EPSG:4267, NAD27";
    case 4258:
      return "EPSG:4258, ETRS89";
    case 3857:
      return "EPSG:3857, WGS 84 / Pseudo-Mercator";
    default:
      break;
  }
  // The zone is what remains after the base, so 32633 gives zone 33N.
  if (code >= 32601 && code <= 32660)
    return "EPSG:" + std::to_string(code) + ", WGS 84 / UTM zone " + std::to_string(code - 32600) +
           "N";
  // South zones use the base 32700, so 32733 gives zone 33S.
  if (code >= 32701 && code <= 32760)
    return "EPSG:" + std::to_string(code) + ", WGS 84 / UTM zone " + std::to_string(code - 32700) +
           "S";
  // Both UTM ranges lie inside this one, so they must be tested first or they would lose their
  // zone text. Other codes get only their number, as 2154 gives "EPSG:2154".
  if (code >= 1024 && code < kUserDefined) return "EPSG:" + std::to_string(code);
  return std::nullopt;
}

std::optional<std::string> MeaningOf(std::uint16_t key, std::uint64_t value) {
  // Tested before the key is looked at, so 32767 reads as user-defined even for keys with no code
  // list here.
  if (value == kUserDefined) return "user-defined";
  switch (key) {
    case 1024:
      if (value == 1) return "projected";
      if (value == 2) return "geographic";
      if (value == 3) return "geocentric";
      return std::nullopt;
    case 1025:
      if (value == 1) return "PixelIsArea";
      if (value == 2) return "PixelIsPoint";
      return std::nullopt;
    case 2052:
    case 3076:
    case 4099:
      return LinearUnit(value);
    case 2054:
    case 2060:
      return AngularUnit(value);
    case 2048:
    case 2050:
    case 2056:
    case 3072:
    case 4096:
    case 4098:
      return Epsg(value);
    default:
      return std::nullopt;
  }
}

// When a tag occurs twice, the first entry wins.
const Entry* Find(const Directory& directory, std::uint16_t tag) {
  for (const Entry& entry : directory.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

}  // namespace

std::optional<GeoKeyDirectory> DecodeGeoKeys(const Directory& directory, const Entry& entry) {
  const auto* shorts = std::get_if<std::vector<std::uint16_t>>(&entry.values);
  // At least four numbers are needed for the header, which also keeps the subtraction for `keys`
  // below from wrapping.
  if (!entry.valuesRead || shorts == nullptr || shorts->size() < 4) return std::nullopt;
  GeoKeyDirectory geo;
  geo.version = (*shorts)[0];
  geo.revision = (*shorts)[1];
  geo.minorRevision = (*shorts)[2];
  const std::size_t declared = (*shorts)[3];
  // The declared count is capped by the complete rows present. With 14 SHORTs and 5 keys declared,
  // (14 - 4) / 4 gives 2 keys, and the 2 left over are ignored.
  const std::size_t keys = std::min(declared, (shorts->size() - 4) / 4);
  const Entry* doublesEntry = Find(directory, 34736);
  const Entry* asciiEntry = Find(directory, 34737);
  // Null when the entry is missing or holds another type; both lead to the same problem text
  // below. The ASCII lookup works the same way.
  const auto* doubles =
      doublesEntry != nullptr ? std::get_if<std::vector<double>>(&doublesEntry->values) : nullptr;
  const auto* ascii =
      asciiEntry != nullptr ? std::get_if<std::vector<std::string>>(&asciiEntry->values) : nullptr;
  // The ASCII parameters as one text: the reader split it at NULs, which GeoTIFF does not use.
  std::string params;
  if (ascii != nullptr) {
    // The NULs go back between the pieces so that key offsets still fit: "ab" and "cd" make 5
    // characters, with "cd" at 3.
    for (std::size_t i = 0; i < ascii->size(); ++i) {
      if (i > 0) params.push_back('\0');
      params += (*ascii)[i];
    }
  }
  for (std::size_t k = 0; k < keys; ++k) {
    // Rows start after the header, so key 1 begins at SHORT 8.
    const std::uint16_t* row = shorts->data() + 4 + 4 * k;
    GeoKey key;
    key.id = row[0];
    key.name = KeyNameOf(key.id);
    key.location = row[1];
    const std::size_t count = row[2];
    const std::size_t at = row[3];
    if (key.location == 0) {
      // The fourth number is the value itself here, and the row's count is not consulted.
      key.value = at;
      key.meaning = MeaningOf(key.id, at);
    } else if (key.location == 34737) {
      // The start is tested before the count, so `size - at` cannot wrap. With 10 characters, a
      // start of 8 and a count of 3, 3 exceeds the 2 left and the key gets a problem. A start at
      // the very end with count 0 passes and gives empty text.
      if (ascii == nullptr) {
        key.problem = "no GeoAsciiParamsTag";
      } else if (at > params.size() || count > params.size() - at) {
        key.problem = "past the end of GeoAsciiParamsTag";
      } else {
        std::string text = params.substr(at, count);
        // At most one closing character is dropped, so "WGS 84|" becomes "WGS 84" and a '|'
        // further in stays.
        if (!text.empty() && (text.back() == '|' || text.back() == '\0')) text.pop_back();
        key.text = std::move(text);
      }
    } else if (key.location == 34736) {
      if (doubles == nullptr) {
        key.problem = "no GeoDoubleParamsTag";
      } else if (at > doubles->size() || count > doubles->size() - at) {
        key.problem = "past the end of GeoDoubleParamsTag";
      } else {
        // Start and count are in whole doubles, not bytes, and were checked against the size
        // above.
        key.doubles.assign(doubles->begin() + static_cast<std::ptrdiff_t>(at),
                           doubles->begin() + static_cast<std::ptrdiff_t>(at + count));
      }
    } else {
      // Other locations are not followed, 34735 itself included; the key records which tag it
      // named.
      key.problem = "in tag " + std::to_string(key.location);
    }
    // A key with a problem is kept too, so the result has one key for each row read, in file
    // order.
    geo.keys.push_back(std::move(key));
  }
  return geo;
}

}  // namespace morvane::structure
