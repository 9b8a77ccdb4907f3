// Where the real TIFF files for the corpus tests are, and the skip message when there are none.
#pragma once

#include <filesystem>
#include <system_error>

namespace morvane::testing {

inline constexpr const char* kNoCorpus =
    "no TIFF corpus: configure with -DMORVANE_CORPUS=/path/to/corpus (the default is "
    "../shared/corpus beside the source tree, used when it exists)";

// The configured corpus directory (MORVANE_CORPUS at configure time); empty when none.
inline std::filesystem::path CorpusDir() { return MORVANE_CORPUS_DIR; }

inline bool HaveCorpus() {
  std::error_code error;
  const std::filesystem::path dir = CorpusDir();
  return !dir.empty() && std::filesystem::is_directory(dir, error);
}

}  // namespace morvane::testing
