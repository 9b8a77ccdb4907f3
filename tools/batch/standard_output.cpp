// Standard output with its first failure remembered.
#include "tools/batch/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "tools/batch/failure.h"

namespace morvane::tools {
namespace {

constexpr std::size_t kOutputBufferSize = 64 * 1024;
int firstError = 0;  // errno of the first failed write; written by the writing thread only

// Keeps the errno of the first failure only. EIO stands in when errno is 0, because a firstError
// of 0 means that nothing has failed.
void Note() {
  if (firstError == 0 && std::ferror(stdout) != 0) firstError = errno != 0 ? errno : EIO;
}

}  // namespace

void BufferStandardOutput() {
  // Static because stdio goes on using the buffer after this function has returned.
  static char buffer[kOutputBufferSize];
  if (::isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool PutResult(std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) Note();
  return !ResultsFailed();
}

bool FlushResults() {
  if (std::fflush(stdout) != 0) Note();
  return !ResultsFailed();
}

bool ResultsFailed() { return std::ferror(stdout) != 0 || firstError != 0 || std::cout.bad(); }

void FinishResults() {
  // Cleared so that a failing flush is not explained by an errno left over from an unrelated
  // earlier call.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !ResultsFailed()) return;
  if (firstError == 0) firstError = errno != 0 ? errno : EIO;
  FailOutput(firstError);
}

}  // namespace morvane::tools
