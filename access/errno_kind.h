// Turns a system error number into a failure kind; the only place errno is interpreted.
#pragma once

#include "access/failure.h"

namespace morvane::access {

// Used only after a name passed the existence test, so a missing file means it vanished.
[[nodiscard]] FailureKind KindFromErrno(int error) noexcept;

}  // namespace morvane::access
