// The braced text form of identifiers, read strictly so a stored id means one thing only.
#include "platform/guid.h"

#include <array>
#include <cstddef>

namespace morvane::platform {
namespace {

// Converts identifiers between GUID values and braced text, with kShape as the one template for
// both directions: an X stands for a hex digit, and the other characters must appear as they are.
// ParseGuid and ToString share one 16-byte order, the three leading numbers high byte first and
// then Data4 as stored. Changing that order in just one of them would break the round trip.
constexpr std::string_view kShape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";

int HexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<GUID> ParseGuid(std::string_view text) noexcept {
  // Equal lengths let the loop below use one index for both strings without running past either.
  if (text.size() != kShape.size()) return std::nullopt;
  // The 32 digits in order, read as 16 bytes: the first three groups are numbers.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kShape[i] != 'X') {
      if (text[i] != kShape[i]) return std::nullopt;
      continue;
    }
    const int value = HexDigit(text[i]);
    if (value < 0) return std::nullopt;
    auto& byte = bytes[digit / 2];
    // The second digit pushes the first into the high half: "C0" gives 0x0C, then 0xC0.
    byte = static_cast<std::uint8_t>((byte << 4) | value);
    ++digit;
  }
  GUID id;
  id.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
             (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  id.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  id.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (std::size_t i = 0; i < 8; ++i) id.Data4[i] = bytes[8 + i];
  return id;
}

std::string ToString(const GUID& id) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::uint8_t, 16> bytes{
      static_cast<std::uint8_t>(id.Data1 >> 24), static_cast<std::uint8_t>(id.Data1 >> 16),
      static_cast<std::uint8_t>(id.Data1 >> 8),  static_cast<std::uint8_t>(id.Data1),
      static_cast<std::uint8_t>(id.Data2 >> 8),  static_cast<std::uint8_t>(id.Data2),
      static_cast<std::uint8_t>(id.Data3 >> 8),  static_cast<std::uint8_t>(id.Data3)};
  for (std::size_t i = 0; i < 8; ++i) bytes[8 + i] = id.Data4[i];
  std::string text(kShape);
  std::size_t digit = 0;
  for (char& c : text) {
    if (c != 'X') continue;
    const std::uint8_t byte = bytes[digit / 2];
    // Even digits take the high half, so 0x46 prints as 4, then 6.
    c = kDigits[digit % 2 == 0 ? byte >> 4 : byte & 0x0F];
    ++digit;
  }
  return text;
}

}  // namespace morvane::platform
