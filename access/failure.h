// The one exception type of the core: a failure kind, no codes, no client text.
#pragma once

#include <exception>

namespace morvane::access {

enum class FailureKind {
  Overflow,
  OutOfMemory,
  FileNotOpen,
  FileVanished,
  ReadPastEnd,
  MalformedName,
  TooManyFiles,
  PermissionDenied,
  FileSystem,
};

class Failure : public std::exception {
 public:
  explicit Failure(FailureKind kind) noexcept : kind_(kind) {}
  [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
  [[nodiscard]] const char* what() const noexcept override;

 private:
  FailureKind kind_;
};

[[noreturn]] inline void Fail(FailureKind kind) { throw Failure(kind); }

}  // namespace morvane::access
