// Named outputs: written in place or replaced by rename, by what the name refers to.
#include "tools/batch/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/batch/failure.h"
#include "tools/batch/standard_output.h"

namespace morvane::tools {
namespace {

// The whole of `bytes` to the descriptor; the errno of the failure, or 0.
int WriteAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t now = ::write(descriptor, bytes.data(), bytes.size());
    if (now < 0 && errno == EINTR) continue;
    if (now <= 0) return now < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(now));
  }
  return 0;
}

// Bytes held before a write to the file.
constexpr std::size_t kPending = 64 * 1024;

}  // namespace

std::string FollowLinks(const std::string& name) {
  std::filesystem::path at(name);
  for (int links = 0; links <= 40; ++links) {
    struct stat own {};
    if (::lstat(at.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return at.string();
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) return at.string();
    at = target.is_absolute() ? target : at.parent_path() / target;
  }
  return {};
}

OutputFile::OutputFile(const std::string& name) : shown_(name) {
  if (name == "-") {
    standard_ = true;
    return;
  }
  target_ = FollowLinks(name);
  if (target_.empty()) FailOutputFile(name, ELOOP);
  if (::stat(target_.c_str(), &existing_) != 0) {
    if (errno != ENOENT) FailOutputFile(name, errno);
  } else {
    existed_ = true;
    if (S_ISDIR(existing_.st_mode)) FailOutputFile(name, EISDIR);
    if (!S_ISREG(existing_.st_mode)) {
      // A FIFO, device or the like: written where it is, as `>` writes it.
      descriptor_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (descriptor_ < 0) FailOutputFile(name, errno);
      return;
    }
    // What `>` would refuse is refused: a file this user may not write.
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      FailOutputFile(name, errno);
    }
  }
  // A regular file or none yet: a temporary file beside it, renamed over it once complete.
  const std::filesystem::path path(target_);
  temporary_ = (path.parent_path() / (".~" + path.filename().string() + ".XXXXXX")).string();
  descriptor_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (descriptor_ < 0) {
    temporary_.clear();
    FailOutputFile(name, errno);
  }
}

OutputFile::~OutputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::Put(std::string_view bytes) {
  if (standard_) {
    PutResult(bytes);
  } else if (const int error = WriteAll(descriptor_, bytes); error != 0) {
    FailOutputFile(shown_, error);
  }
}

void OutputFile::Drain() {
  if (pending_.size() == 0) return;
  Put({pending_.data(), pending_.size()});
  pending_.clear();
}

void OutputFile::Write(std::string_view bytes) {
  if (pending_.size() + bytes.size() < kPending) {
    pending_.append(bytes);
    return;
  }
  Drain();
  // A large piece goes out as it is, never copied.
  if (bytes.size() >= kPending) {
    Put(bytes);
  } else {
    pending_.append(bytes);
  }
}

void OutputFile::Commit() {
  Drain();
  if (standard_) {
    FinishResults();
    return;
  }
  int error = 0;
  if (!temporary_.empty()) {
    mode_t mode = 0;
    if (existed_) {
      mode = existing_.st_mode & 07777;
      // The owner and group stay where they can (root replacing another user's file).
      if (existing_.st_uid != ::geteuid() || existing_.st_gid != ::getegid()) {
        static_cast<void>(::fchown(descriptor_, existing_.st_uid, existing_.st_gid));
      }
    } else {
      // mkstemp makes the file 0600; a new output gets the mode a plain create would give it.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(descriptor_, mode) != 0 || ::fsync(descriptor_) != 0) error = errno;
  }
  if (::close(descriptor_) != 0 && error == 0) error = errno;
  descriptor_ = -1;
  if (error == 0 && !temporary_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) FailOutputFile(shown_, error);  // the destructor removes the temporary file
  temporary_.clear();
}

void WriteOutputFile(const std::string& name, std::string_view bytes) {
  OutputFile out(name);
  out.Write(bytes);
  out.Commit();
}

}  // namespace morvane::tools
