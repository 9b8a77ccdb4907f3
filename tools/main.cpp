// morvane: the command-line client of the TIFF structure reader. It reaches the component only
// through the platform layer. Errors are caught here, once: one line on stderr and the
// documented status (0 ok, 1 failure, 2 usage).
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/commands.h"
#include "tools/component.h"

namespace {

using namespace morvane::tools;

constexpr int kUsage = 2;

// `morvane FILE...` means `morvane dump FILE...`.
std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty()) {
    static const char* const kCommands[] = {"dump", "inspect", "call", "register", "unregister", "typelib",
                                             "map", "check"};
    const std::string& first = arguments.front();
    bool isCommand = false;
    for (const char* command : kCommands) isCommand = isCommand || first == command;
    std::error_code error;
    if (!isCommand && !first.starts_with('-') &&
        std::filesystem::is_regular_file(first, error)) {
      arguments.insert(arguments.begin(), "dump");
    }
  }
  return arguments;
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
      "dump", "Header, IFDs and every entry of each file (the default when the first argument "
              "is a file)");
  dumpCommand->add_option("inputs", dump.inputs, "Files, or directories whose TIFF files to dump")
      ->required();
  dumpCommand->add_flag("--json", dump.json, "One JSON document per file, one line each");
  dumpCommand->add_flag("--full", dump.full, "Show long values whole");
  dumpCommand->add_flag("-r,--recursive", dump.recurse,
                        "Descend into subdirectories (TIFF files found by content)");
  dumpCommand->add_option("-j,--jobs", dump.jobs, "Dump this many files at once (0: one per core)")
      ->check(CLI::NonNegativeNumber);
  dumpCommand
      ->add_option("--max-ifds", dump.maxIfds, "List at most this many IFDs per file")
      ->check(CLI::NonNegativeNumber)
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
      ->check(CLI::NonNegativeNumber);

  std::vector<std::string> statements;
  auto* callCommand = app.add_subcommand(
      "call", "Run statements on one object, bound late by name: Name, Name(arg, ...), Name=arg; "
              "one JSON line each");
  callCommand->add_option("statements", statements, "Statements, run in order")->required();

  std::string moduleArgument;
  auto* registerCommand =
      app.add_subcommand("register", "Register the module (default: the one beside this program)");
  registerCommand->add_option("module", moduleArgument, "Module file");
  auto* unregisterCommand = app.add_subcommand(
      "unregister", "Remove the module's registration (default: the one beside this program)");
  unregisterCommand->add_option("module", moduleArgument, "Module file");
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
      "check", "Structural problems of each file, one line each: FILE:OFFSET: message [rule]");
  checkCommand->add_option("inputs", check.inputs, "Files, or directories whose TIFF files to check")
      ->required();
  checkCommand->add_flag("--json", check.json, "One JSON object per problem, one line each");
  checkCommand->add_flag("-r,--recursive", check.recurse,
                         "Descend into subdirectories (TIFF files found by content)");
  checkCommand->add_option("-j,--jobs", check.jobs, "Check this many files at once (0: one per core)")
      ->check(CLI::NonNegativeNumber);
  checkCommand
      ->add_option("--unreferenced", check.unreferencedThreshold,
                   "Report runs of unreferenced bytes at least this long")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();

  std::vector<std::string> arguments = Arguments(argc, argv);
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
    return RunInspect(inspect);
  }

  Activation activation;
  activation.registered = registered;
  activation.modulePath = module.empty() ? ModuleBesideClient() : Absolute(module);

  if (*dumpCommand) {
    if (dump.jobs == 0) dump.jobs = std::max(1u, std::thread::hardware_concurrency());
    return RunDump(dump, activation);
  }
  if (*callCommand) return RunCall(statements, activation);
  if (*mapCommand) return RunMap(map);
  if (*checkCommand) {
    if (check.jobs == 0) check.jobs = std::max(1u, std::thread::hardware_concurrency());
    return RunCheck(check);
  }
  if (*registerCommand || *unregisterCommand) {
    const std::string path = moduleArgument.empty() ? activation.modulePath : Absolute(moduleArgument);
    return RunRegister(path, static_cast<bool>(*unregisterCommand));
  }
  if (*typelibCommand) return RunTypelib(activation);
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
