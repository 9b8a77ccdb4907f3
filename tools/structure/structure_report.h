// One file's whole structure (structure::TiffStructure) as text for a person or as one JSON
// line, terminal-safe in both forms. Never reads the file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "structure/model.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

struct InspectFormat {
  bool json = false;
  bool full = false;  // text: every value, not cut after kValuesWidth characters
};

// Values in text are cut at a value boundary once they pass this many characters.
inline constexpr std::size_t kValuesWidth = 80;

// When given, `flush` takes the bytes made so far once they pass kFlushBytes (and `out` starts
// again): after each directory, and in JSON within long value lists and problem lists too, so a
// file of many IFDs or a colormap of 196,608 values is written as it is formatted, through
// memory that stays small.
using Flush = std::function<void(Buffer&)>;
inline constexpr std::size_t kFlushBytes = 64 * 1024;

// What to show beyond the defaults: some directories and tags only (--ifd, --tag), and the
// bytes of out-of-line values (--hex).
struct InspectView {
  std::vector<std::string> ifds;          // paths; empty: every directory
  std::vector<std::uint16_t> tagNumbers;  // with tagNames empty too: every entry
  std::vector<std::string> tagNames;      // in lower case
  // Up to `limit` bytes of an entry's out-of-line values as the file holds them; unset: none
  // shown.
  std::function<std::vector<std::uint8_t>(const structure::Entry&, std::size_t limit)> valueBytes;

  [[nodiscard]] bool ShowsDirectory(const std::string& path) const;
  [[nodiscard]] bool ShowsEntry(const structure::Directory& directory,
                                const structure::Entry& entry) const;
};

// A --tag argument that is a number: decimal, or hexadecimal after 0x.
[[nodiscard]] std::optional<std::uint16_t> TagNumberOf(std::string_view text) noexcept;

// --hex shows at most this many bytes of a value.
inline constexpr std::size_t kHexLimit = 64;

void AppendInspectText(Buffer& out, std::string_view path, const structure::TiffStructure& file,
                       bool full, const Flush& flush = {}, const InspectView& view = {});
// The text of AppendInspectText for a walk that hands out one directory at a time
// (structure::ReadFileStreaming): byte for byte the same, with only the directories below the
// current main-chain one held, since a directory's problems, listed under it, are found until
// the walk is back on the main chain.
class InspectTextStream {
 public:
  InspectTextStream(Buffer& out, std::string path, bool full, Flush flush = {});
  // Directory `index` of the structure read so far, its entries still there.
  void Directory(const structure::TiffStructure& file, std::size_t index);
  // The rest, from the finished structure. False when a problem came that a whole listing
  // places where this one had already written past ("more than N problems", after the
  // header): the caller lists the file whole instead if nothing went out yet.
  [[nodiscard]] bool End(const structure::TiffStructure& file);

 private:
  struct Held {
    std::size_t index = 0;
    Buffer text;
  };
  void Begin(const structure::TiffStructure& file);
  void Settle(const structure::TiffStructure& file, std::size_t limit);

  Buffer& out_;
  std::string path_;
  bool full_;
  Flush flush_;
  bool begun_ = false;
  bool exact_ = true;
  std::optional<std::size_t> open_;  // the main-chain directory whose problems may still come
  std::size_t listed_ = 0;           // problems there were when the header was written
  std::size_t settled_ = 0;          // problems listed or left for the end's list
  std::vector<Held> chunks_;         // the first held_ are in use; the rest keep their room
  std::size_t held_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> placed_;  // (directory, problem)
};
// After a walk that failed once part of the text went out: the error, closing the report.
void AppendInspectTextFailureEnd(Buffer& out, std::string_view message);

// A file's JSON line in three parts, for a walk that hands out one directory at a time
// (structure::ReadFileStreaming): the file and header up to the directory list, one directory
// (`index` in reading order), then the problems and the line's end.
void AppendInspectJsonBegin(Buffer& out, std::string_view path,
                            const structure::TiffStructure& file);
// `first`: no directory was written before this one (with a selection, not always index 0).
void AppendInspectJsonDirectory(Buffer& out, const structure::TiffStructure& file,
                                std::size_t index, const Flush& flush = {},
                                const InspectView& view = {}, bool first = false);
void AppendInspectJsonEnd(Buffer& out, const structure::TiffStructure& file,
                          const Flush& flush = {});
// Instead of the end, for a walk that failed after part of the line was written: the line is
// closed with no problems and the failure as "error".
void AppendInspectJsonFailureEnd(Buffer& out, std::string_view message);
// A file that could not be read at all.
void AppendInspectFailure(Buffer& out, std::string_view path, std::string_view message, bool json);

}  // namespace morvane::tools
