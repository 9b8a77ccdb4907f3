// Failure kind -> status code and description: the one place core failures become HRESULTs.
// Never add a second mapping elsewhere; the wrapper in call_guard.h is its only reader.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "access/failure.h"
#include "platform/hresult.h"

namespace morvane::boundary {

using access::FailureKind;
using platform::HRESULT;
using platform::MakeHResult;

struct FailureStatus {
  FailureKind kind;
  HRESULT code;
  std::u16string_view description;
};

// The run time's own codes and wording, which clients already know and test for.
inline constexpr std::array kFailureStatuses{
    FailureStatus{FailureKind::Overflow, MakeHResult(0x800A0006u), u"Overflow"},
    FailureStatus{FailureKind::OutOfMemory, MakeHResult(0x800A0007u), u"Out of memory"},
    FailureStatus{FailureKind::FileNotOpen, MakeHResult(0x800A0034u), u"Bad file name or number"},
    FailureStatus{FailureKind::FileVanished, MakeHResult(0x800A0035u), u"File not found"},
    FailureStatus{FailureKind::ReadPastEnd, MakeHResult(0x800A003Eu), u"Input past end of file"},
    FailureStatus{FailureKind::MalformedName, MakeHResult(0x800A0040u), u"Bad file name"},
    FailureStatus{FailureKind::TooManyFiles, MakeHResult(0x800A0043u), u"Too many files"},
    FailureStatus{FailureKind::PermissionDenied, MakeHResult(0x800A0046u), u"Permission denied"},
    FailureStatus{FailureKind::FileSystem, MakeHResult(0x800A004Bu), u"Path/File access error"},
};

// Rows stand in the order of the kinds, so a kind indexes its row directly; a kind added to
// the core without a row here fails to build.
consteval bool RowsFollowKinds() {
  for (std::size_t row = 0; row < kFailureStatuses.size(); ++row) {
    if (static_cast<std::size_t>(kFailureStatuses[row].kind) != row) return false;
    if (kFailureStatuses[row].description.empty()) return false;
    if (!platform::FAILED(kFailureStatuses[row].code)) return false;
  }
  return static_cast<std::size_t>(FailureKind::FileSystem) + 1 == kFailureStatuses.size();
}
static_assert(RowsFollowKinds(), "one row per failure kind, in kind order, each a failure");

[[nodiscard]] constexpr const FailureStatus& StatusFor(FailureKind kind) noexcept {
  const auto row = static_cast<std::size_t>(kind);
  return row < kFailureStatuses.size()
             ? kFailureStatuses[row]
             : kFailureStatuses[static_cast<std::size_t>(FailureKind::FileSystem)];
}

}  // namespace morvane::boundary
