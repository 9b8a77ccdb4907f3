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

// Bytes per value of a field type (a number as stored); 0 for an unknown type.
[[nodiscard]] constexpr std::uint32_t TypeSize(std::uint16_t type) noexcept {
  switch (static_cast<FieldType>(type)) {
    using enum FieldType;
    case Byte:
    case Ascii:
    case SByte:
    case Undefined:
      return 1;
    case Short:
    case SShort:
      return 2;
    case Long:
    case SLong:
    case Float:
    case Ifd:
      return 4;
    case Rational:
    case SRational:
    case Double:
    case Long8:
    case SLong8:
    case Ifd8:
      return 8;
  }
  return 0;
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
