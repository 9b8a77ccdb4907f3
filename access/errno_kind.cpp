#include "access/errno_kind.h"

#include <cerrno>

namespace morvane::access {

FailureKind KindFromErrno(int error) noexcept {
  switch (error) {
    // The name was there a moment ago: removed or renamed between test and open.
    case ENOENT:
    case ENOTDIR:
      return FailureKind::FileVanished;

    // No right to read it, or it is held by someone else, as a locked file is.
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
      return FailureKind::PermissionDenied;

    // Out of descriptors, for this process or for the system.
    case EMFILE:
    case ENFILE:
      return FailureKind::TooManyFiles;

    // The name itself cannot be used as a path.
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ:
      return FailureKind::MalformedName;

    // No address space for the mapping.
    case ENOMEM:
      return FailureKind::OutOfMemory;

    // Input/output errors, link loops, devices and everything else.
    default:
      return FailureKind::FileSystem;
  }
}

}  // namespace morvane::access
