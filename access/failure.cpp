/*
 * Gives each failure kind a fixed phrase for handlers that know only std::exception.
 */
#include "access/failure.h"

namespace morvane::access {

// String literals need no allocation, even when reporting OutOfMemory, and outlive the exception.
const char* Failure::what() const noexcept {
  switch (kind_) {
    case FailureKind::Overflow:
      return "overflow";
    case FailureKind::OutOfMemory:
      return "out of memory";
    case FailureKind::FileNotOpen:
      return "file not open";
    case FailureKind::FileVanished:
      return "file vanished";
    case FailureKind::ReadPastEnd:
      return "read past end";
    case FailureKind::MalformedName:
      return "malformed name";
    case FailureKind::TooManyFiles:
      return "too many files";
    case FailureKind::PermissionDenied:
      return "permission denied";
    case FailureKind::FileSystem:
      return "file-system failure";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // about an unhandled new kind.
  return "failure";
}

}  // namespace morvane::access
