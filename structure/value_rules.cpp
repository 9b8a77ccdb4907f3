// The values family: what ASCII, date, version, ICC and XMP fields hold. Every finding points
// at the byte it is about (inside the values where that says more than the entry).
#include <array>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "structure/rule_families.h"
#include "structure/rules.h"

namespace morvane::structure {
namespace {

// Tags of this family, in their name spaces.
constexpr std::uint16_t kMake = 271, kModel = 272, kSoftware = 305, kDateTime = 306,
                        kHostComputer = 316, kXmp = 700, kIccProfile = 34675, kExifVersion = 36864,
                        kDateTimeOriginal = 36867, kDateTimeDigitized = 36868,
                        kFlashpixVersion = 40960, kImageUniqueId = 42016;
// GPS and Interoperability tags are small numbers that overlap: 2 is another field in the GPS
// directory than in the Interoperability one. They are therefore compared only after the switch on
// TagSet.
constexpr std::uint16_t kGpsVersionId = 0, kGpsDateStamp = 29;
constexpr std::uint16_t kInteropVersion = 2;
constexpr std::uint16_t kAsciiType = 2, kByteType = 1, kUndefinedType = 7;

// Fields that hold one string: a NUL before the end cuts it short. (Others, such as Artist
// or InkNames, may hold several.)
bool OneString(TagSet set, std::uint16_t tag) {
  // A number names a field only within its set, so the set is settled first. EXIF tags such as
  // DateTimeOriginal are listed under Tiff, the set ValueRules handles them in too.
  switch (set) {
    case TagSet::Tiff:
      return tag == kMake || tag == kModel || tag == kSoftware || tag == kDateTime ||
             tag == kHostComputer || tag == kDateTimeOriginal || tag == kDateTimeDigitized ||
             tag == kImageUniqueId;
    case TagSet::Gps:
      return tag != 27 && tag != 28 && tag != 8;  // all but the free texts
    case TagSet::Interop:
      return tag == 1;
  }
  return false;
}

// The length of the UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The lead byte gives the length and its own payload bits. 0xC0 and 0xC1 could only begin an
  // overlong form and 0xF5 upwards a code past 0x10FFFF, so they fall to the 0 below, as does a
  // stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u) return 0;
    // Each continuation byte adds its low six bits: C3 A9 goes from 3 to 3 << 6 | 0x29, which is
    // 0xE9.
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // The bytes can be well shaped and the code still not allowed: E0 80 80 decodes to 0, which
  // needs no three bytes, ED A0 80 to the surrogate 0xD800 and F4 90 80 80 to 0x110000. Two-byte
  // forms need no test, as leads from 0xC2 give at least 0x80.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Hex(unsigned value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[value >> 4 & 0xF] + kDigits[value & 0xF];
}

// Checks up to three things in turn: the closing NUL, text after a NUL in a one-string field, and
// bytes above 0x7F. Each can add one finding, so an entry may get several.
void Ascii(RuleSink& sink, const Directory& directory, const Entry& entry) {
  const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
  if (strings == nullptr || strings->empty()) return;
  // The reader splits at each NUL and keeps an unterminated tail: with the terminator every
  // string is its length plus one.
  std::uint64_t bytes = 0;
  // Six bytes "ab\0cd\0" are two strings of 2 and come to 3 + 3 = 6, equal to the count. Four
  // bytes "abcd" without a NUL come to 5 against 4, and the finding points at the last byte,
  // valueOffset + 3.
  for (const std::string& text : *strings) bytes += text.size() + 1;
  if (bytes != entry.count) {
    sink.AtEntry(rules::kAscii, directory, entry,
                 "the last of its " + std::to_string(entry.count) +
                     " bytes is not NUL; an ASCII value ends with one",
                 entry.valueOffset + entry.count - 1);
  }
  if (OneString(TagSetOf(directory), entry.tag)) {
    // Trailing NULs are padding; text after a NUL is a second string.
    for (std::size_t i = 1; i < strings->size(); ++i) {
      if ((*strings)[i].empty()) continue;
      sink.AtEntry(rules::kAscii, directory, entry,
                   "a NUL at byte " + std::to_string((*strings)[0].size()) +
                       " ends the string, and more text follows; the field holds one string",
                   entry.valueOffset + (*strings)[0].size());
      break;
    }
  }
  std::uint64_t at = 0;
  for (const std::string& text : *strings) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte < 0x80) continue;
      // The whole string is tested, not just this byte, so it is shown as text only if all of it
      // decodes.
      if (ValidUtf8(text)) {
        sink.AtEntry(rules::kAscii8Bit, directory, entry,
                     "holds UTF-8 text, not 7-bit ASCII: \"" + text + "\"",
                     entry.valueOffset + at + i);
      } else {
        sink.AtEntry(rules::kAscii8Bit, directory, entry,
                     "holds byte " + Hex(byte) + " at byte " + std::to_string(at + i) +
                         ", above 7-bit ASCII",
                     entry.valueOffset + at + i);
      }
      return;  // one per entry
    }
    at += text.size() + 1;
  }
}

// The caller has to know that from + count lies within text; DateFault compares the lengths first.
// The number is usable only when the result is true, since digits may have been added before the
// failure.
bool Digits(std::string_view text, std::size_t from, std::size_t count, int* value) {
  *value = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

int DaysIn(int year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // month has to be 1 to 12, as it indexes kDays. 2000 divides by 400 and gives February 29 days;
  // 1900 divides by 100 but not by 400 and gives 28.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYY:MM:DD HH:MM:SS" (or "YYYY:MM:DD" for the GPS date): what is wrong with `text`, if
// anything. Blanks stand for an unknown date, whole or with the separators kept.
std::string DateFault(std::string_view text, bool withTime) {
  const std::string_view form = withTime ? "YYYY:MM:DD HH:MM:SS" : "YYYY:MM:DD";
  // Everything below indexes text by the form's positions, so the lengths have to agree first.
  if (text.size() != form.size()) {
    return "\"" + std::string(text) + "\" is " + std::to_string(text.size()) +
           " characters; the form " + std::string(form) + " has " + std::to_string(form.size());
  }
  bool blank = true;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool separator = form[i] == ':' || form[i] == ' ';
    // Holds for a space in any place, or for a separator in its own place: all spaces and "    :
    // :  " both count as blank, while a single digit ends it.
    blank = blank && (text[i] == ' ' || (separator && text[i] == form[i]));
  }
  if (blank) return {};
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Each && stops at the first mismatch. For a date alone, !withTime ends the test before
  // positions 10 and up, which a 10-character text does not have, are read.
  const bool shaped = Digits(text, 0, 4, &year) && text[4] == ':' && Digits(text, 5, 2, &month) &&
                      text[7] == ':' && Digits(text, 8, 2, &day) &&
                      (!withTime || (text[10] == ' ' && Digits(text, 11, 2, &hour) &&
                                     text[13] == ':' && Digits(text, 14, 2, &minute) &&
                                     text[16] == ':' && Digits(text, 17, 2, &second)));
  if (!shaped) return "\"" + std::string(text) + "\" is not in the form " + std::string(form);
  // month is tested before DaysIn uses it as an index. 2023:02:29 fails on the day, 0000:01:01 on
  // the year, and a second of 60 is refused.
  if (year == 0 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return "\"" + std::string(text) + "\" is no real date and time";
  }
  return {};
}

void DateTime(RuleSink& sink, const Directory& directory, const Entry& entry, bool withTime) {
  const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
  if (strings == nullptr || strings->empty()) return;
  const std::string& text = (*strings)[0];
  const std::uint64_t bytes = withTime ? 20 : 11;
  std::string fault = DateFault(text, withTime);
  if (fault.empty() && entry.count != bytes && text.size() + 1 != entry.count) {
    // A missing NUL is the ascii rule's; padding past it is this one's.
    fault = std::to_string(entry.count) + " bytes; the date takes " + std::to_string(bytes) +
            " with its NUL";
  }
  if (!fault.empty()) sink.AtEntry(rules::kDateTime, directory, entry, fault, entry.valueOffset);
}

// Four ASCII digits in an UNDEFINED field ("0230").
void VersionDigits(RuleSink& sink, const Directory& directory, const Entry& entry) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&entry.values);
  // A wrong type or count returns without a finding here; the catalogue gives those to field-type
  // and field-count.
  if (entry.type != kUndefinedType || bytes == nullptr || bytes->size() != 4) return;
  for (const std::uint8_t byte : *bytes) {
    if (byte >= '0' && byte <= '9') continue;
    std::string shown;
    for (const std::uint8_t b : *bytes) shown += (shown.empty() ? "" : " ") + Hex(b);
    sink.AtEntry(rules::kVersion, directory, entry,
                 "holds " + shown + ", not four ASCII digits such as \"0230\"", entry.valueOffset);
    return;
  }
}

void GpsVersion(RuleSink& sink, const Directory& directory, const Entry& entry) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&entry.values);
  if (entry.type != kByteType || bytes == nullptr || bytes->size() != 4) return;
  if ((*bytes)[0] == 2 && (*bytes)[2] == 0 && (*bytes)[3] == 0) return;
  sink.AtEntry(rules::kVersion, directory, entry,
               "is " + std::to_string((*bytes)[0]) + "." + std::to_string((*bytes)[1]) + "." +
                   std::to_string((*bytes)[2]) + "." + std::to_string((*bytes)[3]) +
                   ", not a version 2.x.0.0",
               entry.valueOffset);
}

// An ICC header is big-endian whatever the byte order of the TIFF around it. 00 00 0C 48 gives 12
// * 256 + 72 = 3144. The caller makes sure that four bytes are there.
std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

void Icc(RuleSink& sink, const Directory& directory, const Entry& entry) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&entry.values);
  if (bytes == nullptr) return;
  constexpr std::size_t kHeader = 128;
  // Has to come before the reads at 0 and 36, which both lie within the 128 bytes. The finding
  // stays at the entry, and nothing further is checked.
  if (bytes->size() < kHeader) {
    sink.AtEntry(
        rules::kIcc, directory, entry,
        std::to_string(bytes->size()) + " bytes, fewer than an ICC profile's 128-byte header");
    return;
  }
  const std::uint32_t size = BigEndian32(*bytes, 0);
  // There is no return after this finding, so a profile with a wrong size and no signature gets
  // both.
  if (size != bytes->size()) {
    sink.AtEntry(rules::kIcc, directory, entry,
                 "the profile's header gives its size as " + std::to_string(size) +
                     " bytes; the field holds " + std::to_string(bytes->size()),
                 entry.valueOffset);
  }
  if (std::string_view(reinterpret_cast<const char*>(bytes->data()) + 36, 4) != "acsp") {
    sink.AtEntry(rules::kIcc, directory, entry,
                 "no 'acsp' signature at byte 36 of the profile's header", entry.valueOffset + 36);
  }
}

// The first fault of a basic well-formedness check (elements balanced and named alike,
// comments, processing instructions, CDATA and quoted attributes closed, one root element,
// nothing but blanks outside it), and its byte; empty when there is none.
struct XmlFault {
  std::string what;
  std::size_t at = 0;
};

// Looser than XML's own rule: any byte from 0x80 up counts, so names in UTF-8 pass without
// decoding, and a digit or '-' may come first.
bool NameChar(unsigned char c) {
  return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == ':' || c == '_' || c == '-' || c == '.';
}

// One pass with a stack of open element names. Each turn of the loop takes one character of text
// or one whole piece of markup and leaves i past it; the first fault ends the check. In
// "<a><b></a>" the closing tag at byte 6 finds b on top of the stack, so the fault is "</a> closes
// <b>".
std::optional<XmlFault> XmlCheck(std::string_view xml) {
  std::vector<std::string_view> open;
  std::size_t roots = 0;
  // A UTF-8 byte order mark is stepped over, or it would count as text outside the root.
  std::size_t i = xml.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto skipTo = [&](std::string_view end, std::size_t from) -> std::optional<std::size_t> {
    const std::size_t found = xml.find(end, from);
    if (found == std::string_view::npos) return std::nullopt;
    return found + end.size();
  };
  while (i < xml.size()) {
    const char c = xml[i];
    if (c != '<') {
      // A NUL counts as a blank, so NUL padding after the root element is no fault.
      const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
      if (open.empty() && !blank) return XmlFault{"text outside the root element", i};
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::optional<std::size_t> next;
    if (xml.substr(i).starts_with("<?")) {
      next = skipTo("?>", i + 2);
      if (!next) return XmlFault{"a processing instruction that is not closed", start};
    } else if (xml.substr(i).starts_with("<!--")) {
      // The search starts after the four opening characters so that their dashes cannot serve for
      // the end as well, as they would in "<!-->".
      next = skipTo("-->", i + 4);
      if (!next) return XmlFault{"a comment that is not closed", start};
    } else if (xml.substr(i).starts_with("<![CDATA[")) {
      next = skipTo("]]>", i + 9);
      if (!next) return XmlFault{"a CDATA section that is not closed", start};
    } else if (xml.substr(i).starts_with("<!")) {
      next = skipTo(">", i + 2);
      if (!next) return XmlFault{"a declaration that is not closed", start};
    } else {
      const bool closing = i + 1 < xml.size() && xml[i + 1] == '/';
      std::size_t at = i + (closing ? 2 : 1);
      const std::size_t nameStart = at;
      while (at < xml.size() && NameChar(static_cast<unsigned char>(xml[at]))) ++at;
      const std::string_view name = xml.substr(nameStart, at - nameStart);
      if (name.empty()) return XmlFault{"a '<' that begins no element", start};
      bool empty = false;
      for (;;) {
        if (at >= xml.size()) return XmlFault{"a tag that is not closed", start};
        const char d = xml[at];
        if (d == '"' || d == '\'') {
          // Quoted values are jumped over whole, so a '>' or '/>' inside one does not end the tag.
          const std::size_t quote = xml.find(d, at + 1);
          if (quote == std::string_view::npos) return XmlFault{"a quote that is not closed", at};
          at = quote + 1;
        } else if (d == '>') {
          ++at;
          break;
        } else if (d == '/' && at + 1 < xml.size() && xml[at + 1] == '>' && !closing) {
          empty = true;
          at += 2;
          break;
        } else if (d == '<') {
          return XmlFault{"a '<' inside a tag", at};
        } else {
          ++at;
        }
      }
      if (closing) {
        if (open.empty() || open.back() != name) {
          return XmlFault{
              "</" + std::string(name) + "> closes " +
                  (open.empty() ? std::string("no element") : "<" + std::string(open.back()) + ">"),
              start};
        }
        open.pop_back();
      } else {
        // roots goes up only while nothing is open: in "<a/><b/>" b is the second root, at byte 4;
        // in "<a><b/></a>" a is on the stack and b is not counted. An element that closes itself
        // is not pushed, as no closing tag will take it off.
        if (open.empty() && ++roots > 1) return XmlFault{"a second root element", start};
        if (!empty) open.push_back(name);
      }
      next = at;
    }
    i = *next;
  }
  if (!open.empty())
    return XmlFault{"<" + std::string(open.back()) + "> is never closed", xml.size()};
  if (roots == 0) return XmlFault{"no element at all", 0};
  return std::nullopt;
}

void Xmp(RuleSink& sink, const Directory& directory, const Entry& entry) {
  const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&entry.values);
  if (bytes == nullptr) return;
  const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const auto fault = XmlCheck(xml);
  if (!fault) return;
  // Clamped to the last byte, because an element still open at the end is reported at the packet's
  // size: "<a>" gives byte 3 in the message and 2 in the offset. An empty packet stays at 0.
  const std::uint64_t at =
      std::min<std::uint64_t>(fault->at, bytes->empty() ? 0 : bytes->size() - 1);
  sink.AtEntry(rules::kXmp, directory, entry,
               "the XMP packet is not well-formed: " + fault->what + " (byte " +
                   std::to_string(fault->at) + ")",
               entry.valueOffset + at);
}

}  // namespace

// Ascii runs for each ASCII entry that was read, in any set and ahead of the checks by tag, so a
// date field can get findings from both. Icc and Xmp are chosen by tag alone and return quietly
// when the values are not held as bytes.
void ValueRules(RuleSink& sink, const Directory& directory) {
  const TagSet set = TagSetOf(directory);
  for (const Entry& entry : directory.entries) {
    if (!entry.valuesRead) continue;
    if (entry.type == kAsciiType) Ascii(sink, directory, entry);
    switch (set) {
      case TagSet::Tiff:
        if (entry.type == kAsciiType && (entry.tag == kDateTime || entry.tag == kDateTimeOriginal ||
                                         entry.tag == kDateTimeDigitized)) {
          DateTime(sink, directory, entry, true);
        } else if (entry.tag == kExifVersion || entry.tag == kFlashpixVersion) {
          VersionDigits(sink, directory, entry);
        } else if (entry.tag == kIccProfile) {
          Icc(sink, directory, entry);
        } else if (entry.tag == kXmp) {
          Xmp(sink, directory, entry);
        }
        break;
      case TagSet::Gps:
        if (entry.tag == kGpsDateStamp && entry.type == kAsciiType) {
          DateTime(sink, directory, entry, false);
        } else if (entry.tag == kGpsVersionId) {
          GpsVersion(sink, directory, entry);
        }
        break;
      case TagSet::Interop:
        if (entry.tag == kInteropVersion) VersionDigits(sink, directory, entry);
        break;
    }
  }
}

}  // namespace morvane::structure
