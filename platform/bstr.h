// Length-prefixed UTF-16 automation strings; a null BSTR always reads as the empty string.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace morvane::platform {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

// Layout: a uint32 byte count just before the characters, then the characters, then a NUL.
// Embedded NULs are allowed. These never throw: allocation failure returns null.
[[nodiscard]] BSTR SysAllocString(const OLECHAR* text) noexcept;  // null text: null result
// Copies `length` characters; a null source gives `length` zeroed characters.
[[nodiscard]] BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) noexcept;
void SysFreeString(BSTR text) noexcept;  // null is fine
// Inline: a listing reads every string's length several times, and a call into the library
// for each cost more than the read. bstr.cpp still exports them for callers built elsewhere.
[[nodiscard]] inline std::uint32_t SysStringByteLen(const OLECHAR* text) noexcept {  // null: 0
  if (text == nullptr) return 0;
  std::uint32_t byteCount = 0;
  std::memcpy(&byteCount, reinterpret_cast<const unsigned char*>(text) - sizeof byteCount,
              sizeof byteCount);
  return byteCount;
}
[[nodiscard]] inline std::uint32_t SysStringLen(const OLECHAR* text) noexcept {  // characters
  return SysStringByteLen(text) / static_cast<std::uint32_t>(sizeof(OLECHAR));
}
// The whole string, embedded NULs included; null gives the empty view.
[[nodiscard]] inline std::u16string_view BstrView(const OLECHAR* text) noexcept {
  if (text == nullptr) return {};
  return {text, SysStringLen(text)};
}
// A fresh BSTR holding `text`; null on allocation failure (or when too long for the prefix).
[[nodiscard]] BSTR SysAllocStringView(std::u16string_view text) noexcept;

// Owns one BSTR. Moves only; copies are explicit through Copy().
class Bstr {
 public:
  Bstr() noexcept = default;
  explicit Bstr(std::u16string_view text);  // throws std::bad_alloc
  Bstr(Bstr&& other) noexcept : text_(other.Release()) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) Attach(other.Release());
    return *this;
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(text_); }

  [[nodiscard]] Bstr Copy() const;  // throws std::bad_alloc
  [[nodiscard]] BSTR get() const noexcept { return text_; }
  [[nodiscard]] std::u16string_view view() const noexcept { return BstrView(text_); }
  [[nodiscard]] std::uint32_t size() const noexcept { return SysStringLen(text_); }
  [[nodiscard]] BSTR Release() noexcept { return std::exchange(text_, nullptr); }
  void Attach(BSTR text) noexcept {  // takes ownership, frees what was held
    SysFreeString(std::exchange(text_, text));
  }
  // For out-parameters: frees what was held and lends the slot.
  [[nodiscard]] BSTR* out() noexcept {
    Attach(nullptr);
    return &text_;
  }

 private:
  BSTR text_ = nullptr;
};

}  // namespace morvane::platform
