#include "access/file_view.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "access/errno_kind.h"
#include "access/fault_guard.h"
#include "access/failure.h"

namespace morvane::access {

namespace {

// Nothing beyond a 32-bit offset plus a 16-bit count is ever read, so a larger file
// is mapped only that far: a huge file must not exhaust the address space.
constexpr std::int64_t kReachableLength = (std::int64_t{1} << 31) + (std::int64_t{1} << 16);

std::int64_t ChangeTime(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1'000'000'000 + status.st_ctim.tv_nsec;
}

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
  try {
    Map(status.st_size);
    changeTime_ = ChangeTime(status);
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
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    const int error = errno;
    Unmap();
    Fail(KindFromErrno(error));
  }
  // A cut and regrown file keeps its size but not its change time; a mapping that lost pages
  // to zeros mid-call is remade in any case.
  const std::int64_t changeTime = ChangeTime(status);
  if (status.st_size != fileSize_ || changeTime != changeTime_ || RegionDamaged(data_)) {
    Map(status.st_size);
    changeTime_ = changeTime;
  }
  GuardRegion(data_, length_);
}

void FileView::Map(std::int64_t fileSize) {
  Unmap();
  const std::int64_t length = fileSize < kReachableLength ? fileSize : kReachableLength;
  // An empty file has nothing to map (and mmap refuses a zero length).
  if (length > 0) {
    void* address = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED,
                           descriptor_, 0);
    if (address == MAP_FAILED) Fail(KindFromErrno(errno));
    InstallFaultGuard();
    data_ = static_cast<const std::byte*>(address);
    length_ = static_cast<std::size_t>(length);
  }
  fileSize_ = fileSize;
}

void FileView::Unmap() noexcept {
  if (data_ != nullptr) {
    ForgetRegion(data_);
    ::munmap(const_cast<std::byte*>(data_), length_);
  }
  data_ = nullptr;
  length_ = 0;
  fileSize_ = -1;
  changeTime_ = -1;
}

}  // namespace morvane::access
