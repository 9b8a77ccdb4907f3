// Typed values read back in the forms callers need: counts, unsigned numbers (strip and tile
// offsets, byte counts, sub-IFD pointers) and the field-type table. Never reads the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "structure/model.h"

namespace morvane::structure {

// Bytes per value of a field type; 0 for an unknown type.
[[nodiscard]] constexpr std::uint32_t TypeSize(std::uint16_t type) noexcept {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 0;
  }
}

// "BYTE", "ASCII", ..., "IFD8"; empty for an unknown type.
[[nodiscard]] std::optional<std::string_view> TypeName(std::uint16_t type) noexcept;

// Number of values held (for ASCII: the number of strings).
[[nodiscard]] std::size_t ValueCount(const Values& values) noexcept;

// The i-th value as an unsigned number, for the integer types (BYTE, UNDEFINED, SHORT, LONG,
// LONG8, IFD, IFD8, and signed ones that are not negative); empty otherwise.
[[nodiscard]] std::optional<std::uint64_t> UnsignedAt(const Values& values, std::size_t i) noexcept;

// All values as unsigned numbers when every one is one (see UnsignedAt); empty otherwise.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> UnsignedValues(const Values& values);

}  // namespace morvane::structure
