// Byte order: the one pair of functions that builds numbers from file bytes, and the mark field.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace morvane::access {

enum class ByteOrder { Little, Big };

[[nodiscard]] constexpr std::uint16_t Load16(std::span<const std::byte, 2> bytes,
                                             ByteOrder order) noexcept {
  const auto first = static_cast<std::uint16_t>(bytes[0]);
  const auto second = static_cast<std::uint16_t>(bytes[1]);
  return order == ByteOrder::Little ? static_cast<std::uint16_t>(first | (second << 8))
                                    : static_cast<std::uint16_t>((first << 8) | second);
}

[[nodiscard]] constexpr std::uint32_t Load32(std::span<const std::byte, 4> bytes,
                                             ByteOrder order) noexcept {
  const std::uint32_t low = Load16(bytes.first<2>(), order);
  const std::uint32_t high = Load16(bytes.last<2>(), order);
  return order == ByteOrder::Little ? (low | (high << 16)) : ((low << 16) | high);
}

// The two-character mark field: whatever is stored is cut or padded with spaces to two
// characters. Exactly "II" means little-endian; every other mark, two spaces included, big.
class ByteOrderMark {
 public:
  constexpr ByteOrderMark() noexcept = default;
  constexpr ByteOrderMark& operator=(std::string_view text) noexcept {
    chars_ = {' ', ' '};
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), chars_.size()), chars_.begin());
    return *this;
  }
  [[nodiscard]] constexpr std::string_view view() const noexcept {
    return {chars_.data(), chars_.size()};
  }
  [[nodiscard]] constexpr ByteOrder order() const noexcept {
    return chars_[0] == 'I' && chars_[1] == 'I' ? ByteOrder::Little : ByteOrder::Big;
  }
  friend constexpr bool operator==(const ByteOrderMark& mark, std::string_view text) noexcept {
    return mark.view() == text;
  }

 private:
  std::array<char, 2> chars_{' ', ' '};
};

}  // namespace morvane::access
