// The commands that reach the component, through the platform layer only. Each returns the
// exit status; failures throw (tools/batch/failure.h).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/batch/command_list.h"
#include "tools/batch/run_batch.h"
#include "tools/component/component.h"

namespace morvane::tools {

struct DumpOptions {
  BatchOptions batch;
  bool json = false;
  bool full = false;
  std::int32_t maxIfds = 10000;
};

// dump (and the program's --registered and --module, which say where objects come from),
// call, typelib, register, unregister, registered.
void AddComponentCommands(CLI::App& app, CommandList& commands);

int RunDump(const DumpOptions& options, const Activation& activation);
int RunCall(const std::vector<std::string>& statements, const Activation& activation);
int RunTypelib(const Activation& activation);
int RunRegister(const std::string& modulePath, bool unregister);
int RunRegistered();

}  // namespace morvane::tools
