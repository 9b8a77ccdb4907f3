// Every input a fuzzer has broken the reader with (kept under fixtures/file/<kind>/) and every
// corpus file, replayed through the fuzz harness: no crash, no broken promise, same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/file_harness.h"
#include "tests/support/corpus.h"

namespace morvane::reliability {
namespace {

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (item.is_regular_file() && item.path().filename() != "README.md")
      files.push_back(item.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzFindings, KeptFindingsAndCorpusReplayCleanly) {
  if (!testing::HaveCorpus()) GTEST_SKIP() << testing::kNoCorpus;
  std::vector<std::filesystem::path> files = FilesUnder(MORVANE_FINDINGS_DIR "/file");
  const std::vector<std::filesystem::path> corpus = FilesUnder(testing::CorpusDir());
  ASSERT_GT(corpus.size(), 300u);
  files.insert(files.end(), corpus.begin(), corpus.end());
  int opened = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.string());
    const fuzzing::FileRunSummary first = fuzzing::ExerciseTiffFile(path.string());
    if (first.opened) ++opened;
    // Nothing is kept between objects or calls: a second run answers exactly the same.
    const fuzzing::FileRunSummary second = fuzzing::ExerciseTiffFile(path.string());
    EXPECT_EQ(second.opened, first.opened);
    EXPECT_EQ(second.ifdCount, first.ifdCount);
    EXPECT_EQ(second.recordsListed, first.recordsListed);
    EXPECT_EQ(second.failures, first.failures);
  }
  // Most of the corpus is well formed; the refusals are its damaged fuzz images and notes.
  EXPECT_GT(opened, 200);
}

}  // namespace
}  // namespace morvane::reliability
