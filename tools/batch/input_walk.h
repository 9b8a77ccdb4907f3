// Which files a batch covers: named files as given, TIFF files inside named directories (by
// content, not by name). Never follows a link to a directory while recursing, so a tree cannot
// lead the walk round in a circle.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::tools {

struct InputProblem {
  std::string path;
  std::string message;  // what went wrong, for "morvane: PATH: MESSAGE"
};

struct InputList {
  std::vector<std::string> files;
  // Directories that could not be read or hold no TIFF file, files inside them that could not
  // be read: each makes the dump fail.
  std::vector<InputProblem> problems;
};

enum class Signature { Tiff, Other, Unreadable };

// Tiff when the file starts II*\0, MM\0*, II+\0 or MM\0+; Unreadable (with *error set to the
// errno) when it cannot be opened or read.
[[nodiscard]] Signature SignatureOf(const std::string& path, int* error);
// The same, handing back the four bytes read when they say TIFF.
[[nodiscard]] Signature SignatureOf(const std::string& path, int* error,
                                    std::array<unsigned char, 4>* head);

// One step of a walk over the inputs, in output order.
struct InputEntry {
  enum class Kind {
    File,            // named on the command line: dumped whatever it is
    Candidate,       // a regular file (or a link to one) in a directory: dumped if TIFF
    Problem,         // `message` says what could not be read
    DirectoryStart,  // a named directory begins...
    DirectoryEnd,    // ...and ends: `message` is said if it gave no TIFF file and no problem
  };
  Kind kind = Kind::File;
  std::string path;
  std::string message;
};

// What a walk's entry asks of whoever takes it: a file to read (a named file, or a
// directory's file with the TIFF marks), a problem to say (its message in *message), or
// nothing (another kind of file, or a directory's start or end). Tests a directory's file.
enum class EntryUse { Read, Problem, Nothing };
[[nodiscard]] EntryUse UseOf(const InputEntry& entry, std::string* message);

// Follows a walk's entries in walk order to tell when a named directory gave no TIFF file and
// no problem, which is then a problem of its own (its DirectoryEnd entry's message).
class EmptyDirectoryCheck {
 public:
  // A TIFF file read or a problem said.
  void Found() noexcept { ++found_; }
  // For each entry that gave neither: true at the end of a directory that gave nothing.
  [[nodiscard]] bool EndsEmpty(const InputEntry& entry) noexcept {
    if (entry.kind == InputEntry::Kind::DirectoryStart) before_ = found_;
    return entry.kind == InputEntry::Kind::DirectoryEnd && found_ == before_;
  }

 private:
  std::size_t found_ = 0;
  std::size_t before_ = 0;
};

// Whether the name leads to a directory (links followed; a name that cannot be stat'ed does not).
[[nodiscard]] bool IsDirectory(const std::string& path);
// Whether the inputs are a single name that is not a directory: a run with nothing to share out.
[[nodiscard]] bool OneNamedFile(const std::vector<std::string>& inputs);

// Takes each entry as the walk finds it; false stops the walk.
using InputSink = std::function<bool(InputEntry&&)>;

// Walks the inputs as CollectInputs does, but hands on each entry at once and leaves the
// signature test of directory files to the caller: the walk itself reads only directories
// (file types come from readdir; only links and file systems that give no type are stat'ed).
void WalkInputs(const std::vector<std::string>& inputs, bool recurse, const InputSink& sink);

// Named files stay in place, each directory's TIFF files come in name order where it stood;
// `recurse` descends into subdirectories too.
[[nodiscard]] InputList CollectInputs(const std::vector<std::string>& inputs, bool recurse);

}  // namespace morvane::tools
