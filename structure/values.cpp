// Typed values read back as counts and unsigned numbers; the field-type names.
#include "structure/values.h"

#include <type_traits>

namespace morvane::structure {

// The switch has no default, so a type number outside the listed ones matches no case and drops to
// the final return. The views point at string literals and stay valid for the whole run.
std::optional<std::string_view> TypeName(std::uint16_t type) noexcept {
  switch (static_cast<FieldType>(type)) {
    using enum FieldType;
    case Byte:
      return "BYTE";
    case Ascii:
      return "ASCII";
    case Short:
      return "SHORT";
    case Long:
      return "LONG";
    case Rational:
      return "RATIONAL";
    case SByte:
      return "SBYTE";
    case Undefined:
      return "UNDEFINED";
    case SShort:
      return "SSHORT";
    case SLong:
      return "SLONG";
    case SRational:
      return "SRATIONAL";
    case Float:
      return "FLOAT";
    case Double:
      return "DOUBLE";
    case Ifd:
      return "IFD";
    case Long8:
      return "LONG8";
    case SLong8:
      return "SLONG8";
    case Ifd8:
      return "IFD8";
  }
  return std::nullopt;
}

// Zero stands both for nothing held and for an empty vector; UnsignedValues looks at the held type
// to tell them apart.
std::size_t ValueCount(const Values& values) noexcept {
  return std::visit(
      [](const auto& held) -> std::size_t {
        // std::monostate has no size(), so this branch has to be chosen at compile time.
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, std::monostate>) {
          return 0;
        } else {
          return held.size();
        }
      },
      values);
}

std::optional<std::uint64_t> UnsignedAt(const Values& values, std::size_t i) noexcept {
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&values)) {
    if (i < bytes->size()) return (*bytes)[i];
  } else if (const auto* shorts = std::get_if<std::vector<std::uint16_t>>(&values)) {
    if (i < shorts->size()) return (*shorts)[i];
  } else if (const auto* numbers = std::get_if<std::vector<std::uint64_t>>(&values)) {
    if (i < numbers->size()) return (*numbers)[i];
  } else if (const auto* signedNumbers = std::get_if<std::vector<std::int64_t>>(&values)) {
    // A negative number is refused before the cast: -1 would otherwise become
    // 18446744073709551615.
    if (i < signedNumbers->size() && (*signedNumbers)[i] >= 0) {
      return static_cast<std::uint64_t>((*signedNumbers)[i]);
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint64_t>> UnsignedValues(const Values& values) {
  const std::size_t count = ValueCount(values);
  std::vector<std::uint64_t> numbers;
  numbers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto number = UnsignedAt(values, i);
    // All or nothing: {5, -1} gives an empty result, not {5}.
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // With no values the loop has tested nothing. An empty integer vector is still a valid empty
  // list, while monostate or an empty vector of another type is refused here.
  if (count == 0 && !std::holds_alternative<std::vector<std::uint8_t>>(values) &&
      !std::holds_alternative<std::vector<std::uint16_t>>(values) &&
      !std::holds_alternative<std::vector<std::uint64_t>>(values) &&
      !std::holds_alternative<std::vector<std::int64_t>>(values)) {
    return std::nullopt;
  }
  return numbers;
}

}  // namespace morvane::structure
