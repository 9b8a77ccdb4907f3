// check: the findings of structure/lint.h for many files, one line each (or JSON Lines), in
// input order whatever -j is. With -j the walk runs beside the workers, which test, read and
// lint each file; only the main thread writes.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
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

// The JSON Lines shape, written into each object (1: before severities and verdicts).
constexpr int kJsonVersion = 2;

// The values index kVerdictNames and Tally::verdicts, and PutSummary reads verdicts[0], [1] and
// [2] as valid, invalid and unreadable. A new or moved verdict has to be carried through all
// three.
enum class Verdict { Valid, Invalid, Unreadable };
constexpr std::string_view kVerdictNames[] = {"valid", "invalid", "unreadable"};

// The whole result of one file, made without touching standard output or the tally. A worker can
// therefore fill it at any time, and the writer takes it when its turn comes.
struct Outcome {
  Buffer lines;
  bool clean = true;  // nothing at or above --fail-on
  Verdict verdict = Verdict::Valid;
  std::size_t counts[3] = {};                 // by structure::Severity
  // Views, not copies: the text they point to must live until PutSummary has run, because
  // Tally::rules keeps the same views as its keys.
  std::vector<std::string_view> rules;        // one per finding, for --summary
};

// What --summary adds up, in the writer's thread.
struct Tally {
  std::size_t files = 0;
  std::size_t verdicts[3] = {};
  std::size_t counts[3] = {};
  // Ordered by rule id, so the summary lists the rules in the same order whatever order the files
  // came in.
  std::map<std::string_view, std::size_t> rules;
};

// Appends one finding as one line. The JSON form adds "ifd" and "tag" only when the finding has
// them; the text form, such as "a.tif:8: error: MESSAGE [RULE]", leaves both out. File name and
// message go through the escaping helper of the chosen form.
void PutLine(Buffer& out, const CheckOptions& options, const std::string& file,
             const structure::Finding& finding) {
  if (options.json) {
    fmt::format_to(std::back_inserter(out), "{{\"version\": {}, \"file\": ", kJsonVersion);
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"offset\": {}, \"severity\": \"{}\", \"rule\": \"{}\", \"message\": ",
                   finding.offset, structure::SeverityName(finding.severity), finding.rule);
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
  fmt::format_to(std::back_inserter(out), ":{}: {}: ", finding.offset,
                 structure::SeverityName(finding.severity));
  AppendTerminalName(out, finding.message);
  fmt::format_to(std::back_inserter(out), " [{}]\n", finding.rule);
}

// FILE: valid (0 errors, 0 warnings), or its JSON object.
void PutVerdict(Buffer& out, const CheckOptions& options, const std::string& file,
                const Outcome& outcome) {
  const std::string_view verdict = kVerdictNames[static_cast<int>(outcome.verdict)];
  const std::size_t errors = outcome.counts[static_cast<int>(structure::Severity::Error)];
  const std::size_t warnings = outcome.counts[static_cast<int>(structure::Severity::Warning)];
  const std::size_t infos = outcome.counts[static_cast<int>(structure::Severity::Info)];
  if (options.json) {
    fmt::format_to(std::back_inserter(out), "{{\"version\": {}, \"file\": ", kJsonVersion);
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"verdict\": \"{}\", \"errors\": {}, \"warnings\": {}, \"infos\": {}}}\n",
                   verdict, errors, warnings, infos);
    return;
  }
  AppendTerminalName(out, file);
  // One error and no warnings reads "invalid (1 error, 0 warnings)". The count of infos appears in
  // the JSON form only.
  fmt::format_to(std::back_inserter(out), ": {} ({} error{}, {} warning{})\n", verdict, errors,
                 errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

// Reads, lays out and lints one file, then renders every finding into the outcome's buffer. A
// std::exception from any of these steps becomes a finding of its own, so one bad file neither
// ends the run nor goes unreported.
Outcome CheckFile(const std::string& file, const CheckOptions& options) {
  Outcome outcome;
  std::vector<structure::Finding> findings;
  try {
    const structure::TiffStructure tiff = structure::ReadFile(file);
    const structure::Layout layout = structure::LayoutOf(tiff);
    structure::LintOptions lint;
    lint.unreferencedThreshold = options.unreferencedThreshold;
    lint.settings = &options.settings;
    if (options.loadedPolicy) lint.policy = &*options.loadedPolicy;
    findings = structure::Lint(tiff, layout, lint);
    // Without a header the file counts as unreadable, yet the findings Lint made for it are still
    // printed and counted.
    if (!tiff.header) outcome.verdict = Verdict::Unreadable;
  } catch (const std::exception& error) {
    // Whatever the settings: a file that could not be read is never passed over.
    structure::Finding failure;
    failure.rule = structure::rules::kUnreadable;
    failure.message = error.what();
    // `findings` is assigned only once Lint has returned, so after an exception this is the sole
    // entry.
    findings.push_back(std::move(failure));
    outcome.verdict = Verdict::Unreadable;
  }
  // A name that ParseSeverity does not know falls back to Error.
  const auto failOn = structure::ParseSeverity(options.failOn).value_or(structure::Severity::Error);
  for (const structure::Finding& finding : findings) {
    PutLine(outcome.lines, options, file, finding);
    ++outcome.counts[static_cast<int>(finding.severity)];
    // Relies on the severities being declared in rising order. With failOn at warning, a warning
    // and an error both clear `clean`, while an info leaves it set.
    if (finding.severity >= failOn) outcome.clean = false;
    if (options.summary) outcome.rules.push_back(finding.rule);
  }
  // The verdict follows --fail-on, not the mere presence of findings: with the default "error", a
  // file with two warnings stays valid (0 errors, 2 warnings). Unreadable is kept as it is, since
  // only Valid can turn into Invalid.
  if (!outcome.clean && outcome.verdict == Verdict::Valid) outcome.verdict = Verdict::Invalid;
  // An unreadable file fails the run even when its findings all lie below the --fail-on severity.
  if (outcome.verdict == Verdict::Unreadable) outcome.clean = false;
  // Comes last because the line needs the final counts and verdict.
  if (options.verdicts) PutVerdict(outcome.lines, options, file, outcome);
  return outcome;
}

// Changes the shared tally without a lock, so it must stay on the writing thread. A rule that was
// found three times in one file adds three to its count.
void AddUp(Tally& tally, const Outcome& outcome) {
  ++tally.files;
  ++tally.verdicts[static_cast<int>(outcome.verdict)];
  for (int i = 0; i < 3; ++i) tally.counts[i] += outcome.counts[i];
  for (const std::string_view rule : outcome.rules) ++tally.rules[rule];
}

void PutSummary(Buffer& out, const CheckOptions& options, const Tally& tally) {
  const auto count = [&tally](structure::Severity severity) {
    return tally.counts[static_cast<int>(severity)];
  };
  if (options.json) {
    fmt::format_to(std::back_inserter(out),
                   "{{\"version\": {}, \"summary\": {{\"files\": {}, \"valid\": {}, "
                   "\"invalid\": {}, \"unreadable\": {}, \"errors\": {}, \"warnings\": {}, "
                   "\"infos\": {}, \"rules\": {{",
                   kJsonVersion, tally.files, tally.verdicts[0], tally.verdicts[1],
                   tally.verdicts[2], count(structure::Severity::Error),
                   count(structure::Severity::Warning), count(structure::Severity::Info));
    bool first = true;
    for (const auto& [rule, found] : tally.rules) {
      // Rule ids are written as they are, without JSON escaping, so an id must not contain a
      // quote, a backslash or a control character.
      fmt::format_to(std::back_inserter(out), "{}\"{}\": {}", first ? "" : ", ", rule, found);
      first = false;
    }
    out.append(std::string_view("}}}\n"));
    return;
  }
  fmt::format_to(std::back_inserter(out),
                 "{} files: {} valid, {} invalid, {} unreadable; {} errors, {} warnings, {} "
                 "infos\n",
                 tally.files, tally.verdicts[0], tally.verdicts[1], tally.verdicts[2],
                 count(structure::Severity::Error), count(structure::Severity::Warning),
                 count(structure::Severity::Info));
  for (const auto& [rule, found] : tally.rules) {
    fmt::format_to(std::back_inserter(out), "  {}: {}\n", rule, found);
  }
}

// --rules: one block per rule, its levels in every profile.
int ListRules() {
  // The heading takes its columns from kProfiles and each row takes its cells from rule.levels, so
  // the two must keep the same order for a level to stand under its profile.
  Buffer out;
  fmt::format_to(std::back_inserter(out), "{:<20} {:<12}", "rule", "family");
  for (const structure::Profile profile : structure::kProfiles) {
    fmt::format_to(std::back_inserter(out), " {:<8}", structure::ProfileName(profile));
  }
  out.append(std::string_view("\n"));
  for (const structure::Rule& rule : structure::Catalogue()) {
    fmt::format_to(std::back_inserter(out), "{:<20} {:<12}", rule.id, rule.family);
    for (const structure::Level level : rule.levels) {
      fmt::format_to(std::back_inserter(out), " {:<8}", structure::LevelName(level));
    }
    fmt::format_to(std::back_inserter(out), "\n    {}\n    source: {}\n", rule.summary,
                   rule.source);
  }
  // The flush is part of the test, since a short text may sit in stdio's buffer and fail only when
  // it is written out.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    throw std::runtime_error("cannot write the rules to standard output");
  }
  return 0;
}

// The settings the options describe; a rule id that names no rule is a usage error.
structure::RuleSettings SettingsOf(const CheckOptions& options) {
  // Uses the policy's levels, so it must run after the policy has been loaded. A profile name that
  // ParseProfile does not know gives the Tiff profile.
  structure::RuleSettings settings;
  settings.profile = structure::ParseProfile(options.profile).value_or(structure::Profile::Tiff);
  for (const auto* list : {&options.select, &options.ignore}) {
    for (const std::string& id : *list) {
      if (structure::FindRule(id) != nullptr) continue;
      // The id is what the user typed, so it is made fit for a terminal before it goes into the
      // message.
      Buffer shown;
      AppendTerminalName(shown, id);
      throw UsageError(fmt::format("no rule '{}' (morvane check --rules lists them)\nRun "
                                   "'morvane --help' for usage.",
                                   fmt::to_string(shown)));
    }
  }
  settings.select = options.select;
  settings.ignore = options.ignore;
  if (options.loadedPolicy) settings.levels = options.loadedPolicy->levels;
  return settings;
}

void PrintInputProblem(const std::string& path, const std::string& message) {
  Buffer line;
  AppendTerminalName(line, path);
  line.append(std::string_view(": "));
  AppendTerminalName(line, message);
  // The buffer has no terminating null, hence the explicit length.
  std::fprintf(stderr, "morvane: %.*s\n", static_cast<int>(line.size()), line.data());
}

// Counts the outcome first, so the tally includes files whose lines could not be written. A file
// with no lines writes 0 of 0 bytes, which counts as success.
bool WriteFindings(const Outcome& outcome, Tally& tally) {
  AddUp(tally, outcome);
  return std::fwrite(outcome.lines.data(), 1, outcome.lines.size(), stdout) ==
         outcome.lines.size();
}

// What became of one walk entry, made by the worker that took it.
struct Found {
  // Starts as Nothing; Examine sets it, and the writer's switch in RunCheck reads `outcome` or
  // `message` according to it.
  enum class Kind { Checked, Problem, Nothing } kind = Kind::Nothing;
  Outcome outcome;      // Checked
  std::string message;  // Problem
};

// Runs on a worker and touches only its own slot and the shared, unchanging options. The kind is
// reset first, so nothing the slot held before can show through.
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

int RunCheck(const CheckOptions& given) {
  if (given.listRules) return ListRules();
  if (given.inputs.empty()) {
    throw UsageError("check needs files or directories to check (or --rules)\nRun 'morvane "
                     "--help' for usage.");
  }
  // A copy, because the loaded policy and the settings made from it are filled in here. CheckFile
  // hands Lint pointers into it, and the workers share it, so it must not change once checking
  // starts.
  CheckOptions options = given;
  if (!options.policy.empty()) {
    try {
      options.loadedPolicy = structure::LoadPolicy(options.policy);
    } catch (const structure::PolicyError& error) {
      // A policy that cannot be loaded is reported as a usage error, before any input is looked
      // at.
      Buffer shown;
      AppendTerminalName(shown, error.what());
      throw UsageError(fmt::to_string(shown));
    }
  }
  options.settings = SettingsOf(options);
  Tally tally;
  bool clean = true;
  bool written = true;
  // One named file, or one job: the inputs found first (every problem with them said before
  // any finding), then checked in turn.
  const bool single = OneNamedFile(options.inputs);
  // Zero jobs count as one, and the number never exceeds UsableWorkers: 8 jobs with 4 usable
  // workers gives 4.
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
      // The write stands before `&& written` so that it happens even after an earlier failure; the
      // other way round, later files would be missing from the tally too.
      written = WriteFindings(outcome, tally) && written;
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
    // Findings already written are flushed first, so that on a terminal the problem appears after
    // them and not in their midst. For the empty-directory check a problem counts just as a
    // checked file does.
    const auto problem = [&](const std::string& path, const std::string& message) {
      std::fflush(stdout);
      PrintInputProblem(path, message);
      clean = false;
      empty.Found();
    };
    // The first function feeds walk entries into the queue, the second is each worker's loop, and
    // the third receives every entry with its result in walk order.
    RunPass(
        queue, workers,
        [&](const auto& add) { WalkInputs(options.inputs, options.recurse, add); },
        [&] {
          Queue::Claim claim;
          // Every claim taken must be completed, even when the entry came to nothing, because the
          // writer needs each slot's result to move on in order.
          while (queue.Take(&claim)) {
            Examine(*claim.entry, options, claim.outcome);
            queue.Complete(claim);
          }
        },
        [&](const InputEntry& entry, const Found& found) {
          // While the pass runs, `clean`, `written`, `tally` and `empty` are changed only from
          // this function, which is why they have no lock.
          switch (found.kind) {
            case Found::Kind::Checked:
              clean = clean && found.outcome.clean;
              written = WriteFindings(found.outcome, tally) && written;
              empty.Found();
              break;
            case Found::Kind::Problem:
              problem(entry.path, found.message);
              break;
            case Found::Kind::Nothing:
              // The text comes from the walk entry, not from `found`: that a directory gave
              // nothing is known only here, after the results of its files have gone by in order.
              if (empty.EndsEmpty(entry)) problem(entry.path, entry.message);
              break;
          }
          // A failed write is only remembered in `written`; the error is thrown after the pass and
          // the last flush.
          return true;
        });
  }
  if (options.summary) {
    // Only the buffer of this Outcome is used; it is never added to the tally.
    Outcome summary;
    PutSummary(summary.lines, options, tally);
    written = std::fwrite(summary.lines.data(), 1, summary.lines.size(), stdout) ==
                  summary.lines.size() &&
              written;
  }
  // Flushes even when a write has already failed. With buffered output, a full disk may show up
  // only here.
  written = std::fflush(stdout) == 0 && written;
  if (!written) throw std::runtime_error("cannot write the findings to standard output");
  // Status 1 covers findings at or above --fail-on, unreadable files and input problems alike.
  return clean ? 0 : 1;
}

}  // namespace morvane::tools
