#include "access/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "access/errno_kind.h"
#include "access/failure.h"
#include "access/fault_guard.h"

namespace morvane::access {

namespace {

// Nothing beyond a 32-bit offset plus a 16-bit count is ever read, so a larger file
// is mapped only that far: a huge file must not exhaust the address space.
constexpr std::int64_t kReachableLength = (std::int64_t{1} << 31) + (std::int64_t{1} << 16);

// Files up to this size are read whole at the start of each call instead of being mapped:
// for the small files that most are, mapping, faulting the pages in and unmapping cost far
// more than one read, and the copy is exactly the file as it was when the call began. Kept
// small because the copy is made again at every call: a small file packed with IFDs is
// listed with one call per IFD.
constexpr std::size_t kCopyLimit = 16 * 1024;

// Files past the copied size are read by blocks: pread into the object's own windows costs
// a system call per block, but no mapping, page fault or unmapping, which under -j serialise
// all threads on the process's memory map. A call that needed more reads than this maps
// the file from the next call on: a long chain is walked faster through a mapping.
constexpr std::size_t kWindowSize = 16 * 1024;
constexpr std::size_t kWindowAlign = 4096;
constexpr int kReadsBeforeMapping = 64;

}  // namespace

FileView::OpenResult FileView::Open(const std::string& path) {
  Close();
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) Fail(KindFromErrno(errno));
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    const int error = errno;
    ::close(descriptor);
    Fail(KindFromErrno(error));
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(descriptor);
    return OpenResult::NotRegularFile;
  }
  descriptor_ = descriptor;
  // Installed at the first open, mapped or copied: from then on this code stays loaded, so
  // nothing of it (the handler, per-thread state) can vanish under the process.
  InstallFaultGuard();
  try {
    Map(status.st_size);
  } catch (...) {
    Close();
    throw;
  }
  return OpenResult::Opened;
}

void FileView::Close() noexcept {
  Unmap();
  if (descriptor_ >= 0) ::close(descriptor_);
  descriptor_ = -1;
  fileSize_ = -1;
}

void FileView::Refresh() {
  if (descriptor_ < 0) return;
  if (blocks_) {
    // Every call reads afresh what it needs: that is its view of the file.
    if (callReads_ <= kReadsBeforeMapping) {
      ForgetWindows();
      GuardRegion(nullptr, 0);
      return;
    }
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
      const int error = errno;
      Unmap();
      Fail(KindFromErrno(error));
    }
    Map(status.st_size, true);
    GuardForCall();
    return;
  }
  // A copy is read afresh: that is its size check, and no page of it can vanish.
  if (copied_ && ReadCopy()) return;
  // Only the size is asked for (lseek costs a bare system call, fstat nearly twice that): the
  // shared mapping shows whatever the file now holds, so a file rewritten, or cut and regrown
  // to its old size, needs no new mapping; one whose pages were replaced by zeros mid-call
  // (the fault guard) is remade in any case. The descriptor's offset is used by no read.
  const off_t size = ::lseek(descriptor_, 0, SEEK_END);
  if (size < 0) {
    const int error = errno;
    Unmap();
    Fail(KindFromErrno(error));
  }
  if (size != fileSize_ || RegionDamaged(data_)) {
    // A file once mapped for its many blocks stays mapped.
    Map(size, data_ != nullptr);
  }
  GuardForCall();
}

void FileView::GuardForCall() noexcept {
  // No region of this thread is ours while the view is a copy or read by blocks.
  if (copied_ || blocks_) {
    GuardRegion(nullptr, 0);
  } else {
    GuardRegion(data_, length_);
  }
}

bool FileView::ReadCopy() {
  if (copy_ == nullptr) copy_ = std::make_unique_for_overwrite<std::byte[]>(kCopyLimit + 1);
  copied_ = true;
  data_ = nullptr;
  length_ = 0;
  fileSize_ = -1;
  GuardRegion(nullptr, 0);
  // One byte more than the limit tells a file that has grown past it.
  std::size_t got = 0;
  while (got <= kCopyLimit) {
    const std::size_t wanted = kCopyLimit + 1 - got;
    const ssize_t count = ::pread(descriptor_, copy_.get() + got, wanted, static_cast<off_t>(got));
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      copied_ = false;
      Fail(KindFromErrno(error));
    }
    got += static_cast<std::size_t>(count);
    // A regular file reads short only at its end.
    if (static_cast<std::size_t>(count) < wanted) break;
  }
  if (got > kCopyLimit) {
    copied_ = false;
    return false;
  }
  data_ = copy_.get();
  length_ = got;
  fileSize_ = static_cast<std::int64_t>(got);
  return true;
}

void FileView::ForgetWindows() noexcept {
  for (Window& window : windows_) window.start = -1;
  nextWindow_ = 0;
  callReads_ = 0;
}

std::span<const std::byte> FileView::Block(std::int64_t offset, std::int64_t count) {
  if (offset < 0 || count < 0) Fail(FailureKind::ReadPastEnd);
  for (const Window& window : windows_) {
    if (window.start < 0 || offset < window.start) continue;
    const std::int64_t end = window.start + static_cast<std::int64_t>(window.length);
    if (offset + count <= end) {
      return {window.data.get() + (offset - window.start), static_cast<std::size_t>(count)};
    }
    // The file ends inside this window, before the bytes asked for.
    if (window.length < window.capacity && offset + count > end) Fail(FailureKind::ReadPastEnd);
  }
  Window& window = windows_[nextWindow_];
  nextWindow_ = (nextWindow_ + 1) % kWindows;
  const std::int64_t start = offset - offset % static_cast<std::int64_t>(kWindowAlign);
  const auto wanted = std::max(kWindowSize, static_cast<std::size_t>(offset + count - start));
  if (window.capacity < wanted) {
    window.data = std::make_unique_for_overwrite<std::byte[]>(wanted);
    window.capacity = wanted;
  }
  window.start = -1;
  ++callReads_;
  std::size_t got = 0;
  while (got < window.capacity) {
    const ssize_t read = ::pread(descriptor_, window.data.get() + got, window.capacity - got,
                                 static_cast<off_t>(start) + static_cast<off_t>(got));
    if (read < 0) {
      if (errno == EINTR) continue;
      Fail(KindFromErrno(errno));
    }
    const std::size_t asked = window.capacity - got;
    got += static_cast<std::size_t>(read);
    // A regular file reads short only at its end: no second read to be told so.
    if (static_cast<std::size_t>(read) < asked) break;
  }
  window.start = start;
  window.length = got;
  if (offset + count > start + static_cast<std::int64_t>(got)) Fail(FailureKind::ReadPastEnd);
  return {window.data.get() + (offset - start), static_cast<std::size_t>(count)};
}

bool FileView::MapWhenBusy() {
  if (!blocks_ || callReads_ <= kReadsBeforeMapping) return false;
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) Fail(KindFromErrno(errno));
  Map(status.st_size, true);
  GuardForCall();
  return true;
}

void FileView::Map(std::int64_t fileSize, bool mapLarge) {
  Unmap();
  if (fileSize <= static_cast<std::int64_t>(kCopyLimit) && ReadCopy()) return;
  if (!mapLarge) {
    blocks_ = true;
    ForgetWindows();
    fileSize_ = fileSize;
    return;
  }
  const std::int64_t length = fileSize < kReachableLength ? fileSize : kReachableLength;
  // An empty file has nothing to map (and mmap refuses a zero length).
  if (length > 0) {
    void* address =
        ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, descriptor_, 0);
    if (address == MAP_FAILED) Fail(KindFromErrno(errno));
    data_ = static_cast<const std::byte*>(address);
    length_ = static_cast<std::size_t>(length);
  }
  fileSize_ = fileSize;
}

void FileView::Unmap() noexcept {
  blocks_ = false;
  if (copied_) {
    copied_ = false;
  } else if (data_ != nullptr) {
    ForgetRegion(data_);
    ::munmap(const_cast<std::byte*>(data_), length_);
  }
  data_ = nullptr;
  length_ = 0;
  fileSize_ = -1;
}

}  // namespace morvane::access
