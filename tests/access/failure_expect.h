// Test helper: which failure kind a call threw, if any, printed by name.
#pragma once

#include <optional>
#include <ostream>

#include "access/failure.h"

namespace morvane::access {
inline void PrintTo(FailureKind kind, std::ostream* out) { *out << Failure(kind).what(); }
}  // namespace morvane::access

namespace morvane::testing {

template <class Call>
std::optional<access::FailureKind> FailureOf(Call&& call) {
  try {
    call();
  } catch (const access::Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

}  // namespace morvane::testing
