// Small helpers for tests that drive the core as a client would: open a path, catch the kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "access/failure.h"
#include "access/tiff_object.h"
#include "directory/open_file.h"

namespace morvane::reliability {

inline std::u16string Wide(std::string_view narrow) {
  std::u16string wide;
  for (const char byte : narrow)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return wide;
}

inline bool Open(access::TiffObject& object, const std::string& path) {
  return directory::TIFFOpen(object, Wide(path));
}

// The failure kind a call threw, or nothing when it succeeded.
template <class Call>
std::optional<access::FailureKind> FailureOf(Call&& call) {
  try {
    call();
  } catch (const access::Failure& failure) {
    return failure.kind();
  }
  return std::nullopt;
}

inline constexpr std::optional<access::FailureKind> kSucceeds = std::nullopt;

}  // namespace morvane::reliability

namespace morvane::access {
inline void PrintTo(FailureKind kind, std::ostream* out) { *out << Failure(kind).what(); }
}  // namespace morvane::access
