// Decodings of the few fields whose numbers are text or parts of one quantity. Each checks
// the form its field defines and decodes nothing it does not match: a wrong type or count is
// check's to report, and the raw values are shown regardless.
#include "structure/decoding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane::structure {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tag numbers, by set (the EXIF directory shares the TIFF numbers).
constexpr std::uint16_t kXmp = 700;
constexpr std::uint16_t kDateTime = 306;
constexpr std::uint16_t kExifVersion = 36864;
constexpr std::uint16_t kDateTimeOriginal = 36867;
constexpr std::uint16_t kDateTimeDigitized = 36868;
constexpr std::uint16_t kShutterSpeedValue = 37377;
constexpr std::uint16_t kApertureValue = 37378;
constexpr std::uint16_t kMaxApertureValue = 37381;
constexpr std::uint16_t kUserComment = 37510;
constexpr std::uint16_t kFlashpixVersion = 40960;
constexpr std::uint16_t kDngVersion = 50706;
constexpr std::uint16_t kDngBackwardVersion = 50707;
constexpr std::uint16_t kPreviewDateTime = 50971;
constexpr std::uint16_t kIptc = 33723;
constexpr std::uint16_t kIccProfile = 34675;
constexpr std::uint16_t kPixelFormat = 48129;
constexpr std::uint16_t kOpcodeList1 = 51008;
constexpr std::uint16_t kOpcodeList2 = 51009;
constexpr std::uint16_t kOpcodeList3 = 51022;
// GPS and interoperability directories number their tags afresh: 2 is the latitude here and the
// version in the interoperability set, so a number means something only together with its TagSet.
// Each coordinate's reference has the number just below it (1, 3, 19 and 21), which Degrees relies
// on.
constexpr std::uint16_t kGpsVersionId = 0;
constexpr std::uint16_t kGpsLatitude = 2;
constexpr std::uint16_t kGpsLongitude = 4;
constexpr std::uint16_t kGpsDestLatitude = 20;
constexpr std::uint16_t kGpsDestLongitude = 22;
constexpr std::uint16_t kGpsProcessingMethod = 27;
constexpr std::uint16_t kGpsAreaInformation = 28;
constexpr std::uint16_t kGpsDateStamp = 29;
constexpr std::uint16_t kInteropVersion = 2;

// Wraps finished text and applies the length limit. The flag has to be set before the resize,
// because afterwards the size no longer shows that anything was lost.
Decoded Text(std::string text, std::string label = {}) {
  Decoded decoded;
  decoded.label = std::move(label);
  decoded.cut = text.size() > kDecodedLimit;
  if (decoded.cut) text.resize(kDecodedLimit);
  decoded.text = std::move(text);
  return decoded;
}

// Four characters such as "0232" (EXIF, Flashpix, Interoperability versions).
std::optional<Decoded> FourDigitVersion(const Entry& entry) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  if (bytes == nullptr || bytes->size() != 4) return std::nullopt;
  // One byte outside printable ASCII rejects the whole field, so the version can be shown as it
  // stands without escaping.
  if (!std::all_of(bytes->begin(), bytes->end(),
                   [](std::uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
    return std::nullopt;
  }
  return Text(std::string(bytes->begin(), bytes->end()));
}

// Four numbers such as 2.2.0.0 (GPSVersionID, DNGVersion).
std::optional<Decoded> DottedVersion(const Entry& entry) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  if (bytes == nullptr || bytes->size() != 4) return std::nullopt;
  std::string text;
  for (const std::uint8_t part : *bytes) {
    if (!text.empty()) text.push_back('.');
    text += std::to_string(part);
  }
  return Text(std::move(text));
}

// Appends one code point as 1 to 4 bytes: the lead byte carries the top bits and each following
// byte six more. U+20AC takes three: E0 | 2, 80 | 02 and 80 | 2C, that is E2 82 AC. It does not
// test for surrogates, so the caller must have replaced them, as Utf16 does.
void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-16 text as UTF-8: in the order a byte-order mark gives, else the file's; a lone
// surrogate becomes U+FFFD.
std::string Utf16(std::basic_string_view<std::uint8_t> bytes, ByteOrder order) {
  bool big = order == ByteOrder::BigEndian;
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    // The first byte alone settles the order, since the test above has admitted only FE FF and FF
    // FE. The mark is then removed so that it does not appear in the text.
    big = bytes[0] == 0xFE;
    bytes.remove_prefix(2);
  }
  std::string text;
  // Reads the 16-bit unit with index i, not the byte at i. The caller keeps i below the number of
  // units.
  const auto unit = [&](std::size_t i) -> char32_t {
    return big ? (char32_t{bytes[2 * i]} << 8) | bytes[2 * i + 1]
               : (char32_t{bytes[2 * i + 1]} << 8) | bytes[2 * i];
  };
  // Rounds down, so an odd byte at the end is ignored.
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = unit(i);
    // The bound on i + 1 must be tested before the next unit is read. A high surrogate that is the
    // last unit falls through to the replacement below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
        unit(i + 1) <= 0xDFFF) {
      // Joins ten bits from each half: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      // The extra increment then skips the low half, which would otherwise be read again as a lone
      // surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    PutUtf8(text, c);
  }
  return text;
}

// A text field led by its 8-byte character code (UserComment, GPSProcessingMethod,
// GPSAreaInformation): ASCII, UNICODE (UTF-16), JIS (shown as its bytes) or undefined.
std::optional<Decoded> CodedText(const Entry& entry, ByteOrder order) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  if (bytes == nullptr || bytes->size() < 8) return std::nullopt;
  // The code is compared as eight bytes with its NULs, so the literals below need their explicit
  // length; without it a string_view would end at the first NUL.
  const std::string_view code(reinterpret_cast<const char*>(bytes->data()), 8);
  std::basic_string_view<std::uint8_t> rest(bytes->data() + 8, bytes->size() - 8);
  std::string label;
  std::string text;
  if (code == std::string_view("UNICODE\0", 8)) {
    label = "UNICODE";
    text = Utf16(rest, order);
  } else {
    if (code == std::string_view("ASCII\0\0\0", 8)) {
      label = "ASCII";
    } else if (code == std::string_view("JIS\0\0\0\0\0", 8)) {
      label = "JIS";
    } else if (code == std::string_view("\0\0\0\0\0\0\0\0", 8)) {
      label = "undefined";
    } else {
      // An unknown code yields nothing at all, rather than text under a guessed encoding.
      return std::nullopt;
    }
    // These bytes are passed on unconverted; only UNICODE text is transcoded.
    text.assign(rest.begin(), rest.end());
  }
  // Writers pad to a fixed length with NULs or spaces.
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return Text(std::move(text), std::move(label));
}

// Accepts the packet as raw bytes or as exactly one string. Several strings mean that the value
// was split, and they are not joined here.
std::optional<Decoded> Packet(const Entry& entry) {
  if (const auto* bytes = std::get_if<Bytes>(&entry.values)) {
    return Text(std::string(bytes->begin(), bytes->end()));
  }
  if (const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
      strings != nullptr && strings->size() == 1) {
    return Text((*strings)[0]);
  }
  return std::nullopt;
}

// The length test comes first and guards the iterators, so callers may ask about places beyond the
// end of the text and simply get false.
bool Digits(std::string_view text, std::size_t at, std::size_t count) {
  return at + count <= text.size() &&
         std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + count),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY:MM:DD HH:MM:SS" as ISO 8601 "YYYY-MM-DDTHH:MM:SS"; with `dateOnly`, "YYYY:MM:DD".
std::optional<Decoded> IsoDate(const Entry& entry, bool dateOnly) {
  const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
  if (strings == nullptr || strings->empty()) return std::nullopt;
  const std::string& text = (*strings)[0];
  // Evaluated from left to right, with the size test before the single characters at 4 and 7 are
  // read. A text shorter than ten characters fails without being indexed out of range.
  const bool date = Digits(text, 0, 4) && text.size() >= 10 && text[4] == ':' &&
                    Digits(text, 5, 2) && text[7] == ':' && Digits(text, 8, 2);
  if (!date) return std::nullopt;
  // Reads two characters as a number with no check of its own, so it may be used only on places
  // that Digits has already accepted.
  const auto number = [&text](std::size_t at) {
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
  };
  if (number(5) < 1 || number(5) > 12 || number(8) < 1 || number(8) > 31) return std::nullopt;
  // Only the separators change; the digits are copied, so leading zeros survive. "2023:07:04
  // 18:05:09" becomes "2023-07-04", and the time is added below to give "2023-07-04T18:05:09".
  std::string iso = text.substr(0, 4) + '-' + text.substr(5, 2) + '-' + text.substr(8, 2);
  if (dateOnly) {
    // The length must match exactly, so a date followed by a time is refused where only a date is
    // expected.
    if (text.size() != 10) return std::nullopt;
  } else {
    if (text.size() != 19 || text[10] != ' ' || !Digits(text, 11, 2) || text[13] != ':' ||
        !Digits(text, 14, 2) || text[16] != ':' || !Digits(text, 17, 2)) {
      return std::nullopt;
    }
    // Seconds to 60, for a leap second.
    if (number(11) > 23 || number(14) > 59 || number(17) > 60) return std::nullopt;
    // The time already has its ISO form, so everything after the space is taken over as it is.
    iso += 'T' + text.substr(11);
  }
  return Text(std::move(iso), "ISO 8601");
}

// Linear search that returns the first entry with the tag, or null. The pointer refers into the
// directory's own list.
const Entry* Find(const Directory& directory, std::uint16_t tag) {
  for (const Entry& entry : directory.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

// Degrees, minutes and seconds as signed decimal degrees, south and west negative (the
// reference is the tag before the coordinate's).
std::optional<Decoded> Degrees(const Directory& directory, const Entry& entry) {
  const auto* parts = std::get_if<std::vector<Rational>>(&entry.values);
  if (parts == nullptr || parts->size() != 3) return std::nullopt;
  double degrees = 0;
  double scale = 1;
  for (const Rational& part : *parts) {
    const auto value = Decimal(part);
    if (!value) return std::nullopt;
    // The scale runs 1, 60, 3600 over the three parts: 48, 51, 30 gives 48 + 0.85 + 0.008333 =
    // 48.85833333 after rounding to eight places.
    degrees += *value / scale;
    scale *= 60;
  }
  // The sign is applied last, to the whole sum. A missing reference, or one other than S or W,
  // leaves the value positive.
  if (const Entry* reference = Find(directory, static_cast<std::uint16_t>(entry.tag - 1))) {
    const auto* strings = std::get_if<std::vector<std::string>>(&reference->values);
    if (strings != nullptr && !strings->empty() && ((*strings)[0] == "S" || (*strings)[0] == "W")) {
      degrees = -degrees;
    }
  }
  Decoded decoded;
  decoded.kind = Decoded::Kind::Number;
  decoded.label = "degrees";
  char digits[64];
  // Fixed notation with eight places always writes a decimal point, so the loop that strips zeros
  // stops there at the latest. 120.50000000 becomes "120.5", and 120.00000000 first becomes "120."
  // and then loses the point.
  decoded.text.assign(
      digits,
      std::to_chars(digits, digits + sizeof digits, degrees, std::chars_format::fixed, 8).ptr);
  while (decoded.text.back() == '0') decoded.text.pop_back();
  if (decoded.text.back() == '.') decoded.text.pop_back();
  return decoded;
}

// Unlike Text, this applies no length limit. A caller whose text can grow with the field has to
// cut it itself, as Opcodes does.
Decoded Summary(std::string text) {
  Decoded decoded;
  decoded.kind = Decoded::Kind::Summary;
  decoded.text = std::move(text);
  return decoded;
}

// A four-byte signature as it reads, each byte that is not printable ASCII as \xHH.
std::string Signature(const std::uint8_t* bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text = "\"";
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t byte = bytes[i];
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      text.push_back(static_cast<char>(byte));
    } else {
      text += "\\x";
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 15]);
    }
  }
  return text + "\"";
}

// Assembles the number byte by byte, so neither the host's byte order nor alignment matters. Four
// readable bytes are the caller's duty.
std::uint32_t Big32(const std::uint8_t* at) {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         at[3];
}

// The 128-byte header of an ICC profile: size, CMM, version, class, colour space, PCS, date.
std::optional<Decoded> IccHeader(const Entry& entry) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  // This one test covers every fixed header offset read below; the highest is 39, in the
  // signature.
  if (bytes == nullptr || bytes->size() < 128) return std::nullopt;
  const std::uint8_t* h = bytes->data();
  if (Big32(h + 36) != 0x61637370) return std::nullopt;  // "acsp"
  // Joins two bytes, high one first, as ICC numbers are big-endian whatever the byte order of the
  // file around them.
  const auto two = [h](int at) { return (h[at] << 8) | h[at + 1]; };
  // Room for any six 16-bit numbers, so a damaged date is shown whole, never cut.
  char date[48];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", two(24), two(26), two(28),
                two(30), two(32), two(34));
  // The size shown is the one the profile states in its first four bytes, not the length of the
  // field. In the version, the second byte holds two digits: 4 and 0x30 read as 4.3.0.
  std::string text = "ICC profile of " + std::to_string(Big32(h)) + " bytes, CMM " +
                     Signature(h + 4) + ", version " + std::to_string(h[8]) + "." +
                     std::to_string(h[9] >> 4) + "." + std::to_string(h[9] & 15) + ", class " +
                     Signature(h + 12) + ", colour space " + Signature(h + 16) + ", PCS " +
                     Signature(h + 20) + ", made " + date;
  return Summary(std::move(text));
}

// IPTC-IIM datasets (0x1C, record, dataset, length): how many, in which records.
std::optional<Decoded> IptcDatasets(const Entry& entry, ByteOrder order) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  // Declared outside the branch because bytes may point to it for the rest of the function.
  std::vector<std::uint8_t> held;
  if (const auto* longs = std::get_if<std::vector<std::uint64_t>>(&entry.values);
      longs != nullptr && entry.fieldType() == FieldType::Long) {
    // Often written as LONGs: the bytes again, in the file's order.
    for (const std::uint64_t value : *longs) {
      for (int i = 0; i < 4; ++i) {
        // Undoes the reader's byte swapping. In a little-endian file the bytes 1C 02 50 00 were
        // read as 0x0050021C; shifts of 0, 8, 16 and 24 give them back in that order.
        const int shift = order == ByteOrder::BigEndian ? 24 - 8 * i : 8 * i;
        held.push_back(static_cast<std::uint8_t>(value >> shift));
      }
    }
    bytes = &held;
  }
  if (bytes == nullptr) return std::nullopt;
  std::size_t at = 0;
  std::size_t datasets = 0;
  std::vector<int> records;
  // Five bytes make a full dataset header. The walk ends at the first byte that is not the 0x1C
  // marker, so padding at the end does no harm and the datasets before it still count.
  while (at + 5 <= bytes->size() && (*bytes)[at] == 0x1C) {
    const int record = (*bytes)[at + 1];
    std::size_t length = (std::size_t{(*bytes)[at + 3]} << 8) | (*bytes)[at + 4];
    at += 5;
    if ((length & 0x8000) != 0) {  // an extended dataset: the length's own size, then it
      // With the top bit set, the low 15 bits say how many bytes hold the real length: 0x8004
      // means that the next four do, high byte first. More than four are not accepted.
      const std::size_t size = length & 0x7FFF;
      if (size > 4 || at + size > bytes->size()) break;
      length = 0;
      for (std::size_t i = 0; i < size; ++i) length = (length << 8) | (*bytes)[at + i];
      at += size;
    }
    // The position never passes the end at this point, so the subtraction cannot wrap. A dataset
    // whose data is truncated is not counted.
    if (length > bytes->size() - at) break;
    at += length;
    ++datasets;
    // Keeps each record number once, in the order of first appearance.
    if (std::find(records.begin(), records.end(), record) == records.end())
      records.push_back(record);
  }
  // No complete dataset means that the field is probably something else, so no summary is given.
  if (datasets == 0) return std::nullopt;
  std::string text =
      std::to_string(datasets) + " IPTC dataset" + (datasets == 1 ? "" : "s") + " in record";
  text += records.size() == 1 ? " " : "s ";
  for (std::size_t i = 0; i < records.size(); ++i)
    text += (i > 0 ? ", " : "") + std::to_string(records[i]);
  return Summary(std::move(text));
}

// A DNG opcode list, big-endian whatever the file's order: a count, then per opcode its ID,
// the DNG version it needs, flags (bit 0: optional), a parameter size and the parameters.
// Named in order; a list whose sizes do not add up to the field is not decoded.
std::optional<Decoded> Opcodes(const Entry& entry) {
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  if (bytes == nullptr || bytes->size() < 4) return std::nullopt;
  const std::uint8_t* data = bytes->data();
  const std::uint32_t count = Big32(data);
  std::string names;
  bool cut = false;
  std::size_t at = 4;
  // The count comes from the file and may be huge, but each turn needs 16 bytes for its header, so
  // the field's size bounds the loop.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes->size() - at < 16) return std::nullopt;
    const std::uint32_t id = Big32(data + at);
    const std::uint32_t flags = Big32(data + at + 8);
    const std::uint32_t size = Big32(data + at + 12);
    at += 16;
    // Compared with the bytes that remain instead of adding to the position, which keeps the
    // position within the field and both subtractions from wrapping.
    if (size > bytes->size() - at) return std::nullopt;
    at += size;
    // Once enough names are collected, the loop goes on only to follow the sizes, because the test
    // after it still needs the true end of the list.
    if (cut) continue;
    if (names.size() > kDecodedLimit) {
      cut = true;
      continue;
    }
    if (i > 0) names += ", ";
    const auto name = OpcodeName(id);
    // An ID without a known name is shown by its number, so the list keeps its length and order.
    names += name ? std::string(*name) : "opcode " + std::to_string(id);
    if ((flags & 1) != 0) names += " (optional)";
  }
  // Leftover bytes refuse the whole list: a wrong size would have shifted every header after it,
  // and the names could not be relied on.
  if (at != bytes->size()) return std::nullopt;
  Decoded decoded = Summary(count == 0 ? "no opcodes"
                                       : std::to_string(count) + " opcode" +
                                             (count == 1 ? "" : "s") + ": " + names);
  // The count placed before the names can push the text over the limit even when the loop did not
  // stop collecting, hence the second test.
  decoded.cut = cut || decoded.text.size() > kDecodedLimit;
  if (decoded.cut) decoded.text.resize(kDecodedLimit);
  return decoded;
}

// A JPEG XR pixel format: a GUID stored as Windows lays it out, 6FDDC324-4E03-4BFE-B185-
// 3D77768DC9xx, its last byte telling the formats apart.
std::optional<Decoded> PixelFormat(const Entry& entry) {
  static constexpr std::uint8_t kCommon[15] = {0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B,
                                               0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9};
  const auto* bytes = std::get_if<Bytes>(&entry.values);
  // The size is tested first, so the comparison of 15 bytes and the read of the last one stay
  // inside the value.
  if (bytes == nullptr || bytes->size() != 16 ||
      !std::equal(std::begin(kCommon), std::end(kCommon), bytes->begin())) {
    return std::nullopt;
  }
  const auto name = PixelFormatName((*bytes)[15]);
  if (!name) return std::nullopt;
  return Summary(std::string(*name));
}

// APEX units as people read them: a shutter speed as seconds (2^-v), an aperture as an
// f-number (2^(v/2)).
std::optional<Decoded> Apex(const Entry& entry) {
  // Both signed and unsigned rationals are accepted for either quantity, as long as there is
  // exactly one.
  std::optional<double> value;
  if (const auto* rationals = std::get_if<std::vector<Rational>>(&entry.values);
      rationals && rationals->size() == 1) {
    value = Decimal((*rationals)[0]);
  } else if (const auto* signedRationals = std::get_if<std::vector<SRational>>(&entry.values);
             signedRationals && signedRationals->size() == 1) {
    value = Decimal((*signedRationals)[0]);
  }
  // Drops values beyond any real exposure, which would otherwise print as meaningless extremes.
  if (!value || std::abs(*value) > 64) return std::nullopt;
  const bool shutter = entry.tag == kShutterSpeedValue;
  Decoded decoded;
  decoded.kind = Decoded::Kind::Number;
  decoded.label = shutter ? "seconds" : "f-number";
  char digits[64];
  // A shutter value of 5 gives 2^-5 = 0.03125 seconds; an aperture value of 4 gives 2^(4/2) =
  // f-number 4, and 5 gives 2^2.5 = 5.65685 at six significant digits.
  decoded.text.assign(digits, std::to_chars(digits, digits + sizeof digits,
                                            shutter ? std::exp2(-*value) : std::exp2(*value / 2),
                                            std::chars_format::general, 6)
                                  .ptr);
  return decoded;
}

}  // namespace

// 306 is the lowest TIFF tag that Decodes accepts. If a lower one is added there, this pairing has
// to move to the new tag.
static_assert(kDateTime == kFirstDecodedTiffTag);

// Says whether a tag has a decoding at all, without looking at its value; Decode may still return
// nothing. The lists must stay in step with the switch in Decode, whose default branches take
// whatever is accepted here and not named there.
bool Decodes(TagSet set, std::uint16_t tag) noexcept {
  switch (set) {
    case TagSet::Tiff:
      return tag == kXmp || tag == kIptc || tag == kIccProfile || tag == kDateTime ||
             tag == kExifVersion || tag == kDateTimeOriginal || tag == kDateTimeDigitized ||
             tag == kUserComment || tag == kFlashpixVersion || tag == kDngVersion ||
             tag == kDngBackwardVersion || tag == kPreviewDateTime || tag == kShutterSpeedValue ||
             tag == kApertureValue || tag == kMaxApertureValue || tag == kPixelFormat ||
             tag == kOpcodeList1 || tag == kOpcodeList2 || tag == kOpcodeList3;
    case TagSet::Gps:
      return tag == kGpsVersionId || tag == kGpsLatitude || tag == kGpsLongitude ||
             tag == kGpsDestLatitude || tag == kGpsDestLongitude || tag == kGpsProcessingMethod ||
             tag == kGpsAreaInformation || tag == kGpsDateStamp;
    case TagSet::Interop:
      return tag == kInteropVersion;
  }
  return false;
}

// Picks the decoder by tag set and then by tag. Values that were not read are refused first, so
// the decoders need to check only type and form. An empty result means that the value does not
// have the form its field defines.
std::optional<Decoded> Decode(TagSet set, const Directory& directory, const Entry& entry,
                              ByteOrder order) {
  if (!entry.valuesRead || !Decodes(set, entry.tag)) return std::nullopt;
  switch (set) {
    case TagSet::Tiff:
      switch (entry.tag) {
        case kXmp:
          return Packet(entry);
        case kIptc:
          return IptcDatasets(entry, order);
        case kIccProfile:
          return IccHeader(entry);
        case kExifVersion:
        case kFlashpixVersion:
          return FourDigitVersion(entry);
        case kDngVersion:
        case kDngBackwardVersion:
          return DottedVersion(entry);
        case kUserComment:
          return CodedText(entry, order);
        case kShutterSpeedValue:
        case kApertureValue:
        case kMaxApertureValue:
          return Apex(entry);
        case kPixelFormat:
          return PixelFormat(entry);
        case kOpcodeList1:
        case kOpcodeList2:
        case kOpcodeList3:
          return Opcodes(entry);
        default:
          // Takes the accepted tags not named above. A new TIFF tag added to Decodes without a
          // case here would be parsed as a date and time.
          return IsoDate(entry, false);
      }
    case TagSet::Gps:
      switch (entry.tag) {
        case kGpsVersionId:
          return DottedVersion(entry);
        case kGpsProcessingMethod:
        case kGpsAreaInformation:
          return CodedText(entry, order);
        case kGpsDateStamp:
          return IsoDate(entry, true);
        default:
          // The four coordinates end here. They need the whole directory, because their sign is
          // stored in another entry.
          return Degrees(directory, entry);
      }
    case TagSet::Interop:
      return FourDigitVersion(entry);
  }
  return std::nullopt;
}

std::optional<double> Decimal(const Rational& value) noexcept {
  // A zero denominator has no decimal value; Degrees and Apex pass the empty result on as no
  // decoding.
  if (value.denominator == 0) return std::nullopt;
  return static_cast<double>(value.numerator) / value.denominator;
}

std::optional<double> Decimal(const SRational& value) noexcept {
  // The same rule for signed parts: -3/2 gives -1.5. The numerator is converted before dividing,
  // as integer division would give -1.
  if (value.denominator == 0) return std::nullopt;
  return static_cast<double>(value.numerator) / value.denominator;
}

}  // namespace morvane::structure
