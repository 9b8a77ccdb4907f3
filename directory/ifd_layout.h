// Where an IFD keeps its entry count, entries and next pointer; every layout number, named once.
#pragma once

#include <cstdint>

#include "access/header_layout.h"

namespace morvane::directory {

using access::kFirstOffsetOffset;
using access::kMarkOffset;
using access::kMarkSize;
using access::kOffsetSize;
using access::kVersionOffset;
using access::kVersionSize;

inline constexpr std::int16_t kEntryCountSize = 2;  // at the IFD's offset
inline constexpr std::int64_t kEntrySize = 12;

// Fields of an entry, from its start.
inline constexpr std::int64_t kEntryTagOffset = 0;
inline constexpr std::int16_t kEntryTagSize = 2;
inline constexpr std::int64_t kEntryTypeOffset = 2;
inline constexpr std::int16_t kEntryTypeSize = 2;
inline constexpr std::int64_t kEntryCountOffset = 4;  // the value count
inline constexpr std::int16_t kEntryValueCountSize = 4;
inline constexpr std::int64_t kEntryFieldOffset = 8;  // value, or the offset of the values
inline constexpr std::int16_t kEntryFieldSize = 4;

// Positions in 64 bits, so they cannot wrap; the reader refuses what 32 bits cannot hold.
[[nodiscard]] constexpr std::int64_t EntryOffset(std::int64_t ifdOffset, std::int64_t index) {
  return ifdOffset + kEntryCountSize + kEntrySize * index;
}
// The next pointer follows the last entry.
[[nodiscard]] constexpr std::int64_t NextPointerOffset(std::int64_t ifdOffset,
                                                       std::int64_t entryCount) {
  return EntryOffset(ifdOffset, entryCount);
}

}  // namespace morvane::directory
