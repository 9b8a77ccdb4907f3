// morvane: the command-line client of the TIFF structure reader. It reaches the component only
// through the platform layer. Errors are caught here, once: one line on stderr and the
// documented status (0 ok, 1 failure, 2 usage).
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "tools/component.h"
#include "tools/text_encoding.h"

namespace {

using namespace morvane::tools;

constexpr int kUsage = 2;

// Options of the program itself, before any subcommand; those that take a value.
bool IsProgramOption(std::string_view argument, bool* takesValue) {
  *takesValue = argument == "--module";
  return *takesValue || argument == "--registered" || argument.starts_with("--module=");
}

// `morvane [OPTIONS] FILE...` and `morvane [OPTIONS] --json FILE...` mean `dump`: whatever
// follows the program's own options is a dump unless it names a subcommand (any the program
// has, so a new one is never taken for a file) or asks for help or the version.
void InsertDefaultCommand(const CLI::App& app, std::vector<std::string>& arguments) {
  std::size_t at = 0;
  for (bool takesValue = false;
       at < arguments.size() && IsProgramOption(arguments[at], &takesValue);) {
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
    Buffer shown;
    AppendTerminalName(shown, first);
    throw UsageError(fmt::format("'{}' is neither a subcommand nor a file\nRun 'morvane --help' "
                                 "for usage.", fmt::to_string(shown)));
  }
  arguments.insert(arguments.begin() + static_cast<std::ptrdiff_t>(at), "dump");
}

// A count: digits only, within 32 bits signed; the message says so in a few words.
CLI::Validator WholeNumber() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        const bool digits = !value.empty() && value.size() <= 10 &&
                            std::all_of(value.begin(), value.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (!digits || std::stoll(value) > INT32_MAX) {
          return "'" + value + "' is not a whole number from 0 to 2147483647";
        }
        return {};
      },
      "N");
}

// Writes what is still buffered; a failed write (a full disk, a closed pipe) is a failure.
int Finish(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int error = errno;
  // A reader that stopped early (head) wants no message.
  if (error != EPIPE)
    std::fprintf(stderr, "morvane: cannot write the output: %s\n", std::strerror(error));
  return 1;
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

int Main(int argc, char** argv) {
  CLI::App app{"Shows the structure of TIFF files through the pMorvane.cMorvane component.",
               "morvane"};
  app.set_version_flag("--version", "morvane " MORVANE_VERSION);
  app.footer(
      "Without a subcommand the arguments are dump's: 'morvane [--json] [-r] FILE|DIR...'.\n"
      "Exit status: 0 all read, 1 anything failed (a file, a call, writing the output), 2 usage "
      "error.\nSee morvane(1).");
  app.require_subcommand(1);
  app.fallthrough();

  bool registered = false;
  std::string module;
  app.add_flag("--registered", registered,
               "Create pMorvane.cMorvane through the registry instead of loading the module "
               "installed beside this program");
  app.add_option("--module", module, "Load this module instead of the one beside this program")
      ->excludes("--registered");

  DumpOptions dump;
  auto* dumpCommand = app.add_subcommand(
      "dump", "Header, IFDs and every entry of each file (the default: arguments that name no "
              "subcommand are dump's)");
  dumpCommand->add_option("inputs", dump.inputs, "Files, or directories whose TIFF files to dump")
      ->required();
  dumpCommand->add_flag("--json", dump.json, "One JSON document per file, one line each");
  dumpCommand->add_flag("--full", dump.full, "Show long values whole");
  dumpCommand->add_flag("-r,--recursive", dump.recurse,
                        "Descend into subdirectories (TIFF files found by content)");
  dumpCommand->add_option("-j,--jobs", dump.jobs, "Dump this many files at once (0: one per core)")
      ->check(WholeNumber());
  dumpCommand->add_flag_function(
      "--progress,!--no-progress",
      [&dump](std::int64_t count) { dump.progress = count > 0; },
      "Show (or never show) the progress line on standard error; by default it is shown when "
      "standard error is a terminal that standard output does not share, for 20 files or more");
  dumpCommand
      ->add_option("--max-ifds", dump.maxIfds, "List at most this many IFDs per file")
      ->check(WholeNumber())
      ->capture_default_str();

  InspectOptions inspect;
  auto* inspectCommand = app.add_subcommand(
      "inspect", "The whole TIFF structure of each file (BigTIFF, every field type, sub-IFDs, "
                 "damaged files read as far as they go), without the component");
  inspectCommand->add_option("inputs", inspect.inputs, "Files, or directories whose TIFF files to inspect")
      ->required();
  inspectCommand->add_flag("--json", inspect.json, "One JSON document per file, one line each");
  inspectCommand->add_flag("--full", inspect.full, "Show long values whole");
  inspectCommand->add_flag("-r,--recursive", inspect.recurse,
                           "Descend into subdirectories (TIFF files found by content)");
  inspectCommand->add_option("-j,--jobs", inspect.jobs, "Read this many files at once (0: one per core)")
      ->check(WholeNumber());

  std::vector<std::string> statements;
  auto* callCommand = app.add_subcommand(
      "call", "Run statements on one object, bound late by name: Name, Name(arg, ...), Name=arg; "
              "one JSON line each");
  callCommand->add_option("statements", statements, "Statements, run in order")->required();

  std::string moduleArgument;
  bool listRegistered = false;
  auto* registerCommand =
      app.add_subcommand("register", "Register the module (default: the one beside this program)");
  registerCommand->add_option("module", moduleArgument, "Module file");
  registerCommand->add_flag("--list", listRegistered, "List what the registry holds instead")
      ->excludes("module");
  auto* unregisterCommand = app.add_subcommand(
      "unregister", "Remove the module's registration (default: the one beside this program)");
  unregisterCommand->add_option("module", moduleArgument, "Module file");
  auto* registeredCommand =
      app.add_subcommand("registered", "List the classes the registry holds, and its file");
  auto* typelibCommand =
      app.add_subcommand("typelib", "The published type description as readable text");

  MapOptions map;
  auto* mapCommand = app.add_subcommand(
      "map", "Where everything lies in one file, as a self-contained HTML page");
  mapCommand->add_option("file", map.input, "The TIFF file")->required();
  mapCommand->add_option("-o,--output", map.output,
                         "Write the page here ('-': standard output; default: BASENAME.map.html "
                         "in the current directory)");
  CheckOptions check;
  auto* checkCommand = app.add_subcommand(
      "check",
      "Conformance findings of each file, one line each: FILE:OFFSET: SEVERITY: message [rule]");
  checkCommand->add_option("inputs", check.inputs, "Files, or directories whose TIFF files to check");
  checkCommand->add_flag("--json", check.json, "One JSON object per problem, one line each");
  checkCommand->add_flag("-r,--recursive", check.recurse,
                         "Descend into subdirectories (TIFF files found by content)");
  checkCommand->add_option("-j,--jobs", check.jobs, "Check this many files at once (0: one per core)")
      ->check(WholeNumber());
  checkCommand
      ->add_option("--unreferenced", check.unreferencedThreshold,
                   "Report runs of unreferenced bytes at least this long")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  checkCommand->add_flag("--rules", check.listRules,
                         "List every rule: id, severity per profile, what it reports, source");
  checkCommand
      ->add_option("--profile", check.profile,
                   "The set of rules and severities: tiff, baseline, geotiff or exif")
      ->check(CLI::IsMember({"tiff", "baseline", "geotiff", "exif"}))
      ->capture_default_str();
  checkCommand->add_option("--policy", check.policy,
                           "An institution's requirements on top of the profile (TOML)");
  checkCommand
      ->add_option("--fail-on", check.failOn,
                   "Exit 1 when a finding of this severity or above is found")
      ->check(CLI::IsMember({"error", "warning", "info"}))
      ->capture_default_str();
  checkCommand->add_option("--select", check.select, "Only these rules (RULE,...)")
      ->delimiter(',')
      ->allow_extra_args(false);
  checkCommand->add_option("--ignore", check.ignore, "Never these rules (RULE,...)")
      ->delimiter(',')
      ->allow_extra_args(false);
  checkCommand->add_flag("--verdicts", check.verdicts,
                         "One line per file: FILE: valid|invalid|unreadable (N errors, M warnings)");
  checkCommand->add_flag("--summary", check.summary,
                         "At the end: files, verdicts and findings per rule");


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
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "morvane: %s\nRun 'morvane --help' for usage.\n", error.what());
    return kUsage;
  }

  if (*inspectCommand) {
    if (inspect.jobs == 0) inspect.jobs = std::max(1u, std::thread::hardware_concurrency());
    return Finish(RunInspect(inspect));
  }

  Activation activation;
  activation.registered = registered;
  activation.modulePath = module.empty() ? ModuleBesideClient() : Absolute(module);

  if (*dumpCommand) {
    if (dump.jobs == 0) dump.jobs = std::max(1u, std::thread::hardware_concurrency());
    return Finish(RunDump(dump, activation));
  }
  if (*callCommand) return Finish(RunCall(statements, activation));
  if (*registeredCommand || (*registerCommand && listRegistered)) return Finish(RunRegistered());
  if (*mapCommand) return Finish(RunMap(map));
  if (*checkCommand) {
    if (check.jobs == 0) check.jobs = std::max(1u, std::thread::hardware_concurrency());
    return Finish(RunCheck(check));
  }
  if (*registerCommand || *unregisterCommand) {
    const std::string path =
        moduleArgument.empty() ? activation.modulePath : Absolute(moduleArgument);
    return Finish(RunRegister(path, static_cast<bool>(*unregisterCommand)));
  }
  if (*typelibCommand) return Finish(RunTypelib(activation));
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const UsageError& error) {
    std::fprintf(stderr, "morvane: %s\n", error.what());
    return kUsage;
  } catch (const std::bad_alloc&) {
    std::fputs("morvane: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "morvane: %s\n", error.what());
  }
  return 1;
}
