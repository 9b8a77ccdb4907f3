// The commands that read the whole structure through structure/ alone. Each returns the exit
// status; failures throw (tools/batch/failure.h).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/batch/command_list.h"
#include "tools/batch/run_batch.h"
#include "tools/structure/rule_options.h"

namespace morvane::tools {

struct InspectOptions {
  BatchOptions batch;
  bool json = false;
  bool full = false;
  bool summary = false;           // one block per file, like pages folded
  std::vector<std::string> ifds;  // --ifd: these directories only
  std::vector<std::string> tags;  // --tag: these tags only (names or numbers, checked)
  bool hex = false;               // --hex: out-of-line values' first bytes
};

struct MapOptions {
  std::vector<std::string> inputs;
  // One input: the page (empty: BASENAME.map.html here; "-": standard output). Several: the
  // directory of their pages and index.html (empty: here).
  std::string output;
  std::uint64_t bytes = 1 << 20;  // page bytes for region contents at most (--bytes)
  RuleOptions rules;              // check's, for the findings shown
};

struct CheckOptions {
  BatchOptions batch;
  bool json = false;
  std::uint64_t unreferencedThreshold = 1024;
  bool listRules = false;  // --rules: the catalogue, no file read
  RuleOptions rules;
  std::string failOn = "error";  // exit 1 from this severity up
  bool verdicts = false;         // one verdict line per file
  bool summary = false;          // one summary at the end
  bool quiet = false;            // no line per finding or file
  std::string report;            // the run's HTML page; empty: none
  std::string csv;               // one row per file; empty: none
  std::string summaryJson;       // the run's counts as JSON; empty: none
  std::string maps;              // a directory for the map page of each file with findings
  std::string mapsHref;          // that directory as a link from the report, made by RunCheck
  LoadedRules loaded;            // made from `rules` by RunCheck
};

// inspect, map, check.
void AddStructureCommands(CLI::App& app, CommandList& commands);

int RunInspect(const InspectOptions& options);
int RunMap(const MapOptions& options);
int RunCheck(const CheckOptions& options);

}  // namespace morvane::tools
