// The structure reader's commands on the command line: their options, help and exit statuses.
#include <memory>

#include "structure/vocabulary.h"
#include "tools/structure/commands.h"
#include "tools/structure/structure_report.h"

namespace morvane::tools {

// Registers the inspect, map and check subcommands, binding each option to a field of an options
// struct and pairing each subcommand with a function that runs it. Nothing is parsed or run here:
// CLI11 keeps references to the fields and fills them when the command line is parsed, after this
// function has returned. The shared pointers captured in the commands' functions keep the structs
// alive until then, so the command list must outlast both parsing and the run.
void AddStructureCommands(CLI::App& app, CommandList& commands) {
  const auto inspect = std::make_shared<InspectOptions>();
  auto* inspectCommand = app.add_subcommand(
      "inspect",
      "The whole TIFF structure of each file (BigTIFF, every field type, sub-IFDs, "
      "damaged files read as far as they go), without the component; the default: arguments "
      "that name no subcommand are inspect's");
  AddBatchOptions(*inspectCommand, inspect->batch, "inspect");
  inspectCommand->add_flag("--json", inspect->json, "One JSON document per file, one line each");
  // Only the text listing takes this flag; the JSON and summary writers are not given it.
  inspectCommand->add_flag("--full", inspect->full, "Show long values whole");
  // This may be combined with --json, which the summary writer receives and which then selects its
  // form.
  inspectCommand->add_flag("--summary", inspect->summary,
                           "One block per file: format, byte order, pages and sub-IFDs, each "
                           "image in a line (pages that read alike folded), the problems count");
  // A vector option in CLI11 takes all the plain arguments that follow it. With extra arguments
  // off, "--ifd 0 a.tif" takes just the 0 and leaves a.tif as an input; a second directory needs a
  // second --ifd.
  inspectCommand
      ->add_option("--ifd", inspect->ifds,
                   "Only this directory, by its path (0, 3, 0/exif, 0/sub0); repeatable")
      ->allow_extra_args(false);
  // As with --ifd, one value per use, so that file names after it are not read as tags. The text
  // is stored as typed; InspectJob later sorts it into numbers and lowercased names.
  inspectCommand
      ->add_option("--tag", inspect->tags,
                   "Only this tag, by name (any letter case) or number (259, 0x103); repeatable")
      ->allow_extra_args(false)
      ->check(CLI::Validator(
          [](std::string& tag) -> std::string {
            // An empty string tells CLI11 the value is accepted, any other text is the error
            // shown. TagNumberOf returns an optional, so "0" passes as well; "0x103" reads as 259,
            // while "70000" is above 65535 and is left to the name test.
            if (TagNumberOf(tag) || structure::IsTagName(tag)) return {};
            return "'" + tag + "' is neither a tag number (0 to 65535) nor a tag name";
          },
          "NAME|NUMBER"));
  // The 64 is help text only; the cut itself is made with kHexLimit, so the two must change
  // together. Selecting hex also makes inspect read the whole structure first, since the bytes are
  // fetched again from the same source.
  inspectCommand->add_flag("--hex", inspect->hex,
                           "Show the first 64 bytes of each out-of-line value in hex");
  // The summary is of the whole file, in lines of its own.
  inspectCommand->get_option("--summary")->excludes("--ifd")->excludes("--tag")->excludes("--hex");
  SetExitStatuses(*inspectCommand,
                  "0 when no file had a problem, 1 when any had one or could not be read, 2 on "
                  "a usage error.");
  // Capturing by value copies the shared pointer, not the options, so the function sees what
  // parsing wrote into the struct.
  commands.push_back({inspectCommand, [inspect] { return RunInspect(*inspect); }});

  const auto map = std::make_shared<MapOptions>();
  auto* mapCommand =
      app.add_subcommand("map", "Where everything lies in one file, as a self-contained HTML page");
  mapCommand->add_option("file", map->inputs, "The TIFF files")->required();
  mapCommand->add_option("-o,--output", map->output,
                         "Write the page here ('-': standard output; default: BASENAME.map.html "
                         "in the current directory); with several files, the directory for "
                         "their pages and index.html");
  // The default shown in the help is taken from the struct's own initial value, so it is stated in
  // one place.
  mapCommand
      ->add_option("--bytes", map->bytes,
                   "Page bytes given to the regions' contents (hex view, directory entries) at "
                   "most; the rest is left out and said so")
      ->default_val(map->bytes);
  AddRuleOptions(*mapCommand, map->rules, ", as check has them, for the findings on the page");
  SetExitStatuses(*mapCommand,
                  "0 pages written, 1 a file is not TIFF or could not be read or written (one "
                  "line on stderr each, no page for it), 2 usage error.");
  commands.push_back({mapCommand, [map] { return RunMap(*map); }});

  const auto check = std::make_shared<CheckOptions>();
  auto* checkCommand = app.add_subcommand(
      "check",
      "Conformance findings of each file, one line each: FILE:OFFSET: SEVERITY: message [rule]");
  // This must come before the lookup of "inputs" below, as CLI11's get_option throws for a name
  // not yet added.
  AddBatchOptions(*checkCommand, check->batch, "check");
  // --rules reads no file.
  checkCommand->get_option("inputs")->required(false);
  checkCommand->add_flag("--json", check->json, "One JSON object per problem, one line each");
  // Zero and negative lengths are refused as usage errors. The default is captured from the bound
  // field at this call, so the field must hold it already.
  checkCommand
      ->add_option("--unreferenced", check->unreferencedThreshold,
                   "Report runs of unreferenced bytes at least this long")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  checkCommand->add_flag("--rules", check->listRules,
                         "List every rule: id, severity per profile, what it reports, source");
  AddRuleOptions(*checkCommand, check->rules, "");
  // IsMember compares exact text here, so "Error" is refused; a new severity name has to be added
  // to this list to be accepted.
  checkCommand
      ->add_option("--fail-on", check->failOn,
                   "Exit 1 when a finding of this severity or above is found")
      ->check(CLI::IsMember({"error", "warning", "info"}))
      ->capture_default_str();
  checkCommand->add_flag(
      "--verdicts", check->verdicts,
      "One line per file: FILE: valid|invalid|unreadable (N errors, M warnings)");
  checkCommand->add_flag("--summary", check->summary,
                         "At the end: files, verdicts and findings per rule");
  checkCommand->add_flag("-q,--quiet", check->quiet,
                         "No line per finding or per file (with --report, --csv, --summary...)");
  checkCommand->add_option("--report", check->report,
                           "Write one self-contained HTML page about the whole run here");
  checkCommand->add_option("--csv", check->csv,
                           "Write one CSV row per file here (RFC 4180; columns in the README)");
  checkCommand->add_option("--summary-json", check->summaryJson,
                           "Write the run's counts here as one JSON document");
  checkCommand->add_option("--maps", check->maps,
                           "Write the map page of each file with findings into this directory "
                           "(made if missing), linked from --report and --csv");
  SetExitStatuses(*checkCommand,
                  "0 nothing at or above --fail-on was found in any file, 1 such a finding or "
                  "a file that could not be read (rule unreadable), 2 usage error.");
  commands.push_back({checkCommand, [check] { return RunCheck(*check); }});
}

}  // namespace morvane::tools
