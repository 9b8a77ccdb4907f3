// The C interface of capi/c_api.h: the structure reader's model written as one compact JSON
// document per call. Numbers go through fmt (shortest round-trip forms), strings through
// nlohmann-json's escaping; arrays rather than objects for entries, since a foreign caller
// decodes hundreds of thousands of them.
#include "capi/c_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

#include "capi/document_memory.h"
#include "capi/packed_document.h"
#include "capi/problem_kind_name.h"
#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/policy.h"
#include "structure/reader.h"
#include "structure/rules.h"
#include "structure/values.h"
#include "structure/vocabulary.h"

namespace st = morvane::structure;

namespace {

// A failure with the code the call returns.
struct ApiError {
  int code;
  std::string message;
};

// Appends JSON to one growing string and keeps no record of nesting, so callers place the commas,
// brackets and keys themselves. Put writes its text unescaped, which suits fixed tokens; a string
// that may hold quotes or other bytes belongs in Text.
class Writer {
 public:
  std::string out;

  void Put(std::string_view text) { out.append(text); }
  void Put(char c) { out.push_back(c); }
  template <typename Integer>
  void Number(Integer value) {
    // Formats straight into the output without a temporary string. An 8-bit signed value comes out
    // as a number too, since fmt treats plain char, not signed char, as a character.
    fmt::format_to(std::back_inserter(out), "{}", value);
  }
  void Null() { out.append("null"); }
  template <typename T>
  void Optional(const std::optional<T>& value) {
    // A present zero is written as 0; null is kept for a value that is absent.
    if (value) {
      Number(*value);
    } else {
      Null();
    }
  }
  void Bool(bool value) { out.append(value ? "true" : "false"); }
  // A double exactly, JSON's missing NaN and infinities as the tokens Python's json reads; a
  // whole number keeps a ".0" so that it reads back as a float.
  void Real(double value) {
    if (std::isnan(value)) {
      out.append("NaN");
    } else if (std::isinf(value)) {
      out.append(value < 0 ? "-Infinity" : "Infinity");
    } else {
      // Shortest round-trip forms fit with room to spare: -2.2250738585072014e-308 takes 24
      // characters. No terminator is written, so the end pointer gives the length.
      char buffer[40];
      const char* end = fmt::format_to(buffer, "{}", value);
      const std::string_view number(buffer, static_cast<std::size_t>(end - buffer));
      out.append(number);
      // 2.0 is formatted as 2 and becomes 2.0 here, while 0.5 and 1e+20 already show a point or an
      // exponent and stay as they are.
      if (number.find_first_of(".e") == std::string_view::npos) out.append(".0");
    }
  }
  // Text of UTF-8 as it is; any other bytes each as the code point of its value.
  void Text(std::string_view bytes) {
    if (Plain(bytes)) {  // most texts: nothing to escape, so no copy through the library
      out.push_back('"');
      out.append(bytes);
      out.push_back('"');
      return;
    }
    try {
      // dump throws before append runs, so bytes that are not UTF-8 leave nothing half-written in
      // the output when Latin1 takes over.
      out.append(nlohmann::json(bytes).dump());
    } catch (const nlohmann::json::type_error&) {  // not UTF-8
      Latin1(bytes.begin(), bytes.end());
    }
  }
  // Printable ASCII without a quote or a backslash: the same text in JSON.
  static bool Plain(std::string_view bytes) noexcept {
    for (const char c : bytes) {
      // Bytes from 0x80 up are refused whether char is signed or not: as negative values they fall
      // below 0x20, as positive ones they lie above 0x7E.
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
    }
    return true;
  }
  // Bytes, each the code point of its value.
  void Bytes(const std::vector<std::uint8_t>& bytes) { Latin1(bytes.begin(), bytes.end()); }
  // A JSON string of the bytes in [first, last), each the code point of its value.
  template <typename Iterator>
  void Latin1(Iterator first, Iterator last) {
    std::string latin1;
    // A byte needs at most two bytes of UTF-8, so this avoids regrowth.
    latin1.reserve(static_cast<std::size_t>(last - first) * 2);
    for (; first != last; ++first) {
      const auto c = static_cast<unsigned char>(*first);
      if (c < 0x80) {
        latin1.push_back(static_cast<char>(c));
      } else {
        // Splits the byte into the two-byte UTF-8 form: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29
        // = 0xA9, which is U+00E9.
        latin1.push_back(static_cast<char>(0xC0 | (c >> 6)));
        latin1.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    // The text is valid UTF-8 by now, so dump only has to escape quotes, backslashes and control
    // characters.
    out.append(nlohmann::json(latin1).dump());
  }
};

std::string_view TagSetName(st::TagSet set) {
  // With no default label, a compiler can warn when a set is added without a name. Tiff leaves the
  // switch and shares the final return with any value outside the enumeration.
  switch (set) {
    case st::TagSet::Gps:
      return "gps";
    case st::TagSet::Interop:
      return "interop";
    case st::TagSet::Tiff:
      break;
  }
  return "tiff";
}

void PutValues(Writer& w, const st::Values& values) {
  // The alternative held by the variant decides the JSON form: nothing becomes null, a byte vector
  // becomes one string, and other lists become arrays, even with a single value. The branches are
  // chosen at compile time because each list type needs different writer calls.
  std::visit(
      [&w](const auto& list) {
        using List = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<List, std::monostate>) {
          w.Null();
        } else if constexpr (std::is_same_v<List, std::vector<std::uint8_t>>) {
          w.Bytes(list);
        } else {
          w.Put('[');
          bool first = true;
          for (const auto& value : list) {
            if (!first) w.Put(',');
            first = false;
            using Value = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Value, float> || std::is_same_v<Value, double>) {
              w.Real(static_cast<double>(value));
            } else if constexpr (std::is_same_v<Value, st::Rational> ||
                                 std::is_same_v<Value, st::SRational>) {
              // A rational stays a pair, so 1/3 is written as [1,3] without rounding, and a zero
              // denominator needs no special case.
              w.Put('[');
              w.Number(value.numerator);
              w.Put(',');
              w.Number(value.denominator);
              w.Put(']');
            } else if constexpr (std::is_same_v<Value, std::string>) {
              w.Text(value);
            } else {
              w.Number(value);
            }
          }
          w.Put(']');
        }
      },
      values);
}

void PutMeanings(Writer& w, st::TagSet set, const st::Entry& entry) {
  // Null for the whole list says that there are no names to look up: either the values were not
  // read, or the tag has no named values in this set.
  if (!entry.valuesRead || !st::HasValueNames(set, entry.tag)) {
    w.Null();
    return;
  }
  const std::size_t count = st::ValueCount(entry.values);
  w.Put('[');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) w.Put(',');
    // Meanings run parallel to the values. A value that can't be had as an unsigned number, or
    // that has no name, still takes its place as null, so index i refers to the same value in both
    // lists.
    const auto value = st::UnsignedAt(entry.values, i);
    const auto name = value ? st::ValueName(set, entry.tag, *value) : std::nullopt;
    if (name) {
      w.Text(*name);
    } else {
      w.Null();
    }
  }
  w.Put(']');
}

// Position carries the meaning here, so a reader of the document depends on this order: tag, type,
// count, entry offset, inline flag, value offset, read flag, values, meanings. The flags are 1 or
// 0. An inserted item would shift the ones behind it.
void PutEntry(Writer& w, st::TagSet set, const st::Entry& entry) {
  w.Put('[');
  w.Number(entry.tag);
  w.Put(',');
  w.Number(entry.type);
  w.Put(',');
  w.Number(entry.count);
  w.Put(',');
  w.Number(entry.entryOffset);
  w.Put(entry.valueInline ? ",1," : ",0,");
  w.Number(entry.valueOffset);
  w.Put(entry.valuesRead ? ",1," : ",0,");
  PutValues(w, entry.values);
  w.Put(',');
  PutMeanings(w, set, entry);
  w.Put(']');
}

void PutLayout(Writer& w, const st::TiffStructure& tiff) {
  const st::Layout layout = st::LayoutOf(tiff);
  // Starts with a comma because it continues an object that already has members; the caller closes
  // that object.
  w.Put(",\"layout\":{\"regions\":[");
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    const st::Region& region = layout.regions[i];
    if (i > 0) w.Put(',');
    w.Put("[\"");
    w.Put(st::RegionKindName(region.kind));
    w.Put("\",");
    w.Number(region.offset);
    w.Put(',');
    w.Number(region.length);
    w.Put(',');
    // An index beyond the directory list stands for no directory and is written as null, so a
    // reader can use the number as an index into ifds unchecked.
    if (region.ifd < tiff.ifds.size()) {
      w.Number(region.ifd);
    } else {
      w.Null();
    }
    w.Put(',');
    // kNoTag is a marker inside the number range of the field, so it has to be turned into null
    // rather than printed.
    if (region.tag != st::kNoTag) {
      w.Number(region.tag);
    } else {
      w.Null();
    }
    w.Put(',');
    w.Number(region.count);
    w.Put(']');
  }
  w.Put("],\"overlaps\":[");
  for (std::size_t i = 0; i < layout.overlaps.size(); ++i) {
    const st::Overlap& overlap = layout.overlaps[i];
    if (i > 0) w.Put(',');
    w.Put('[');
    w.Number(overlap.offset);
    w.Put(',');
    w.Number(overlap.length);
    w.Put(',');
    w.Number(overlap.first);
    w.Put(',');
    w.Number(overlap.second);
    w.Put(',');
    w.Number(overlap.count);
    w.Put(',');
    w.Number(overlap.bytes);
    w.Put(']');
  }
  w.Put("]}");
}

std::string InspectDocument(const st::TiffStructure& tiff, unsigned flags) {
  Writer w;
  // Starting room only; a larger document grows as needed.
  w.out.reserve(4096);
  w.Put("{\"version\":1,\"size\":");
  w.Number(tiff.fileSize);
  w.Put(",\"header\":");
  // Without a header the key is still present with null, and the lists that follow are written all
  // the same, so a file that could not be read as TIFF still yields a complete document with its
  // problems.
  if (const auto& header = tiff.header) {
    w.Put(header->byteOrder == st::ByteOrder::LittleEndian ? "{\"byteOrder\":\"II\""
                                                           : "{\"byteOrder\":\"MM\"");
    w.Put(",\"version\":");
    w.Number(header->version);
    w.Put(",\"bigTiff\":");
    w.Bool(header->bigTiff);
    w.Put(",\"firstIfd\":");
    w.Number(header->firstIfd);
    w.Put(",\"firstIfdAt\":");
    w.Number(header->firstIfdPointerAt);
    w.Put(",\"headerSize\":");
    w.Number(header->size);
    w.Put('}');
  } else {
    w.Null();
  }
  w.Put(",\"ifds\":[");
  for (std::size_t i = 0; i < tiff.ifds.size(); ++i) {
    const st::Directory& directory = tiff.ifds[i];
    // Tag numbers mean different things in different sets, so the set is found once per directory
    // and then used both for its name and for the entries' meanings.
    const st::TagSet set = st::TagSetOf(directory);
    if (i > 0) w.Put(',');
    w.Put("{\"path\":");
    w.Text(directory.path);
    w.Put(",\"offset\":");
    w.Number(directory.offset);
    w.Put(",\"parent\":");
    w.Optional(directory.parent);
    w.Put(",\"parentTag\":");
    w.Optional(directory.parentTag);
    w.Put(",\"entryCount\":");
    w.Number(directory.entryCount);
    w.Put(",\"tableBytes\":");
    w.Number(directory.tableBytes);
    w.Put(",\"next\":");
    w.Optional(directory.next);
    w.Put(",\"nextAt\":");
    w.Optional(directory.nextPointerAt);
    w.Put(",\"set\":\"");
    w.Put(TagSetName(set));
    w.Put("\",\"entries\":[");
    for (std::size_t e = 0; e < directory.entries.size(); ++e) {
      if (e > 0) w.Put(',');
      PutEntry(w, set, directory.entries[e]);
    }
    w.Put("]}");
  }
  w.Put("],\"problems\":[");
  for (std::size_t i = 0; i < tiff.problems.size(); ++i) {
    const st::Problem& problem = tiff.problems[i];
    if (i > 0) w.Put(',');
    // Positional like the entries: kind, message, directory, tag, offset, target, with null for
    // whatever the problem does not have.
    w.Put("[\"");
    w.Put(morvane::capi::ProblemKindName(problem.kind));
    w.Put("\",");
    w.Text(problem.message);
    w.Put(',');
    w.Optional(problem.ifd);
    w.Put(',');
    w.Optional(problem.tag);
    w.Put(',');
    w.Optional(problem.offset);
    w.Put(',');
    w.Optional(problem.target);
    w.Put(']');
  }
  w.Put(']');
  if ((flags & MORVANE_INSPECT_LAYOUT) != 0) PutLayout(w, tiff);
  w.Put('}');
  // A member of a local is not moved implicitly on return; without std::move the whole document
  // would be copied.
  return std::move(w.out);
}

std::string CheckDocument(const st::TiffStructure& tiff, const char* profile,
                          const char* policyPath) {
  st::RuleSettings settings;
  // A null profile keeps the default in RuleSettings; an unknown name is the caller's error and
  // lists the accepted ones.
  if (profile != nullptr) {
    const auto parsed = st::ParseProfile(profile);
    if (!parsed) {
      throw ApiError{MORVANE_E_ARGUMENT,
                     fmt::format("no profile '{}' (tiff, baseline, geotiff, exif)", profile)};
    }
    settings.profile = *parsed;
  }
  std::optional<st::Policy> policy;
  if (policyPath != nullptr) {
    try {
      policy = st::LoadPolicy(policyPath);
    } catch (const std::system_error&) {
      // system_error derives from std::exception, so it has to be caught first and passed on.
      // CurrentFailure can then report the system's code, for instance for a missing policy file,
      // while other loading errors become MORVANE_E_ARGUMENT.
      throw;
    } catch (const std::exception& error) {
      throw ApiError{MORVANE_E_ARGUMENT, error.what()};
    }
    settings.levels = policy->levels;
  }
  const st::Layout layout = st::LayoutOf(tiff);
  st::LintOptions options;
  // The options hold plain pointers to settings and policy. Both are locals declared before the
  // call to Lint, so they must stay alive and in place until it returns.
  options.settings = &settings;
  if (policy) options.policy = &*policy;
  const std::vector<st::Finding> findings = st::Lint(tiff, layout, options);
  Writer w;
  w.Put("{\"version\":1,\"readable\":");
  w.Bool(tiff.header.has_value());
  w.Put(",\"findings\":[");
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const st::Finding& finding = findings[i];
    if (i > 0) w.Put(',');
    w.Put("[\"");
    w.Put(finding.rule);
    w.Put("\",\"");
    w.Put(st::SeverityName(finding.severity));
    w.Put("\",");
    w.Number(finding.offset);
    w.Put(',');
    w.Text(finding.message);
    w.Put(',');
    // Findings name the directory by its path, not its index; a missing or out-of-range index
    // gives null.
    if (finding.ifd && *finding.ifd < tiff.ifds.size()) {
      w.Text(tiff.ifds[*finding.ifd].path);
    } else {
      w.Null();
    }
    w.Put(',');
    w.Optional(finding.tag);
    w.Put(']');
  }
  w.Put("]}");
  return std::move(w.out);
}

// Copies the text into a buffer the caller will own. The extra byte holds a terminator that
// outLength does not count: for {} the length is 2 and the buffer has at least 3 bytes. On a
// failed allocation the outputs are left untouched.
int Hand(const std::string& text, char** out, std::size_t* outLength) {
  std::size_t room = 0;
  char* buffer = morvane::capi::AllocateDocument(text.size() + 1, room);
  if (buffer == nullptr) return MORVANE_E_MEMORY;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  *out = buffer;
  *outLength = text.size();
  return MORVANE_OK;
}

// The code of the exception being handled, its message in `message`.
int CurrentFailure(std::string& message) noexcept {
  int code = MORVANE_E_INTERNAL;
  try {
    // Rethrows the active exception to sort it by type, so this may be called only from within a
    // catch block; elsewhere the bare throw ends the program. Derived types come before
    // std::exception, which would otherwise swallow them.
    throw;
  } catch (const ApiError& error) {
    code = error.code;
    message = error.message;
  } catch (const std::system_error& error) {
    // System and generic errors return their number negated, so ENOENT, 2, becomes -2. Numbers of
    // other categories mean something else and would be mistaken for system errors, hence the
    // internal code.
    code = error.code().category() == std::generic_category() ||
                   error.code().category() == std::system_category()
               ? -error.code().value()
               : MORVANE_E_INTERNAL;
    // A zero value names no error, so it is not passed on as the result of a failed call.
    if (code == 0) code = MORVANE_E_INTERNAL;
    message = error.what();
  } catch (const std::bad_alloc&) {
    code = MORVANE_E_MEMORY;
    message = "out of memory";
  } catch (const std::exception& error) {
    message = error.what();
  } catch (...) {
    message = "unknown failure";
  }
  return code;
}

// Runs `make` and hands its document, or the failure's message, to the caller.
template <typename Make>
int Call(char** out, std::size_t* outLength, Make&& make) noexcept {
  // With nowhere to write, neither a document nor a message can be returned, so this comes before
  // the outputs are cleared.
  if (out == nullptr || outLength == nullptr) return MORVANE_E_ARGUMENT;
  *out = nullptr;
  *outLength = 0;
  int code = MORVANE_E_INTERNAL;
  std::string message;
  try {
    auto document = make();
    // A packed document already lives in a buffer that can be given away, so ownership moves
    // without a copy. A string has to be copied by Hand, whose memory error is returned as it is,
    // with the outputs still null and zero.
    if constexpr (std::is_same_v<decltype(document), morvane::capi::Packed>) {
      *outLength = document.size;
      *out = document.data.release();
      return MORVANE_OK;
    } else {
      return Hand(document, out, outLength);
    }
  } catch (...) {
    code = CurrentFailure(message);
  }
  // Delivering the message is a second attempt that may fail as well. The outputs are then
  // cleared, and the code of the first failure is still what the caller gets.
  try {
    if (Hand(message, out, outLength) != MORVANE_OK) {
      *out = nullptr;
      *outLength = 0;
    }
  } catch (...) {
  }
  return code;
}

std::span<const std::uint8_t> BytesOf(const std::uint8_t* data, std::size_t size) {
  // Null with size zero is accepted as an empty input, which the reader then judges; only null
  // with a length is refused.
  if (data == nullptr && size != 0)
    throw ApiError{MORVANE_E_ARGUMENT, "null data of non-zero size"};
  return {data, size};
}

const char* PathOf(const char* path) {
  // Throws, so it must be called inside the function given to Call, where the exception becomes a
  // code and a message.
  if (path == nullptr) throw ApiError{MORVANE_E_ARGUMENT, "null path"};
  return path;
}

}  // namespace

extern "C" {

int morvane_structure_api_version(void) { return MORVANE_STRUCTURE_API_VERSION; }

int morvane_inspect_file(const char* path, unsigned flags, char** out, size_t* out_length) {
  // The path is checked within the lambda, so a null path is reported through the outputs instead
  // of crossing the C boundary as an exception.
  return Call(out, out_length, [&] { return InspectDocument(st::ReadFile(PathOf(path)), flags); });
}

int morvane_inspect_bytes(const uint8_t* data, size_t size, unsigned flags, char** out,
                          size_t* out_length) {
  return Call(out, out_length,
              [&] { return InspectDocument(st::Read(BytesOf(data, size)), flags); });
}

int morvane_inspect_file_packed(const char* path, unsigned flags, char** out, size_t* out_length) {
  return Call(out, out_length, [&] { return morvane::capi::PackedFile(PathOf(path), flags); });
}

int morvane_inspect_bytes_packed(const uint8_t* data, size_t size, unsigned flags, char** out,
                                 size_t* out_length) {
  return Call(out, out_length,
              [&] { return morvane::capi::PackedBytes(BytesOf(data, size), flags); });
}

int morvane_inspect_files_packed(const char* const* paths, size_t count, unsigned flags, int* codes,
                                 uint64_t* lengths, char** out, size_t* out_length) {
  return Call(out, out_length, [&] {
    // The arrays are not touched when count is zero, so null is allowed for them in that case.
    if (count != 0 && (paths == nullptr || codes == nullptr || lengths == nullptr))
      throw ApiError{MORVANE_E_ARGUMENT, "null paths, codes or lengths"};
    // Each document is made in place at the batch's end: no buffer of its own, no copy.
    morvane::capi::Packed batch;
    for (std::size_t i = 0; i < count; ++i) {
      // Marks where this file's part begins. If the batch holds 100 bytes and the file adds 40,
      // its length is 40 and the next part starts at 140, so a caller finds the parts by summing
      // the lengths.
      const std::size_t start = batch.size;
      try {
        // The inner try keeps a failure, a null path included, to its own slot, and the loop goes
        // on with the next file.
        morvane::capi::AppendPackedFile(batch, PathOf(paths[i]), flags);
        codes[i] = MORVANE_OK;
      } catch (...) {
        std::string message;
        codes[i] = CurrentFailure(message);
        if (!message.empty()) {
          // The message takes the place of the document, and codes[i] tells the two apart. It has
          // no terminator, so its end follows from lengths[i]. The size is raised only after the
          // bytes are in place.
          std::memcpy(morvane::capi::Extend(batch, message.size()), message.data(), message.size());
          batch.size += message.size();
        }
      }
      lengths[i] = batch.size - start;
    }
    // MORVANE_OK for the call as a whole says that the batch was made; the outcome for each file
    // stands in codes.
    return batch;
  });
}

int morvane_check_file(const char* path, const char* profile, const char* policy_path, char** out,
                       size_t* out_length) {
  return Call(out, out_length,
              [&] { return CheckDocument(st::ReadFile(PathOf(path)), profile, policy_path); });
}

int morvane_check_bytes(const uint8_t* data, size_t size, const char* profile,
                        const char* policy_path, char** out, size_t* out_length) {
  return Call(out, out_length,
              [&] { return CheckDocument(st::Read(BytesOf(data, size)), profile, policy_path); });
}

int morvane_tag_names(char** out, size_t* out_length) {
  return Call(out, out_length, [] {
    Writer w;
    w.Put('{');
    bool firstSet = true;
    // Each set becomes one key with an array of [number, name] pairs in rising tag order.
    for (const st::TagSet set : {st::TagSet::Tiff, st::TagSet::Gps, st::TagSet::Interop}) {
      if (!firstSet) w.Put(',');
      firstSet = false;
      w.Put('"');
      w.Put(TagSetName(set));
      w.Put("\":[");
      bool first = true;
      // The counter is wider than a tag on purpose: a 16-bit one would wrap from 0xFFFF to 0 and
      // the loop would not end.
      for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
        const auto name = st::TagName(set, static_cast<std::uint16_t>(tag));
        if (!name) continue;
        if (!first) w.Put(',');
        first = false;
        w.Put('[');
        w.Number(tag);
        w.Put(',');
        w.Text(*name);
        w.Put(']');
      }
      w.Put(']');
    }
    w.Put('}');
    return std::move(w.out);
  });
}

// Takes back the buffers given out by the calls above, documents and failure messages alike; they
// come from this module's own allocator, so the caller must not use free on them.
void morvane_free(char* buffer) { morvane::capi::ReleaseDocument(buffer); }

}  // extern "C"
