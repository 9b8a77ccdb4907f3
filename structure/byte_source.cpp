// The file source: one open descriptor, one stat for type and size, and a block refilled where
// the walk moves.
#include "structure/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

namespace morvane::structure {

FileSource::FileSource(const std::string& path, FileBlock& block) : path_(path), block_(block) {
  // Only regular files: opening a FIFO or a device could block, never end, or act. The type
  // and size come from one stat; O_NONBLOCK keeps a FIFO put in its place meanwhile from
  // blocking the open, and a file that shrank since fails its read below.
  struct stat status {};
  if (::stat(path_.c_str(), &status) != 0) Fail("cannot open");
  if (!S_ISREG(status.st_mode)) {
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "not a regular file: " + path_);
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
  descriptor_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor_ < 0) Fail("cannot open");
}

FileSource::~FileSource() { ::close(descriptor_); }

void FileSource::Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (count == 0) return;
  if (Held(offset, count)) {
    std::memcpy(out, block_.bytes.get() + (offset - blockStart_), count);
    return;
  }
  if (size_ <= 2 * kBlock) {
    // A small file is read once, whole, straight into the block.
    Reserve(static_cast<std::size_t>(size_));
    blockStart_ = 0;
    blockSize_ = static_cast<std::size_t>(size_);
    ReadDirect(0, block_.bytes.get(), blockSize_);
  } else {
    // A big one by blocks on block boundaries, so a walk that moves forward reads each block
    // once: one system call per block rather than one per table and value.
    if (count >= kBlock) {
      ReadDirect(offset, out, count);
      return;
    }
    // The first block is small (most big files are image data with a directory or two in
    // it) and doubles each time the walk moves on to the next one, up to 2 * kBlock (a long
    // chain of pages read forward); room for `count` past the start always.
    Reserve(2 * kBlock);
    const std::uint64_t start = offset / kPage * kPage;
    if (blockSize_ != 0 && start >= blockStart_ && start <= blockStart_ + blockSize_) {
      window_ = std::min<std::size_t>(2 * window_, 2 * kBlock);
    }
    blockStart_ = start;
    const std::uint64_t wanted = std::max<std::uint64_t>(window_, offset - start + count);
    blockSize_ = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, size_ - blockStart_));
    ReadDirect(blockStart_, block_.bytes.get(), blockSize_);
  }
  std::memcpy(out, block_.bytes.get() + (offset - blockStart_), count);
}

void FileSource::Reserve(std::size_t size) {
  if (block_.capacity >= size) return;
  block_.bytes.reset(new std::uint8_t[size]);  // not zeroed: always read into
  block_.capacity = size;
}

void FileSource::ReadDirect(std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ::ssize_t got =
        offset + done > static_cast<std::uint64_t>(std::numeric_limits<::off_t>::max())
            ? -1
            : ::pread(descriptor_, out + done, count - done, static_cast<::off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The file shrank under us (0: its end came early): the walk checked the range
      // against the size it saw.
      blockSize_ = 0;
      if (got == 0) errno = EIO;
      Fail("cannot read");
    }
    done += static_cast<std::size_t>(got);
  }
}

void FileSource::Fail(const char* what) const {
  const int error = errno != 0 ? errno : EIO;
  throw std::system_error(error, std::generic_category(), std::string(what) + " " + path_);
}

}  // namespace morvane::structure
