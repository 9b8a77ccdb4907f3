// The packed inspect document as a caller of the C interface pays for it (read, pack, hand
// over, free), one case per file named on the command line after the benchmark's own flags,
// and for a directory named there every file under it read in batches of 64 as a scan's worker
// reads them. Without arguments: the corpus's three largest documents (fuzzed files of one
// directory each with thousands of faulty entries and the full list of problems), which
// dominate a corpus scan, and the whole corpus.
// The library is found through the run path, so LD_LIBRARY_PATH puts another build's beside
// this one for a before/after comparison in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "capi/c_api.h"

namespace {

void InspectPacked(benchmark::State& state, const std::string& path) {
  std::size_t size = 0;
  for (auto _ : state) {
    char* document = nullptr;
    std::size_t length = 0;
    const int code = morvane_inspect_file_packed(path.c_str(), 0, &document, &length);
    morvane_free(document);
    if (code != MORVANE_OK) {
      state.SkipWithError("the file cannot be read");
      return;
    }
    size = length;
    benchmark::DoNotOptimize(size);
  }
  state.counters["document_bytes"] = static_cast<double>(size);
}

void InspectBatches(benchmark::State& state, const std::vector<std::string>& paths) {
  constexpr std::size_t kBatch = 64;
  std::vector<const char*> names;
  for (const std::string& path : paths) names.push_back(path.c_str());
  std::vector<int> codes(names.size());
  std::vector<std::uint64_t> lengths(names.size());
  for (auto _ : state) {
    for (std::size_t at = 0; at < names.size(); at += kBatch) {
      const std::size_t count = std::min(kBatch, names.size() - at);
      char* documents = nullptr;
      std::size_t length = 0;
      const int code = morvane_inspect_files_packed(names.data() + at, count, 0, codes.data() + at,
                                                    lengths.data() + at, &documents, &length);
      morvane_free(documents);
      if (code != MORVANE_OK) {
        state.SkipWithError("the batch failed");
        return;
      }
    }
  }
  state.counters["files"] = static_cast<double>(paths.size());
}

std::vector<std::string> FilesUnder(const std::string& directory) {
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
    if (item.is_regular_file()) files.push_back(item.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The file's name up to its first comma: fuzzer names run on with their provenance.
std::string CaseName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return "inspect_file_packed/" + name.substr(0, name.find(','));
}

std::vector<std::string> DefaultFiles() {
  std::vector<std::string> files;
#ifdef MORVANE_BENCH_CORPUS
  const std::filesystem::path corpus = MORVANE_BENCH_CORPUS;
  files.push_back(corpus.string());
  for (const char* name : {"oom_crash/id=000048", "oom_crash/id=000056", "inf_loop/id=000043"}) {
    const std::filesystem::path wanted = corpus / "fuzz_images" / name;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(wanted.parent_path(), error)) {
      if (item.path().filename().string().starts_with(wanted.filename().string() + ",")) {
        files.push_back(item.path().string());
      }
    }
  }
#endif
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> files(argv + 1, argv + argc);
  if (files.empty()) files = DefaultFiles();
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: packed_bench [benchmark flags] FILE...\n"
                 "(no corpus was configured, so there are no default files)\n");
    return 2;
  }
  for (const std::string& path : files) {
    if (std::filesystem::is_directory(path)) {
      const std::string name =
          "inspect_files_packed/" + std::filesystem::path(path).filename().string();
      benchmark::RegisterBenchmark(name.c_str(), InspectBatches, FilesUnder(path))
          ->Unit(benchmark::kMillisecond);
    } else {
      benchmark::RegisterBenchmark(CaseName(path).c_str(), InspectPacked, path)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
