// The component's commands on the command line: their options, help and exit statuses.
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tools/component/commands.h"

namespace morvane::tools {
namespace {

// Makes a path independent of the current directory without asking whether the file exists: from
// /home/u, "lib/x.so" becomes /home/u/lib/x.so. If the current directory cannot be told, the path
// is returned as it was given.
std::string Absolute(const std::string& path) {
  std::error_code error;
  const auto absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// The program's own options, which say where objects come from; read once the line is parsed.
struct Where {
  bool registered = false;
  std::string module;
  // An empty `module` means --module was not given. The path is worked out even with --registered,
  // since register and unregister need a module file either way; so a failure in
  // ModuleBesideClient can surface there too.
  [[nodiscard]] Activation Resolve() const {
    return {registered, module.empty() ? ModuleBesideClient() : Absolute(module)};
  }
};

}  // namespace

// Parsing happens after this function returns, and the options write through references into the
// shared state made here. The actions stored in `commands` hold that state by shared pointer, so
// the list must outlive both the parsing and the chosen action.
void AddComponentCommands(CLI::App& app, CommandList& commands) {
  const auto where = std::make_shared<Where>();
  app.add_flag("--registered", where->registered,
               "Create pMorvane.cMorvane through the registry instead of loading the module "
               "installed beside this program");
  // The exclusion is looked up by name, so --registered has to be added before this option.
  app.add_option("--module", where->module,
                 "Load this module instead of the one beside this program")
      ->excludes("--registered");

  const auto dump = std::make_shared<DumpOptions>();
  auto* dumpCommand = app.add_subcommand(
      "dump",
      "Header, IFDs and every entry of each file as the component lists them (named: "
      "arguments that name no subcommand are inspect's)");
  AddBatchOptions(*dumpCommand, dump->batch, "dump");
  dumpCommand->add_flag("--json", dump->json, "One JSON document per file, one line each");
  dumpCommand->add_flag("--full", dump->full, "Show long values whole");
  // The function runs just when one of the two flags is given, so otherwise `progress` keeps its
  // initial state and the default applies. The "!" makes --no-progress count as -1, which the test
  // turns into false; --progress counts as 1.
  dumpCommand->add_flag_function(
      "--progress,!--no-progress", [dump](std::int64_t count) { dump->batch.progress = count > 0; },
      "Show (or never show) the progress line on standard error; by default it is shown when "
      "standard error is a terminal that standard output does not share, for 20 files or more");
  dumpCommand->add_option("--max-ifds", dump->maxIfds, "List at most this many IFDs per file")
      ->check(WholeNumber())
      ->capture_default_str();
  SetExitStatuses(*dumpCommand,
                  "0 all read, 1 anything failed (a file, a call, writing the output), 2 usage "
                  "error.");
  // Resolve is called inside the action, not here: at this point nothing is parsed and `where`
  // still holds its defaults.
  commands.push_back({dumpCommand, [dump, where] { return RunDump(*dump, where->Resolve()); }});

  const auto statements = std::make_shared<std::vector<std::string>>();
  auto* callCommand = app.add_subcommand(
      "call",
      "Run statements on one object, bound late by name: Name, Name(arg, ...), Name=arg; "
      "one JSON line each");
  callCommand->add_option("statements", *statements, "Statements, run in order")->required();
  SetExitStatuses(*callCommand,
                  "0 every statement succeeded, 1 any failed (or no object could be made), 2 a "
                  "malformed statement (then nothing runs).");
  commands.push_back(
      {callCommand, [statements, where] { return RunCall(*statements, where->Resolve()); }});

  // One string serves the positional argument of both register and unregister, so that
  // `modulePath` can work for either.
  const auto module = std::make_shared<std::string>();
  const auto list = std::make_shared<bool>(false);
  // The command's own argument wins over the program's --module, which wins over the module beside
  // the program: "--module a.so register b.so" registers b.so.
  const auto modulePath = [module, where] {
    return module->empty() ? where->Resolve().modulePath : Absolute(*module);
  };
  auto* registerCommand =
      app.add_subcommand("register", "Register the module (default: the one beside this program)");
  registerCommand->add_option("module", *module, "Module file");
  // The positional must already exist under the name "module" for this exclusion to find it.
  registerCommand->add_flag("--list", *list, "List what the registry holds instead")
      ->excludes("module");
  SetExitStatuses(*registerCommand,
                  "0 registered (or listed), 1 the module does not exist or its registration "
                  "failed, 2 usage error.");
  // The path is resolved just for a real registration, so listing works even where the module
  // beside the program cannot be located.
  commands.push_back({registerCommand, [list, modulePath] {
                        return *list ? RunRegistered() : RunRegister(modulePath(), false);
                      }});

  auto* unregisterCommand = app.add_subcommand(
      "unregister", "Remove the module's registration (default: the one beside this program)");
  unregisterCommand->add_option("module", *module, "Module file");
  SetExitStatuses(*unregisterCommand,
                  "0 unregistered, 1 the module does not exist, its unregistration failed or "
                  "nothing of it was registered, 2 usage error.");
  // The second argument selects removal; register passes false to the same function.
  commands.push_back({unregisterCommand, [modulePath] { return RunRegister(modulePath(), true); }});

  auto* registeredCommand =
      app.add_subcommand("registered", "List the classes the registry holds, and its file");
  SetExitStatuses(*registeredCommand,
                  "0 listed, 1 there is no registry or it cannot be read, 2 usage error.");
  // Does the same as register --list. It captures nothing, so --registered and --module have no
  // effect on it.
  commands.push_back({registeredCommand, [] { return RunRegistered(); }});

  auto* typelibCommand =
      app.add_subcommand("typelib", "The published type description as readable text");
  SetExitStatuses(*typelibCommand, "0 written, 1 no object could be made, 2 usage error.");
  // The description is asked of a live object, so this command honours --registered and --module
  // as dump and call do.
  commands.push_back({typelibCommand, [where] { return RunTypelib(where->Resolve()); }});
}

}  // namespace morvane::tools
