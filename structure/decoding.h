// What an entry's values say to a person beyond their numbers, as EXIF and TIFF readers show
// it: the text a version or comment field holds, a GPS position in signed degrees, a date in
// ISO 8601, an XMP packet as text, an ICC profile's header and an IPTC block's datasets in
// brief. Shown beside the values, never instead. Never reads the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "structure/model.h"
#include "structure/vocabulary.h"

namespace morvane::structure {

struct Decoded {
  enum class Kind : std::uint8_t {
    Text,     // bytes from the file (UTF-8 when they are; the report escapes what is not)
    Number,   // a decimal number, written as it stands
    Summary,  // ASCII words made here, what the file gave escaped: written as it stands
  };
  Kind kind = Kind::Text;
  std::string label;  // what the text is, when the field says so: "UNICODE", "ISO 8601", ...
  std::string text;
  bool cut = false;  // the text stops at kDecodedLimit bytes
};

// Decoded text is at most this long (an XMP packet can run to megabytes).
inline constexpr std::size_t kDecodedLimit = 64 * 1024;

// No tag of the TIFF and EXIF set below this one is decoded (most entries of a file are).
inline constexpr std::uint16_t kFirstDecodedTiffTag = 306;

// Whether entries of `tag` in `set` are ever decoded: the quick test before Decode.
[[nodiscard]] bool Decodes(TagSet set, std::uint16_t tag) noexcept;

// The decoding of `entry` of `directory` (whose other entries a GPS position needs); empty
// when the entry is not decoded or its values do not have the form its field defines.
[[nodiscard]] std::optional<Decoded> Decode(TagSet set, const Directory& directory,
                                            const Entry& entry, ByteOrder order);

// A rational as a decimal; empty for a zero denominator.
[[nodiscard]] std::optional<double> Decimal(const Rational& value) noexcept;
[[nodiscard]] std::optional<double> Decimal(const SRational& value) noexcept;

}  // namespace morvane::structure
