// What the public documents say each field may be: its field types, its count, the values of
// an enumerated field, and the directories it belongs in. Data only, beside the vocabulary's
// names; rules look a field up by name space and tag.
#pragma once

#include <cstdint>
#include <span>

#include "structure/vocabulary.h"

namespace morvane::structure {

// Field types as a set: bit n for type n.
using TypeSet = std::uint32_t;

enum class CountKind : std::uint8_t {
  Any,                  // any count (ASCII strings, lists the geometry or another rule judges)
  Fixed,                // exactly `count`
  PerSample,            // SamplesPerPixel of the directory
  PairOrPairPerSample,  // 2, or 2 x SamplesPerPixel (one pair for all samples, or one each)
};

// Directory kinds as a set.
enum DirectoryBit : std::uint8_t {
  kImageDirectory = 1,  // main chain and SubIFDs
  kExifDirectory = 2,
  kGpsDirectory = 4,
  kInteropDirectory = 8,
};

struct ValueRange {
  std::uint32_t first;
  std::uint32_t last;
};

enum class ValueCheck : std::uint8_t {
  None,
  Named,           // the vocabulary's named values
  NamedOrPrivate,  // those, or 32768 and above (reserved for private use)
  Ranges,          // `ranges`
};

struct FieldFacts {
  std::uint16_t tag = 0;
  TypeSet types = 0;
  CountKind count = CountKind::Any;
  std::uint32_t fixed = 0;  // the count, for CountKind::Fixed
  std::uint8_t directories = kImageDirectory;
  ValueCheck values = ValueCheck::None;
  std::span<const ValueRange> ranges{};
};

// The facts of one field; null for a field the documents here do not describe.
[[nodiscard]] const FieldFacts* FactsOf(TagSet set, std::uint16_t tag) noexcept;

}  // namespace morvane::structure
