// Running build/bin/morvane from an end-to-end test: through the shell, in a given directory,
// standard output and error captured in files.
#pragma once

#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace morvane::testing {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `text` as one word of the shell.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs build/bin/morvane with `arguments` in directory `cwd`.
inline Result RunClient(const std::vector<std::string>& arguments,
                        const std::filesystem::path& cwd) {
  const TempDir scratch;
  std::string command =
      fmt::format("cd {} && {}", Quote(cwd.string()), Quote(MORVANE_BINARY_DIR "/bin/morvane"));
  for (const std::string& argument : arguments) command += fmt::format(" {}", Quote(argument));
  command += fmt::format(" >{} 2>{} </dev/null", Quote((scratch.path() / "out").string()),
                         Quote((scratch.path() / "err").string()));
  const int status = std::system(command.c_str());
  Result result;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(scratch.path() / "out");
  result.err = ReadFile(scratch.path() / "err");
  return result;
}

}  // namespace morvane::testing
