// TIFF field types as this reader renders them; every other type renders as nothing.
#pragma once

#include <cstdint>

namespace morvane::tags {

inline constexpr std::int32_t kTypeByte = 1;
inline constexpr std::int32_t kTypeAscii = 2;
inline constexpr std::int32_t kTypeShort = 3;
inline constexpr std::int32_t kTypeLong = 4;
inline constexpr std::int32_t kTypeRational = 5;

// Bytes per value of a rendered type; 0 for types that are not rendered (0, negative, 6 to 12
// and beyond).
[[nodiscard]] constexpr int ValueWidth(std::int32_t type) noexcept {
  switch (type) {
    case kTypeByte:
    case kTypeAscii:
      return 1;
    case kTypeShort:
      return 2;
    case kTypeLong:
      return 4;
    case kTypeRational:
      return 8;
    default:
      return 0;
  }
}

}  // namespace morvane::tags
