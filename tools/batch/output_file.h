// Where a command's named output goes (map -o, and any later report), as users of `sort -o`
// and shell redirection expect: nothing the name refers to is lost or turned into something
// else.
// - "-": standard output.
// - A regular file: replaced atomically (the page written to a temporary file in the same
//   directory, given the old file's mode, renamed over it), so a full disk or a killed run
//   leaves the old content whole. A file the user may not write (a read-only one, when not
//   root) is refused, as `>` and `sort -o` refuse it; root replaces it, keeping its mode.
// - A symbolic link: followed to its final target, which is replaced as above; the link stays.
// - A FIFO, a device or any other file that is not regular: opened and written in place,
//   never renamed over.
// - A name that does not exist yet: created atomically as a regular file (mode 0666 less the
//   umask).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "tools/text/text_encoding.h"

namespace morvane::tools {

// A named output written piece by piece, by the same rules: opened at once, so a name that
// cannot be written fails before the work that fills it; a regular file is replaced only by
// Commit. Destroyed uncommitted (a failure on the way), it leaves the old content as it was.
// Throws as WriteOutputFile does.
class OutputFile {
 public:
  explicit OutputFile(const std::string& name);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  void Write(std::string_view bytes);
  // Everything written reaches the name (a regular file: renamed over it).
  void Commit();

 private:
  void Put(std::string_view bytes);
  void Drain();

  std::string shown_;
  std::string target_;
  std::string temporary_;  // a regular file's replacement, until Commit
  int descriptor_ = -1;    // -1: standard output
  bool standard_ = false;
  bool existed_ = false;
  struct stat existing_ {};
  Buffer pending_;
};

// Writes all of `bytes` to the output `name`; throws FatalError, "NAME: cannot write: REASON"
// (for standard output, FailOutput's failure).
void WriteOutputFile(const std::string& name, std::string_view bytes);

// The file a name finally refers to: symbolic links followed (relative ones from their own
// directory), up to 40 of them; the name itself when it is not a link. Empty when there are more.
[[nodiscard]] std::string FollowLinks(const std::string& name);

}  // namespace morvane::tools
