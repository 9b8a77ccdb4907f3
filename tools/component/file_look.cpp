// The client's own look at a file: a stat and the first four bytes.
#include "tools/component/file_look.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace morvane::tools {

// Settles what it can from the stat, then hands the first four bytes to LookAtHead. A stat failure
// other than a missing path, a failed open or a short read returns an empty look, whose problem is
// None, so the component gives the verdict.
FileLook LookAtFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // ENOTDIR means that a part of the path before the last is not a directory, so no file can lie
    // there.
    if (errno == ENOENT || errno == ENOTDIR) return {FileProblem::Missing, "no such file", errno};
    return {};  // e.g. no access: the component says which failure it is
  }
  if (S_ISDIR(info.st_mode)) return {FileProblem::NotOrdinary, "is a directory"};
  if (!S_ISREG(info.st_mode)) {
    return {FileProblem::NotOrdinary, "not an ordinary file (a device, FIFO or socket)"};
  }
  // Non-blocking, so a FIFO swapped in after the test cannot stall the client.
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return {};
  std::array<unsigned char, 4> head{};
  const ssize_t got = ::pread(descriptor, head.data(), head.size(), 0);
  ::close(descriptor);
  if (got != static_cast<ssize_t>(head.size())) return {};  // too short: the component says so
  return LookAtHead(head);
}

FileLook LookAtHead(const std::array<unsigned char, 4>& head) {
  const bool little = head[0] == 'I' && head[1] == 'I';
  const bool big = head[0] == 'M' && head[1] == 'M';
  if (!little && !big) {
    return {FileProblem::NotTiff,
            fmt::format("not a TIFF file: it starts 0x{:02X} 0x{:02X}, not the byte-order mark "
                        "II or MM",
                        head[0], head[1])};
  }
  // The byte-order mark decides which byte is low: II 2A 00 and MM 00 2A both give low 0x2A and
  // high 0x00, so version 42.
  const unsigned low = little ? head[2] : head[3];
  const unsigned high = little ? head[3] : head[2];
  const unsigned version = low | (high << 8u);
  // Tested before the general version check, which would otherwise report 43 as NotTiff.
  if (version == 43) {
    return {FileProblem::BigTiff,
            "a BigTIFF file (version 43): the component reads classic TIFF (version 42) only; "
            "'morvane inspect' reads BigTIFF"};
  }
  if (version != 42) {
    return {FileProblem::NotTiff, fmt::format("not a TIFF file: version {}, not 42", version)};
  }
  return {};
}

std::optional<std::uint32_t> ReadWordAt(const std::string& path, std::int64_t offset,
                                        bool bigEndian) {
  if (offset < 0) return std::nullopt;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return std::nullopt;
  std::array<unsigned char, 4> bytes{};
  const ssize_t got = ::pread(descriptor, bytes.data(), bytes.size(), offset);
  ::close(descriptor);
  // A word cut off by the file's end gives nothing, not a value padded with the array's zeros.
  if (got != static_cast<ssize_t>(bytes.size())) return std::nullopt;
  std::uint32_t word = 0;
  for (int i = 0; i < 4; ++i) {
    // Takes the most significant byte first: 08 00 00 00 gives 8 in little-endian order and
    // 0x08000000 in big-endian.
    word = (word << 8u) | bytes[static_cast<std::size_t>(bigEndian ? i : 3 - i)];
  }
  return word;
}

std::vector<unsigned char> ReadBytesAt(const std::string& path, std::int64_t offset,
                                       std::size_t size) {
  std::vector<unsigned char> bytes;
  if (offset < 0) return bytes;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return bytes;
  bytes.resize(size);
  const ssize_t got = ::pread(descriptor, bytes.data(), bytes.size(), offset);
  ::close(descriptor);
  // Unlike ReadWordAt, keeps a short read: 12 bytes asked with 5 left gives 5. The test also stops
  // pread's -1 from becoming a huge size.
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

}  // namespace morvane::tools
