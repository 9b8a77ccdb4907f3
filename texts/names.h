// Words for a person from a tag entry's numbers and text. Reads the text table only;
// needs no file and never fails: an absent text is an answer, not an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::texts {

// Tags from here up are private: named and described by no table.
inline constexpr std::int32_t kFirstPrivateTag = 32768;
inline constexpr std::string_view kPrivateText = "*****Private*****";
inline constexpr std::string_view kUnknownText = "*****Unknown*****";

// "*****Private*****" for private tags, else the text numbered TagNumber, else
// "*****Unknown*****". Small numbers give field type names: the number space is shared.
[[nodiscard]] std::string_view TIFFTagName(std::int32_t TagNumber) noexcept;

// The text numbered TagType, or the empty text. No range test: 256 gives "ImageWidth".
[[nodiscard]] std::string_view TIFFTagType(std::int16_t TagType) noexcept;

// Data, or Data + " - " + a description when Data is one character other than "9" and
// the tag is not private. Data may hold any character; it comes back unchanged.
// Allocates only the result.
[[nodiscard]] std::u16string TIFFDataInfo(std::int32_t TagNumber, std::u16string_view Data);

}  // namespace morvane::texts
