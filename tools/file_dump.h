// One file's structure as text or as one JSON line, through one early-bound object that is
// reused file after file on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "boundary/morvane_interface.h"
#include "platform/bstr.h"
#include "tools/commands.h"
#include "tools/text_encoding.h"

namespace morvane::tools {

struct FileReport {
  Buffer bytes;         // what goes to standard output for this file
  bool failed = false;  // any call failed, or the file did not open
  // When set, takes the bytes made so far whenever they pass a few hundred kilobytes, and
  // `bytes` starts again: a file of many IFDs is written as it is listed, never held whole.
  std::function<void(const Buffer&)> flush;
};

class FileDumper {
 public:
  FileDumper(_cMorvane* object, const DumpOptions& options) : object_(object), options_(options) {}

  // Appends the report for `path` to *report (cleared first).
  void Dump(std::string_view path, FileReport* report);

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
    platform::Bstr value;        // the description asked for this row, when not kept
    std::u16string_view text;    // the value with description: `value` or a kept one
  };

  // A short value of a tag, whose description is kept as the names are.
  struct ValueKey {
    std::int32_t tag = 0;
    std::u16string data;
    friend bool operator==(const ValueKey&, const ValueKey&) = default;
  };
  struct ValueKeyHash {
    std::size_t operator()(const ValueKey& key) const noexcept {
      return std::hash<std::u16string>{}(key.data) * 31 + static_cast<std::size_t>(key.tag);
    }
  };

  std::u16string_view Describe(Row& row);
  platform::Bstr AskDescription(const TIFFTagInfo& entry);

  const Name& TagName(std::int32_t tagNumber);
  const Name& TypeName(std::int32_t tagType);
  void DumpOpenFile(FileReport* report);
  void DumpIfd(std::int32_t ifd, FileReport* report);
  void WriteRowsText(Buffer& out);
  void WriteRowsJson(Buffer& out);
  void WriteEntriesJson(std::uint32_t entryCount, Buffer& out) const;
  void WriteFailure(const CallFailure& failure, std::string_view call, Buffer& out);

  _cMorvane* object_;
  const DumpOptions& options_;
  std::unordered_map<std::int32_t, Name> tagNames_;
  std::unordered_map<std::int32_t, Name> typeNames_;
  std::unordered_map<ValueKey, platform::Bstr, ValueKeyHash> descriptions_;
  std::vector<Row> rows_;  // reused from IFD to IFD
};

}  // namespace morvane::tools
