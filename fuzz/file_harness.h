// Drives every read-only call of the core over one file, as a client listing it would, and
// aborts on any result that breaks the interface's promises. Failures of the file are answers.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::fuzzing {

struct FileRunSummary {
  bool opened = false;
  std::int32_t ifdCount = -1;
  std::int64_t recordsListed = 0;
  int failures = 0;  // calls that failed with a failure kind
};

// Opens `path` through the core and lists it: header, count, then for the first IFDs (and the
// last) the offset, entry count and entries, and the three lookups on every record. Every
// answer is held to the reference reader's reading of the same bytes, failures included.
// `ifdLimit` bounds how many IFDs are listed, as the listing costs n^2 reads.
FileRunSummary ExerciseTiffFile(const std::string& path, std::int32_t ifdLimit = 64);
// The same, with the file's bytes already at hand (they must be what `path` holds).
FileRunSummary ExerciseTiffFile(const std::string& path, std::string bytes,
                                std::int32_t ifdLimit = 64);

}  // namespace morvane::fuzzing
