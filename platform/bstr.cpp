// Automation strings: a uint32 byte count, the UTF-16 characters, a terminating NUL.
#include "platform/bstr.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace morvane::platform {
namespace {

constexpr std::size_t kPrefixSize = sizeof(std::uint32_t);
// The prefix counts bytes in 32 bits, so no string may be longer than this many characters.
constexpr std::uint32_t kMaxLength =
    (std::numeric_limits<std::uint32_t>::max() - kPrefixSize - sizeof(OLECHAR)) / sizeof(OLECHAR);

std::byte* BlockOf(const OLECHAR* text) noexcept {
  return reinterpret_cast<std::byte*>(const_cast<OLECHAR*>(text)) - kPrefixSize;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) noexcept {
  if (length > kMaxLength) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<std::byte*>(std::malloc(kPrefixSize + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  const auto byteCount = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteCount, kPrefixSize);
  auto* characters = reinterpret_cast<OLECHAR*>(block + kPrefixSize);
  if (text != nullptr) {
    std::memcpy(characters, text, bytes);
  } else {
    std::memset(characters, 0, bytes);
  }
  characters[length] = u'\0';
  return characters;
}

BSTR SysAllocString(const OLECHAR* text) noexcept {
  if (text == nullptr) return nullptr;
  return SysAllocStringView(std::u16string_view(text));
}

BSTR SysAllocStringView(std::u16string_view text) noexcept {
  if (text.size() > kMaxLength) return nullptr;
  // An empty view may have no data pointer; it must still give a real, empty string.
  static constexpr OLECHAR kNothing[1] = {u'\0'};
  return SysAllocStringLen(text.empty() ? kNothing : text.data(),
                           static_cast<std::uint32_t>(text.size()));
}

void SysFreeString(BSTR text) noexcept {
  if (text != nullptr) std::free(BlockOf(text));
}

std::uint32_t SysStringByteLen(const OLECHAR* text) noexcept {
  if (text == nullptr) return 0;
  std::uint32_t byteCount = 0;
  std::memcpy(&byteCount, BlockOf(text), kPrefixSize);
  return byteCount;
}

std::uint32_t SysStringLen(const OLECHAR* text) noexcept {
  return SysStringByteLen(text) / static_cast<std::uint32_t>(sizeof(OLECHAR));
}

std::u16string_view BstrView(const OLECHAR* text) noexcept {
  if (text == nullptr) return {};
  return {text, SysStringLen(text)};
}

Bstr::Bstr(std::u16string_view text) : text_(SysAllocStringView(text)) {
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr Bstr::Copy() const { return text_ == nullptr ? Bstr() : Bstr(view()); }

}  // namespace morvane::platform
