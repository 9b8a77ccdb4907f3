/*
 * Runs a table of errno values through KindFromErrno, which folds many system errors into a few
 * failure kinds; EBUSY and ETXTBSY, for instance, count as PermissionDenied just as EACCES does.
 */
#include "access/errno_kind.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/access/failure_expect.h"

namespace morvane::access {
namespace {

TEST(KindFromErrnoTest, GroupsSystemErrors) {
  struct Case {
    int error;
    FailureKind kind;
  };
  // The last four rows expect FileSystem, the general kind, and 0 is among them although it stands
  // for no error.
  const Case cases[] = {
      {ENOENT, FailureKind::FileVanished},
      {ENOTDIR, FailureKind::FileVanished},
      {EACCES, FailureKind::PermissionDenied},
      {EPERM, FailureKind::PermissionDenied},
      {EBUSY, FailureKind::PermissionDenied},
      {ETXTBSY, FailureKind::PermissionDenied},
      {EMFILE, FailureKind::TooManyFiles},
      {ENFILE, FailureKind::TooManyFiles},
      {ENAMETOOLONG, FailureKind::MalformedName},
      {EINVAL, FailureKind::MalformedName},
      {EILSEQ, FailureKind::MalformedName},
      {ENOMEM, FailureKind::OutOfMemory},
      {EIO, FailureKind::FileSystem},
      {ELOOP, FailureKind::FileSystem},
      {ENODEV, FailureKind::FileSystem},
      {0, FailureKind::FileSystem},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(KindFromErrno(c.error), c.kind);
  }
}

}  // namespace
}  // namespace morvane::access
