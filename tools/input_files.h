// Which files a dump covers: named files as given, TIFF files inside named directories (by
// content, not by name). Never follows a link to a directory while recursing, so a tree cannot
// lead the walk round in a circle.
#pragma once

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

// Named files stay in place, each directory's TIFF files come in name order where it stood;
// `recurse` descends into subdirectories too.
[[nodiscard]] InputList CollectInputs(const std::vector<std::string>& inputs, bool recurse);

}  // namespace morvane::tools
