// check: the findings of structure/lint.h for many files, one line each (or JSON Lines), in
// input order whatever -j is. Workers read and lint; only the main thread writes.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "tools/commands.h"
#include "tools/input_files.h"
#include "tools/text_encoding.h"

namespace morvane::tools {
namespace {

struct Outcome {
  Buffer lines;
  bool clean = true;
};

void PutLine(Buffer& out, const CheckOptions& options, const std::string& file,
             const structure::Finding& finding) {
  if (options.json) {
    out.append(std::string_view("{\"file\": "));
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"offset\": {}, \"rule\": \"{}\", \"message\": ", finding.offset,
                   finding.rule);
    AppendJsonName(out, finding.message);
    if (finding.ifd) {
      out.append(std::string_view(", \"ifd\": "));
      AppendJsonName(out, *finding.ifd);
    }
    if (finding.tag) fmt::format_to(std::back_inserter(out), ", \"tag\": {}", *finding.tag);
    out.append(std::string_view("}\n"));
    return;
  }
  AppendTerminalName(out, file);
  fmt::format_to(std::back_inserter(out), ":{}: ", finding.offset);
  AppendTerminalName(out, finding.message);
  fmt::format_to(std::back_inserter(out), " [{}]\n", finding.rule);
}

Outcome CheckFile(const std::string& file, const CheckOptions& options) {
  Outcome outcome;
  std::vector<structure::Finding> findings;
  try {
    const structure::TiffStructure tiff = structure::ReadFile(file);
    const structure::Layout layout = structure::LayoutOf(tiff);
    structure::LintOptions lint;
    lint.unreferencedThreshold = options.unreferencedThreshold;
    findings = structure::Lint(tiff, layout, lint);
  } catch (const std::exception& error) {
    structure::Finding failure;
    failure.rule = "unreadable";
    failure.message = error.what();
    findings.push_back(std::move(failure));
  }
  for (const structure::Finding& finding : findings) PutLine(outcome.lines, options, file, finding);
  outcome.clean = findings.empty();
  return outcome;
}

// Results kept until their turn; the writer waits for the next one in order.
class Batch {
 public:
  explicit Batch(std::size_t size) : results_(size) {}

  void Put(std::size_t i, Outcome outcome) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      results_[i] = std::move(outcome);
    }
    ready_.notify_one();
  }

  Outcome Take(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return results_[i].has_value(); });
    Outcome outcome = std::move(*results_[i]);
    results_[i].reset();
    return outcome;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<Outcome>> results_;
};

}  // namespace

int RunCheck(const CheckOptions& options) {
  const InputList inputs = CollectInputs(options.inputs, options.recurse);
  bool clean = inputs.problems.empty();
  for (const InputProblem& problem : inputs.problems) {
    Buffer line;
    AppendTerminalName(line, problem.path);
    line.append(std::string_view(": "));
    AppendTerminalName(line, problem.message);
    std::fprintf(stderr, "morvane: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  const std::vector<std::string>& files = inputs.files;
  Batch batch(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++)
      batch.Put(i, CheckFile(files[i], options));
  };
  const std::size_t workers = std::min<std::size_t>(std::max(options.jobs, 1u), files.size());
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  bool written = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Outcome outcome = batch.Take(i);
    clean = clean && outcome.clean;
    written = written && std::fwrite(outcome.lines.data(), 1, outcome.lines.size(), stdout) ==
                             outcome.lines.size();
  }
  for (std::thread& thread : threads) thread.join();
  written = std::fflush(stdout) == 0 && written;
  if (!written) throw std::runtime_error("cannot write the findings to standard output");
  return clean ? 0 : 1;
}

}  // namespace morvane::tools
