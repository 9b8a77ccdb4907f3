// inspect: each file's whole structure through structure/, in input order. With -j N the walk
// runs beside N workers and each report is written as soon as those before it are, so the
// output is a serial run's and no more than the ring's reports are held.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "structure/reader.h"
#include "tools/commands.h"
#include "tools/component.h"
#include "tools/dump_queue.h"
#include "tools/input_files.h"
#include "tools/structure_report.h"

namespace morvane::tools {
namespace {

struct Report {
  Buffer bytes;
  bool failed = false;
};

// `scratch`: what the previous file's walk on this thread left, for this one to reuse.
void InspectOne(const std::string& path, const InspectOptions& options, Report& report,
                structure::StreamingScratch& scratch, const Flush& flush = {}) {
  report.bytes.clear();
  bool flushed = false;  // part of this file's JSON line is out already
  try {
    if (options.json) {
      // JSON is written as the walk goes, one directory at a time, so no more than one
      // directory's entries are held (text lists each directory's problems under it, and
      // some are only found later, so it takes the whole structure).
      bool begun = false;
      Flush flushing;
      if (flush) {
        flushing = [&](Buffer& bytes) {
          flush(bytes);
          flushed = true;
        };
      }
      const structure::DirectoryVisitor visit = [&](const structure::TiffStructure& file,
                                                    std::size_t index) {
        if (!begun) {
          AppendInspectJsonBegin(report.bytes, path, file);
          begun = true;
        } else if (flushing && report.bytes.size() > kFlushBytes) {
          flushing(report.bytes);
        }
        AppendInspectJsonDirectory(report.bytes, file, index, flushing);
      };
      const structure::TiffStructure file = structure::ReadFileStreaming(path, visit, {}, &scratch);
      report.failed = !file.problems.empty();
      if (!begun) AppendInspectJsonBegin(report.bytes, path, file);
      AppendInspectJsonEnd(report.bytes, file, flushing);
    } else {
      const structure::TiffStructure file = structure::ReadFile(path);
      report.failed = !file.problems.empty();
      AppendInspectText(report.bytes, path, file, options.full, flush);
    }
  } catch (const std::system_error& error) {
    report.failed = true;
    if (flushed) {
      // The file failed mid-walk (it shrank while read) after part of its line went out: the
      // directories read so far stay, and the line is closed with the error in it, so it is
      // still one JSON object for the file.
      AppendInspectJsonFailureEnd(report.bytes, error.what());
    } else {
      report.bytes.clear();
      AppendInspectFailure(report.bytes, path, error.what(), options.json);
    }
  }
}

// `started`: this file's report has begun already (a flushed part of it was written).
void Write(const Buffer& bytes, bool& separate, bool json, bool& started) {
  // Text reports are set apart by a blank line; JSON is one line per file.
  if (!started && separate && !json) std::fputc('\n', stdout);
  separate = true;
  started = true;
  if (bytes.size() > 0) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

// Serial: each report goes out as it is made, so a file of many IFDs is never held whole.
bool InspectSerial(const std::vector<std::string>& files, const InspectOptions& options) {
  bool failed = false;
  bool separate = false;
  structure::StreamingScratch scratch;
  // One buffer for every file, made once to hold a flush's worth: growing a fresh one per file
  // would copy it and fault in new pages each time.
  Report report;
  report.bytes.reserve(2 * kFlushBytes);
  for (const std::string& path : files) {
    bool started = false;
    const Flush flush = [&](Buffer& bytes) {
      Write(bytes, separate, options.json, started);
      bytes.clear();
    };
    InspectOne(path, options, report, scratch, flush);
    failed = failed || report.failed;
    Write(report.bytes, separate, options.json, started);
  }
  return failed;
}

void PrintInputProblem(const std::string& path, const std::string& message) {
  Buffer name;
  AppendTerminalName(name, path);
  std::fprintf(stderr, "morvane: cannot read directory %s: %s\n", fmt::to_string(name).c_str(),
               message.c_str());
}

// The inputs found first, then read: every problem with them comes before the reports.
bool InspectCollected(const InspectOptions& options) {
  const InputList inputs = CollectInputs(options.inputs, options.recurse);
  for (const InputProblem& problem : inputs.problems) {
    PrintInputProblem(problem.path, problem.message);
  }
  bool failed = !inputs.problems.empty();
  if (!inputs.files.empty()) failed = InspectSerial(inputs.files, options) || failed;
  return failed;
}

// What became of one walk entry, made by the worker that took it.
struct Found {
  enum class Kind { Report, Problem, Nothing } kind = Kind::Nothing;
  Report report;        // Report
  std::string message;  // Problem
};


void Examine(const InputEntry& entry, const InspectOptions& options,
             structure::StreamingScratch& scratch, Found* found) {
  found->kind = Found::Kind::Nothing;
  switch (UseOf(entry, &found->message)) {
    case EntryUse::Read:
      found->kind = Found::Kind::Report;
      if (found->report.bytes.capacity() > kKeptReportSize) found->report.bytes = Buffer();
      InspectOne(entry.path, options, found->report, scratch);
      return;
    case EntryUse::Problem:
      found->kind = Found::Kind::Problem;
      return;
    case EntryUse::Nothing:
      return;
  }
}

// Parallel: the walk in a thread of its own; each directory's files tested for the TIFF marks
// and read by the workers, which take the entries in turn through a ring of slots; reports and
// problems written here in walk order as soon as those before them are. No signature test runs
// before the reading starts, no worker waits for a batch to end, and at most the ring's reports
// are held at once. The problems are a serial run's, in the same order, each said where the
// walk met it rather than before every report.
bool InspectParallel(const InspectOptions& options, std::size_t workers) {
  using Queue = DumpQueue<InputEntry, Found>;
  // A window as dump's: archive of 6,200 files at -j 15, 416 slots 68 ms, 1,024 slots 60 ms
  // (peak 41 MiB), 4,096 slots 57 ms (72 MiB: reports are held whole here).
  Queue queue(std::max<std::size_t>(1024, workers * 64));
  bool failed = false;
  bool separate = false;
  EmptyDirectoryCheck empty;
  const auto problem = [&](const std::string& path, const std::string& message) {
    std::fflush(stdout);
    PrintInputProblem(path, message);
    failed = true;
    empty.Found();
  };
  RunPass(
      queue, workers,
      [&](const auto& add) { WalkInputs(options.inputs, options.recurse, add); },
      [&] {
        structure::StreamingScratch own;
        Queue::Claim claim;
        while (queue.Take(&claim)) {
          Examine(*claim.entry, options, own, claim.outcome);
          queue.Complete(claim);
        }
      },
      [&](const InputEntry& entry, const Found& found) {
        switch (found.kind) {
          case Found::Kind::Report: {
            failed = failed || found.report.failed;
            bool started = false;
            Write(found.report.bytes, separate, options.json, started);
            empty.Found();
            break;
          }
          case Found::Kind::Problem:
            problem(entry.path, found.message);
            break;
          case Found::Kind::Nothing:
            if (empty.EndsEmpty(entry)) problem(entry.path, entry.message);
            break;
        }
        return true;
      });
  return failed;
}

}  // namespace

int RunInspect(const InspectOptions& options) {
  // As dump does: into a file or pipe, many files' reports per system call (stdio would write
  // 4 KiB at a time there); a terminal keeps its line buffering.
  static char outputBuffer[64 * 1024];
  if (::isatty(STDOUT_FILENO) != 1) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
  // One named file needs no threads, and read serially its report goes out as it is made.
  const bool single = OneNamedFile(options.inputs);
  const std::size_t workers = std::min<std::size_t>(std::max(options.jobs, 1u), UsableWorkers());
  const bool failed =
      workers <= 1 || single ? InspectCollected(options) : InspectParallel(options, workers);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    throw FatalError("cannot write the output");
  }
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
