// The tag vocabulary: names of tags and of enumerated values, as the public TIFF, EXIF, GeoTIFF
// and DNG standards define them. Data only; one sorted table per name space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "structure/model.h"

namespace morvane::structure {

// GPS and Interoperability directories number their tags from 0 and 1, apart from the rest.
enum class TagSet : std::uint8_t { Tiff, Gps, Interop };

[[nodiscard]] TagSet TagSetOf(const Directory& directory) noexcept;

[[nodiscard]] std::optional<std::string_view> TagName(TagSet set, std::uint16_t tag) noexcept;

// The tag a name stands for in a name space ("ICCProfile" is 34675); empty for no such name.
[[nodiscard]] std::optional<std::uint16_t> TagNumber(TagSet set, std::string_view name) noexcept;

// exiftool's name for a tag where it differs from the name the defining document gives it
// (ImageHeight for ImageLength, ModifyDate for DateTime, ...), for JSON users matching on it.
[[nodiscard]] std::optional<std::string_view> ExiftoolAlias(TagSet set, std::uint16_t tag) noexcept;

// Whether some name space names a tag `name` (or exiftool does), in any letter case.
[[nodiscard]] bool IsTagName(std::string_view name) noexcept;

// Whether `tag` has named values (in the TIFF and EXIF name space, or the GPS one).
[[nodiscard]] bool HasValueNames(TagSet set, std::uint16_t tag) noexcept;

// The meaning of one value of an enumerated tag ("LZW" for Compression 5; the set bits for
// NewSubfileType); empty for tags without named values and for values no standard names.
[[nodiscard]] std::optional<std::string> ValueName(TagSet set, std::uint16_t tag,
                                                   std::uint64_t value);

// The meaning of value i of an enumerated tag's `values`: a number's (ValueName), or a
// one-character text's by its code (the GPS references "N", "S", ...).
[[nodiscard]] std::optional<std::string> MeaningAt(TagSet set, std::uint16_t tag,
                                                   const Values& values, std::size_t i);

// The name of a DNG opcode by its ID ("GainMap" for 9), as opcode lists hold them; empty for
// IDs no DNG version defines.
[[nodiscard]] std::optional<std::string_view> OpcodeName(std::uint32_t id) noexcept;

// The name of a JPEG XR pixel format by the last byte of its GUID ("24bppRGB" for 0x0D); the
// other fifteen bytes are the same for all of them. Empty for bytes no format has.
[[nodiscard]] std::optional<std::string_view> PixelFormatName(std::uint8_t last) noexcept;

}  // namespace morvane::structure
