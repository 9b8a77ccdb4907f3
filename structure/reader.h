// The entry points of the structure reader: its own bounds-checked walk over the file's bytes,
// sharing nothing with the component's layers. It never throws for what the file holds; every
// fault in the file becomes a Problem and the rest is still read, within the Budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "structure/byte_source.h"
#include "structure/model.h"

namespace morvane::structure {

// The structure of a TIFF file held in memory.
[[nodiscard]] TiffStructure Read(std::span<const std::uint8_t> bytes, const Budget& budget = {});

// The same for bytes from any source; the source stays open for the caller to read more from
// (what a region holds, say) without opening the file again.
[[nodiscard]] TiffStructure Read(ByteSource& source, const Budget& budget = {});

// The same for a file, read piece by piece (only the header, the tables and the values are
// read, never the image data). Throws std::system_error when the file cannot be opened or read.
[[nodiscard]] TiffStructure ReadFile(const std::filesystem::path& path, const Budget& budget = {});

// Takes each directory as soon as its entries and next pointer are read, before its sub-IFDs:
// the structure read so far and the directory's index in it. References into it do not last.
using DirectoryVisitor = std::function<void(const TiffStructure&, std::size_t)>;

// Read and ReadFile for a caller that takes the directories one at a time: each goes to `visit`
// and its entries are let go once its sub-IFD pointers are taken, so only one directory's
// entries are ever held. The structure returned has every directory with no entries, and every
// problem; `visit` saw the same entries, in the same order, as Read would have returned.
[[nodiscard]] TiffStructure ReadStreaming(std::span<const std::uint8_t> bytes,
                                          const DirectoryVisitor& visit, const Budget& budget = {});
// What a streaming read of a file leaves for the next one: its last directory's entries with
// the room their values took, its file block and its scratch, and what Recycle gave back. Reads
// of many files one after another that share one allocate next to nothing per file. One read
// at a time.
class StreamingScratch {
 public:
  StreamingScratch();
  ~StreamingScratch();
  StreamingScratch(const StreamingScratch&) = delete;
  StreamingScratch& operator=(const StreamingScratch&) = delete;

  // Takes back a structure a read with this scratch returned, once the caller is done with it:
  // the next read writes its directories and problems into the room these took (a hostile file
  // has thousands of problems, each message an allocation, all freed and faulted in again).
  void Recycle(TiffStructure&& done) noexcept;

  struct Room;
  [[nodiscard]] Room& room() noexcept { return *room_; }

 private:
  std::unique_ptr<Room> room_;
};

// The file is named as given: no std::filesystem::path is made (it splits the name into
// components, an allocation each, which a run over many small files pays per file).
[[nodiscard]] TiffStructure ReadFileStreaming(const std::string& path,
                                              const DirectoryVisitor& visit,
                                              const Budget& budget = {},
                                              StreamingScratch* scratch = nullptr);

}  // namespace morvane::structure
