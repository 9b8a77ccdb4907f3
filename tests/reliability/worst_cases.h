// The largest work a file can ask of one call, built in code: the limits tests check their
// results and the limits driver measures their time and memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace morvane::reliability {

using testing::Entry;
using testing::TiffBuilder;

inline constexpr std::uint32_t kMostEntries = 65535;      // the entry count is 16 bits
inline constexpr std::uint32_t kLongestText = 32767;      // BYTE/ASCII counts are 16-bit signed
inline constexpr std::uint32_t kLongestShorts = 16384;    // last byte offset 2 * 16383 = 32766
inline constexpr std::uint32_t kLongestLongs = 8192;      // last byte offset 4 * 8191 = 32764
inline constexpr std::uint32_t kLongestRationals = 4096;  // last byte offset 8 * 4095 = 32760
inline constexpr std::uint64_t kTagDataBudget = 67'108'864;

// Smallest IFD: entry count 0 and a next pointer, 6 bytes; a 1 MiB file after its 8-byte header.
inline constexpr std::uint32_t kMostIfdsInOneMiB = (1u << 20) / 6 - 1;  // 174,761

// One IFD of kMostEntries inline SHORTs.
inline std::string ManyEntries() {
  TiffBuilder builder;
  std::vector<Entry> entries;
  entries.reserve(kMostEntries);
  for (std::uint32_t index = 0; index < kMostEntries; ++index) {
    entries.push_back(
        builder.Short(static_cast<std::uint16_t>(index), {static_cast<std::uint16_t>(index)}));
  }
  builder.AddIfd(entries);
  return builder.str();
}

// kMostEntries entries that all point at one value area of `count` items of `type`; the text
// they would render is far past the call's budget.
inline std::string SharedValues(std::uint16_t type, std::uint32_t count, std::uint32_t itemBytes,
                                std::uint8_t fill) {
  TiffBuilder builder;
  const std::uint32_t values = builder.AddFiller(std::size_t{count} * itemBytes, fill);
  std::vector<Entry> entries;
  entries.reserve(kMostEntries);
  for (std::uint32_t index = 0; index < kMostEntries; ++index) {
    entries.push_back(builder.Raw(static_cast<std::uint16_t>(index), type, count, values));
  }
  builder.AddIfd(entries);
  return builder.str();
}

// Every entry the longest LONG list; 0x80 bytes make each value "-2139062144", 11 characters.
inline std::string BudgetLongs() { return SharedValues(4, kLongestLongs, 4, 0x80); }
// Every entry the longest ASCII text.
inline std::string BudgetText() { return SharedValues(2, kLongestText, 1, 'A'); }
// Every entry the longest text of NULs, which renders to nothing: no budget stops it, so this
// is the most bytes one call reads (65535 * 32767, about 2 GiB).
inline std::string NulText() { return SharedValues(2, kLongestText, 1, 0); }
// Every entry the longest SHORT list of zeros: the most values one call reads before the
// budget stops it (two characters each, with the commas).
inline std::string BudgetShorts() { return SharedValues(3, kLongestShorts, 2, 0); }

// Texts adding up to exactly the budget plus `extra` characters.
inline std::string BudgetEdge(std::uint32_t extra) {
  TiffBuilder builder;
  const std::uint32_t text = builder.AddFiller(kLongestText, 'B');
  constexpr std::uint64_t kFull = kTagDataBudget / kLongestText;          // 2048 full texts
  constexpr std::uint64_t kRest = kTagDataBudget - kFull * kLongestText;  // and 2048 characters
  std::vector<Entry> entries;
  for (std::uint64_t index = 0; index < kFull; ++index) {
    entries.push_back(builder.Raw(270, 2, kLongestText, text));
  }
  entries.push_back(builder.Raw(305, 2, static_cast<std::uint32_t>(kRest) + extra, text));
  builder.AddIfd(entries);
  return builder.str();
}

// How the last IFD of a long chain ends.
enum class ChainEnd { Zero, ToFirst, ToMiddle };

// kMostIfdsInOneMiB empty IFDs, one after another.
inline std::string LongChain(ChainEnd end) {
  TiffBuilder builder;
  std::uint32_t first = 0;
  std::uint32_t middle = 0;
  for (std::uint32_t index = 0; index < kMostIfdsInOneMiB; ++index) {
    const std::uint32_t ifd = builder.AddIfd({});
    if (index == 0) first = ifd;
    if (index == kMostIfdsInOneMiB / 2) middle = ifd;
  }
  if (end == ChainEnd::ToFirst) builder.SetNextOffset(builder.lastIfd(), first);
  if (end == ChainEnd::ToMiddle) builder.SetNextOffset(builder.lastIfd(), middle);
  return builder.str();
}

// The same number of IFDs laid out back to front, so every step goes backwards (no shortcut
// for forward chains helps), and the last one leads back to IFD 0.
inline std::string BackwardLoop() {
  TiffBuilder builder;
  auto at = [](std::uint32_t index) { return 8 + 6 * (kMostIfdsInOneMiB - 1 - index); };
  for (std::uint32_t index = 0; index < kMostIfdsInOneMiB; ++index) {
    builder.Put16(at(index), 0);
    const std::uint32_t next = index + 1 < kMostIfdsInOneMiB ? at(index + 1) : at(0);
    builder.Put32(at(index) + 2, next);
  }
  builder.SetFirstOffset(at(0));
  return builder.str();
}

}  // namespace morvane::reliability
