// How component texts and file names reach a terminal or a JSON document: never a raw control
// character, every character U+0000-U+00FF kept as its own code point.
#pragma once

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::tools {

using Buffer = fmt::memory_buffer;

inline constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

// Component text (one UTF-16 unit per character) for a terminal: C0 controls, DEL and C1 controls
// as \xHH, the backslash as \\ (so an escape in the data cannot pass for one of ours), the rest
// as UTF-8. Past `limit` characters the rest is replaced by "… (+N more values)": a BYTE or
// ASCII value renders one character per value.
void AppendTerminal(Buffer& out, std::u16string_view text, std::size_t limit = kNoLimit);
// A rendered list of numbers ("8,100,200" or "72/1,300/1") for a terminal, cut after the last
// whole value that fits in `limit` characters (at least one), then "… (+N more values)".
void AppendTerminalList(Buffer& out, std::u16string_view text, std::size_t limit);
// A file-system name (bytes, normally UTF-8) for a terminal, with the same escapes; bytes that
// are not UTF-8 appear as \xHH.
void AppendTerminalName(Buffer& out, std::string_view name);
// Text from a file (bytes) for a terminal, in double quotes: its characters as UTF-8 when the
// whole text is valid UTF-8, else every byte above 0x7F as \xHH; the quote as \", the
// backslash as \\, control characters as \xHH and the bidirectional controls as \uXXXX, so one
// string never reads as two nor as reordered text. Past `limit` characters the rest is counted
// after the closing quote: "… (+N more characters)".
void AppendQuotedText(Buffer& out, std::string_view bytes, std::size_t limit = kNoLimit);
// Whether `bytes` are UTF-8 throughout (no overlong form, surrogate or code past U+10FFFF).
[[nodiscard]] bool IsUtf8(std::string_view bytes) noexcept;

// A JSON string literal, quotes included. Control characters (C0, DEL, C1) are \u escapes, so a
// JSON line printed on a terminal cannot drive it either.
void AppendJsonString(Buffer& out, std::u16string_view text);
// The same literal written at `at`, which has room for JsonRoom(text) bytes; returns its end.
char* WriteJsonString(char* at, std::u16string_view text);
// Bytes a JSON string of `text` can take at most: the quotes and six per UTF-16 unit (an
// escape; UTF-8 needs at most three per unit).
[[nodiscard]] constexpr std::size_t JsonRoom(std::u16string_view text) noexcept {
  return 2 + 6 * text.size();
}
// A file-system name as a JSON string; bytes that are not UTF-8 become U+FFFD.
void AppendJsonName(Buffer& out, std::string_view name);

// UTF-8 (as arguments and file names arrive) to UTF-16 (as the component takes texts);
// nothing for malformed UTF-8.
[[nodiscard]] std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// A file-system name (any bytes) as the component takes it: UTF-8 characters as UTF-16, each
// byte that is not part of one as U+DC80..U+DCFF (surrogate escape), which the component turns
// back into that byte, so a name that is not UTF-8 still opens.
[[nodiscard]] std::u16string NameToUtf16(std::string_view name);
// Component text for a message: UTF-8 with the terminal escapes.
[[nodiscard]] std::string ToDisplay(std::u16string_view text);

inline void Append(Buffer& out, std::string_view text) { out.append(text); }

// Formatted text appended to `out`, as fmt::format would make it.
template <typename... Args>
void Put(Buffer& out, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
}

// A file-system name as messages show it: AppendTerminalName's text as a string.
[[nodiscard]] std::string DisplayName(std::string_view name);

// Bytes as UTF-16 units, one per byte (U+0000-U+00FF): ASCII names and wordings, and Latin-1
// bytes from a file, as the component's texts hold them.
[[nodiscard]] std::u16string Widen(std::string_view bytes);

}  // namespace morvane::tools
