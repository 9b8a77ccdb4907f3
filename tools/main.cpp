// morvane: the command line. Each room adds its own commands (tools/component: those that
// reach the component through the platform layer; tools/structure: those that read the whole
// structure through structure/); this file only parses and runs the one named. Failures are
// caught here, once: one line on stderr and the documented status (0 ok, 1 failure, 2 usage).
#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/batch/command_list.h"
#include "tools/batch/failure.h"
#include "tools/batch/standard_output.h"
#include "tools/component/commands.h"
#include "tools/structure/commands.h"
#include "tools/text/text_encoding.h"

namespace {

using namespace morvane::tools;

constexpr int kUsage = 2;

// An option of the program itself, before any subcommand (--registered, --module PATH):
// *takesValue when the next argument is its value.
bool IsProgramOption(const CLI::App& app, std::string_view argument, bool* takesValue) {
  if (!argument.starts_with("--") || argument == "--help" || argument == "--version") return false;
  const std::size_t equals = argument.find('=');
  const CLI::Option* option = app.get_option_no_throw(std::string(argument.substr(0, equals)));
  if (option == nullptr) return false;
  *takesValue = equals == std::string_view::npos && option->get_items_expected_min() > 0;
  return true;
}

// The option `argument` names ("--max-ifds=3" names --max-ifds), if `command` has one.
const CLI::Option* OptionOf(const CLI::App& command, std::string_view argument) {
  if (!argument.starts_with("--")) return nullptr;
  return command.get_option_no_throw(std::string(argument.substr(0, argument.find('='))));
}

// `morvane FILE...` and `morvane --json FILE...` mean `inspect`: whatever follows is inspect's
// unless it names a subcommand (any the program has, so a new one is never taken for a file) or
// asks for help or the version. The component's view is asked for by name: the program's own
// options (which say where the component comes from) and the options only dump has are usage
// errors here that say to add `dump`, rather than being dropped or taken for inspect's.
void InsertDefaultCommand(const CLI::App& app, std::vector<std::string>& arguments) {
  std::size_t at = 0;
  for (bool takesValue = false;
       at < arguments.size() && IsProgramOption(app, arguments[at], &takesValue);) {
    at += takesValue ? 2 : 1;
  }
  if (at >= arguments.size()) return;
  const std::string& first = arguments[at];
  if (first == "-h" || first == "--help" || first == "--version" || first == "--") return;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (command->check_name(first)) return;
  }
  // A bare word that names nothing is more likely a mistyped subcommand than a file.
  std::error_code error;
  if (!first.starts_with('-') && first.find_first_of("./") == std::string::npos &&
      !std::filesystem::exists(first, error)) {
    throw UsageError(
        fmt::format("'{}' is neither a subcommand nor a file\nRun 'morvane --help' for usage.",
                    DisplayName(first)));
  }
  const auto addDump = [](std::string_view option) {
    return UsageError(fmt::format(
        "{} is dump's: add the word 'dump' (without a subcommand, files are inspect's)\n"
        "Run 'morvane --help' for usage.",
        option));
  };
  if (at > 0) throw addDump(arguments[0].substr(0, arguments[0].find('=')));
  const CLI::App* inspect = app.get_subcommand("inspect");
  const CLI::App* dump = app.get_subcommand("dump");
  for (std::size_t i = at; i < arguments.size() && arguments[i] != "--"; ++i) {
    const CLI::Option* dumps = OptionOf(*dump, arguments[i]);
    if (dumps != nullptr && OptionOf(*inspect, arguments[i]) == nullptr) {
      throw addDump(arguments[i].substr(0, arguments[i].find('=')));
    }
  }
  arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), "inspect");
}

// --help and --version: their text goes out as every result does, so a failed write is said
// and makes the status 1 here too.
int Answer(const CLI::App& app, const CLI::Error& request) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = app.exit(request, out, err);
  PutResult(out.str());
  std::fputs(err.str().c_str(), stderr);
  FinishResults();
  return status;
}

int Main(int argc, char** argv) {
  CLI::App app{
      "Shows the structure of TIFF files, whole (inspect, the default) or through the "
      "pMorvane.cMorvane component (dump).",
      "morvane"};
  app.set_version_flag("--version", "morvane " MORVANE_VERSION);
  app.footer(
      "Without a subcommand the arguments are inspect's: 'morvane [--json] [-r] FILE|DIR...'; the\n"
      "component's own listing is 'morvane dump FILE...'.\n"
      "Exit status: each command's --help gives its own; every command exits 1 when its "
      "output cannot be written and 2 on a usage error.\nSee morvane(1).");
  app.require_subcommand(1);
  app.fallthrough();

  CommandList commands;
  AddComponentCommands(app, commands);
  AddStructureCommands(app, commands);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  InsertDefaultCommand(app, arguments);
  if (std::find(arguments.begin(), arguments.end(), "--version") != arguments.end() &&
      arguments.size() > 1) {
    throw UsageError("--version takes no other arguments\nRun 'morvane --help' for usage.");
  }
  std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them last first
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    return Answer(app, help);
  } catch (const CLI::CallForAllHelp& help) {
    return Answer(app, help);
  } catch (const CLI::CallForVersion& version) {
    return Answer(app, version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "morvane: %s\nRun 'morvane --help' for usage.\n", error.what());
    return kUsage;
  }
  for (const Command& command : commands) {
    if (!*command.app) continue;
    const int status = command.run();
    FinishResults();
    return status;
  }
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "morvane: %s\n", error.what());
    return kUsage;
  } catch (const QuietFailure&) {
    // A reader that stopped early (head) wants no message.
  } catch (const std::bad_alloc&) {
    std::fputs("morvane: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane: %s\n", error.what());
  }
  return 1;
}
