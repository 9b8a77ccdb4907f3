// 128-bit identifiers of classes, interfaces and libraries, and their one text form.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::platform {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID&, const GUID&) = default;
  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;

// Accepts exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hex digits of either case.
[[nodiscard]] std::optional<GUID> ParseGuid(std::string_view text) noexcept;
// The braced form with uppercase digits, which ParseGuid reads back.
[[nodiscard]] std::string ToString(const GUID& id);

inline constexpr GUID IID_NULL{};
inline constexpr IID IID_IUnknown{
    0x00000000u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{
    0x00000001u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{
    0x00020400u, 0x0000u, 0x0000u, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Our own type-description interface (see unknown.h), so it has an id of its own.
inline constexpr IID IID_ITypeInfo{
    0x5D3A8C41u, 0x7E2Bu, 0x4F19u, {0x9A, 0x6C, 0x31, 0xB8, 0x0E, 0x47, 0xD2, 0x95}};

}  // namespace morvane::platform
