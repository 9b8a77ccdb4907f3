// inspect's two output forms. Both write every file text through the terminal-safe encoders:
// tag values are bytes from the file (Latin-1, as everywhere in this tool) and may hold
// anything.
#include "tools/structure/structure_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "structure/decoding.h"
#include "structure/geokeys.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::tools {
namespace {

namespace st = morvane::structure;

std::u16string Latin1(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char byte : bytes)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return text;
}

// The shortest text that reads back to the same bits; non-finite values by name.
template <typename Float>
void AppendFloat(Buffer& out, Float value, bool json) {
  if (std::isnan(value)) {
    out.append(std::string_view(json ? "\"NaN\"" : "NaN"));
  } else if (std::isinf(value)) {
    const bool negative = value < 0;
    out.append(json ? std::string_view(negative ? "\"-Infinity\"" : "\"Infinity\"")
                    : std::string_view(negative ? "-Infinity" : "Infinity"));
  } else {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
  }
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// 0..99 as one or two digits.
char* SmallDecimal(char* at, std::uint64_t value) noexcept {
  if (value < 10) {
    *at = static_cast<char>('0' + value);
    return at + 1;
  }
  std::memcpy(at, kDigitPairs + 2 * value, 2);
  return at + 2;
}

// `value` in decimal at `at` (room for 20 characters), the end returned. Below a million by
// digit pairs after a few compares: most values of a file are small (colormaps, bit depths,
// counts), where std::to_chars first counts the digits one division at a time.
char* WriteDecimal(char* at, std::uint64_t value) noexcept {
  if (value < 100) return SmallDecimal(at, value);
  if (value < 10000) {
    at = SmallDecimal(at, value / 100);
    std::memcpy(at, kDigitPairs + 2 * (value % 100), 2);
    return at + 2;
  }
  if (value < 1000000) {
    at = SmallDecimal(at, value / 10000);
    const std::uint64_t rest = value % 10000;
    std::memcpy(at, kDigitPairs + 2 * (rest / 100), 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (rest % 100), 2);
    return at + 4;
  }
  return std::to_chars(at, at + 20, value).ptr;
}

// Any integer type: a minus sign, then the magnitude (room for 21 characters).
template <typename Integer>
char* WriteInteger(char* at, Integer value) noexcept {
  if constexpr (std::is_signed_v<Integer>) {
    if (value < 0) {
      *at++ = '-';
      return WriteDecimal(at, std::uint64_t{0} - static_cast<std::uint64_t>(value));
    }
  }
  return WriteDecimal(at, static_cast<std::uint64_t>(value));
}

template <typename Integer>
void AppendInteger(Buffer& out, Integer value) {
  char text[24];
  out.append(text, WriteInteger(text, value));
}

// Whether `bytes` stand in a JSON string as they are: printable ASCII but the quote and the
// backslash. File names, paths and messages nearly always do.
bool PlainJson(std::string_view bytes) noexcept {
  // Eight bytes at a time (a fuzzed file can hold thousands of problem messages): each test
  // sets a byte's top bit when some byte of the word is below 0x20, at or above 0x7F, or a
  // quote or backslash; exact as a test of the whole word.
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kTops = 0x8080808080808080;
  const auto zero = [](std::uint64_t word) { return (word - kOnes) & ~word & kTops; };
  while (bytes.size() >= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data(), 8);
    const std::uint64_t control = (word - 0x20 * kOnes) & ~word & kTops;
    const std::uint64_t high = ((word + kOnes) | word) & kTops;
    if ((control | high | zero(word ^ ('"' * kOnes)) | zero(word ^ ('\\' * kOnes))) != 0)
      return false;
    bytes.remove_prefix(8);
  }
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

// Bytes RawWriter::Text may take for `text`: as AppendJsonName at most (three per byte for
// U+FFFD, six for an escape).
constexpr std::size_t JsonRoomOf(std::string_view text) noexcept { return 2 + 6 * text.size(); }

// Writes into room made beforehand, then gives back what it did not use: a JSON line of a big
// file is mostly short pieces and numbers, for which a capacity test each would dominate.
class RawWriter {
 public:
  RawWriter(Buffer& out, std::size_t room) : out_(out), start_(out.size()) {
    out.resize(start_ + room);
    at_ = out.data() + start_;
  }
  RawWriter(const RawWriter&) = delete;
  RawWriter& operator=(const RawWriter&) = delete;
  ~RawWriter() { out_.resize(static_cast<std::size_t>(at_ - out_.data())); }

  void Put(std::string_view text) noexcept {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  void Put(char c) noexcept { *at_++ = c; }
  // The write position, for loops that keep it in a register (a store through char* may alias
  // the member, so the compiler would reload it after every byte).
  [[nodiscard]] char* position() const noexcept { return at_; }
  void position(char* at) noexcept { at_ = at; }
  template <typename Integer>
  void Number(Integer value) noexcept {
    at_ = WriteInteger(at_, value);
  }
  template <typename Float>
  void Real(Float value) noexcept {
    if (std::isnan(value)) {
      Put("\"NaN\"");
    } else if (std::isinf(value)) {
      Put(value < 0 ? std::string_view("\"-Infinity\"") : std::string_view("\"Infinity\""));
    } else {
      at_ = std::to_chars(at_, at_ + 40, value).ptr;
    }
  }
  // A value string: its characters when the bytes are UTF-8, else each byte as the Latin-1
  // character of its number (the entry's "bytes" keeps them either way); plain ones copied as
  // they are.
  void String(std::string_view bytes) {
    if (PlainJson(bytes)) {
      Put('"');
      Put(bytes);
      Put('"');
    } else if (auto text = IsUtf8(bytes) ? Utf8ToUtf16(bytes) : std::nullopt) {
      at_ = WriteJsonString(at_, *text);
    } else {
      at_ = WriteJsonString(at_, Latin1(bytes));
    }
  }
  // A file-system name (UTF-8 as AppendJsonName reads it), within JsonRoomOf(text).
  void Text(std::string_view text) {
    if (PlainJson(text)) {
      Put('"');
      Put(text);
      Put('"');
    } else {
      Buffer encoded;
      AppendJsonName(encoded, text);
      Put(std::string_view(encoded.data(), encoded.size()));
    }
  }

 private:
  Buffer& out_;
  std::size_t start_;
  char* at_ = nullptr;
};

// Room for one value of each kind in JSON, its separator included.
constexpr std::size_t kValueRoom = 48;
// Numbers are written this many at a time, each run into room made for it, with a flush
// between runs: room for all of a colormap's at once would be 9 MiB.
constexpr std::size_t kValueRun = 1024;

void FlushIfFull(Buffer& out, const Flush& flush) {
  if (flush && out.size() > kFlushBytes) flush(out);
}

// All values as JSON array elements, one visit per entry: the corpus is mostly numbers.
void AppendJsonValues(Buffer& out, const st::Values& values, const Flush& flush) {
  std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (!std::is_same_v<Held, std::monostate>) {
          using Value = typename Held::value_type;
          if constexpr (std::is_same_v<Value, std::string>) {
            std::size_t room = 0;
            // One UTF-16 unit per byte, so the room is that of the bytes' count.
            for (const std::string& value : held) room += 2 + 6 * value.size() + 2;
            RawWriter raw(out, room);
            for (std::size_t i = 0; i < held.size(); ++i) {
              if (i > 0) raw.Put(", ");
              raw.String(held[i]);
            }
          } else if constexpr (std::is_integral_v<Value>) {
            // The bulk of most files: integers one after another.
            for (std::size_t first = 0; first < held.size(); first += kValueRun) {
              const std::size_t end = std::min(held.size(), first + kValueRun);
              {
                RawWriter raw(out, (end - first) * kValueRoom);
                char* at = raw.position();
                for (std::size_t i = first; i < end; ++i) {
                  if (i > 0) {
                    at[0] = ',';
                    at[1] = ' ';
                    at += 2;
                  }
                  at = WriteInteger(at, held[i]);
                }
                raw.position(at);
              }
              FlushIfFull(out, flush);
            }
          } else {
            for (std::size_t first = 0; first < held.size(); first += kValueRun) {
              const std::size_t end = std::min(held.size(), first + kValueRun);
              {
                RawWriter raw(out, (end - first) * kValueRoom);
                for (std::size_t i = first; i < end; ++i) {
                  if (i > 0) raw.Put(", ");
                  const Value& value = held[i];
                  if constexpr (std::is_same_v<Value, float> || std::is_same_v<Value, double>) {
                    raw.Real(value);
                  } else if constexpr (std::is_same_v<Value, st::Rational> ||
                                       std::is_same_v<Value, st::SRational>) {
                    raw.Put('[');
                    raw.Number(value.numerator);
                    raw.Put(", ");
                    raw.Number(value.denominator);
                    raw.Put(']');
                  } else {
                    raw.Number(value);
                  }
                }
              }
              FlushIfFull(out, flush);
            }
          }
        }
      },
      values);
}

// Appends value i of `values` as text (json: as a JSON value).
void AppendValue(Buffer& out, const st::Values& values, std::size_t i, bool json) {
  std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          static_cast<void>(held);
        } else {
          const auto& value = held[i];
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, float> || std::is_same_v<Value, double>) {
            AppendFloat(out, value, json);
          } else if constexpr (std::is_same_v<Value, st::Rational> ||
                               std::is_same_v<Value, st::SRational>) {
            char text[2 * 24 + 4];
            char* at = text;
            if (json) *at++ = '[';
            at = WriteInteger(at, value.numerator);
            if (json) *at++ = ',';
            *at++ = json ? ' ' : '/';
            at = WriteInteger(at, value.denominator);
            if (json) *at++ = ']';
            out.append(text, at);
          } else if constexpr (std::is_same_v<Value, std::string>) {
            if (json) {
              const auto text = IsUtf8(value) ? Utf8ToUtf16(value) : std::nullopt;
              AppendJsonString(out, text ? *text : Latin1(value));
            } else {
              AppendQuotedText(out, value);
            }
          } else {
            AppendInteger(out, value);
          }
        }
      },
      values);
}

// Text of one string value, cut at `limit` characters.
void AppendCutString(Buffer& out, const std::string& value, std::size_t limit) {
  AppendQuotedText(out, value, limit);
}

// Whether any of the strings holds a byte past ASCII: then JSON gives the bytes too.
bool BeyondAscii(const st::Values& values) {
  const auto* strings = std::get_if<std::vector<std::string>>(&values);
  if (strings == nullptr) return false;
  return std::any_of(strings->begin(), strings->end(), [](const std::string& value) {
    return std::any_of(value.begin(), value.end(),
                       [](char byte) { return static_cast<unsigned char>(byte) >= 0x80; });
  });
}

// `, "decimals": [0.3127, ...]`: each rational as the nearest double (null for a zero
// denominator).
template <typename Rational>
void AppendJsonDecimals(Buffer& out, const std::vector<Rational>& values, const Flush& flush) {
  out.append(std::string_view(", \"decimals\": ["));
  for (std::size_t first = 0; first < values.size(); first += kValueRun) {
    const std::size_t end = std::min(values.size(), first + kValueRun);
    {
      RawWriter raw(out, (end - first) * kValueRoom);
      for (std::size_t i = first; i < end; ++i) {
        if (i > 0) raw.Put(", ");
        if (const auto decimal = st::Decimal(values[i])) {
          raw.Real(*decimal);
        } else {
          raw.Put("null");
        }
      }
    }
    FlushIfFull(out, flush);
  }
  out.push_back(']');
}

// `, "decoded": "0232"` (or a number), with `"decodedLabel"` and `"decodedCut"` when they apply.
void AppendJsonDecoded(Buffer& out, const st::Decoded& decoded) {
  RawWriter raw(out, JsonRoomOf(decoded.text) + JsonRoomOf(decoded.label) + 64);
  raw.Put(", \"decoded\": ");
  if (decoded.kind == st::Decoded::Kind::Number) {
    raw.Put(decoded.text);
  } else {
    raw.String(decoded.text);
  }
  if (!decoded.label.empty()) {
    raw.Put(", \"decodedLabel\": ");
    raw.String(decoded.label);
  }
  if (decoded.cut) raw.Put(", \"decodedCut\": true");
}

// `, "bytes": ["5a6fc3ab", ...]`: each string's bytes in hex, as the file holds them.
void AppendJsonBytes(Buffer& out, const st::Values& values) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.append(std::string_view(", \"bytes\": ["));
  const auto& strings = std::get<std::vector<std::string>>(values);
  for (std::size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out.append(std::string_view(", "));
    out.push_back('"');
    for (const char byte : strings[i]) {
      const auto c = static_cast<unsigned char>(byte);
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    out.push_back('"');
  }
  out.push_back(']');
}

std::string Path(std::string_view path) {
  Buffer name;
  AppendTerminalName(name, path);
  return fmt::to_string(name);
}

std::string Location(const st::TiffStructure& file, const st::Problem& problem) {
  std::string where;
  const auto add = [&where](const std::string& part) {
    where += where.empty() ? "" : ", ";
    where += part;
  };
  if (problem.ifd) add("IFD " + file.ifds[*problem.ifd].path);
  if (problem.tag) add("tag " + std::to_string(*problem.tag));
  if (problem.offset) add("offset " + std::to_string(*problem.offset));
  return where;
}

void AppendProblemLine(Buffer& out, std::string_view indent, const st::TiffStructure& file,
                       const st::Problem& problem) {
  const std::string where = Location(file, problem);
  fmt::format_to(std::back_inserter(out), "{}problem{}{}: {}\n", indent,
                 where.empty() ? "" : " at ", where, problem.message);
}

// A rational's decimal, beside it in text when it is not a whole number.
template <typename Value>
void AppendTextDecimal(Buffer& out, const Value& value) {
  if (value.denominator == 1) return;
  if (const auto decimal = st::Decimal(value))
    fmt::format_to(std::back_inserter(out), " ({:.7g})", *decimal);
}

// What the values decode to, after them: ` = "0232"`, ` = UNICODE "text"`, ` = -33.8 degrees`.
void AppendTextDecoded(Buffer& out, const st::Decoded& decoded, bool full) {
  out.append(std::string_view(" = "));
  if (decoded.kind == st::Decoded::Kind::Summary) {
    out.append(decoded.text);
    return;
  }
  if (decoded.kind == st::Decoded::Kind::Number) {
    out.append(decoded.text);
    if (!decoded.label.empty()) fmt::format_to(std::back_inserter(out), " {}", decoded.label);
    return;
  }
  if (!decoded.label.empty()) fmt::format_to(std::back_inserter(out), "{} ", decoded.label);
  AppendQuotedText(out, decoded.text, full ? kNoLimit : kValuesWidth);
  if (decoded.cut)
    fmt::format_to(std::back_inserter(out), " (the first {} bytes)", st::kDecodedLimit);
}

// ` … (+N more values)` after values cut in text.
void AppendMoreValues(Buffer& out, std::size_t rest) {
  out.append(std::string_view(" \u2026 (+"));
  AppendInteger(out, rest);
  out.append(std::string_view(" more values)"));
}

// Integer values as text, ", " between them, cut as AppendTextValues cuts; false (and nothing
// written) for values of other kinds.
bool AppendTextIntegers(Buffer& out, const st::Values& values, bool full) {
  return std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, std::monostate>) {
          return false;
        } else if constexpr (!std::is_integral_v<typename Held::value_type>) {
          return false;
        } else {
          const std::size_t start = out.size();
          std::size_t i = 0;
          bool cut = false;
          while (i < held.size() && !cut) {
            const std::size_t end = std::min(held.size(), i + kValueRun);
            RawWriter raw(out, (end - i) * 24);
            char* const base = out.data() + start;
            char* at = raw.position();
            for (; i < end; ++i) {
              if (i > 0) {
                if (!full && static_cast<std::size_t>(at - base) >= kValuesWidth) {
                  cut = true;
                  break;
                }
                at[0] = ',';
                at[1] = ' ';
                at += 2;
              }
              at = WriteInteger(at, held[i]);
            }
            raw.position(at);
          }
          if (cut) AppendMoreValues(out, held.size() - i);
          return true;
        }
      },
      values);
}

void AppendTextValues(Buffer& out, const st::Directory& directory, const st::Entry& entry,
                      st::TagSet set, st::ByteOrder order, bool full) {
  if (!entry.valuesRead) {
    out.append(std::string_view("(not read)"));
    return;
  }
  const std::size_t count = st::ValueCount(entry.values);
  const bool named = st::HasValueNames(set, entry.tag);
  const auto* rationals = std::get_if<std::vector<st::Rational>>(&entry.values);
  const auto* signedRationals = std::get_if<std::vector<st::SRational>>(&entry.values);
  const std::size_t start = out.size();
  if (!named && AppendTextIntegers(out, entry.values, full)) {
    // Plain numbers, the bulk of most files, written a run at a time.
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t width = out.size() - start;
      if (!full && i > 0 && width >= kValuesWidth) {
        AppendMoreValues(out, count - i);
        break;
      }
      if (i > 0) out.append(std::string_view(", "));
      const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
      if (strings && !full) {
        AppendCutString(out, (*strings)[i], kValuesWidth);
      } else {
        AppendValue(out, entry.values, i, false);
      }
      if (rationals != nullptr) AppendTextDecimal(out, (*rationals)[i]);
      if (signedRationals != nullptr) AppendTextDecimal(out, (*signedRationals)[i]);
      if (named) {
        if (const auto meaning = st::MeaningAt(set, entry.tag, entry.values, i)) {
          out.append(std::string_view(" ("));
          out.append(*meaning);
          out.push_back(')');
        }
      }
    }
  }
  if (st::Decodes(set, entry.tag)) {
    if (const auto decoded = st::Decode(set, directory, entry, order)) {
      AppendTextDecoded(out, *decoded, full);
    }
  }
}

// Bytes in hex; `spaced`: a space between bytes and two after each 16.
std::string HexOf(const std::vector<std::uint8_t>& bytes, bool spaced) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i > 0) text.append(i % 16 == 0 ? "  " : " ");
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 15]);
  }
  return text;
}

std::string DoubleText(double value) {
  Buffer text;
  AppendFloat(text, value, false);
  return fmt::to_string(text);
}

// The GeoKey directory under its entry's row: its version, then a line per key.
void AppendTextGeoKeys(Buffer& out, const st::GeoKeyDirectory& geo, bool full) {
  fmt::format_to(std::back_inserter(out), "  {:>5}  GeoKey directory version {}.{}.{}, {} key{}\n",
                 "", geo.version, geo.revision, geo.minorRevision, geo.keys.size(),
                 geo.keys.size() == 1 ? "" : "s");
  for (const st::GeoKey& key : geo.keys) {
    fmt::format_to(std::back_inserter(out), "  {:>5}  {:>5} {} = ", "", key.id,
                   key.name ? *key.name : std::string_view("(unknown key)"));
    if (key.value) {
      fmt::format_to(std::back_inserter(out), "{}", *key.value);
      if (key.meaning) fmt::format_to(std::back_inserter(out), " ({})", *key.meaning);
    } else if (key.text) {
      AppendQuotedText(out, *key.text, full ? kNoLimit : kValuesWidth);
    } else if (!key.doubles.empty()) {
      for (std::size_t i = 0; i < key.doubles.size(); ++i) {
        if (i > 0) out.append(std::string_view(", "));
        out.append(DoubleText(key.doubles[i]));
      }
    } else {
      fmt::format_to(std::back_inserter(out), "(not found: {})", key.problem.value_or("no values"));
    }
    out.push_back('\n');
  }
}

// `, "geoKeys": {...}`: the directory's version and its keys, each with what it holds.
void AppendJsonGeoKeys(Buffer& out, const st::GeoKeyDirectory& geo) {
  fmt::format_to(
      std::back_inserter(out),
      ", \"geoKeys\": {{\"version\": {}, \"revision\": {}, \"minorRevision\": {}, \"keys\": [",
      geo.version, geo.revision, geo.minorRevision);
  for (std::size_t k = 0; k < geo.keys.size(); ++k) {
    const st::GeoKey& key = geo.keys[k];
    fmt::format_to(std::back_inserter(out), "{}{{\"key\": {}, \"name\": ", k > 0 ? ", " : "",
                   key.id);
    if (key.name) {
      fmt::format_to(std::back_inserter(out), "\"{}\"", *key.name);
    } else {
      out.append(std::string_view("null"));
    }
    fmt::format_to(std::back_inserter(out), ", \"location\": {}", key.location);
    if (key.value) {
      fmt::format_to(std::back_inserter(out), ", \"value\": {}", *key.value);
      if (key.meaning) {
        out.append(std::string_view(", \"meaning\": "));
        AppendJsonName(out, *key.meaning);
      }
    } else if (key.text) {
      RawWriter raw(out, JsonRoomOf(*key.text) + 16);
      raw.Put(", \"text\": ");
      raw.String(*key.text);
    } else if (!key.doubles.empty()) {
      out.append(std::string_view(", \"doubles\": ["));
      for (std::size_t i = 0; i < key.doubles.size(); ++i) {
        if (i > 0) out.append(std::string_view(", "));
        AppendFloat(out, key.doubles[i], true);
      }
      out.push_back(']');
    } else {
      out.append(std::string_view(", \"problem\": "));
      AppendJsonName(out, key.problem.value_or("no values"));
    }
    out.push_back('}');
  }
  out.append(std::string_view("]}"));
}

bool ShowsHex(const InspectView& view, const st::Entry& entry) {
  return view.valueBytes && entry.valuesRead && !entry.valueInline && entry.valueBytes &&
         *entry.valueBytes > 0;
}

}  // namespace

std::optional<std::uint16_t> TagNumberOf(std::string_view text) noexcept {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  std::uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, base);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() || number > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(number);
}

bool InspectView::ShowsDirectory(const std::string& path) const {
  return ifds.empty() || std::find(ifds.begin(), ifds.end(), path) != ifds.end();
}

bool InspectView::ShowsEntry(const st::Directory& directory, const st::Entry& entry) const {
  if (tagNumbers.empty() && tagNames.empty()) return true;
  if (std::find(tagNumbers.begin(), tagNumbers.end(), entry.tag) != tagNumbers.end()) return true;
  if (tagNames.empty()) return false;
  const st::TagSet set = st::TagSetOf(directory);
  for (const auto name : {st::TagName(set, entry.tag), st::ExiftoolAlias(set, entry.tag)}) {
    if (!name) continue;
    std::string lower(*name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(tagNames.begin(), tagNames.end(), lower) != tagNames.end()) return true;
  }
  return false;
}

namespace {

// The file's line, the header's, and the problems met so far that belong to no directory.
void AppendTextBegin(Buffer& out, std::string_view path, const st::TiffStructure& file) {
  fmt::format_to(std::back_inserter(out), "File {} ({} bytes)\n", Path(path), file.fileSize);
  if (file.header) {
    const st::Header& header = *file.header;
    const bool little = header.byteOrder == st::ByteOrder::LittleEndian;
    fmt::format_to(std::back_inserter(out),
                   "Header: {}, byte order {} ({}-endian), version {}, first IFD at {}\n",
                   header.bigTiff ? "BigTIFF" : "TIFF", little ? "II" : "MM",
                   little ? "little" : "big", header.version, header.firstIfd);
  }
  for (const st::Problem& problem : file.problems) {
    if (!problem.ifd) AppendProblemLine(out, "  ", file, problem);
  }
}

// A row's tag, name and type columns with the spaces after them, as `  TAG  NAME TYPE `.
std::string RowPrefix(st::TagSet set, std::uint16_t tag, std::uint16_t type) {
  const auto name = st::TagName(set, tag);
  const auto typeName = st::TypeName(type);
  const std::string unknownType = typeName ? std::string() : "type " + std::to_string(type);
  std::string text = "  ";
  char number[24];
  const std::string_view digits(number, WriteInteger(number, tag));
  text.append(digits.size() < 5 ? 5 - digits.size() : 0, ' ').append(digits).append("  ");
  const std::string_view nameText = name ? *name : std::string_view("-");
  text.append(nameText).append(nameText.size() < 28 ? 28 - nameText.size() : 0, ' ').append(" ");
  const std::string_view typeText = typeName ? *typeName : std::string_view(unknownType);
  text.append(typeText).append(typeText.size() < 10 ? 10 - typeText.size() : 0, ' ').append(" ");
  return text;
}

// RowPrefix, kept a thread in a table with one place per hash of tag and type: the IFDs of a
// file mostly list the same tags with the same types, so a row reads one slot.
std::string_view RowPrefixOf(st::TagSet set, std::uint16_t tag, std::uint16_t type) {
  struct Slot {
    std::uint64_t key = ~std::uint64_t{0};
    std::string text;
  };
  static thread_local std::array<Slot, 256> slots;
  const std::uint64_t key =
      (std::uint64_t{static_cast<std::uint8_t>(set)} << 32) | (std::uint64_t{tag} << 16) | type;
  Slot& slot = slots[(tag * 31u + type) & 255u];
  if (slot.key != key) {
    slot.text = RowPrefix(set, tag, type);
    slot.key = key;
  }
  return slot.text;
}

// A directory's line and its entries (its problems come after, from the caller). Nothing
// when the view leaves it out; returns whether it was shown.
bool AppendTextDirectory(Buffer& out, const st::TiffStructure& file, std::size_t index, bool full,
                         const InspectView& view) {
  const st::Directory& directory = file.ifds[index];
  if (!view.ShowsDirectory(directory.path)) return false;
  const st::TagSet set = st::TagSetOf(directory);
  out.append(std::string_view("\nIFD "));
  out.append(directory.path);
  out.append(std::string_view(" at offset "));
  AppendInteger(out, directory.offset);
  if (directory.parent && directory.parentTag) {
    out.append(std::string_view(" (tag "));
    AppendInteger(out, *directory.parentTag);
    out.append(std::string_view(" of IFD "));
    out.append(file.ifds[*directory.parent].path);
    out.push_back(')');
  }
  out.append(std::string_view(": "));
  AppendInteger(out, directory.entryCount);
  out.append(std::string_view(" entries, "));
  if (!directory.next) {
    out.append(std::string_view("next pointer not read\n"));
  } else if (*directory.next == 0) {
    out.append(std::string_view("next 0 (end)\n"));
  } else {
    out.append(std::string_view("next IFD at "));
    AppendInteger(out, *directory.next);
    out.push_back('\n');
  }
  const bool filtered = !view.tagNumbers.empty() || !view.tagNames.empty();
  const bool anyEntry =
      filtered ? std::any_of(directory.entries.begin(), directory.entries.end(),
                             [&](const st::Entry& e) { return view.ShowsEntry(directory, e); })
               : !directory.entries.empty();
  if (anyEntry) {
    out.append(std::string_view(
        "    Tag  Name                         Type          Count     Offset  Values\n"));
  }
  const st::ByteOrder order = file.header ? file.header->byteOrder : st::ByteOrder::LittleEndian;
  for (const st::Entry& entry : directory.entries) {
    if (filtered && !view.ShowsEntry(directory, entry)) continue;
    {
      // The rest of the row's columns padded by hand into room made once: numbers are ASCII,
      // and fmt's padding, which counts code points, then its appends, were most of the time.
      const std::string_view prefix = RowPrefixOf(set, entry.tag, entry.type);
      RawWriter raw(out, prefix.size() + 2 * 24 + 4);
      char* at = raw.position();
      std::memcpy(at, prefix.data(), prefix.size());
      at += prefix.size();
      const auto right = [&at](std::uint64_t value, std::size_t width) {
        char number[24];
        const std::size_t size = static_cast<std::size_t>(WriteInteger(number, value) - number);
        if (size < width) {
          std::memset(at, ' ', width - size);
          at += width - size;
        }
        std::memcpy(at, number, size);
        at += size;
      };
      right(entry.count, 8);
      *at++ = ' ';
      if (entry.valueInline) {
        std::memcpy(at, "         -", 10);
        at += 10;
      } else {
        right(entry.valueOffset, 10);
      }
      std::memcpy(at, "  ", 2);
      at += 2;
      raw.position(at);
    }
    AppendTextValues(out, directory, entry, set, order, full);
    out.push_back('\n');
    if (ShowsHex(view, entry)) {
      const std::vector<std::uint8_t> bytes = view.valueBytes(entry, kHexLimit);
      fmt::format_to(std::back_inserter(out), "  {:>5}  hex {}", "", HexOf(bytes, true));
      if (*entry.valueBytes > bytes.size()) {
        fmt::format_to(std::back_inserter(out), " \u2026 (+{} more bytes)",
                       *entry.valueBytes - bytes.size());
      }
      out.push_back('\n');
    }
    if (set == st::TagSet::Tiff && entry.tag == st::kGeoKeyDirectoryTag) {
      if (const auto geo = st::DecodeGeoKeys(directory, entry)) AppendTextGeoKeys(out, *geo, full);
    }
  }
  return true;
}

// After the directories: a selection that matched none, then every problem.
void AppendTextEnd(Buffer& out, const st::TiffStructure& file, const InspectView& view,
                   bool anyShown) {
  if (!anyShown && !view.ifds.empty() && file.header) {
    out.append(std::string_view("\n  no directory "));
    for (std::size_t i = 0; i < view.ifds.size(); ++i) {
      if (i > 0) out.append(std::string_view(" or "));
      AppendTerminalName(out, view.ifds[i]);
    }
    out.append(std::string_view(" in this file\n"));
  }
  if (file.problems.empty()) {
    out.append(std::string_view("\nNo problems.\n"));
  } else {
    fmt::format_to(std::back_inserter(out), "\n{} problem{}:\n", file.problems.size(),
                   file.problems.size() == 1 ? "" : "s");
    for (const st::Problem& problem : file.problems) AppendProblemLine(out, "  ", file, problem);
  }
}

}  // namespace

void AppendInspectText(Buffer& out, std::string_view path, const st::TiffStructure& file, bool full,
                       const Flush& flush, const InspectView& view) {
  AppendTextBegin(out, path, file);
  // Each directory's problems are listed under it, in the order they were met.
  std::unordered_map<std::size_t, std::vector<std::size_t>> byDirectory;
  for (std::size_t i = 0; i < file.problems.size(); ++i) {
    if (file.problems[i].ifd) byDirectory[*file.problems[i].ifd].push_back(i);
  }
  bool anyShown = false;
  for (std::size_t index = 0; index < file.ifds.size(); ++index) {
    if (flush && out.size() > kFlushBytes) flush(out);
    if (!AppendTextDirectory(out, file, index, full, view)) continue;
    anyShown = true;
    if (const auto placed = byDirectory.find(index); placed != byDirectory.end()) {
      for (const std::size_t i : placed->second) {
        AppendProblemLine(out, "  ", file, file.problems[i]);
      }
    }
  }
  AppendTextEnd(out, file, view, anyShown);
}

InspectTextStream::InspectTextStream(Buffer& out, std::string path, bool full, Flush flush)
    : out_(out), path_(std::move(path)), full_(full), flush_(std::move(flush)) {}

void InspectTextStream::Begin(const st::TiffStructure& file) {
  AppendTextBegin(out_, path_, file);
  begun_ = true;
  // Those of no directory were listed; the first directory's own may follow them.
  listed_ = file.problems.size();
  while (settled_ < listed_ && !file.problems[settled_].ifd) ++settled_;
}

void InspectTextStream::Directory(const st::TiffStructure& file, std::size_t index) {
  if (!begun_) Begin(file);
  if (file.ifds[index].parent) {
    // Below the open main-chain directory, whose problems are still to come and are listed
    // first: held until then.
    if (held_ == chunks_.size()) chunks_.emplace_back();
    Held& chunk = chunks_[held_++];
    chunk.index = index;
    chunk.text.clear();
    AppendTextDirectory(chunk.text, file, index, full_, {});
    return;
  }
  Settle(file, index);
  if (flush_ && out_.size() > kFlushBytes) flush_(out_);
  AppendTextDirectory(out_, file, index, full_, {});
  open_ = index;
}

// Every directory before `limit` is complete: each problem the reader adds names the
// directory it is reading or the one whose pointer it follows, and both are behind it once it
// reads the next main-chain directory (`limit`, whose own problems so far stay for later).
// Writes the open directory's problems, then each held directory with its problems under it.
void InspectTextStream::Settle(const st::TiffStructure& file, std::size_t limit) {
  std::size_t end = settled_;
  while (end < file.problems.size() &&
         !(file.problems[end].ifd && *file.problems[end].ifd >= limit)) {
    ++end;
  }
  placed_.clear();
  for (std::size_t i = settled_; i < end; ++i) {
    const st::Problem& problem = file.problems[i];
    if (!problem.ifd && i < listed_) continue;  // listed after the header
    if (!problem.ifd || !open_ || *problem.ifd < *open_) {
      // One a whole listing places elsewhere: "more than N problems" (no directory, listed
      // after the header) and any the rule above does not foresee.
      exact_ = false;
      continue;
    }
    placed_.emplace_back(*problem.ifd, i);
  }
  std::stable_sort(placed_.begin(), placed_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::size_t next = 0;
  std::size_t written = 0;
  const auto place = [&](std::size_t index) {
    while (next < placed_.size() && placed_[next].first < index) ++next;
    for (; next < placed_.size() && placed_[next].first == index; ++next, ++written) {
      AppendProblemLine(out_, "  ", file, file.problems[placed_[next].second]);
    }
  };
  if (open_) place(*open_);
  for (std::size_t c = 0; c < held_; ++c) {
    out_.append(std::string_view(chunks_[c].text.data(), chunks_[c].text.size()));
    place(chunks_[c].index);
  }
  if (written != placed_.size()) exact_ = false;
  held_ = 0;
  settled_ = end;
}

bool InspectTextStream::End(const st::TiffStructure& file) {
  if (!begun_) Begin(file);
  Settle(file, file.ifds.size());
  if (settled_ != file.problems.size()) exact_ = false;
  AppendTextEnd(out_, file, {}, !file.ifds.empty());
  return exact_;
}

void AppendInspectTextFailureEnd(Buffer& out, std::string_view message) {
  out.append(std::string_view("\n  error: "));
  AppendTerminalName(out, message);
  out.append(std::string_view("\n"));
}

void AppendInspectJsonBegin(Buffer& out, std::string_view path, const st::TiffStructure& file) {
  // Room for the path, the fixed text (under 160 bytes) and three numbers.
  RawWriter raw(out, JsonRoomOf(path) + 160 + 3 * 24);
  raw.Put("{\"file\": ");
  raw.Text(path);
  raw.Put(", \"fileSize\": ");
  raw.Number(file.fileSize);
  if (file.header) {
    const st::Header& header = *file.header;
    raw.Put(header.bigTiff ? ", \"format\": \"BigTIFF\"" : ", \"format\": \"TIFF\"");
    raw.Put(header.byteOrder == st::ByteOrder::LittleEndian ? ", \"byteOrder\": \"II\""
                                                            : ", \"byteOrder\": \"MM\"");
    raw.Put(", \"version\": ");
    raw.Number(header.version);
    raw.Put(", \"firstIfd\": ");
    raw.Number(header.firstIfd);
  } else {
    raw.Put(", \"format\": null, \"byteOrder\": null, \"version\": null, \"firstIfd\": null");
  }
  raw.Put(", \"ifds\": [");
}

void AppendInspectJsonDirectory(Buffer& out, const st::TiffStructure& file, std::size_t index,
                                const Flush& flush, const InspectView& view, bool first) {
  const auto put = [&out](std::string_view text) { out.append(text); };
  const st::ByteOrder order = file.header ? file.header->byteOrder : st::ByteOrder::LittleEndian;
  const st::Directory& directory = file.ifds[index];
  const st::TagSet set = st::TagSetOf(directory);
  {
    RawWriter raw(out, 2 + 10 + JsonRoomOf(directory.path) + 3 * (16 + 24) + 16);
    if (!first) raw.Put(", ");
    raw.Put("{\"path\": ");
    raw.Text(directory.path);
    raw.Put(", \"offset\": ");
    raw.Number(directory.offset);
    raw.Put(", \"entryCount\": ");
    raw.Number(directory.entryCount);
    raw.Put(", \"next\": ");
    if (directory.next && *directory.next != 0) {
      raw.Number(*directory.next);
    } else {
      raw.Put("null");
    }
    raw.Put(", \"entries\": [");
  }
  bool firstEntry = true;
  const bool filtered = !view.tagNumbers.empty() || !view.tagNames.empty();
  for (std::size_t e = 0; e < directory.entries.size(); ++e) {
    const st::Entry& entry = directory.entries[e];
    if (filtered && !view.ShowsEntry(directory, entry)) continue;
    FlushIfFull(out, flush);
    {
      // The fixed part of an entry: names are identifiers from constant tables.
      RawWriter raw(out, 320);
      if (!firstEntry) raw.Put(", ");
      firstEntry = false;
      raw.Put("{\"tag\": ");
      raw.Number(entry.tag);
      raw.Put(", \"entryOffset\": ");
      raw.Number(entry.entryOffset);
      raw.Put(", \"name\": ");
      const auto tagName = st::TagName(set, entry.tag);
      if (tagName) {
        raw.Put('"');
        raw.Put(*tagName);
        raw.Put('"');
        if (const auto alias = st::ExiftoolAlias(set, entry.tag)) {
          raw.Put(", \"alias\": \"");
          raw.Put(*alias);
          raw.Put('"');
        }
      } else {
        raw.Put("null");
      }
      raw.Put(", \"type\": ");
      raw.Number(entry.type);
      raw.Put(", \"typeName\": ");
      if (const auto typeName = st::TypeName(entry.type)) {
        raw.Put('"');
        raw.Put(*typeName);
        raw.Put('"');
      } else {
        raw.Put("null");
      }
      raw.Put(", \"count\": ");
      raw.Number(entry.count);
      raw.Put(", \"valueOffset\": ");
      if (entry.valueInline) {
        raw.Put("null");
      } else {
        raw.Number(entry.valueOffset);
      }
      raw.Put(", \"values\": ");
      raw.Put(entry.valuesRead ? std::string_view("[") : std::string_view("null}"));
    }
    if (!entry.valuesRead) continue;
    AppendJsonValues(out, entry.values, flush);
    out.push_back(']');
    if (BeyondAscii(entry.values)) AppendJsonBytes(out, entry.values);
    if (const auto* rationals = std::get_if<std::vector<st::Rational>>(&entry.values)) {
      AppendJsonDecimals(out, *rationals, flush);
    } else if (const auto* signedRationals =
                   std::get_if<std::vector<st::SRational>>(&entry.values)) {
      AppendJsonDecimals(out, *signedRationals, flush);
    }
    if (st::HasValueNames(set, entry.tag)) {
      put(", \"meanings\": [");
      const std::size_t count = st::ValueCount(entry.values);
      for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) put(", ");
        if (const auto meaning = st::MeaningAt(set, entry.tag, entry.values, i)) {
          // Meanings come from the vocabulary's constant tables: no escaping needed.
          out.push_back('"');
          put(*meaning);
          out.push_back('"');
        } else {
          put("null");
        }
      }
      put("]");
    }
    if ((set != st::TagSet::Tiff || entry.tag >= st::kFirstDecodedTiffTag) &&
        st::Decodes(set, entry.tag)) {
      if (const auto decoded = st::Decode(set, directory, entry, order)) {
        AppendJsonDecoded(out, *decoded);
      }
    }
    if (set == st::TagSet::Tiff && entry.tag == st::kGeoKeyDirectoryTag) {
      if (const auto geo = st::DecodeGeoKeys(directory, entry)) AppendJsonGeoKeys(out, *geo);
    }
    if (ShowsHex(view, entry)) {
      const std::vector<std::uint8_t> bytes = view.valueBytes(entry, kHexLimit);
      fmt::format_to(std::back_inserter(out), ", \"hex\": \"{}\"", HexOf(bytes, false));
      if (*entry.valueBytes > bytes.size()) {
        fmt::format_to(std::back_inserter(out), ", \"hexNotShown\": {}",
                       *entry.valueBytes - bytes.size());
      }
    }
    put("}");
  }
  put("]}");
}

void AppendInspectJsonEnd(Buffer& out, const st::TiffStructure& file, const Flush& flush) {
  out.append(std::string_view("], \"problems\": ["));
  for (std::size_t i = 0; i < file.problems.size(); ++i) {
    const st::Problem& problem = file.problems[i];
    {
      // Room for the texts, the fixed text (under 60 bytes) and two numbers.
      const std::string* path = problem.ifd ? &file.ifds[*problem.ifd].path : nullptr;
      RawWriter raw(out,
                    JsonRoomOf(problem.message) + (path ? JsonRoomOf(*path) : 0) + 60 + 2 * 24);
      if (i > 0) raw.Put(", ");
      raw.Put("{\"message\": ");
      raw.Text(problem.message);
      if (path) {
        raw.Put(", \"ifd\": ");
        raw.Text(*path);
      }
      if (problem.tag) {
        raw.Put(", \"tag\": ");
        raw.Number(*problem.tag);
      }
      if (problem.offset) {
        raw.Put(", \"offset\": ");
        raw.Number(*problem.offset);
      }
      raw.Put('}');
    }
    FlushIfFull(out, flush);
  }
  out.append(std::string_view("]}\n"));
}

void AppendInspectJsonFailureEnd(Buffer& out, std::string_view message) {
  out.append(std::string_view("], \"problems\": [], \"error\": "));
  AppendJsonName(out, message);
  out.append(std::string_view("}\n"));
}

void AppendInspectFailure(Buffer& out, std::string_view path, std::string_view message, bool json) {
  if (json) {
    out.append(std::string_view("{\"file\": "));
    AppendJsonName(out, path);
    out.append(std::string_view(", \"error\": "));
    AppendJsonName(out, message);
    out.append(std::string_view("}\n"));
  } else {
    fmt::format_to(std::back_inserter(out), "File {}\n  error: ", Path(path));
    AppendTerminalName(out, message);
    out.append(std::string_view("\n"));
  }
}

}  // namespace morvane::tools
