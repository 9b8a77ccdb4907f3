// What the client can tell about a file before handing it to the component: that it is missing,
// not an ordinary file, not TIFF at all, or BigTIFF, which the component does not read. It reads
// four bytes at most and decides nothing else; every other verdict is the component's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::tools {

enum class FileProblem {
  None,         // leave it to the component
  Missing,      // no such file
  NotOrdinary,  // a directory, device, FIFO or socket
  NotTiff,      // a bad byte-order mark or version
  BigTiff,      // version 43
};

struct FileLook {
  FileProblem problem = FileProblem::None;
  std::string description;  // one line for people, set unless problem is None
  int error = 0;            // Missing: the errno of the stat
};

[[nodiscard]] FileLook LookAtFile(const std::string& path);

// The verdict on a regular file's first four bytes alone, for callers that have read them.
[[nodiscard]] FileLook LookAtHead(const std::array<unsigned char, 4>& head);

// The 32-bit word at `offset` of the file, in the file's byte order; nothing when it cannot be
// read. What the client reads past the header itself: the next pointer of the last IFD the
// component lists, and the directory an EXIF pointer leads to, which the component's members
// do not give.
[[nodiscard]] std::optional<std::uint32_t> ReadWordAt(const std::string& path, std::int64_t offset,
                                                      bool bigEndian);

// Up to `size` bytes at `offset` of the file (fewer at its end, none when it cannot be read).
[[nodiscard]] std::vector<unsigned char> ReadBytesAt(const std::string& path, std::int64_t offset,
                                                     std::size_t size);

}  // namespace morvane::tools
