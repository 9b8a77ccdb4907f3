// The serial and the parallel pass of RunBatch, and the one writer both use.
#include "tools/batch/run_batch.h"

#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "tools/batch/failure.h"
#include "tools/batch/ordered_pool.h"
#include "tools/batch/standard_output.h"

namespace morvane::tools {
namespace {

// Batches at least this long get a progress line on a terminal.
constexpr std::size_t kProgressMinimum = 20;

// Whether a progress line is drawn: on request, or by default when standard error is a terminal
// that standard output does not share, for batches of kProgressMinimum files or more.
bool ShowProgress(const BatchOptions& options, std::size_t total) {
  if (options.progress) return *options.progress;
  return total >= kProgressMinimum && ::isatty(STDERR_FILENO) == 1 && !OutputsShared();
}

// "[k/n]" on standard error, redrawn at most ten times a second, cleared at the end.
class Progress {
 public:
  Progress(std::size_t total, bool shown)
      : total_(total), shown_(shown), sharesTerminal_(shown_ && OutputsShared()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { Clear(); }

  // Before writing to standard output, when both go to the same terminal.
  void BeforeOutput() {
    if (sharesTerminal_) Clear();
  }
  void Update(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (visible_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    FlushResults();
    std::fprintf(stderr, "\r[%zu/%zu files]", done, total_);
    std::fflush(stderr);
    visible_ = true;
  }

 private:
  void Clear() {
    if (!visible_) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    visible_ = false;
  }

  std::size_t total_;
  bool shown_;
  bool sharesTerminal_;
  bool visible_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// What became of one walk entry, made by whoever took it.
struct Outcome {
  EntryUse use = EntryUse::Nothing;
  FileResult result;    // Read
  std::string message;  // Problem
};

// Takes one entry: its use, and the file read when it is one. `pooled`: the result is one of
// the pool's slots, whose buffers are kept from file to file, but not ones grown by a large
// file (the serial run's one result keeps its buffers).
void Handle(FileJob& job, const InputEntry& entry, Outcome& outcome, bool pooled) {
  FileResult& result = outcome.result;
  if (pooled && result.bytes.capacity() > kKeptReportSize) result.bytes = Buffer();
  if (pooled && result.messages.capacity() > kKeptReportSize) result.messages = Buffer();
  if (pooled && result.record.capacity() > kKeptReportSize) result.record = Buffer();
  result.bytes.clear();
  result.messages.clear();
  result.record.clear();
  result.problem.clear();
  result.failed = false;
  outcome.message.clear();
  outcome.use = job.Take(entry, result, &outcome.message);
}

// Writes the outcomes in walk order, says every problem, and says so when a named directory
// gave nothing.
class Writer {
 public:
  Writer(Progress& progress, const BatchOptions& options)
      : progress_(progress),
        separator_(options.separator),
        collect_(options.collect),
        echoMessages_(!OutputsShared()) {}

  // Part of a file's result, ahead of the rest (a serial run's flush).
  void PutPart(Buffer& bytes) {
    progress_.BeforeOutput();
    Begin();
    PutResult(bytes);
    bytes.clear();
  }

  // False once standard output failed: the rest would be lost as well.
  bool Put(const InputEntry& entry, Outcome& outcome) {
    switch (outcome.use) {
      case EntryUse::Read: {
        FileResult& result = outcome.result;
        failed_ = failed_ || result.failed;
        progress_.BeforeOutput();
        Begin();
        begun_ = false;
        if (!PutResult(result.bytes)) return false;
        if (echoMessages_ && result.messages.size() > 0) {
          FlushResults();
          std::fwrite(result.messages.data(), 1, result.messages.size(), stderr);
        }
        if (!result.problem.empty()) Problem(entry.path, result.problem);
        if (collect_) collect_(result);
        progress_.Update(++done_);
        empty_.Found();
        break;
      }
      case EntryUse::Problem:
        Problem(entry.path, outcome.message);
        empty_.Found();
        break;
      case EntryUse::Nothing:
        if (empty_.EndsEmpty(entry)) {
          Problem(entry.path, entry.message);
          empty_.Found();
        }
        break;
    }
    return true;
  }
  [[nodiscard]] bool failed() const noexcept { return failed_; }

 private:
  // A file's result begins: set apart from the one before.
  void Begin() {
    if (begun_) return;
    if (any_ && !separator_.empty()) PutResult(separator_);
    any_ = true;
    begun_ = true;
  }
  void Problem(const std::string& path, const std::string& message) {
    progress_.BeforeOutput();
    SayAboutFile(path, message);
    failed_ = true;
  }

  Progress& progress_;
  std::string_view separator_;
  const std::function<void(FileResult&)>& collect_;
  bool echoMessages_;
  bool failed_ = false;
  bool any_ = false;    // a file's result was written
  bool begun_ = false;  // the current file's result has begun
  std::size_t done_ = 0;
  EmptyDirectoryCheck empty_;
};

// The walk and the reading in this thread, each entry written as soon as it is taken.
bool RunSerial(const BatchOptions& options, const JobMaker& makeJob, std::size_t total,
               const std::vector<InputEntry>* entries) {
  const std::unique_ptr<FileJob> job = makeJob();
  Progress progress(total, entries != nullptr && ShowProgress(options, total));
  Writer writer(progress, options);
  // One result for every file, made once to hold a flush's worth: a fresh one per file would
  // grow and fault in new pages each time.
  Outcome outcome;
  outcome.result.bytes.reserve(2 * kKeptReportSize);
  outcome.result.flush = [&writer](Buffer& bytes) { writer.PutPart(bytes); };
  const auto step = [&](InputEntry&& entry) {
    Handle(*job, entry, outcome, false);
    return writer.Put(entry, outcome);
  };
  if (entries != nullptr) {
    for (InputEntry entry : *entries) {
      if (!step(std::move(entry))) break;
    }
  } else {
    WalkInputs(options.inputs, options.recurse, step);
  }
  return writer.failed();
}

using Pool = OrderedPool<InputEntry, Outcome>;

void Work(Pool& pool, const JobMaker& makeJob) {
  // A descriptor table of the worker's own: the open and close of every file otherwise take
  // one lock shared by all threads (dump, 13 workers: 4 % of the CPU time; 5 % less CPU time
  // and 3 to 10 % less wall time with this). Where that is refused the table stays shared.
  static_cast<void>(::unshare(CLONE_FILES));
  const std::unique_ptr<FileJob> job = makeJob();
  Pool::Claim claim;
  while (pool.Take(&claim)) {
    Handle(*job, *claim.entry, *claim.outcome, true);
    pool.Complete(claim);
  }
}

// The walk in a thread of its own, the reading in `workers` threads, the writing here.
bool RunParallel(const BatchOptions& options, const JobMaker& makeJob, std::size_t workers,
                 std::size_t total, const std::vector<InputEntry>* entries) {
  // Each thread's heap grows by 8 MiB at a time rather than 128 KiB: every growth (an
  // mprotect) takes the process's memory map for writing and stalls the page faults of all
  // other threads (dump, 15 threads: about 1,000 such calls per 6,200 files, now about 40).
  ::mallopt(M_TOP_PAD, 8 << 20);
  Pool pool(std::max(options.window, workers * options.slotsPerWorker));
  Progress progress(total, entries != nullptr && ShowProgress(options, total));
  Writer writer(progress, options);
  RunPass(
      pool, workers,
      [&](const auto& add) {
        if (entries == nullptr) {
          WalkInputs(options.inputs, options.recurse, add);
          return;
        }
        for (const InputEntry& entry : *entries) {
          if (!add(InputEntry(entry))) return;
        }
      },
      [&] { Work(pool, makeJob); },
      [&](const InputEntry& entry, Outcome& outcome) { return writer.Put(entry, outcome); });
  return writer.failed();
}

}  // namespace

EntryUse FileJob::Take(const InputEntry& entry, FileResult& result, std::string* message) {
  const EntryUse use = UseOf(entry, message);
  if (use == EntryUse::Read) Read(entry.path, result);
  return use;
}

bool OutputsShared() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
}

bool RunBatch(const BatchOptions& options, const JobMaker& makeJob) {
  BufferStandardOutput();
  // A progress line needs the count of files first, and so the walk and its signature tests
  // before any reading; otherwise the walk runs alongside the reading.
  std::vector<InputEntry> entries;
  std::size_t total = 0;
  bool collected = false;
  if (options.progress.value_or(::isatty(STDERR_FILENO) == 1 && !OutputsShared())) {
    const InputList inputs = CollectInputs(options.inputs, options.recurse);
    for (const InputProblem& problem : inputs.problems) {
      entries.push_back({InputEntry::Kind::Problem, problem.path, problem.message});
    }
    for (const std::string& file : inputs.files) {
      entries.push_back({InputEntry::Kind::File, file, {}});
    }
    total = inputs.files.size();
    collected = true;
  }
  const std::vector<InputEntry>* given = collected ? &entries : nullptr;
  // One file needs no threads, and read serially its result goes out as it is made.
  const bool single = collected ? total <= 1 : OneNamedFile(options.inputs);
  const unsigned jobs =
      options.jobs == 0 ? std::max(1u, std::thread::hardware_concurrency()) : options.jobs;
  const std::size_t workers = std::min<std::size_t>(jobs, UsableWorkers());
  const bool failed = workers <= 1 || single ? RunSerial(options, makeJob, total, given)
                                             : RunParallel(options, makeJob, workers, total, given);
  FinishResults();
  return failed;
}

}  // namespace morvane::tools
