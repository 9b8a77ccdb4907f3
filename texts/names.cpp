// The three lookups over the text table; no exception of their own, no allocation but the result.
#include "texts/names.h"

#include <limits>
#include <optional>

#include "texts/text_table.h"

namespace morvane::texts {
namespace {

// Value texts are numbered 50000 + 10 * tag + value.
constexpr std::int64_t kValueBase = 50000;

// The number read from the decimal form of `tag` followed by `next`: a digit continues
// it, anything else ends it, so a non-digit leaves the tag number itself. 64 bits hold
// ten times any 32-bit tag plus a digit.
constexpr std::int64_t NumberWithAppended(std::int32_t tag, char16_t next) noexcept {
  const std::int64_t number = tag;
  if (next < u'0' || next > u'9') return number;
  const std::int64_t digit = next - u'0';
  // The sign belongs to the whole text: "-5" then "3" reads as -53.
  return number < 0 ? number * 10 - digit : number * 10 + digit;
}

// A key outside 32 bits names no text; narrowing it could alias one that does.
std::optional<std::string_view> LoadKey(std::int64_t key) noexcept {
  if (key < std::numeric_limits<std::int32_t>::min() ||
      key > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return LoadText(static_cast<std::int32_t>(key));
}

}  // namespace

std::string_view TIFFTagName(std::int32_t TagNumber) noexcept {
  if (TagNumber >= kFirstPrivateTag) return kPrivateText;
  return LoadText(TagNumber).value_or(kUnknownText);
}

std::string_view TIFFTagType(std::int16_t TagType) noexcept {
  return LoadText(TagType).value_or(std::string_view{});
}

std::u16string TIFFDataInfo(std::int32_t TagNumber, std::u16string_view Data) {
  if (TagNumber >= kFirstPrivateTag) return std::u16string(Data);
  // Only a single value can be described; lists, longer numbers and 9 never are.
  if (Data.size() != 1 || Data.front() == u'9') return std::u16string(Data);

  std::optional<std::string_view> description =
      LoadKey(kValueBase + NumberWithAppended(TagNumber, Data.front()));
  if (!description) {
    // The tag's value-0 number tells whether it is known: a marker shows the value
    // plainly; a described value 0, or nothing at all, makes it unknown.
    const std::optional<std::string_view> valueZero =
        LoadKey(kValueBase + NumberWithAppended(TagNumber, u'0'));
    description = valueZero == kMarker ? kMarker : kUnknownText;
  }
  if (*description == kMarker) return std::u16string(Data);

  constexpr std::u16string_view kJoin = u" - ";
  std::u16string result;
  result.reserve(Data.size() + kJoin.size() + description->size());
  result.append(Data).append(kJoin);
  // Table texts are printable ASCII (checked at compile time), so each char is one character.
  for (const char c : *description) result.push_back(static_cast<char16_t>(c));
  return result;
}

}  // namespace morvane::texts
