/*
 * Declares the command-line options that choose the rules of a check and turns their values into
 * settings. AddRuleOptions binds them to a RuleOptions, which must outlive the parsing; LoadRules
 * runs afterwards, reads the policy file if one is named and throws UsageError for a bad policy or
 * an unknown rule.
 */
#include "tools/structure/rule_options.h"

#include <fmt/format.h>

#include "tools/batch/failure.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

void AddRuleOptions(CLI::App& command, RuleOptions& options, std::string_view purpose) {
  command
      .add_option("--profile", options.profile,
                  fmt::format("The set of rules and severities: tiff, baseline, geotiff or exif{}",
                              purpose))
      ->check(CLI::IsMember({"tiff", "baseline", "geotiff", "exif"}))
      ->capture_default_str();
  command.add_option("--policy", options.policy,
                     "An institution's requirements on top of the profile (TOML)");
  // "A,B" gives two rules. Without extra arguments, "--select A x.tif" leaves x.tif to the command
  // instead of taking it as a rule.
  command.add_option("--select", options.select, "Only these rules (RULE,...)")
      ->delimiter(',')
      ->allow_extra_args(false);
  command.add_option("--ignore", options.ignore, "Never these rules (RULE,...)")
      ->delimiter(',')
      ->allow_extra_args(false);
}

LoadedRules LoadRules(const RuleOptions& options) {
  LoadedRules rules;
  if (!options.policy.empty()) {
    try {
      rules.policy = structure::LoadPolicy(options.policy);
    } catch (const structure::PolicyError& error) {
      // The message can quote the policy file, so it is made fit for a terminal first.
      Buffer shown;
      AppendTerminalName(shown, error.what());
      throw UsageError(fmt::to_string(shown));
    }
  }
  rules.settings.profile =
      structure::ParseProfile(options.profile).value_or(structure::Profile::Tiff);
  // An unknown name in either list stops the run, or a misspelt --ignore would go unnoticed.
  for (const auto* list : {&options.select, &options.ignore}) {
    for (const std::string& id : *list) {
      if (structure::FindRule(id) != nullptr) continue;
      Buffer shown;
      AppendTerminalName(shown, id);
      throw UsageError(
          fmt::format("no rule '{}' (morvane check --rules lists them)\nRun "
                      "'morvane --help' for usage.",
                      fmt::to_string(shown)));
    }
  }
  rules.settings.select = options.select;
  rules.settings.ignore = options.ignore;
  if (rules.policy) rules.settings.levels = rules.policy->levels;
  return rules;
}

}  // namespace morvane::tools
