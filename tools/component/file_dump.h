// One file's structure as text or as one JSON line, through one early-bound object that is
// reused file after file on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "boundary/morvane_interface.h"
#include "platform/bstr.h"
#include "tools/batch/run_batch.h"
#include "tools/component/commands.h"
#include "tools/component/file_look.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// A file's dump: `bytes` for standard output; in text mode each error once more in
// `messages`, one line each, for standard error; `failed` when any call failed or the file did
// not open; `problem` when it cannot be read at all. When `flush` is set, it takes the bytes
// made so far whenever they pass a few hundred kilobytes: a file of many IFDs is written as it
// is listed, never held whole.
using FileReport = FileResult;

class FileDumper {
 public:
  FileDumper(_cMorvane* object, const DumpOptions& options) : object_(object), options_(options) {}

  // Appends the report for `path` to *report (cleared first).
  void Dump(std::string_view path, FileReport* report);
  // The same for a file whose first bytes the caller has just read and judged (`known`): the
  // client's own look at the file is not made again.
  void Dump(std::string_view path, FileReport* report, const FileLook& known);
  // The same for a directory's file not looked at yet, dumped only when it opens and its
  // header says classic TIFF: the client's own look at the file (an open, a read and a close)
  // is saved. Otherwise false, with nothing made and the file closed, and the caller judges
  // the file by its first bytes as before: the report is then what Dump makes.
  bool DumpIfTiff(std::string_view path, FileReport* report);

 private:
  // A name from the component's table, kept ready in both output forms: the lookups read only
  // that constant table, so one call per distinct number is enough.
  struct Name {
    std::string terminal;
    std::string json;
  };

  // One listed entry: the record in the array, its names and its value with description.
  struct Row {
    const TIFFTagInfo* entry = nullptr;
    const Name* name = nullptr;
    const Name* type = nullptr;
    platform::Bstr value;      // the description asked for this row, when not kept
    std::u16string_view text;  // the value with description: `value` or a kept one
    // The numbers `name` and `type` were looked up for: the IFDs of a file mostly list the
    // same tags in the same order, so the row at the same place nearly always has them.
    std::int32_t nameOf = 0;
    std::int32_t typeOf = 0;
  };

  // The description of a short value of a tag, kept as the names are: a table with one place
  // per hash of tag and value, a later value taking the place over, so a lookup reads one
  // slot and the table never grows.
  static constexpr std::size_t kKeptLength = 7;
  static constexpr std::size_t kKeptSlots = 512;
  struct KeptDescription {
    std::int32_t tag = 0;
    std::uint32_t length = kKeptLength + 1;  // none kept yet
    std::array<char16_t, kKeptLength> data{};
    platform::Bstr text;
    std::uint64_t listing = 0;  // the last listing whose rows show `text`: not to be replaced
  };

  std::u16string_view Describe(Row& row);
  platform::Bstr AskDescription(const TIFFTagInfo& entry);

  const Name& TagName(std::int32_t tagNumber);
  const Name& TypeName(std::int32_t tagType);
  void Begin(std::string_view path, FileReport* report);
  // `header`: the open file's header, when the caller has already asked for it.
  void DumpOpenFile(FileReport* report, const TIFFHeaderInfo* header = nullptr);
  void DumpIfd(std::int32_t ifd, FileReport* report);
  void WriteRowsText(Buffer& out);
  void WriteRowsJson(Buffer& out);
  void WriteEntriesJson(std::uint32_t entryCount, Buffer& out) const;
  // A failure with no member is one the client found itself (a missing or non-TIFF file).
  void WriteFailure(const CallFailure& failure, std::string_view call, Buffer& out);
  // `reads`: what inspect does that the component did not ("reads BigTIFF ...").
  void WriteInspectHint(Buffer& out, std::string_view reads);
  void EchoToMessages(const Buffer& out, std::size_t start);
  // A line for standard error only, led by the file's name.
  void Notice(std::string_view text);
  // After every IFD is listed: a last next pointer that leads back to a listed IFD.
  void SayLoop(Buffer& out);
  // After every IFD is listed: an EXIF pointer that leads back to a listed IFD, or to an EXIF
  // IFD whose own pointers or next pointer do.
  void SayExifLoops(Buffer& out);

  _cMorvane* object_;
  const DumpOptions& options_;
  std::string_view path_;         // the file being dumped
  FileReport* report_ = nullptr;  // and its report
  std::unordered_map<std::int32_t, Name> tagNames_;
  std::unordered_map<std::int32_t, Name> typeNames_;
  std::vector<KeptDescription> descriptions_;  // kKeptSlots once the first is kept
  std::uint64_t listing_ = 0;                  // counts the IFDs described
  std::vector<Row> rows_;                      // reused from IFD to IFD
  // Where each listed IFD lies and how many entries it has (-1: not known), for the loop test.
  struct Listed {
    std::int32_t offset = -1;
    std::int32_t entryCount = -1;
  };
  std::vector<Listed> listed_;
  // The listed IFDs' EXIF pointer entries: the IFD's number and the entry's file offset.
  struct ExifPointer {
    std::int32_t ifd = 0;
    std::int64_t entryAt = 0;
  };
  std::vector<ExifPointer> exifPointers_;
  bool bigEndian_ = false;
};

}  // namespace morvane::tools
