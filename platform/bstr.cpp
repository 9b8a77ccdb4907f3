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

// Out-of-line copies of the inline readers stay in the library's exported interface.
[[gnu::used]] constexpr std::uint32_t (*kExportByteLen)(const OLECHAR*) noexcept =
    &SysStringByteLen;
[[gnu::used]] constexpr std::uint32_t (*kExportLen)(const OLECHAR*) noexcept = &SysStringLen;
[[gnu::used]] constexpr std::u16string_view (*kExportView)(const OLECHAR*) noexcept = &BstrView;

Bstr::Bstr(std::u16string_view text) : text_(SysAllocStringView(text)) {
  if (text_ == nullptr) throw std::bad_alloc();
}

Bstr Bstr::Copy() const { return text_ == nullptr ? Bstr() : Bstr(view()); }

}  // namespace morvane::platform
