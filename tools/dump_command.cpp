// dump: the files in input order, one object per thread. With -j N the workers run ahead of
// the writer by a bounded window, and each report is written as soon as all before it are.
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "boundary/morvane_interface.h"
#include "tools/commands.h"
#include "tools/component.h"
#include "tools/file_dump.h"
#include "tools/input_files.h"

namespace morvane::tools {
namespace {

// Batches at least this long get a progress line on a terminal.
constexpr std::size_t kProgressMinimum = 20;

// Standard output and standard error are one file or terminal.
bool OutputsShared() {
  struct stat out {};
  struct stat err {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return false;
  return out.st_dev == err.st_dev && out.st_ino == err.st_ino && out.st_rdev == err.st_rdev;
}

void Write(const Buffer& bytes) {
  if (bytes.size() > 0) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// A report's bytes, then its errors once more on standard error unless that is where the report
// just went: so `morvane dump x.tif >/dev/null` still shows what failed.
void Write(const FileReport& report, bool echoErrors) {
  Write(report.bytes);
  if (echoErrors && report.messages.size() > 0) {
    std::fflush(stdout);
    std::fwrite(report.messages.data(), 1, report.messages.size(), stderr);
  }
}

// Whether a progress line is drawn: on request, or by default when standard error is a terminal
// that standard output does not share, for batches of kProgressMinimum files or more.
bool ShowProgress(const DumpOptions& options, std::size_t total) {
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
    std::fflush(stdout);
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

bool DumpSerial(const std::vector<std::string>& files, const DumpOptions& options,
                const Activation& activation) {
  const ThreadScope thread;
  const auto object = Create<_cMorvane>(activation, IID__cMorvane);
  FileDumper dumper(object.get(), options);
  Progress progress(files.size(), ShowProgress(options, files.size()));
  const bool echoErrors = !options.json && !OutputsShared();
  FileReport report;
  report.flush = [&progress](const Buffer& bytes) {
    progress.BeforeOutput();
    Write(bytes);
  };
  bool failed = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    dumper.Dump(files[i], &report);
    failed = failed || report.failed;
    progress.BeforeOutput();
    Write(report, echoErrors);
    if (std::ferror(stdout) != 0) break;  // main reports it; the rest would be lost as well
    progress.Update(i + 1);
  }
  return failed;
}

// Reports shared between the workers and the writer (the main thread).
class Batch {
 public:
  Batch(std::size_t files, std::size_t window) : slots_(files), window_(window) {}

  // The next file for a worker, or nothing when all are taken or the batch stopped. Waits while
  // the worker is a whole window ahead of the writer.
  std::optional<std::size_t> Take() {
    std::unique_lock lock(mutex_);
    if (next_ >= slots_.size() || stopped_) return std::nullopt;
    const std::size_t index = next_++;
    if (!stopped_ && index >= written_ + window_) {
      ++workersWaiting_;
      writable_.wait(lock, [&] { return stopped_ || index < written_ + window_; });
      --workersWaiting_;
    }
    if (stopped_) return std::nullopt;
    return index;
  }
  void Complete(std::size_t index, FileReport&& report) {
    bool awaited = false;
    {
      const std::lock_guard lock(mutex_);
      slots_[index].report = std::move(report);
      slots_[index].done = true;
      awaited = index == awaiting_;
    }
    // Only the report the writer waits for wakes it: waking it for every other one cost a
    // context switch per file.
    if (awaited) ready_.notify_one();
  }
  void Fail(std::exception_ptr error) {
    {
      const std::lock_guard lock(mutex_);
      if (!error_) error_ = error;
      stopped_ = true;
    }
    ready_.notify_all();
    writable_.notify_all();
  }
  // Waits for report `index`; nothing once the batch stopped on an error.
  std::optional<FileReport> Await(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!slots_[index].done && !stopped_) {
      awaiting_ = index;
      ready_.wait(lock, [&] { return slots_[index].done || stopped_; });
      awaiting_ = kNobody;
    }
    if (!slots_[index].done) return std::nullopt;
    FileReport report = std::move(slots_[index].report);
    ++written_;
    // Each report written lets one waiting worker go on, but a wake-up reaches them all: so
    // they are woken once a quarter of the window has been written, or when the writer is
    // about to wait itself, not once per report.
    const bool nextReady = index + 1 < slots_.size() && slots_[index + 1].done;
    const bool wake = workersWaiting_ > 0 &&
                      (!nextReady || written_ - woken_ >= std::max<std::size_t>(1, window_ / 4));
    if (wake) woken_ = written_;
    lock.unlock();
    if (wake) writable_.notify_all();
    return report;
  }
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    writable_.notify_all();
  }
  std::exception_ptr error() {
    const std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  struct Slot {
    FileReport report;
    bool done = false;
  };

  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable writable_;
  std::vector<Slot> slots_;
  std::size_t window_;
  static constexpr std::size_t kNobody = static_cast<std::size_t>(-1);
  std::size_t next_ = 0;
  std::size_t written_ = 0;
  std::size_t awaiting_ = kNobody;  // the report the writer sleeps on
  std::size_t workersWaiting_ = 0;  // workers a whole window ahead, asleep
  std::size_t woken_ = 0;           // reports written when the workers were last woken
  bool stopped_ = false;
  std::exception_ptr error_;
};

void Work(Batch& batch, const std::vector<std::string>& files, const DumpOptions& options,
          const Activation& activation) {
  try {
    // The apartment rule: an object is used only on the thread that made it.
    const ThreadScope thread;
    const auto object = Create<_cMorvane>(activation, IID__cMorvane);
    FileDumper dumper(object.get(), options);
    while (const auto index = batch.Take()) {
      FileReport report;
      dumper.Dump(files[*index], &report);
      batch.Complete(*index, std::move(report));
    }
  } catch (...) {
    batch.Fail(std::current_exception());
  }
}

bool DumpParallel(const std::vector<std::string>& files, const DumpOptions& options,
                  const Activation& activation) {
  const std::size_t workers = std::min<std::size_t>(options.jobs, files.size());
  Batch batch(files.size(), workers * 4);
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    threads.emplace_back(Work, std::ref(batch), std::cref(files), std::cref(options),
                         std::cref(activation));
  }
  bool failed = false;
  {
    Progress progress(files.size(), ShowProgress(options, files.size()));
    const bool echoErrors = !options.json && !OutputsShared();
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto report = batch.Await(i);
      if (!report) break;
      failed = failed || report->failed;
      progress.BeforeOutput();
      Write(*report, echoErrors);
      if (std::ferror(stdout) != 0) break;
      progress.Update(i + 1);
    }
  }
  batch.Stop();
  for (std::thread& thread : threads) thread.join();
  if (const std::exception_ptr error = batch.error()) std::rethrow_exception(error);
  return failed;
}

}  // namespace

int RunDump(const DumpOptions& options, const Activation& activation) {
  const InputList inputs = CollectInputs(options.inputs, options.recurse);
  bool failed = !inputs.problems.empty();
  for (const InputProblem& problem : inputs.problems) {
    Buffer name;
    AppendTerminalName(name, problem.path);
    std::fprintf(stderr, "morvane: %s: %s\n", fmt::to_string(name).c_str(),
                 problem.message.c_str());
  }
  if (!inputs.files.empty()) {
    const bool dumpFailed = options.jobs <= 1 || inputs.files.size() == 1
                                ? DumpSerial(inputs.files, options, activation)
                                : DumpParallel(inputs.files, options, activation);
    failed = failed || dumpFailed;
  }
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
