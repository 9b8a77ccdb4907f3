// dump for one file: open, header, every IFD's entries with names and descriptions, close.
// Every failure is written where it happened and the dump goes on with what can still be read.
#include "tools/component/file_dump.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include "platform/error_info.h"
#include "platform/hresult.h"
#include "platform/safe_array.h"
#include "tools/batch/failure.h"
#include "tools/component/file_look.h"

namespace morvane::tools {
namespace {

using platform::Bstr;
using platform::FAILED;
using platform::SafeArray;

// Values past this many characters are cut in text output unless --full is given.
constexpr std::size_t kValueLimit = 80;

// A streamed report is handed on once it holds this much.
constexpr std::size_t kFlushSize = 256 * 1024;

std::size_t DigitsOf(std::int64_t value) { return fmt::format_int(value).size(); }

// Columns padded by hand, as fmt's "{:>{}}" and "{:<{}}" pad (by characters, not bytes):
// parsing a format string with dynamic widths for every row dominated the text output.
void PutSpaces(Buffer& out, std::size_t count) {
  const std::size_t at = out.size();
  out.resize(at + count);
  std::fill_n(out.data() + at, count, ' ');
}
std::size_t CharactersOf(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}
void PutRight(Buffer& out, std::int64_t value, std::size_t width) {
  const fmt::format_int digits(value);
  if (digits.size() < width) PutSpaces(out, width - digits.size());
  out.append(digits.data(), digits.data() + digits.size());
}
void PutNumber(Buffer& out, std::int32_t value) {
  const fmt::format_int digits(value);
  out.append(digits.data(), digits.data() + digits.size());
}
void PutRight(Buffer& out, std::string_view text, std::size_t width) {
  const std::size_t characters = CharactersOf(text);
  if (characters < width) PutSpaces(out, width - characters);
  out.append(text);
}
void PutLeft(Buffer& out, std::string_view text, std::size_t width) {
  out.append(text);
  const std::size_t characters = CharactersOf(text);
  if (characters < width) PutSpaces(out, width - characters);
}

// Owns a header record's string.
struct Header {
  TIFFHeaderInfo info{};
  Header() = default;
  Header(const Header&) = delete;
  Header& operator=(const Header&) = delete;
  ~Header() { platform::SysFreeString(info.ByteOrder); }
};

// The field types the component renders: BYTE, ASCII, SHORT, LONG, RATIONAL. Every other type
// comes back with no value and the value field's own bytes as TagOffSet, and a count past
// 2^31 (negative as the record's Long) with whatever the field's word reads as.
bool Rendered(const TIFFTagInfo& entry) {
  return entry.TagType >= 1 && entry.TagType <= 5 && entry.TagLength >= 0;
}

// What the Value column says in place of a value the component did not render.
std::string NotRendered(const TIFFTagInfo& entry) {
  if (entry.TagLength < 0) {
    return fmt::format("(count {}: more values than the component reads; see morvane inspect)",
                       static_cast<std::uint32_t>(entry.TagLength));
  }
  static constexpr std::string_view kNames[] = {"SBYTE",     "UNDEFINED", "SSHORT", "SLONG",
                                                "SRATIONAL", "FLOAT",     "DOUBLE", "IFD"};
  std::string type;
  if (entry.TagType >= 6 && entry.TagType <= 13) {
    type = kNames[entry.TagType - 6];
  } else if (entry.TagType >= 16 && entry.TagType <= 18) {
    type = std::array{"LONG8", "SLONG8", "IFD8"}[static_cast<std::size_t>(entry.TagType - 16)];
  } else {
    type = fmt::format("type {}", entry.TagType);
  }
  return fmt::format("({}: not rendered by the component; see morvane inspect)", type);
}

// The component's code for a list longer than it reads (and for an offset past what it
// addresses).
constexpr std::uint32_t kOverflow = 0x800A0006u;

// The EXIF IFD pointer tag.
constexpr std::int32_t kExifPointerTag = 34665;

void WriteJsonFailure(Buffer& out, const CallFailure& failure) {
  if (failure.member.empty()) {
    Append(out, "{\"member\": null, \"code\": null, \"description\": ");
  } else {
    Put(out, "{{\"member\": \"{}\", \"code\": \"{}\", \"description\": ", failure.member,
        CodeText(failure.code));
  }
  AppendJsonString(out, failure.description);
  out.push_back('}');
}

}  // namespace

const FileDumper::Name& FileDumper::TagName(std::int32_t tagNumber) {
  auto [it, added] = tagNames_.try_emplace(tagNumber);
  if (added) {
    Bstr text;
    if (FAILED(object_->TIFFTagName(tagNumber, text.out()))) text = Bstr();  // never fails
    Buffer terminal;
    AppendTerminal(terminal, text.view());
    Buffer json;
    AppendJsonString(json, text.view());
    it->second = Name{fmt::to_string(terminal), fmt::to_string(json)};
  }
  return it->second;
}

const FileDumper::Name& FileDumper::TypeName(std::int32_t tagType) {
  auto [it, added] = typeNames_.try_emplace(tagType);
  if (added) {
    Bstr text;
    // The member takes a 16-bit type; a wider one would be refused before the lookup ran, so it
    // has no name.
    if (tagType >= INT16_MIN && tagType <= INT16_MAX) {
      if (FAILED(object_->TIFFTagType(static_cast<std::int16_t>(tagType), text.out()))) {
        text = Bstr();
      }
    }
    Buffer terminal;
    AppendTerminal(terminal, text.view());
    Buffer json;
    AppendJsonString(json, text.view());
    it->second = Name{fmt::to_string(terminal), fmt::to_string(json)};
  }
  return it->second;
}

Bstr FileDumper::AskDescription(const TIFFTagInfo& entry) {
  Bstr text;
  if (const HRESULT status = object_->TIFFDataInfo(entry.TagNumber, entry.TagData, text.out());
      FAILED(status)) {  // never expected: show the value without description
    static_cast<void>(TakeFailure("TIFFDataInfo", status));
    text = Bstr(platform::BstrView(entry.TagData));
  }
  return text;
}

// Descriptions of short values are kept, as the names are: the lookup reads only the constant
// table, so its answer for one tag and value never changes, and most entries of a file repeat
// a few such values. Longer ones (lists, texts) are nearly always new and asked for each time.
std::u16string_view FileDumper::Describe(Row& row) {
  const std::u16string_view data = platform::BstrView(row.entry->TagData);
  if (data.size() <= kKeptLength) {
    if (descriptions_.empty()) descriptions_.resize(kKeptSlots);
    std::size_t hash = static_cast<std::uint32_t>(row.entry->TagNumber) * 0x9E3779B1u;
    for (const char16_t unit : data) hash = (hash ^ unit) * 0x01000193u;
    KeptDescription& kept = descriptions_[(hash ^ (hash >> 16)) % kKeptSlots];
    if (kept.tag == row.entry->TagNumber && kept.length == data.size() &&
        std::equal(data.begin(), data.end(), kept.data.begin())) {
      kept.listing = listing_;
      return kept.text.view();
    }
    // A place an earlier row of this IFD still shows is kept as it is.
    if (kept.listing != listing_) {
      kept.text = AskDescription(*row.entry);
      kept.tag = row.entry->TagNumber;
      kept.length = static_cast<std::uint32_t>(data.size());
      std::copy(data.begin(), data.end(), kept.data.begin());
      kept.listing = listing_;
      return kept.text.view();
    }
  }
  row.value = AskDescription(*row.entry);
  return row.value.view();
}

void FileDumper::WriteFailure(const CallFailure& failure, std::string_view call, Buffer& out) {
  if (options_.json) {
    WriteJsonFailure(out, failure);
    return;
  }
  const std::size_t start = out.size();
  if (failure.member.empty()) {
    Append(out, "  error: ");
  } else {
    Put(out, "  error: {} failed: {} ", call, CodeText(failure.code));
  }
  AppendTerminal(out, failure.description);
  out.push_back('\n');
  EchoToMessages(out, start);
}

// The component refused a file or a directory that exists: the structure reader may still
// read it.
void FileDumper::WriteInspectHint(Buffer& out, std::string_view reads) {
  if (options_.json) return;
  const std::size_t start = out.size();
  Append(out, "  hint: 'morvane inspect ");
  AppendTerminalName(out, path_);
  Append(out, "' ");
  Append(out, reads);
  out.push_back('\n');
  EchoToMessages(out, start);
}

void FileDumper::Notice(std::string_view text) {
  Buffer& messages = report_->messages;
  Append(messages, "morvane: ");
  AppendTerminalName(messages, path_);
  Append(messages, ": ");
  Append(messages, text);
  messages.push_back('\n');
}

// The component counts a chain that comes back to an IFD it has walked as ending there, so
// its listing alone never shows the loop: the last IFD's next pointer does.
void FileDumper::SayLoop(Buffer& out) {
  if (listed_.empty()) return;
  const Listed last = listed_.back();
  if (last.offset < 0 || last.entryCount < 0) return;
  const std::optional<std::uint32_t> next =
      ReadWordAt(std::string(path_),
                 std::int64_t{last.offset} + 2 + 12 * std::int64_t{last.entryCount}, bigEndian_);
  if (!next || *next == 0 || *next > INT32_MAX) return;
  const auto back = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& ifd) {
    return ifd.offset == static_cast<std::int32_t>(*next);
  });
  if (back == listed_.end()) return;
  const std::string text = fmt::format(
      "the chain loops: the next pointer of IFD {} leads back to IFD {} (offset {}); the "
      "component lists each IFD once",
      listed_.size() - 1, back - listed_.begin(), *next);
  if (!options_.json) Put(out, "\n({})\n", text);
  Notice(text);
}

// The component does not follow EXIF pointers, so a loop through one is not in its listing:
// each listed EXIF pointer is read from the file, and so is the directory it leads to, whose
// pointers to further directories (EXIF, GPS, Interoperability) and next pointer are tested
// against the listed IFDs and itself.
void FileDumper::SayExifLoops(Buffer& out) {
  const std::string path(path_);
  const auto loadAt = [this](const std::vector<unsigned char>& bytes, std::size_t at,
                             unsigned width) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value = (value << 8u) | bytes[at + (bigEndian_ ? i : width - 1 - i)];
    }
    return value;
  };
  const auto listedAt = [this](std::uint32_t offset) -> std::optional<std::size_t> {
    const auto found = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& ifd) {
      return ifd.offset >= 0 && static_cast<std::uint32_t>(ifd.offset) == offset;
    });
    if (found == listed_.end()) return std::nullopt;
    return static_cast<std::size_t>(found - listed_.begin());
  };
  const auto say = [&](const std::string& text) {
    if (!options_.json) Put(out, "\n({})\n", text);
    Notice(text);
  };
  for (const ExifPointer& pointer : exifPointers_) {
    const std::vector<unsigned char> entry = ReadBytesAt(path, pointer.entryAt, 12);
    if (entry.size() < 12 || loadAt(entry, 0, 2) != kExifPointerTag) continue;
    const std::uint32_t type = loadAt(entry, 2, 2);
    if (type != 4 && type != 13) continue;  // LONG or IFD: an offset
    const std::uint32_t target = loadAt(entry, 8, 4);
    if (target == 0) continue;
    if (const auto back = listedAt(target);
        back && *back <= static_cast<std::size_t>(pointer.ifd)) {
      say(
          fmt::format("the EXIF pointer of IFD {} leads back to IFD {} (offset {}): a loop; the "
                      "component does not follow EXIF pointers",
                      pointer.ifd, *back, target));
      continue;
    }
    const std::vector<unsigned char> head = ReadBytesAt(path, target, 2);
    if (head.size() < 2) continue;
    const std::uint32_t count = loadAt(head, 0, 2);
    const std::vector<unsigned char> table =
        ReadBytesAt(path, std::int64_t{target} + 2, 12 * count + 4);
    const auto test = [&](std::uint32_t to, const std::string& through) {
      std::string where;
      if (to == target) {
        where = "itself";
      } else if (const auto back = listedAt(to);
                 back && *back <= static_cast<std::size_t>(pointer.ifd)) {
        where = fmt::format("IFD {}", *back);
      } else {
        return;
      }
      say(
          fmt::format("the EXIF IFD of IFD {} (offset {}) leads back to {} (offset {}) through "
                      "its {}: a loop; the component does not follow EXIF pointers",
                      pointer.ifd, target, where, to, through));
    };
    for (std::uint32_t i = 0; i < count && 12 * i + 12 <= table.size(); ++i) {
      const std::size_t at = 12 * std::size_t{i};
      const std::uint32_t tag = loadAt(table, at, 2);
      const std::uint32_t entryType = loadAt(table, at + 2, 2);
      const bool pointerTag = tag == kExifPointerTag || tag == 34853 || tag == 40965;
      if (!pointerTag || (entryType != 4 && entryType != 13) || loadAt(table, at + 4, 4) != 1)
        continue;
      test(loadAt(table, at + 8, 4), fmt::format("tag {}", tag));
    }
    if (table.size() == 12 * std::size_t{count} + 4) {
      const std::uint32_t next = loadAt(table, 12 * std::size_t{count}, 4);
      if (next != 0) test(next, "next pointer");
    }
  }
}

// The line just written at out[start...], again for standard error, led by the file's name.
void FileDumper::EchoToMessages(const Buffer& out, std::size_t start) {
  Buffer& messages = report_->messages;
  Append(messages, "morvane: ");
  AppendTerminalName(messages, path_);
  Append(messages, ":");
  // The line starts with two spaces of indent: one stays as the separator.
  messages.append(out.data() + start + 1, out.data() + out.size());
}

void FileDumper::Dump(std::string_view path, FileReport* report) {
  Dump(path, report, path.empty() ? FileLook{} : LookAtFile(std::string(path)));
}

void FileDumper::Begin(std::string_view path, FileReport* report) {
  report->bytes.clear();
  report->messages.clear();
  report->problem.clear();
  report->failed = false;
  path_ = path;
  report_ = report;
  Buffer& out = report->bytes;
  if (options_.json) {
    Append(out, "{\"file\": ");
    AppendJsonName(out, path);
  } else {
    Append(out, "File ");
    AppendTerminalName(out, path);
    out.push_back('\n');
  }
}

bool FileDumper::DumpIfTiff(std::string_view path, FileReport* report) {
  if (path.empty()) return false;
  const Bstr argument(NameToUtf16(path));
  VARIANT_BOOL opened = platform::VARIANT_FALSE;
  Header header;
  const bool tiff = !FAILED(object_->TIFFOpen(argument.get(), &opened)) &&
                    opened != platform::VARIANT_FALSE &&
                    !FAILED(object_->TIFFGetHeader(&header.info)) && header.info.Version == 42 &&
                    (platform::BstrView(header.info.ByteOrder) == u"II" ||
                     platform::BstrView(header.info.ByteOrder) == u"MM");
  if (!tiff) {
    platform::ClearErrorInfo();
    static_cast<void>(object_->TIFFClose());
    return false;
  }
  Begin(path, report);
  DumpOpenFile(report, &header.info);
  static_cast<void>(object_->TIFFClose());
  return true;
}

void FileDumper::Dump(std::string_view path, FileReport* report, const FileLook& check) {
  Begin(path, report);
  Buffer& out = report->bytes;

  std::optional<CallFailure> openFailure;
  bool refused = false;  // the file is there, but not for the component
  if (path.empty()) {
    // Not passed on: an empty name would make TIFFOpen reopen the previous file.
    openFailure = CallFailure{"TIFFOpen", platform::E_INVALIDARG, u"The file name is empty"};
  } else if (check.problem != FileProblem::None) {
    openFailure = CallFailure{{}, platform::S_OK, NameToUtf16(check.description)};
    refused = check.problem == FileProblem::NotTiff || check.problem == FileProblem::BigTiff;
  } else {
    const Bstr argument(NameToUtf16(path));
    VARIANT_BOOL opened = platform::VARIANT_FALSE;
    const HRESULT status = object_->TIFFOpen(argument.get(), &opened);
    if (FAILED(status)) {
      openFailure = TakeFailure("TIFFOpen", status);
      // Reading failures: the header or the chain; not the file system's refusals.
      refused = status == platform::MakeHResult(0x800A003Eu) ||
                status == platform::MakeHResult(0x800A0006u) ||
                status == platform::MakeHResult(0x800A0007u);
    } else if (opened == platform::VARIANT_FALSE) {
      // It was there a moment ago.
      openFailure = CallFailure{{}, status, u"no such file, or not an ordinary file"};
    }
  }

  if (openFailure) {
    report->failed = true;
    if (options_.json) {
      Append(out,
             ", \"header\": null, \"ifds\": [], \"ifdsNotListed\": 0, \"truncated\": false, "
             "\"errors\": [");
      WriteJsonFailure(out, *openFailure);
      Append(out, "], \"ok\": false}\n");
    } else {
      WriteFailure(*openFailure, "TIFFOpen", out);
      if (refused) WriteInspectHint(out, "reads BigTIFF and damaged files as far as they go");
      out.push_back('\n');
    }
    // A file that is not there, or no ordinary file, is said on standard error as every
    // command says it, in either form, in place of the error line's echo.
    if (check.problem == FileProblem::Missing) {
      report->messages.clear();
      report->problem = CannotRead(ReasonOf(check.error));
    } else if (check.problem == FileProblem::NotOrdinary) {
      report->messages.clear();
      report->problem = CannotRead(check.description);
    }
  } else {
    DumpOpenFile(report);
  }
  // Also after a failed open, which can leave a file held.
  static_cast<void>(object_->TIFFClose());
}

void FileDumper::DumpOpenFile(FileReport* report, const TIFFHeaderInfo* known) {
  Buffer& out = report->bytes;
  std::vector<CallFailure> fileFailures;

  Header header;
  std::optional<std::int32_t> ifdCount;
  if (known != nullptr) {
    ifdCount = known->IFDEntryCount;
  } else if (const HRESULT status = object_->TIFFGetHeader(&header.info); FAILED(status)) {
    fileFailures.push_back(TakeFailure("TIFFGetHeader", status));
    std::int32_t count = 0;
    if (const HRESULT countStatus = object_->get_TIFFCountIFD(&count); FAILED(countStatus)) {
      fileFailures.push_back(TakeFailure("TIFFCountIFD", countStatus));
    } else {
      ifdCount = count;
    }
  } else {
    ifdCount = header.info.IFDEntryCount;
  }
  const bool haveHeader = ifdCount && fileFailures.empty();
  const TIFFHeaderInfo& info = known != nullptr ? *known : header.info;

  if (options_.json) {
    Append(out, ", \"header\": ");
    if (haveHeader) {
      Append(out, "{\"ByteOrder\": ");
      AppendJsonString(out, platform::BstrView(info.ByteOrder));
      Append(out, ", \"Version\": ");
      PutNumber(out, info.Version);
      Append(out, ", \"FirstOffSet\": ");
      PutNumber(out, info.FirstOffSet);
      Append(out, ", \"NumberOfTags\": ");
      PutNumber(out, info.NumberOfTags);
      Append(out, ", \"IFDEntryCount\": ");
      PutNumber(out, info.IFDEntryCount);
      out.push_back('}');
    } else {
      Append(out, "null");
    }
    Append(out, ", \"ifds\": [");
  } else if (haveHeader) {
    Append(out, "Header: ByteOrder \"");
    AppendTerminal(out, platform::BstrView(info.ByteOrder));
    Append(out, "\", Version ");
    PutNumber(out, info.Version);
    Append(out, ", FirstOffSet ");
    PutNumber(out, info.FirstOffSet);
    Append(out, ", NumberOfTags ");
    PutNumber(out, info.NumberOfTags);
    Append(out, ", IFDEntryCount ");
    PutNumber(out, info.IFDEntryCount);
    out.push_back('\n');
  } else {
    for (const CallFailure& failure : fileFailures) WriteFailure(failure, failure.member, out);
  }

  const std::int32_t total = ifdCount.value_or(0);
  const std::int32_t listed = std::clamp(total, 0, options_.maxIfds);
  listed_.clear();
  exifPointers_.clear();
  bigEndian_ = haveHeader && platform::BstrView(info.ByteOrder) == u"MM";
  for (std::int32_t ifd = 0; ifd < listed; ++ifd) {
    if (options_.json && ifd > 0) Append(out, ", ");
    DumpIfd(ifd, report);
    if (report->flush && out.size() >= kFlushSize) {
      report->flush(out);
    }
  }
  const std::int32_t notListed = total - listed;
  if (notListed > 0) {
    Notice(fmt::format("the listing stops at --max-ifds {}: {} more IFDs not listed",
                       options_.maxIfds, notListed));
  } else if (haveHeader) {
    SayLoop(out);
  }
  if (haveHeader) SayExifLoops(out);

  if (options_.json) {
    Append(out, "], \"ifdsNotListed\": ");
    PutNumber(out, notListed);
    Append(out, notListed > 0 ? ", \"truncated\": true" : ", \"truncated\": false");
    Append(out, ", \"errors\": [");
    for (std::size_t i = 0; i < fileFailures.size(); ++i) {
      if (i > 0) Append(out, ", ");
      WriteJsonFailure(out, fileFailures[i]);
    }
    report->failed = report->failed || !fileFailures.empty();
    Append(out, report->failed ? "], \"ok\": false}\n" : "], \"ok\": true}\n");
    return;
  }
  report->failed = report->failed || !fileFailures.empty();
  if (notListed > 0) {
    Put(out, "\n({} more IFDs not listed: --max-ifds {})\n", notListed, options_.maxIfds);
  }
  out.push_back('\n');
}

// The entries of one IFD as JSON records, written into room made once for all of them: an
// append per field, each testing the buffer's capacity, cost more than the rest of the dump.
void FileDumper::WriteEntriesJson(std::uint32_t entryCount, Buffer& out) const {
  static constexpr std::string_view kFields[] = {
      "{\"TagsOffSet\": ", ", \"NumberOfTags\": ", ", \"TagNumber\": ", ", \"TagType\": ",
      ", \"TagLength\": ", ", \"TagOffSet\": ",    ", \"TagData\": ",   ", \"name\": ",
      ", \"typeName\": ",  ", \"description\": "};
  // After those, only for a value the component did not render; the count as unsigned when
  // the record's Long shows it negative.
  static constexpr std::string_view kNotRendered = ", \"rendered\": false";
  static constexpr std::string_view kCount = ", \"count\": ";
  static constexpr std::size_t kNumberRoom = 11;  // "-2147483648"
  static constexpr std::size_t kFixedRoom = [] {
    // ", " before the record, "}" after it
    std::size_t room = 2 + 1 + 7 * kNumberRoom + kNotRendered.size() + kCount.size();
    for (const std::string_view field : kFields) room += field.size();
    return room;
  }();
  std::size_t room = 0;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const Row& row = rows_[i];
    room += kFixedRoom + JsonRoom(platform::BstrView(row.entry->TagData)) + row.name->json.size() +
            row.type->json.size() + JsonRoom(row.text);
  }
  const std::size_t start = out.size();
  out.resize(start + room);
  char* at = out.data() + start;
  const auto put = [&at](std::string_view text) { at = std::copy(text.begin(), text.end(), at); };
  const auto number = [&at](std::int32_t value) {
    at = std::to_chars(at, at + kNumberRoom, value).ptr;
  };
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const Row& row = rows_[i];
    const TIFFTagInfo& entry = *row.entry;
    if (i > 0) put(", ");
    put(kFields[0]);
    number(entry.TagsOffSet);
    put(kFields[1]);
    number(entry.NumberOfTags);
    put(kFields[2]);
    number(entry.TagNumber);
    put(kFields[3]);
    number(entry.TagType);
    put(kFields[4]);
    number(entry.TagLength);
    put(kFields[5]);
    number(entry.TagOffSet);
    put(kFields[6]);
    at = WriteJsonString(at, platform::BstrView(entry.TagData));
    put(kFields[7]);
    put(row.name->json);
    put(kFields[8]);
    put(row.type->json);
    put(kFields[9]);
    at = WriteJsonString(at, row.text);
    if (!Rendered(entry)) {
      put(kNotRendered);
      if (entry.TagLength < 0) {
        put(kCount);
        at = std::to_chars(at, at + kNumberRoom, static_cast<std::uint32_t>(entry.TagLength)).ptr;
      }
    }
    *at++ = '}';
  }
  out.resize(static_cast<std::size_t>(at - out.data()));
}

void FileDumper::DumpIfd(std::int32_t ifd, FileReport* report) {
  Buffer& out = report->bytes;
  SafeArray entries;
  const HRESULT status = object_->TIFFGetTag(ifd, entries.out());
  const bool shapeOk = entries.get() != nullptr &&
                       (entries.size() == 0 || entries.get()->cbElements == sizeof(TIFFTagInfo));
  if (FAILED(status) || !shapeOk) {
    const CallFailure failure =
        FAILED(status) ? TakeFailure("TIFFGetTag", status)
                       : CallFailure{"TIFFGetTag", platform::E_UNEXPECTED, u"Unexpected result"};
    report->failed = true;
    // Where the IFD is and how big, if those can still be read.
    std::int32_t offset = 0;
    std::int32_t count = 0;
    const bool haveOffset = !FAILED(object_->TIFFNextOffset(ifd, &offset));
    const bool haveCount = !FAILED(object_->get_TIFFTagCount(ifd, &count));
    platform::ClearErrorInfo();
    listed_.push_back({haveOffset ? offset : -1, haveCount ? count : -1});
    if (options_.json) {
      Put(out, "{{\"ifd\": {}, \"offset\": ", ifd);
      if (haveOffset)
        Put(out, "{}", offset);
      else
        Append(out, "null");
      Append(out, ", \"entryCount\": ");
      if (haveCount)
        Put(out, "{}", count);
      else
        Append(out, "null");
      Append(out, ", \"entries\": null, \"error\": ");
      WriteFailure(failure, {}, out);
      out.push_back('}');
    } else {
      Put(out, "\nIFD {} at offset ", ifd);
      if (haveOffset)
        Put(out, "{}", offset);
      else
        out.push_back('?');
      Append(out, ", ");
      if (haveCount)
        Put(out, "{} {}\n", count, count == 1 ? "entry" : "entries");
      else
        Append(out, "? entries\n");
      WriteFailure(failure, fmt::format("TIFFGetTag({})", ifd), out);
      if (static_cast<std::uint32_t>(failure.code) == kOverflow) {
        const std::size_t start = out.size();
        Append(out,
               "  limit: a list longer than the component reads (no value further than 32,767 "
               "bytes into an entry's list, nor past 2 GiB into the file)\n");
        EchoToMessages(out, start);
        WriteInspectHint(out, "reads every entry whole");
      } else {
        WriteInspectHint(out, "reads damaged directories as far as they go");
      }
    }
    return;
  }

  // Elements 0 to n-1 are the entries; element n is the blank one every listing ends with.
  const std::uint32_t elements = entries.size();
  const std::uint32_t entryCount = elements > 0 ? elements - 1 : 0;
  std::int32_t offset = 0;
  if (entryCount > 0) {
    offset = static_cast<const TIFFTagInfo*>(entries.element(0))->TagsOffSet;
  } else if (const HRESULT offsetStatus = object_->TIFFNextOffset(ifd, &offset);
             FAILED(offsetStatus)) {
    report->failed = true;
    const CallFailure failure = TakeFailure("TIFFNextOffset", offsetStatus);
    if (options_.json) {
      // Inside the IFD's own object: a bare failure in the list would break the document.
      Append(out, "{\"ifd\": ");
      PutNumber(out, ifd);
      Append(out, ", \"offset\": null, \"entryCount\": 0, \"entries\": [], \"error\": ");
      WriteFailure(failure, {}, out);
      out.push_back('}');
      return;
    }
    WriteFailure(failure, fmt::format("TIFFNextOffset({})", ifd), out);
  }

  listed_.push_back({offset, static_cast<std::int32_t>(entryCount)});
  if (rows_.size() < entryCount) rows_.resize(entryCount);
  ++listing_;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    Row& row = rows_[i];
    row.entry = static_cast<const TIFFTagInfo*>(entries.element(i));
    if (row.entry->TagNumber == kExifPointerTag && row.entry->TagLength == 1) {
      exifPointers_.push_back({ifd, std::int64_t{offset} + 2 + 12 * std::int64_t{i}});
    }
    if (row.name == nullptr || row.nameOf != row.entry->TagNumber) {
      row.name = &TagName(row.entry->TagNumber);
      row.nameOf = row.entry->TagNumber;
    }
    if (row.type == nullptr || row.typeOf != row.entry->TagType) {
      row.type = &TypeName(row.entry->TagType);
      row.typeOf = row.entry->TagType;
    }
    row.text = Describe(row);
  }

  if (options_.json) {
    Append(out, "{\"ifd\": ");
    PutNumber(out, ifd);
    Append(out, ", \"offset\": ");
    PutNumber(out, offset);
    Append(out, ", \"entryCount\": ");
    PutNumber(out, static_cast<std::int32_t>(entryCount));
    Append(out, ", \"entries\": [");
    WriteEntriesJson(entryCount, out);
    Append(out, "]}");
    return;
  }

  Append(out, "\nIFD ");
  PutNumber(out, ifd);
  Append(out, " at offset ");
  PutNumber(out, offset);
  Append(out, ", ");
  PutNumber(out, static_cast<std::int32_t>(entryCount));
  Append(out, entryCount == 1 ? " entry\n" : " entries\n");
  if (entryCount == 0) return;
  std::size_t tagWidth = 5, nameWidth = 4, typeWidth = 4, countWidth = 5, offsetWidth = 6;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const Row& row = rows_[i];
    tagWidth = std::max(tagWidth, DigitsOf(row.entry->TagNumber));
    nameWidth = std::max(nameWidth, row.name->terminal.size());
    typeWidth = std::max(typeWidth, row.type->terminal.size());
    countWidth = std::max(countWidth, DigitsOf(static_cast<std::uint32_t>(row.entry->TagLength)));
    offsetWidth = std::max(offsetWidth, DigitsOf(row.entry->TagOffSet));
  }
  Append(out, "  ");
  PutRight(out, "Tag", tagWidth);
  Append(out, "  ");
  PutLeft(out, "Name", nameWidth);
  Append(out, "  ");
  PutLeft(out, "Type", typeWidth);
  Append(out, "  ");
  PutRight(out, "Count", countWidth);
  Append(out, "  ");
  PutRight(out, "Offset", offsetWidth);
  Append(out, "  Value\n");
  const std::size_t limit = options_.full ? kNoLimit : kValueLimit;
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const Row& row = rows_[i];
    Append(out, "  ");
    PutRight(out, row.entry->TagNumber, tagWidth);
    Append(out, "  ");
    PutLeft(out, row.name->terminal, nameWidth);
    Append(out, "  ");
    PutLeft(out, row.type->terminal, typeWidth);
    Append(out, "  ");
    PutRight(out, static_cast<std::uint32_t>(row.entry->TagLength), countWidth);
    Append(out, "  ");
    PutRight(out, row.entry->TagOffSet, offsetWidth);
    Append(out, "  ");
    // Lists are cut between values; BYTE and ASCII render a character per value.
    const std::int32_t type = row.entry->TagType;
    if (!Rendered(*row.entry)) {
      Append(out, NotRendered(*row.entry));
    } else if ((type == 3 || type == 4 || type == 5) && row.entry->TagLength > 1) {
      AppendTerminalList(out, row.text, limit);
    } else {
      AppendTerminal(out, row.text, limit);
    }
    out.push_back('\n');
  }
}

}  // namespace morvane::tools
