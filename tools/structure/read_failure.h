// Why structure/ could not read a file, in the words of "FILE: cannot read: REASON".
#pragma once

#include <string>
#include <system_error>

namespace morvane::tools {

// The system's reason ("No such file or directory"), or that the name is no ordinary file.
[[nodiscard]] inline std::string ReadFailure(const std::system_error& error) {
  // The reader refuses anything but a regular file (it could block or act) as invalid_argument.
  // Said as dump says it.
  if (error.code() == std::errc::invalid_argument) {
    return "not an ordinary file (a device, FIFO or socket)";
  }
  return error.code().message();
}

}  // namespace morvane::tools
