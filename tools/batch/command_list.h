// What each command hands to main: its subcommand, and what runs it once the command line is
// parsed. Each room adds its own (AddComponentCommands, AddStructureCommands); main only parses.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/batch/run_batch.h"

namespace morvane::tools {

struct Command {
  CLI::App* app = nullptr;
  std::function<int()> run;  // the exit status; failures throw (see tools/batch/failure.h)
};
using CommandList = std::vector<Command>;

// The --help footer of a command: its exit statuses, as "Exit status: STATUSES", which README
// and the man page repeat word for word (a test compares them).
void SetExitStatuses(CLI::App& command, std::string_view statuses);

// A count: digits only, within 32 bits signed.
[[nodiscard]] CLI::Validator WholeNumber();

// The inputs, -r and -j of a many-file command; `verb` says what it does to a file ("dump").
void AddBatchOptions(CLI::App& command, BatchOptions& options, std::string_view verb);

}  // namespace morvane::tools
