// inspect's two output forms. Both write every file text through the terminal-safe encoders:
// tag values are bytes from the file (Latin-1, as everywhere in this tool) and may hold
// anything.
#include "tools/inspect_report.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "structure/values.h"
#include "structure/vocabulary.h"

namespace morvane::tools {
namespace {

namespace st = morvane::structure;

// Each byte becomes the code unit of the same number. Without the cast to unsigned char, a
// platform with signed char would turn 0xE9 into 0xFFE9.
std::u16string Latin1(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (const char byte : bytes) text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return text;
}

// The shortest text that reads back to the same bits; non-finite values by name.
template <typename Float>
void AppendFloat(Buffer& out, Float value, bool json) {
  // JSON has no literals for NaN and the infinities, so there they become quoted strings. They
  // have to be sorted out before to_chars, which would write them bare.
  if (std::isnan(value)) {
    out.append(std::string_view(json ? "\"NaN\"" : "NaN"));
  } else if (std::isinf(value)) {
    const bool negative = value < 0;
    out.append(json ? std::string_view(negative ? "\"-Infinity\"" : "\"Infinity\"")
                    : std::string_view(negative ? "-Infinity" : "Infinity"));
  } else {
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 always suffice and the error code needs no test. to_chars adds no NUL, hence the
    // append up to result.ptr.
    char text[32];
    // Called with the value's own type: a float 0.1 gives "0.1", whereas widened to double first
    // it would give 0.10000000149011612.
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
  }
}

// Appends value i of `values` as text (json: as a JSON value).
void AppendValue(Buffer& out, const st::Values& values, std::size_t i, bool json) {
  // The variant holds one vector per value type, and the lambda is compiled once for each. `i`
  // must be below st::ValueCount(values), as the element is taken without a range check.
  std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        // monostate has no elements to index, so this branch must be discarded at compile time by
        // if constexpr. It appends nothing.
        if constexpr (std::is_same_v<Held, std::monostate>) {
          static_cast<void>(held);
        } else {
          const auto& value = held[i];
          using Value = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<Value, float> || std::is_same_v<Value, double>) {
            AppendFloat(out, value, json);
          } else if constexpr (std::is_same_v<Value, st::Rational> ||
                               std::is_same_v<Value, st::SRational>) {
            // Both numbers are kept rather than their quotient, so nothing is rounded and a zero
            // denominator can be shown: 72 over 1 is "72/1" as text and [72, 1] in JSON.
            if (json) {
              fmt::format_to(std::back_inserter(out), "[{}, {}]", value.numerator,
                             value.denominator);
            } else {
              fmt::format_to(std::back_inserter(out), "{}/{}", value.numerator, value.denominator);
            }
          } else if constexpr (std::is_same_v<Value, std::string>) {
            // Only the text form gets its quotes here. For JSON they are left to AppendJsonString.
            if (json) {
              AppendJsonString(out, Latin1(value));
            } else {
              out.push_back('"');
              AppendTerminal(out, Latin1(value));
              out.push_back('"');
            }
          } else {
            fmt::format_to(std::back_inserter(out), "{}", value);
          }
        }
      },
      values);
}

// Text of one string value, cut at `limit` characters.
void AppendCutString(Buffer& out, const std::string& value, std::size_t limit) {
  // The quotes are added outside the limit, so a cut string is still closed.
  out.push_back('"');
  AppendTerminal(out, Latin1(value), limit);
  out.push_back('"');
}

std::string Path(std::string_view path) {
  Buffer name;
  AppendTerminalName(name, path);
  return fmt::to_string(name);
}

// Joins whichever parts are known: IFD 0, tag 273 and offset 8 give "IFD 0, tag 273, offset 8".
// With none of them the result is empty, and AppendProblemLine then drops its " at ".
std::string Location(const st::Problem& problem) {
  std::string where;
  const auto add = [&where](const std::string& part) {
    where += where.empty() ? "" : ", ";
    where += part;
  };
  if (problem.ifd) add("IFD " + *problem.ifd);
  if (problem.tag) add("tag " + std::to_string(*problem.tag));
  if (problem.offset) add("offset " + std::to_string(*problem.offset));
  return where;
}

void AppendProblemLine(Buffer& out, std::string_view indent, const st::Problem& problem) {
  const std::string where = Location(problem);
  fmt::format_to(std::back_inserter(out), "{}problem{}{}: {}\n", indent, where.empty() ? "" : " at ",
                 where, problem.message);
}

void AppendTextValues(Buffer& out, const st::Entry& entry, st::TagSet set, bool full) {
  // Keeps an entry whose values were not read apart from one that was read and has none, which
  // leaves the column empty.
  if (!entry.valuesRead) {
    out.append(std::string_view("(not read)"));
    return;
  }
  const std::size_t count = st::ValueCount(entry.values);
  const bool named = st::HasValueNames(set, entry.tag);
  // The column's width is measured as growth of `out` from here, so separators and meanings count
  // too, in bytes.
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t width = out.size() - start;
    // Tested before each value but the first, so one value is always shown and the last one
    // written may run past kValuesWidth. Stopping at i = 4 of 10 values prints "(+6 more)", as
    // value 4 itself is not written.
    if (!full && i > 0 && width >= kValuesWidth) {
      fmt::format_to(std::back_inserter(out), " \u2026 (+{} more)", count - i);
      return;
    }
    if (i > 0) out.append(std::string_view(", "));
    const auto* strings = std::get_if<std::vector<std::string>>(&entry.values);
    // The width test acts only between values, so a single long string has to be cut on its own.
    // With `full` it goes through AppendValue whole.
    if (strings && !full) {
      AppendCutString(out, (*strings)[i], kValuesWidth);
    } else {
      AppendValue(out, entry.values, i, false);
    }
    if (named) {
      // A value for which UnsignedAt gives no number, or whose number has no name, is printed
      // without a meaning.
      if (const auto number = st::UnsignedAt(entry.values, i)) {
        if (const auto meaning = st::ValueName(set, entry.tag, *number)) {
          fmt::format_to(std::back_inserter(out), " ({})", *meaning);
        }
      }
    }
  }
}

}  // namespace

void AppendInspectText(Buffer& out, std::string_view path, const st::TiffStructure& file,
                       bool full) {
  fmt::format_to(std::back_inserter(out), "File {} ({} bytes)\n", Path(path), file.fileSize);
  // Each directory's problems are listed under it, in the order they were met.
  std::unordered_map<std::string_view, std::vector<std::size_t>> byDirectory;
  // Stores indexes in the order of file.problems, which keeps that order under each directory. The
  // keys are views of text owned by `file`, so it must stay unchanged while the map is in use.
  for (std::size_t i = 0; i < file.problems.size(); ++i) {
    if (file.problems[i].ifd) byDirectory[*file.problems[i].ifd].push_back(i);
  }
  // Problems not tied to a directory (the header's) come where they were met.
  const auto flushUnplaced = [&] {
    for (const st::Problem& problem : file.problems) {
      if (!problem.ifd) AppendProblemLine(out, "  ", problem);
    }
  };
  if (file.header) {
    const st::Header& header = *file.header;
    const bool little = header.byteOrder == st::ByteOrder::LittleEndian;
    fmt::format_to(std::back_inserter(out),
                   "Header: {}, byte order {} ({}-endian), version {}, first IFD at {}\n",
                   header.bigTiff ? "BigTIFF" : "TIFF", little ? "II" : "MM",
                   little ? "little" : "big", header.version, header.firstIfd);
  }
  flushUnplaced();
  for (std::size_t index = 0; index < file.ifds.size(); ++index) {
    const st::Directory& directory = file.ifds[index];
    // Chosen anew for each directory and passed to the tag and value lookups, so one tag number
    // can be named differently in different directories.
    const st::TagSet set = st::TagSetOf(directory);
    fmt::format_to(std::back_inserter(out), "\nIFD {} at offset {}", directory.path,
                   directory.offset);
    // `parent` is an index into file.ifds and is used without a range check, so it must refer to a
    // directory in that same list.
    if (directory.parent && directory.parentTag) {
      fmt::format_to(std::back_inserter(out), " (tag {} of IFD {})", *directory.parentTag,
                     file.ifds[*directory.parent].path);
    }
    fmt::format_to(std::back_inserter(out), ": {} entries, ", directory.entryCount);
    // Three cases: the pointer was not read, it was read as 0 and ends the chain, or it gives the
    // offset of the next IFD.
    if (!directory.next) {
      out.append(std::string_view("next pointer not read\n"));
    } else if (*directory.next == 0) {
      out.append(std::string_view("next 0 (end)\n"));
    } else {
      fmt::format_to(std::back_inserter(out), "next IFD at {}\n", *directory.next);
    }
    if (!directory.entries.empty()) {
      // Same widths as the entry rows below, to be changed together. Five columns hold the largest
      // 16-bit tag, 65535.
      fmt::format_to(std::back_inserter(out), "  {:>5}  {:<28} {:<10} {:>8} {:>10}  {}\n", "Tag",
                     "Name", "Type", "Count", "Offset", "Values");
    }
    for (const st::Entry& entry : directory.entries) {
      const auto name = st::TagName(set, entry.tag);
      const auto typeName = st::TypeName(entry.type);
      // An unknown type keeps its number, as in "type 99". An unknown name needs only "-", because
      // the tag number stands in the first column.
      const std::string type = typeName ? std::string(*typeName) : "type " + std::to_string(entry.type);
      const std::string offset = entry.valueInline ? "-" : std::to_string(entry.valueOffset);
      fmt::format_to(std::back_inserter(out), "  {:>5}  {:<28} {:<10} {:>8} {:>10}  ", entry.tag,
                     name ? *name : std::string_view("-"), type, entry.count, offset);
      AppendTextValues(out, entry, set, full);
      out.push_back('\n');
    }
    // A directory without problems has no key in the map. A problem whose path matches no listed
    // directory is not shown here but still appears in the closing list.
    if (const auto placed = byDirectory.find(directory.path); placed != byDirectory.end()) {
      for (const std::size_t i : placed->second) AppendProblemLine(out, "  ", file.problems[i]);
    }
  }
  if (file.problems.empty()) {
    out.append(std::string_view("\nNo problems.\n"));
  } else {
    fmt::format_to(std::back_inserter(out), "\n{} problem{}:\n", file.problems.size(),
                   file.problems.size() == 1 ? "" : "s");
    // Repeats every problem, including those already shown above, so the end of the report is
    // complete by itself and agrees with the count in its heading.
    for (const st::Problem& problem : file.problems) AppendProblemLine(out, "  ", problem);
  }
}

// Writes one object on one line, ended by a newline, so the reports of several files can follow
// each other line by line. Nothing is shortened here: there is no counterpart to the text form's
// `full`.
void AppendInspectJson(Buffer& out, std::string_view path, const st::TiffStructure& file) {
  const auto put = [&out](std::string_view text) { out.append(text); };
  put("{\"file\": ");
  AppendJsonName(out, path);
  fmt::format_to(std::back_inserter(out), ", \"fileSize\": {}", file.fileSize);
  if (file.header) {
    const st::Header& header = *file.header;
    fmt::format_to(std::back_inserter(out),
                   ", \"format\": \"{}\", \"byteOrder\": \"{}\", \"version\": {}, \"firstIfd\": {}",
                   header.bigTiff ? "BigTIFF" : "TIFF",
                   header.byteOrder == st::ByteOrder::LittleEndian ? "II" : "MM", header.version,
                   header.firstIfd);
  } else {
    // The four keys stay present as null, so a reader finds the same keys whether or not there was
    // a header.
    put(", \"format\": null, \"byteOrder\": null, \"version\": null, \"firstIfd\": null");
  }
  put(", \"ifds\": [");
  for (std::size_t index = 0; index < file.ifds.size(); ++index) {
    const st::Directory& directory = file.ifds[index];
    const st::TagSet set = st::TagSetOf(directory);
    if (index > 0) put(", ");
    put("{\"path\": ");
    AppendJsonName(out, directory.path);
    fmt::format_to(std::back_inserter(out), ", \"offset\": {}, \"entryCount\": {}, \"next\": ",
                   directory.offset, directory.entryCount);
    // Both a pointer that was not read and a final 0 become null. Only the text form tells them
    // apart.
    if (directory.next && *directory.next != 0) {
      fmt::format_to(std::back_inserter(out), "{}", *directory.next);
    } else {
      put("null");
    }
    put(", \"entries\": [");
    for (std::size_t e = 0; e < directory.entries.size(); ++e) {
      const st::Entry& entry = directory.entries[e];
      if (e > 0) put(", ");
      // The doubled brace is fmt's escape for a single literal one.
      fmt::format_to(std::back_inserter(out), "{{\"tag\": {}, \"entryOffset\": {}, \"name\": ",
                     entry.tag, entry.entryOffset);
      if (const auto name = st::TagName(set, entry.tag)) {
        // Put between quotes without an encoder, as are type names and meanings below. They come
        // from the vocabulary's lookups, so a name holding a quote or backslash there would break
        // the JSON.
        fmt::format_to(std::back_inserter(out), "\"{}\"", *name);
      } else {
        put("null");
      }
      fmt::format_to(std::back_inserter(out), ", \"type\": {}, \"typeName\": ", entry.type);
      if (const auto typeName = st::TypeName(entry.type)) {
        fmt::format_to(std::back_inserter(out), "\"{}\"", *typeName);
      } else {
        put("null");
      }
      fmt::format_to(std::back_inserter(out), ", \"count\": {}, \"valueOffset\": ", entry.count);
      if (entry.valueInline) {
        put("null");
      } else {
        fmt::format_to(std::back_inserter(out), "{}", entry.valueOffset);
      }
      put(", \"values\": ");
      // null means the values were not read, while [] means they were read and there are none.
      if (!entry.valuesRead) {
        put("null");
      } else {
        put("[");
        const std::size_t count = st::ValueCount(entry.values);
        for (std::size_t i = 0; i < count; ++i) {
          if (i > 0) put(", ");
          AppendValue(out, entry.values, i, true);
        }
        put("]");
        // The key is present only for tags with named values. The array then runs parallel to
        // "values", with null where a number has no name: if 1 is known and 99 is not, [1, 99]
        // gets one name and one null.
        if (st::HasValueNames(set, entry.tag)) {
          put(", \"meanings\": [");
          for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) put(", ");
            const auto number = st::UnsignedAt(entry.values, i);
            const auto meaning = number ? st::ValueName(set, entry.tag, *number) : std::nullopt;
            if (meaning) {
              fmt::format_to(std::back_inserter(out), "\"{}\"", *meaning);
            } else {
              put("null");
            }
          }
          put("]");
        }
      }
      put("}");
    }
    put("]}");
  }
  put("], \"problems\": [");
  for (std::size_t i = 0; i < file.problems.size(); ++i) {
    const st::Problem& problem = file.problems[i];
    if (i > 0) put(", ");
    put("{\"message\": ");
    AppendJsonName(out, problem.message);
    // Unlike the header's keys, the place of a problem is left out when unknown, not written as
    // null.
    if (problem.ifd) {
      put(", \"ifd\": ");
      AppendJsonName(out, *problem.ifd);
    }
    if (problem.tag) fmt::format_to(std::back_inserter(out), ", \"tag\": {}", *problem.tag);
    if (problem.offset) fmt::format_to(std::back_inserter(out), ", \"offset\": {}", *problem.offset);
    put("}");
  }
  put("]}\n");
}

// Stands in for a whole report when there is no structure to show. In JSON, "error" appears in
// place of "ifds" and "problems", which tells a reader the two kinds of line apart.
void AppendInspectFailure(Buffer& out, std::string_view path, std::string_view message,
                          bool json) {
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
