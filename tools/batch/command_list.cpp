// The options and footer every many-file command shares.
#include "tools/batch/command_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace morvane::tools {

// Sets up the shared parts of a subcommand's command line: its footer, a check on whole-number
// values, and the inputs, -r and -j options, which CLI11 binds by reference, so the BatchOptions
// must outlive parsing.
void SetExitStatuses(CLI::App& command, std::string_view statuses) {
  command.footer(fmt::format("Exit status: {}\nSee morvane(1).", statuses));
}

CLI::Validator WholeNumber() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const bool digits =
            !value.empty() && value.size() <= 10 &&
            std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The ten-character cap keeps stoll from overflowing: 9999999999 still fits a long long.
        // 2147483648 passes the cap and is turned down here.
        if (!digits || std::stoll(value) > INT32_MAX) {
          return "'" + value + "' is not a whole number from 0 to 2147483647";
        }
        // An empty string tells CLI11 that the value is accepted.
        return {};
      },
      "N");
}

void AddBatchOptions(CLI::App& command, BatchOptions& options, std::string_view verb) {
  command
      .add_option("inputs", options.inputs,
                  fmt::format("Files, or directories whose TIFF files to {}", verb))
      ->required();
  command.add_flag("-r,--recursive", options.recurse,
                   "Descend into subdirectories (TIFF files found by content)");
  std::string what(verb);
  // Relies on a lowercase ASCII first letter: "dump" becomes "Dump".
  if (!what.empty()) what[0] = static_cast<char>(what[0] - 'a' + 'A');
  command
      .add_option("-j,--jobs", options.jobs,
                  fmt::format("{} this many files at once (0: one per core)",
                              verb == "inspect" ? std::string("Read") : what))
      ->check(WholeNumber());
}

}  // namespace morvane::tools
