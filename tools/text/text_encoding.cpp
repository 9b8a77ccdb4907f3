// Escaping and UTF-8 / UTF-16 conversion for everything the client prints.
#include "tools/text/text_encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>

namespace morvane::tools {
namespace {

constexpr std::array<char, 16> kHexDigits{'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

// Characters a terminal acts on instead of showing.
constexpr bool IsControl(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
constexpr bool IsSurrogate(char32_t c) noexcept { return c >= 0xD800 && c <= 0xDFFF; }

// Writes into room made beforehand, with no capacity test per byte; the helpers below take
// either it or a Buffer.
struct RawOut {
  char* at;
  void push_back(char c) noexcept { *at++ = c; }
  void append(const char* begin, const char* end) noexcept { at = std::copy(begin, end, at); }
  void append(std::string_view text) noexcept { at = std::copy(text.begin(), text.end(), at); }
};

template <typename Out>
void PutUtf8(Out& out, char32_t c) {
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

void PutHexByte(Buffer& out, unsigned value) {
  const char escape[4] = {'\\', 'x', kHexDigits[(value >> 4) & 0xF], kHexDigits[value & 0xF]};
  out.append(escape, escape + 4);
}

template <typename Out>
void PutJsonUnit(Out& out, unsigned unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHexDigits[(unit >> 12) & 0xF],
                          kHexDigits[(unit >> 8) & 0xF],
                          kHexDigits[(unit >> 4) & 0xF],
                          kHexDigits[unit & 0xF]};
  out.append(escape, escape + 6);
}

// One terminal character; lone surrogates (never produced by the component) as \uHHHH.
void PutTerminalChar(Buffer& out, char32_t c) {
  if (c == U'\\') {
    out.append(std::string_view("\\\\"));
  } else if (IsControl(c)) {
    PutHexByte(out, static_cast<unsigned>(c));
  } else if (IsSurrogate(c)) {
    out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
  } else {
    PutUtf8(out, c);
  }
}

template <typename Out>
void PutJsonChar(Out& out, char32_t c) {
  switch (c) {
    case U'"':
      out.append(std::string_view("\\\""));
      return;
    case U'\\':
      out.append(std::string_view("\\\\"));
      return;
    case U'\n':
      out.append(std::string_view("\\n"));
      return;
    case U'\t':
      out.append(std::string_view("\\t"));
      return;
    case U'\r':
      out.append(std::string_view("\\r"));
      return;
    case U'\b':
      out.append(std::string_view("\\b"));
      return;
    case U'\f':
      out.append(std::string_view("\\f"));
      return;
    default:
      break;
  }
  if (IsControl(c) || IsSurrogate(c)) {
    PutJsonUnit(out, static_cast<unsigned>(c));
  } else {
    PutUtf8(out, c);
  }
}

// Copies the run of printable ASCII from text[index] (before `end`) that a terminal shows as
// it is (all but the backslash), one byte per character; returns where the run stopped. Most
// values are such runs, and escaping byte by byte dominated the output.
std::size_t PutPlainRun(Buffer& out, std::u16string_view text, std::size_t index, std::size_t end) {
  std::size_t stop = index;
  while (stop < end && text[stop] >= 0x20 && text[stop] < 0x7F && text[stop] != u'\\') ++stop;
  if (stop > index) {
    const std::size_t at = out.size();
    out.resize(at + (stop - index));
    char* written = out.data() + at;
    for (std::size_t k = index; k < stop; ++k) *written++ = static_cast<char>(text[k]);
  }
  return stop;
}

// Reads one UTF-16 character at text[*index], advancing; a lone surrogate comes back as itself.
char32_t NextUtf16(std::u16string_view text, std::size_t* index) noexcept {
  const char32_t first = text[(*index)++];
  if (first >= 0xD800 && first <= 0xDBFF && *index < text.size()) {
    const char32_t second = text[*index];
    if (second >= 0xDC00 && second <= 0xDFFF) {
      ++*index;
      return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
    }
  }
  return first;
}

// One UTF-8 character at text[*index], advancing; nothing (index unchanged) when malformed,
// overlong, a surrogate or beyond U+10FFFF.
std::optional<char32_t> NextUtf8(std::string_view text, std::size_t* index) noexcept {
  const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned lead = byteAt(*index);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    ++*index;
    return static_cast<char32_t>(lead);
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (length > text.size() - *index) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned next = byteAt(*index + k);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) return std::nullopt;
  *index += length;
  return value;
}

}  // namespace

void AppendTerminal(Buffer& out, std::u16string_view text, std::size_t limit) {
  std::size_t index = 0;
  std::size_t shown = 0;
  while (index < text.size() && shown < limit) {
    const std::size_t runEnd = index + std::min(text.size() - index, limit - shown);
    const std::size_t next = PutPlainRun(out, text, index, runEnd);
    shown += next - index;
    index = next;
    if (index == text.size() || shown == limit) break;
    PutTerminalChar(out, NextUtf16(text, &index));
    ++shown;
  }
  if (index < text.size()) {
    // Counted in characters, as the data holds them.
    std::size_t rest = 0;
    while (index < text.size()) {
      NextUtf16(text, &index);
      ++rest;
    }
    fmt::format_to(std::back_inserter(out), "\u2026 (+{} more values)", rest);
  }
}

void AppendTerminalList(Buffer& out, std::u16string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    AppendTerminal(out, text);
    return;
  }
  // The separator that ends the last value to fit; the first one when even that is too long.
  std::size_t cut = text.rfind(u',', limit);
  if (cut == std::u16string_view::npos) cut = text.find(u',');
  if (cut == std::u16string_view::npos) {
    AppendTerminal(out, text);
    return;
  }
  AppendTerminal(out, text.substr(0, cut));
  const auto rest = static_cast<std::size_t>(std::count(text.begin() + cut, text.end(), u','));
  fmt::format_to(std::back_inserter(out), "\u2026 (+{} more values)", rest);
}

void AppendTerminalName(Buffer& out, std::string_view name) {
  std::size_t index = 0;
  while (index < name.size()) {
    // A run of printable ASCII but the backslash, shown as it is, in one append: names and
    // messages are nearly all such runs (check's lines spent most of their time here).
    std::size_t run = index;
    while (run < name.size()) {
      const auto byte = static_cast<unsigned char>(name[run]);
      if (byte < 0x20 || byte >= 0x7F || byte == '\\') break;
      ++run;
    }
    if (run > index) {
      out.append(name.substr(index, run - index));
      index = run;
      continue;
    }
    if (const auto c = NextUtf8(name, &index)) {
      PutTerminalChar(out, *c);
    } else {
      PutHexByte(out, static_cast<unsigned char>(name[index++]));
    }
  }
}

bool IsUtf8(std::string_view bytes) noexcept {
  std::size_t index = 0;
  while (index < bytes.size()) {
    if (static_cast<unsigned char>(bytes[index]) < 0x80) {
      ++index;
    } else if (!NextUtf8(bytes, &index)) {
      return false;
    }
  }
  return true;
}

void AppendQuotedText(Buffer& out, std::string_view bytes, std::size_t limit) {
  const bool utf8 = IsUtf8(bytes);
  out.push_back('"');
  std::size_t index = 0;
  std::size_t shown = 0;
  for (; index < bytes.size() && shown < limit; ++shown) {
    // A run of characters shown as they are, in one append: most text is such a run.
    std::size_t run = index;
    const std::size_t runEnd = index + std::min(bytes.size() - index, limit - shown);
    while (run < runEnd) {
      const auto c = static_cast<unsigned char>(bytes[run]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
      ++run;
    }
    if (run > index) {
      out.append(bytes.substr(index, run - index));
      shown += run - index - 1;
      index = run;
      continue;
    }
    const auto byte = static_cast<unsigned char>(bytes[index]);
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '"' || byte == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++index;
    } else if (!utf8 || byte < 0x80) {
      PutHexByte(out, byte);
      ++index;
    } else {
      const char32_t c = *NextUtf8(bytes, &index);
      if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
          c == 0x200F || c == 0x061C) {
        out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
      } else {
        PutTerminalChar(out, c);
      }
    }
  }
  out.push_back('"');
  if (index < bytes.size()) {
    std::size_t rest = 0;
    while (index < bytes.size()) {
      if (!utf8 || static_cast<unsigned char>(bytes[index]) < 0x80 || !NextUtf8(bytes, &index)) {
        ++index;
      }
      ++rest;
    }
    fmt::format_to(std::back_inserter(out), "\u2026 (+{} more characters)", rest);
  }
}

namespace {

// How many of the characters from `index` on, in whole runs of eight, are printable ASCII other
// than the quote and the backslash, copied to `out` as bytes: most values are digits and
// separators, and this takes eight at once.
std::size_t CopyPlainRuns(RawOut& out, std::u16string_view text, std::size_t index) noexcept {
  const std::size_t start = index;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi16(0x20);
  const __m128i tilde = _mm_set1_epi16(0x7E);
  const __m128i quote = _mm_set1_epi16('"');
  const __m128i backslash = _mm_set1_epi16('\\');
  while (index + 8 <= text.size()) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + index));
    // Compared as signed: U+8000 and above are below the space too.
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi16(chars, space), _mm_cmpgt_epi16(chars, tilde)),
        _mm_or_si128(_mm_cmpeq_epi16(chars, quote), _mm_cmpeq_epi16(chars, backslash)));
    if (_mm_movemask_epi8(special) != 0) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out.at), _mm_packus_epi16(chars, chars));
    out.at += 8;
    index += 8;
  }
#else
  static_cast<void>(out);
  static_cast<void>(text);
#endif
  return index - start;
}

}  // namespace

char* WriteJsonString(char* at, std::u16string_view text) {
  RawOut out{at};
  out.push_back('"');
  std::size_t index = 0;
  while (index < text.size()) {
    index += CopyPlainRuns(out, text, index);
    // Printable ASCII other than the quote and the backslash stands as itself.
    while (index < text.size() && text[index] >= 0x20 && text[index] < 0x7F &&
           text[index] != u'"' && text[index] != u'\\') {
      out.push_back(static_cast<char>(text[index++]));
    }
    if (index < text.size()) PutJsonChar(out, NextUtf16(text, &index));
  }
  out.push_back('"');
  return out.at;
}

void AppendJsonString(Buffer& out, std::u16string_view text) {
  const std::size_t at = out.size();
  out.resize(at + JsonRoom(text));
  const char* const end = WriteJsonString(out.data() + at, text);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

void AppendJsonName(Buffer& out, std::string_view name) {
  out.push_back('"');
  std::size_t index = 0;
  while (index < name.size()) {
    if (const auto c = NextUtf8(name, &index)) {
      PutJsonChar(out, *c);
    } else {
      PutUtf8(out, 0xFFFD);
      ++index;
    }
  }
  out.push_back('"');
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const auto c = NextUtf8(text, &index);
    if (!c) return std::nullopt;
    if (*c >= 0x10000) {
      result.push_back(static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(*c));
    }
  }
  return result;
}

std::u16string NameToUtf16(std::string_view name) {
  std::u16string result;
  result.reserve(name.size());
  std::size_t index = 0;
  while (index < name.size()) {
    const auto c = NextUtf8(name, &index);
    if (!c) {
      result.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(name[index++])));
    } else if (*c >= 0x10000) {
      result.push_back(static_cast<char16_t>(0xD800 + ((*c - 0x10000) >> 10)));
      result.push_back(static_cast<char16_t>(0xDC00 + ((*c - 0x10000) & 0x3FF)));
    } else {
      result.push_back(static_cast<char16_t>(*c));
    }
  }
  return result;
}

std::string DisplayName(std::string_view name) {
  Buffer out;
  AppendTerminalName(out, name);
  return fmt::to_string(out);
}

std::u16string Widen(std::string_view bytes) {
  std::u16string units;
  units.reserve(bytes.size());
  for (const char byte : bytes) units.push_back(static_cast<unsigned char>(byte));
  return units;
}

std::string ToDisplay(std::u16string_view text) {
  Buffer out;
  AppendTerminal(out, text);
  return fmt::to_string(out);
}

}  // namespace morvane::tools
