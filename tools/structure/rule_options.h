// The rule options `check` and `map` share: --profile, --policy, --select, --ignore, wired to a
// command once and turned into the settings structure/lint.h takes once.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structure/lint.h"
#include "structure/policy.h"
#include "structure/rules.h"

namespace morvane::tools {

struct RuleOptions {
  std::string profile = "tiff";
  std::string policy;               // a TOML file; empty: none
  std::vector<std::string> select;  // rule ids, each option's commas split
  std::vector<std::string> ignore;
};

// The four options on `command`; `purpose` ends --profile's help ("for the findings on the page").
void AddRuleOptions(CLI::App& command, RuleOptions& options, std::string_view purpose);

// What Lint needs from the options: the settings and the policy they name, loaded.
struct LoadedRules {
  structure::RuleSettings settings;
  std::optional<structure::Policy> policy;

  // Points `lint` at these; `lint` must not outlive them.
  void Apply(structure::LintOptions& lint) const {
    lint.settings = &settings;
    lint.policy = policy ? &*policy : nullptr;
  }
};

// Loads the policy and checks every rule id; a policy that cannot be read or an id that names no
// rule is a usage error.
[[nodiscard]] LoadedRules LoadRules(const RuleOptions& options);

}  // namespace morvane::tools
