// The one wording of each failure.
#include "tools/batch/failure.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "tools/batch/standard_output.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// Words failures from errno values and either prints them as one line on standard error or throws
// them for the caller's caller to report.
std::string ReasonOf(int error) {
  return std::error_code(error, std::generic_category()).message();
}

std::string CannotRead(std::string_view reason) {
  std::string message("cannot read: ");
  message.append(reason);
  return message;
}

void SayAboutFile(std::string_view path, std::string_view message) {
  Buffer line;
  Append(line, "morvane: ");
  AppendTerminalName(line, path);
  Append(line, ": ");
  AppendTerminalName(line, message);
  line.push_back('\n');
  FlushResults();
  // The line is written in one call, so that output from another thread cannot land in the middle
  // of it.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void FailOutput(int error) {
  // EPIPE gets its own type, which lets a handler tell it from a FatalError without reading the
  // message.
  if (error == EPIPE) throw QuietFailure();
  throw FatalError("cannot write the output: " + ReasonOf(error));
}

void FailOutputFile(std::string_view path, int error) {
  throw FatalError(DisplayName(path) + ": cannot write: " + ReasonOf(error));
}

}  // namespace morvane::tools
