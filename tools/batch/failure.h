// The failures every command reports, each in one wording: a file that cannot be read
// ("FILE: cannot read: REASON"), results that cannot be written ("cannot write the output:
// REASON"), a named output that cannot be written ("FILE: cannot write: REASON"), a bad command
// line. main says each on standard error, once, and maps it to the exit status.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace morvane::tools {

// Bad command line: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Nothing more could be done (no object, no module, no output): exit status 1.
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reader of standard output that went away (a closed pipe): exit status 1, nothing said.
class QuietFailure : public std::runtime_error {
 public:
  QuietFailure() : std::runtime_error("the reader of the output went away") {}
};

// The system's wording for an errno value ("No such file or directory").
[[nodiscard]] std::string ReasonOf(int error);

// "cannot read: REASON": what follows "FILE: " when a file or directory entry cannot be read.
[[nodiscard]] std::string CannotRead(std::string_view reason);

// "morvane: FILE: MESSAGE" on standard error, the name escaped for a terminal; standard output
// is flushed first, so where both go to one place the line stands after what led to it.
void SayAboutFile(std::string_view path, std::string_view message);

// Throws the failure to write results to standard output: QuietFailure for a closed pipe,
// else FatalError("cannot write the output: REASON").
[[noreturn]] void FailOutput(int error);

// Throws FatalError("FILE: cannot write: REASON") for a named output.
[[noreturn]] void FailOutputFile(std::string_view path, int error);

}  // namespace morvane::tools
