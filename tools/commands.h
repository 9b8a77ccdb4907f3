// The client's commands. Each returns the exit status; usage errors throw UsageError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "structure/policy.h"
#include "structure/rules.h"
#include "tools/component.h"

namespace morvane::tools {

struct DumpOptions {
  std::vector<std::string> inputs;  // files and directories, in the order given
  bool json = false;
  bool full = false;
  bool recurse = false;
  unsigned jobs = 1;
  std::int32_t maxIfds = 10000;
  std::optional<bool> progress;  // --progress / --no-progress; else by the terminals
};

struct InspectOptions {
  std::vector<std::string> inputs;
  bool json = false;
  bool full = false;
  bool recurse = false;
  unsigned jobs = 1;
};

struct MapOptions {
  std::string input;
  std::string output;  // empty: BASENAME.map.html here; "-": standard output
};

struct CheckOptions {
  std::vector<std::string> inputs;
  bool json = false;
  bool recurse = false;
  unsigned jobs = 1;
  std::uint64_t unreferencedThreshold = 1024;
  bool listRules = false;  // --rules: the catalogue, no file read
  std::string profile = "tiff";
  std::string policy;               // a TOML file; empty: none
  std::string failOn = "error";     // exit 1 from this severity up
  std::vector<std::string> select;  // rule ids, each option's commas split
  std::vector<std::string> ignore;
  bool verdicts = false;                          // one verdict line per file
  bool summary = false;                           // one summary at the end
  structure::RuleSettings settings;               // made from the above by RunCheck
  std::optional<structure::Policy> loadedPolicy;  // read from `policy` by RunCheck
};

int RunDump(const DumpOptions& options, const Activation& activation);
int RunInspect(const InspectOptions& options);
int RunMap(const MapOptions& options);
int RunCheck(const CheckOptions& options);
int RunCall(const std::vector<std::string>& statements, const Activation& activation);
int RunTypelib(const Activation& activation);
int RunRegister(const std::string& modulePath, bool unregister);
int RunRegistered();

}  // namespace morvane::tools
