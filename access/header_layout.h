// Where the file header keeps the facts read at open time; the directory layout builds on it.
#pragma once

#include <cstdint>

namespace morvane::access {

inline constexpr std::int32_t kMarkOffset = 0;  // byte-order mark, two characters
inline constexpr std::int16_t kMarkSize = 2;
inline constexpr std::int32_t kVersionOffset = 2;  // 42 for a TIFF file, never checked
inline constexpr std::int16_t kVersionSize = 2;
inline constexpr std::int32_t kFirstOffsetOffset = 4;  // offset of IFD 0
inline constexpr std::int16_t kOffsetSize = 4;

}  // namespace morvane::access
