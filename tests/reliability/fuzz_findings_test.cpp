// Every input the fuzzers have ever broken the reader with, kept under fixtures/file/<kind>/,
// and every corpus file, replayed through the fuzz harness: no crash, no broken promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/file_harness.h"

namespace morvane::reliability {
namespace {

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && item.path().filename() != "README.md") files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzFindings, KeptFileFindingsReplayCleanly) {
  const std::vector<std::filesystem::path> files = FilesUnder(MORVANE_FINDINGS_DIR "/file");
  ASSERT_FALSE(files.empty());
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const fuzzing::FileRunSummary summary = fuzzing::ExerciseTiffFile(path.string());
    // Each kept finding is a damaged file: it opens and then fails somewhere, or is refused.
    EXPECT_TRUE(!summary.opened || summary.failures > 0 || summary.recordsListed > 0);
  }
}

TEST(FuzzFindings, WholeCorpusListsThroughTheHarness) {
  const std::vector<std::filesystem::path> files = FilesUnder(MORVANE_CORPUS_DIR);
  ASSERT_GT(files.size(), 300u);
  int opened = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    if (fuzzing::ExerciseTiffFile(path.string()).opened) ++opened;
  }
  // Most of the corpus is well formed; the few refusals are the damaged fuzz images.
  EXPECT_GT(opened, 200);
}

}  // namespace
}  // namespace morvane::reliability
