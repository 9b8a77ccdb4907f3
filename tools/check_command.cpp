// check: the findings of structure/lint.h for many files, one line each (or JSON Lines), in
// input order whatever -j is. With -j the walk runs beside the workers, which test, read and
// lint each file; only the main thread writes.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "tools/commands.h"
#include "tools/dump_queue.h"
#include "tools/input_files.h"
#include "tools/text_encoding.h"

namespace morvane::tools {
namespace {

struct Outcome {
  Buffer lines;
  bool clean = true;
};

void PutLine(Buffer& out, const CheckOptions& options, const std::string& file,
             const structure::TiffStructure& tiff, const structure::Finding& finding) {
  if (options.json) {
    out.append(std::string_view("{\"file\": "));
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"offset\": {}, \"rule\": \"{}\", \"message\": ", finding.offset,
                   finding.rule);
    AppendJsonName(out, finding.message);
    if (finding.ifd) {
      out.append(std::string_view(", \"ifd\": "));
      AppendJsonName(out, tiff.ifds[*finding.ifd].path);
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
  structure::TiffStructure tiff;
  try {
    tiff = structure::ReadFile(file);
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
  for (const structure::Finding& finding : findings) {
    PutLine(outcome.lines, options, file, tiff, finding);
  }
  outcome.clean = findings.empty();
  return outcome;
}

void PrintInputProblem(const std::string& path, const std::string& message) {
  Buffer line;
  AppendTerminalName(line, path);
  line.append(std::string_view(": "));
  AppendTerminalName(line, message);
  std::fprintf(stderr, "morvane: %.*s\n", static_cast<int>(line.size()), line.data());
}

bool WriteFindings(const Outcome& outcome) {
  return std::fwrite(outcome.lines.data(), 1, outcome.lines.size(), stdout) ==
         outcome.lines.size();
}

// What became of one walk entry, made by the worker that took it.
struct Found {
  enum class Kind { Checked, Problem, Nothing } kind = Kind::Nothing;
  Outcome outcome;      // Checked
  std::string message;  // Problem
};

void Examine(const InputEntry& entry, const CheckOptions& options, Found* found) {
  found->kind = Found::Kind::Nothing;
  switch (UseOf(entry, &found->message)) {
    case EntryUse::Read:
      found->kind = Found::Kind::Checked;
      found->outcome = CheckFile(entry.path, options);
      return;
    case EntryUse::Problem:
      found->kind = Found::Kind::Problem;
      return;
    case EntryUse::Nothing:
      return;
  }
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  bool clean = true;
  bool written = true;
  // One named file, or one job: the inputs found first (every problem with them said before
  // any finding), then checked in turn.
  const bool single = OneNamedFile(options.inputs);
  const std::size_t workers = std::min<std::size_t>(std::max(options.jobs, 1u), UsableWorkers());
  if (workers <= 1 || single) {
    const InputList inputs = CollectInputs(options.inputs, options.recurse);
    clean = inputs.problems.empty();
    for (const InputProblem& problem : inputs.problems) {
      PrintInputProblem(problem.path, problem.message);
    }
    for (const std::string& file : inputs.files) {
      const Outcome outcome = CheckFile(file, options);
      clean = clean && outcome.clean;
      written = WriteFindings(outcome) && written;
    }
  } else {
    // The walk beside the workers, which test each directory's files for the TIFF marks and
    // check them; findings and problems written here in walk order, each problem where the
    // walk met it.
    using Queue = DumpQueue<InputEntry, Found>;
    // A wide window: linting costs from microseconds to milliseconds a file, and findings are
    // small (archive of 6,200 files at -j 15: 416 slots 119 ms, 4,096 slots 56 ms).
    Queue queue(std::max<std::size_t>(4096, workers * 256));
    EmptyDirectoryCheck empty;
    const auto problem = [&](const std::string& path, const std::string& message) {
      std::fflush(stdout);
      PrintInputProblem(path, message);
      clean = false;
      empty.Found();
    };
    RunPass(
        queue, workers,
        [&](const auto& add) { WalkInputs(options.inputs, options.recurse, add); },
        [&] {
          Queue::Claim claim;
          while (queue.Take(&claim)) {
            Examine(*claim.entry, options, claim.outcome);
            queue.Complete(claim);
          }
        },
        [&](const InputEntry& entry, const Found& found) {
          switch (found.kind) {
            case Found::Kind::Checked:
              clean = clean && found.outcome.clean;
              written = WriteFindings(found.outcome) && written;
              empty.Found();
              break;
            case Found::Kind::Problem:
              problem(entry.path, found.message);
              break;
            case Found::Kind::Nothing:
              if (empty.EndsEmpty(entry)) problem(entry.path, entry.message);
              break;
          }
          return true;
        });
  }
  written = std::fflush(stdout) == 0 && written;
  if (!written) throw std::runtime_error("cannot write the findings to standard output");
  return clean ? 0 : 1;
}

}  // namespace morvane::tools
