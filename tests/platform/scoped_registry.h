// Points the registry at a fresh temporary file for one test, and restores the environment after.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace morvane::platform::testing {

// Sets one environment variable for the object's lifetime, or unsets it when value is null. An
// earlier value is kept apart from "was not set", so a variable that was absent is removed again
// and not left behind as an empty string.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    // Copied before the change, because setenv may invalidate the pointer getenv returned.
    if (const char* old = ::getenv(name)) saved_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; a string literal does.
  const char* name_;
  std::optional<std::string> saved_;
};

class ScopedRegistry {
 public:
  ScopedRegistry()
      : directory_(MakeDirectory()),
        file_(directory_ / "store" / "registry"),
        environment_("MORVANE_REGISTRY", file_.c_str()) {}
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;
  ~ScopedRegistry() {
    // The error_code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  // Only the outer temporary directory is created here; "store" and the file in it do not exist at
  // first.
  [[nodiscard]] const std::filesystem::path& file() const { return file_; }
  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }

 private:
  static std::filesystem::path MakeDirectory() {
    // mkdtemp writes the real name over the X's, so it needs a writable buffer, which then holds
    // the result.
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-reg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::filesystem::filesystem_error("mkdtemp", std::make_error_code(std::errc::io_error));
    return pattern;
  }

  // Declaration order matters: the path is built from the directory, and the variable is set from
  // the path.
  std::filesystem::path directory_;
  std::filesystem::path file_;
  ScopedEnvironment environment_;
};

}  // namespace morvane::platform::testing
