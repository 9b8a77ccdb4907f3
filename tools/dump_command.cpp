// dump: the files in input order, one object per thread. With -j N the workers run ahead of
// the writer by a bounded window, and each report is written as soon as all before it are.
#include <fmt/format.h>
#include <malloc.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/morvane_interface.h"
#include "tools/commands.h"
#include "tools/component.h"
#include "tools/dump_queue.h"
#include "tools/file_check.h"
#include "tools/file_dump.h"
#include "tools/input_files.h"

namespace morvane::tools {
namespace {

// Batches at least this long get a progress line on a terminal.
constexpr std::size_t kProgressMinimum = 20;

// Standard output's buffer when it is not a terminal.
constexpr std::size_t kOutputBufferSize = 64 * 1024;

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

// What became of one walk entry, made by whoever dumps it.
struct Outcome {
  enum class Kind { Dumped, Problem, Nothing } kind = Kind::Nothing;
  FileReport report;    // Dumped
  std::string message;  // Problem
};

// Whether a directory's file is first tried as TIFF, which saves the client's own open, read
// and close of it, or first looked at: tried until a file turns out not to be TIFF at all;
// then the next kLookFirst are looked at first, so a folder of other files costs little more
// than the looks. Either way the report is the same.
class Guess {
 public:
  [[nodiscard]] bool TryFirst() const noexcept { return lookFirst_ == 0; }
  void Looked() noexcept {
    if (lookFirst_ > 0) --lookFirst_;
  }
  void NotTiff() noexcept { lookFirst_ = kLookFirst; }

 private:
  static constexpr int kLookFirst = 16;
  int lookFirst_ = 0;
};

// Whether a file's name ends in .tif or .tiff, in any case. Only such files are tried as TIFF
// before being looked at: opening a file that is not TIFF walks whatever its bytes point to,
// which for a large file of other data (a video of gigabytes) can be thousands of reads. The
// name picks the order of the checks, never the report.
bool NamedAsTiff(std::string_view path) {
  const auto endsWith = [path](std::string_view suffix) {
    return path.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(),
                      path.end() - static_cast<std::ptrdiff_t>(suffix.size()), [](char a, char b) {
                        return a == std::tolower(static_cast<unsigned char>(b));
                      });
  };
  return endsWith(".tif") || endsWith(".tiff");
}

// Dumps an entry; a directory's file only when its first bytes say TIFF, so the test runs in
// the workers rather than in the walk.
void Process(FileDumper& dumper, Guess& guess, const InputEntry& entry, Outcome* outcome) {
  switch (entry.kind) {
    case InputEntry::Kind::Candidate: {
      if (!guess.TryFirst()) {
        guess.Looked();
      } else if (NamedAsTiff(entry.path) && dumper.DumpIfTiff(entry.path, &outcome->report)) {
        outcome->kind = Outcome::Kind::Dumped;
        return;
      }  // else BigTIFF, damaged or no TIFF at all: the look tells
      int error = 0;
      std::array<unsigned char, 4> head{};
      const Signature signature = SignatureOf(entry.path, &error, &head);
      if (signature == Signature::Unreadable) {
        outcome->kind = Outcome::Kind::Problem;
        outcome->message = std::string("cannot read: ") + std::strerror(error);
        return;
      }
      if (signature == Signature::Other) {
        guess.NotTiff();
        return;
      }
      // Those four bytes are all the client's own look at the file would read again.
      outcome->kind = Outcome::Kind::Dumped;
      dumper.Dump(entry.path, &outcome->report, CheckHead(head));
      return;
    }
    case InputEntry::Kind::File:
      outcome->kind = Outcome::Kind::Dumped;
      dumper.Dump(entry.path, &outcome->report);
      return;
    case InputEntry::Kind::Problem:
      outcome->kind = Outcome::Kind::Problem;
      outcome->message = entry.message;
      return;
    case InputEntry::Kind::DirectoryStart:
    case InputEntry::Kind::DirectoryEnd:
      return;
  }
}

void PrintProblem(const std::string& path, const std::string& message) {
  Buffer name;
  AppendTerminalName(name, path);
  std::fflush(stdout);
  std::fprintf(stderr, "morvane: %s: %s\n", fmt::to_string(name).c_str(), message.c_str());
}

// Writes the outcomes in walk order, and says so when a named directory gave nothing.
class Writer {
 public:
  Writer(Progress& progress, bool echoErrors) : progress_(progress), echoErrors_(echoErrors) {}

  // False once standard output failed: main reports it, and the rest would be lost as well.
  bool Put(const InputEntry& entry, const Outcome& outcome) {
    switch (outcome.kind) {
      case Outcome::Kind::Dumped:
        failed_ = failed_ || outcome.report.failed;
        progress_.BeforeOutput();
        Write(outcome.report, echoErrors_);
        if (std::ferror(stdout) != 0) return false;
        progress_.Update(++dumped_);
        empty_.Found();
        break;
      case Outcome::Kind::Problem:
        Problem(entry.path, outcome.message);
        break;
      case Outcome::Kind::Nothing:
        if (empty_.EndsEmpty(entry)) Problem(entry.path, entry.message);
        break;
    }
    return true;
  }
  [[nodiscard]] bool failed() const noexcept { return failed_; }

 private:
  void Problem(const std::string& path, const std::string& message) {
    progress_.BeforeOutput();
    PrintProblem(path, message);
    failed_ = true;
    empty_.Found();
  }

  Progress& progress_;
  bool echoErrors_;
  bool failed_ = false;
  std::size_t dumped_ = 0;
  EmptyDirectoryCheck empty_;
};

// The walk and the dumps in one thread, each entry written as soon as it is found.
bool DumpSerial(const DumpOptions& options, const Activation& activation, std::size_t total,
                const std::vector<InputEntry>* entries) {
  const ThreadScope thread;
  const auto object = Create<_cMorvane>(activation, IID__cMorvane);
  FileDumper dumper(object.get(), options);
  Guess guess;
  Progress progress(total, entries != nullptr && ShowProgress(options, total));
  Writer writer(progress, !options.json && !OutputsShared());
  Outcome outcome;
  outcome.report.flush = [&progress](const Buffer& bytes) {
    progress.BeforeOutput();
    Write(bytes);
  };
  const auto step = [&](InputEntry&& entry) {
    outcome.kind = Outcome::Kind::Nothing;
    Process(dumper, guess, entry, &outcome);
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

using Queue = DumpQueue<InputEntry, Outcome>;

void Work(Queue& queue, const DumpOptions& options, const Activation& activation) {
  // A descriptor table of the worker's own: the open and close of every file otherwise take
  // one lock shared by all threads (4 % of the CPU time with 13 workers; 5 % less CPU time
  // and 3 to 10 % less wall time with this). Where that is refused the table stays shared.
  static_cast<void>(::unshare(CLONE_FILES));
  // The apartment rule: an object is used only on the thread that made it.
  const ThreadScope thread;
  const auto object = Create<_cMorvane>(activation, IID__cMorvane);
  FileDumper dumper(object.get(), options);
  Guess guess;
  Queue::Claim claim;
  while (queue.Take(&claim)) {
    Outcome& outcome = *claim.outcome;
    outcome.kind = Outcome::Kind::Nothing;
    outcome.message.clear();
    if (outcome.report.bytes.capacity() > kKeptReportSize) outcome.report.bytes = Buffer();
    Process(dumper, guess, *claim.entry, &outcome);
    queue.Complete(claim);
  }
}

// The walk in a thread of its own, the dumps in `jobs` workers, the writing here.
bool DumpParallel(const DumpOptions& options, std::size_t workers, const Activation& activation,
                  std::size_t total, const std::vector<InputEntry>* entries) {
  // Each thread's heap grows by 8 MiB at a time rather than 128 KiB: every growth (an
  // mprotect) takes the process's memory map for writing and stalls the page faults of all
  // other threads (15 threads: about 1,000 such calls per 6,200 files, now about 40).
  ::mallopt(M_TOP_PAD, 8 << 20);
  // A window of many files per worker: with fewer, workers slept behind one slow file (112
  // slots for 7 workers: 700 sleeps of workers per 6,200 files; 256 slots for 13 workers:
  // 900 to 3,500 sleeps, 1,024 slots: a few dozen).
  Queue queue(std::max<std::size_t>(1024, workers * 64));
  Progress progress(total, entries != nullptr && ShowProgress(options, total));
  Writer writer(progress, !options.json && !OutputsShared());
  RunPass(
      queue, workers,
      [&](const auto& add) {
        if (entries == nullptr) {
          WalkInputs(options.inputs, options.recurse, add);
          return;
        }
        for (const InputEntry& entry : *entries) {
          if (!add(InputEntry(entry))) return;
        }
      },
      [&] { Work(queue, options, activation); },
      [&](const InputEntry& entry, const Outcome& outcome) { return writer.Put(entry, outcome); });
  return writer.failed();
}

}  // namespace

int RunDump(const DumpOptions& options, const Activation& activation) {
  // Into a file or pipe, reports are written a few dozen kilobytes at a time rather than one
  // system call each (most are a few kilobytes); a terminal keeps its line buffering.
  static char outputBuffer[kOutputBufferSize];
  if (::isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  // A progress line needs the count of files first, and so the walk and its signature tests
  // before any dump; otherwise the walk runs alongside the dumps.
  std::vector<InputEntry> entries;
  std::size_t total = 0;
  bool collected = false;
  if (options.progress.value_or(::isatty(STDERR_FILENO) == 1 && !OutputsShared())) {
    const InputList inputs = CollectInputs(options.inputs, options.recurse);
    for (const InputProblem& problem : inputs.problems) {
      entries.push_back({InputEntry::Kind::Problem, problem.path, problem.message});
    }
    for (const std::string& file : inputs.files)
      entries.push_back({InputEntry::Kind::File, file, {}});
    total = inputs.files.size();
    collected = true;
  }
  const std::vector<InputEntry>* given = collected ? &entries : nullptr;
  // One file needs no threads.
  const bool single = collected ? total <= 1 : OneNamedFile(options.inputs);
  const std::size_t workers = std::min<std::size_t>(options.jobs, UsableWorkers());
  const bool failed = workers <= 1 || single
                          ? DumpSerial(options, activation, total, given)
                          : DumpParallel(options, workers, activation, total, given);
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
