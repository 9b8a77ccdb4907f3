// check: the findings of structure/lint.h for many files, one line each (or JSON Lines), in
// input order whatever -j is, by RunBatch.
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "structure/layout.h"
#include "structure/lint.h"
#include "structure/reader.h"
#include "structure/rules.h"
#include "tools/batch/failure.h"
#include "tools/batch/output_file.h"
#include "tools/batch/run_batch.h"
#include "tools/batch/standard_output.h"
#include "tools/structure/commands.h"
#include "tools/structure/map_file.h"
#include "tools/structure/read_failure.h"
#include "tools/structure/run_outputs.h"
#include "tools/structure/run_record.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

// The JSON Lines shape, written into each object (1: before severities and verdicts).
constexpr int kJsonVersion = 2;

// What --summary adds up over the files, from every worker (sums: the order does not matter).
struct Tally {
  // Held by a worker while it adds a whole file's numbers. PutSummary reads without it, which is
  // sound only because RunCheck calls it after RunBatch has returned.
  std::mutex mutex;
  std::size_t files = 0;
  // Indexed by the Verdict value; PutSummary prints slots 0, 1 and 2 as valid, invalid and
  // unreadable, so the enum must keep that order.
  std::size_t verdicts[3] = {};
  // Indexed by the Severity value, so the severities must stay within 0 to 2.
  std::size_t counts[3] = {};
  // The keys are views and own no text, so the rule names must outlive the tally. The map's
  // ordering makes the summary list rules by name, whichever worker met them first.
  std::map<std::string_view, std::size_t> rules;
};

// Appends one finding, either as a JSON object on its own line or as file:offset: severity:
// message [rule]. The file name and message pass through the escaping helpers, but the rule id is
// written as it is, so ids must need no escaping in JSON.
void PutLine(Buffer& out, const CheckOptions& options, const std::string& file,
             const structure::TiffStructure& tiff, const structure::Finding& finding) {
  if (options.json) {
    fmt::format_to(std::back_inserter(out), "{{\"version\": {}, \"file\": ", kJsonVersion);
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"offset\": {}, \"severity\": \"{}\", \"rule\": \"{}\", \"message\": ",
                   finding.offset, structure::SeverityName(finding.severity), finding.rule);
    AppendJsonName(out, finding.message);
    // An index beyond the parsed directories leaves the "ifd" key out instead of reading past the
    // end of the vector.
    if (finding.ifd && *finding.ifd < tiff.ifds.size()) {
      out.append(std::string_view(", \"ifd\": "));
      AppendJsonName(out, tiff.ifds[*finding.ifd].path);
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
void PutVerdict(Buffer& out, const CheckOptions& options, const std::string& file, Verdict verdict,
                const std::size_t (&counts)[3]) {
  const std::string_view name = kVerdictNames[static_cast<int>(verdict)];
  const std::size_t errors = counts[static_cast<int>(structure::Severity::Error)];
  const std::size_t warnings = counts[static_cast<int>(structure::Severity::Warning)];
  const std::size_t infos = counts[static_cast<int>(structure::Severity::Info)];
  if (options.json) {
    fmt::format_to(std::back_inserter(out), "{{\"version\": {}, \"file\": ", kJsonVersion);
    AppendJsonName(out, file);
    fmt::format_to(std::back_inserter(out),
                   ", \"verdict\": \"{}\", \"errors\": {}, \"warnings\": {}, \"infos\": {}}}\n",
                   name, errors, warnings, infos);
    return;
  }
  AppendTerminalName(out, file);
  // The text form leaves infos out, while JSON carries all three counts. Only a count of exactly 1
  // is singular: "0 errors, 1 warning".
  fmt::format_to(std::back_inserter(out), ": {} ({} error{}, {} warning{})\n", name, errors,
                 errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
}

void PutSummary(Buffer& out, const CheckOptions& options, const Tally& tally) {
  const auto count = [&tally](structure::Severity severity) {
    return tally.counts[static_cast<int>(severity)];
  };
  if (options.json) {
    // Doubled braces are literal ones to fmt. Three objects are opened here, the line, "summary"
    // and "rules", and they stay open while the rules are added.
    fmt::format_to(std::back_inserter(out),
                   "{{\"version\": {}, \"summary\": {{\"files\": {}, \"valid\": {}, "
                   "\"invalid\": {}, \"unreadable\": {}, \"errors\": {}, \"warnings\": {}, "
                   "\"infos\": {}, \"rules\": {{",
                   kJsonVersion, tally.files, tally.verdicts[0], tally.verdicts[1],
                   tally.verdicts[2], count(structure::Severity::Error),
                   count(structure::Severity::Warning), count(structure::Severity::Info));
    bool first = true;
    for (const auto& [rule, found] : tally.rules) {
      fmt::format_to(std::back_inserter(out), "{}\"{}\": {}", first ? "" : ", ", rule, found);
      first = false;
    }
    // Closes the three objects. This goes through append and not fmt, so the braces are not
    // doubled.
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
  // The heading and the rows must use the same column widths. A rule's levels are printed by
  // position, so they have to be in the order of kProfiles for each to stand under its own
  // profile.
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
  BufferStandardOutput();
  PutResult(out);
  FinishResults();
  return 0;
}

// --maps DIR: made when missing; the link from the report's directory to it.
void PrepareMaps(CheckOptions& options) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(options.maps, error);
  // The directory test decides, not the error code from creating it. ENOTDIR stands in when
  // creation reported no error but the path is still not a directory.
  if (!fs::is_directory(options.maps))
    FailOutputFile(options.maps, error ? error.value() : ENOTDIR);
  // Without a report file there is no directory to link from, so mapsHref is left as it was.
  if (options.report.empty() || options.report == "-") return;
  // Both paths are made absolute and canonical first, because lexically_relative compares only
  // their text and would be misled by symbolic links or "..". The weak form accepts a report that
  // does not exist yet.
  const fs::path from = fs::weakly_canonical(fs::absolute(options.report), error).parent_path();
  const fs::path to = fs::weakly_canonical(fs::absolute(options.maps), error);
  std::string relative = to.lexically_relative(from).generic_string();
  // With the report in out/ and the maps in out/maps the link prefix becomes "maps/". When both
  // share one directory the relative path is ".", and the prefix is empty so that links are bare
  // page names.
  if (relative.empty() || relative == ".") relative.clear();
  options.mapsHref = UrlPath(relative.empty() ? std::string() : relative + "/");
}

// Lints one file: its findings as lines, failed when any is at or above --fail-on.
class LintJob final : public FileJob {
 public:
  // The job keeps references to the options, tally and outputs, so all three must outlive it. It
  // asks for sums of its own only when some run output was requested.
  LintJob(const CheckOptions& options, Tally& tally, RunOutputs& outputs)
      : options_(options),
        tally_(tally),
        outputs_(outputs),
        sums_(outputs.active() ? &outputs.NewSums() : nullptr) {}

  // Turns whatever std::exception reading, layout or linting throws into a finding, so one bad
  // file does not stop the batch. Lines, counts, map, record and tally are then produced the same
  // way for good and bad files.
  void Read(const std::string& path, FileResult& result) override {
    std::vector<structure::Finding> findings;
    structure::TiffStructure tiff;
    Verdict verdict = Verdict::Valid;
    try {
      tiff = structure::ReadFile(path);
      const structure::Layout layout = structure::LayoutOf(tiff);
      structure::LintOptions lint;
      lint.unreferencedThreshold = options_.unreferencedThreshold;
      options_.loaded.Apply(lint);
      findings = structure::Lint(tiff, layout, lint);
      // A file can be read without an exception and still lack a usable header; it keeps its lint
      // findings but counts as unreadable.
      if (!tiff.header) verdict = Verdict::Unreadable;
    } catch (const std::exception& error) {
      // Only a system error also fills in result.problem; other exceptions are told through the
      // finding alone.
      if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        result.problem = CannotRead(ReadFailure(*system));
      }
      // Whatever the settings: a file that could not be read is never passed over.
      structure::Finding failure;
      failure.rule = structure::rules::kUnreadable;
      failure.message = error.what();
      findings.push_back(std::move(failure));
      verdict = Verdict::Unreadable;
    }
    // A --fail-on value that does not parse falls back to Error.
    const auto failOn =
        structure::ParseSeverity(options_.failOn).value_or(structure::Severity::Error);
    std::size_t counts[3] = {};
    bool clean = true;
    for (const structure::Finding& finding : findings) {
      // Quiet drops only the line; the finding still counts towards the verdict, the record and
      // the summary.
      if (!options_.quiet) PutLine(result.bytes, options_, path, tiff, finding);
      ++counts[static_cast<int>(finding.severity)];
      // The comparison relies on Severity values rising with seriousness: with a threshold of
      // Warning, an Error fails the file too.
      if (finding.severity >= failOn) clean = false;
    }
    // Unreadable is never replaced by Invalid. The next line makes it fail the file even when its
    // finding lies below the --fail-on threshold.
    if (!clean && verdict == Verdict::Valid) verdict = Verdict::Invalid;
    if (verdict == Verdict::Unreadable) clean = false;
    if (options_.verdicts && !options_.quiet) {
      PutVerdict(result.bytes, options_, path, verdict, counts);
    }
    result.failed = !clean;
    std::string map;
    // Only a file with both findings and a header gets a page. It is written before the record is
    // filled because the record carries the page's name.
    if (!options_.maps.empty() && !findings.empty() && tiff.header) map = WriteMap(path);
    if (sums_ != nullptr) {
      // file_ is reused between files, so the map name is assigned every time, even when empty;
      // otherwise a file without a page could keep the previous one's link.
      FillRecord(file_, path, tiff, findings, verdict);
      file_.map = std::move(map);
      outputs_.Take(file_, *sums_, result.record);
    }
    if (options_.summary) {
      // The lock is taken once per file, after the linting and output work, so workers hold it
      // only for the additions.
      const std::lock_guard lock(tally_.mutex);
      ++tally_.files;
      ++tally_.verdicts[static_cast<int>(verdict)];
      for (int i = 0; i < 3; ++i) tally_.counts[i] += counts[i];
      for (const structure::Finding& finding : findings) ++tally_.rules[finding.rule];
    }
  }

 private:
  // The file's map page into --maps DIR: its name, or nothing when the file gives no page (it
  // changed or went since it was read). A page that cannot be written fails the run.
  std::string WriteMap(const std::string& path) {
    Buffer page;
    try {
      // The page is built completely in memory first, so a failure here leaves no partial file
      // behind.
      MapFile(path, options_.loaded, page);
    } catch (const FatalError&) {
      return {};
    }
    std::string name = MapPageName(path);
    // Stands outside the try block on purpose: a failed write must reach the caller and not be
    // mistaken for a file that gives no page.
    WriteOutputFile((std::filesystem::path(options_.maps) / name).string(),
                    {page.data(), page.size()});
    return name;
  }

  const CheckOptions& options_;
  Tally& tally_;
  RunOutputs& outputs_;
  RunRecord* sums_;  // this thread's own; null without --report, --csv, --summary-json
  FileRecord file_;  // refilled for each file
};

}  // namespace

// Settles everything the workers share, the loaded rules, the maps directory and the outputs,
// before RunBatch starts, then finishes the outputs and prints the summary. Returns 1 when
// RunBatch reports a failure, otherwise 0.
int RunCheck(const CheckOptions& given) {
  if (given.listRules) return ListRules();
  if (given.batch.inputs.empty()) {
    throw UsageError(
        "check needs files or directories to check (or --rules)\nRun 'morvane "
        "--help' for usage.");
  }
  // A copy, because the loaded rules and the maps link are filled in here while the caller's
  // options are const.
  CheckOptions options = given;
  options.loaded = LoadRules(options.rules);
  if (!options.maps.empty()) PrepareMaps(options);
  BatchOptions batch = options.batch;
  batch.progress = false;
  // A wide window: linting costs from microseconds to milliseconds a file, and findings are
  // small (archive of 6,200 files at -j 15: 416 slots 119 ms, 4,096 slots 56 ms).
  batch.window = 4096;
  batch.slotsPerWorker = 256;
  Tally tally;
  RunInfo info;
  info.started = std::chrono::system_clock::now();
  info.commandLine = OwnCommandLine();
  info.profile = options.rules.profile;
  info.policy = options.rules.policy;
  info.version = MORVANE_VERSION;
  info.mapsDirectory = options.maps;
  // Set by PrepareMaps above, so that call has to come before this one.
  info.mapsHref = options.mapsHref;
  RunOutputs outputs({options.report, options.csv, options.summaryJson}, std::move(info),
                     batch.jobs != 1);
  // The collector is installed only when a report, CSV or JSON summary was requested; otherwise no
  // records are gathered.
  if (outputs.active()) batch.collect = [&outputs](FileResult& result) { outputs.Collect(result); };
  // The factory makes separate LintJob objects that all refer to these locals, so options, tally
  // and outputs are declared before the batch and stay alive past it.
  const bool failed = RunBatch(batch, [&options, &tally, &outputs] {
    return std::make_unique<LintJob>(options, tally, outputs);
  });
  outputs.Finish();
  // Printed after the batch, when the tally is complete.
  if (options.summary) {
    Buffer out;
    PutSummary(out, options, tally);
    PutResult(out);
    FinishResults();
  }
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
