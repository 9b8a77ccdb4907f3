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

// A FIFO, device or the like: written where it is, as `>` writes it.
void WriteInPlace(const std::string& shown, const std::string& target, std::string_view bytes) {
  const int descriptor = ::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) FailOutputFile(shown, errno);
  const int error = WriteAll(descriptor, bytes);
  const int closed = ::close(descriptor) == 0 ? 0 : errno;
  if (error != 0 || closed != 0) FailOutputFile(shown, error != 0 ? error : closed);
}

// A regular file or none yet: a temporary file beside it, renamed over it once complete.
// `existing`: the old file's status, or null when there is none.
void Replace(const std::string& shown, const std::string& target, std::string_view bytes,
             const struct stat* existing) {
  const std::filesystem::path path(target);
  const std::filesystem::path directory = path.parent_path();
  std::string temporary = (directory / (".~" + path.filename().string() + ".XXXXXX")).string();
  const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (descriptor < 0) FailOutputFile(shown, errno);
  int error = WriteAll(descriptor, bytes);
  if (error == 0) {
    mode_t mode = 0;
    if (existing != nullptr) {
      mode = existing->st_mode & 07777;
      // The owner and group stay where they can (root replacing another user's file).
      if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
        static_cast<void>(::fchown(descriptor, existing->st_uid, existing->st_gid));
      }
    } else {
      // mkstemp makes the file 0600; a new output gets the mode a plain create would give it.
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(descriptor, mode) != 0 || ::fsync(descriptor) != 0) error = errno;
  }
  if (::close(descriptor) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    FailOutputFile(shown, error);
  }
}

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

void WriteOutputFile(const std::string& name, std::string_view bytes) {
  if (name == "-") {
    PutResult(bytes);
    FinishResults();
    return;
  }
  const std::string target = FollowLinks(name);
  if (target.empty()) FailOutputFile(name, ELOOP);
  struct stat status {};
  if (::stat(target.c_str(), &status) != 0) {
    if (errno != ENOENT) FailOutputFile(name, errno);
    Replace(name, target, bytes, nullptr);
    return;
  }
  if (S_ISDIR(status.st_mode)) FailOutputFile(name, EISDIR);
  if (!S_ISREG(status.st_mode)) {
    WriteInPlace(name, target, bytes);
    return;
  }
  // What `>` would refuse is refused: a file this user may not write.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) FailOutputFile(name, errno);
  Replace(name, target, bytes, &status);
}

}  // namespace morvane::tools
