// register / unregister: the module's own registration entry points, called through the
// platform; registered: what the registry holds.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/activation.h"
#include "platform/registry.h"
#include "tools/batch/standard_output.h"
#include "tools/component/commands.h"
#include "tools/component/component.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

// With the error object's description where the registry left one (it names the file).
void PrintFailure(std::string_view what, HRESULT status) {
  const std::string description = ToDisplay(TakeFailure({}, status).description);
  // The precision bounds the read of `what`, since a string_view need not end in a NUL, and printf
  // takes that precision as an int.
  std::fprintf(stderr, "morvane: %.*s: %s %s\n", static_cast<int>(what.size()), what.data(),
               CodeText(status).c_str(), description.c_str());
}

}  // namespace

// Returns 0 only after the result line has been put out. A path that does not exist, a failed call
// and an unregistration that removed nothing each return 1, with the message on standard error.
int RunRegister(const std::string& modulePath, bool unregister) {
  const char* const action = unregister ? "unregister" : "register";
  std::error_code error;
  // The error_code overload keeps the test from throwing. A path that cannot be examined also
  // gives false and ends in the same message.
  if (!std::filesystem::exists(modulePath, error)) {
    std::fprintf(stderr, "morvane: cannot %s %s: the path does not exist\n", action,
                 DisplayName(modulePath).c_str());
    return 1;
  }
  // The module's unregistration succeeds when there was nothing to remove, so the records are
  // compared to tell the user that nothing changed.
  std::vector<platform::ServerRegistration> before;
  // Must run before the module is called, or there is nothing to compare with. A failed listing
  // does not stop the command, it only switches the later comparison off.
  const bool listed = platform::SUCCEEDED(platform::ListServers(&before));
  const HRESULT status =
      unregister ? platform::UnregisterModule(modulePath) : platform::RegisterModule(modulePath);
  if (platform::FAILED(status)) {
    PrintFailure(fmt::format("{} of {} failed", unregister ? "unregistration" : "registration",
                             DisplayName(modulePath)),
                 status);
    return 1;
  }
  std::vector<platform::ServerRegistration> after;
  // Only the number of records is compared: 3 before and 3 after means nothing was removed, 3 and
  // then 2 goes on to the success line. If either listing failed, the status of the call alone
  // decides.
  if (unregister && listed && platform::SUCCEEDED(platform::ListServers(&after)) &&
      after.size() == before.size()) {
    std::fprintf(stderr, "morvane: nothing of %s was registered (registry: %s)\n",
                 DisplayName(modulePath).c_str(),
                 DisplayName(platform::RegistryPath().string()).c_str());
    return 1;
  }
  PutResult(
      fmt::format("{} {}\n", unregister ? "unregistered" : "registered", DisplayName(modulePath)));
  return 0;
}

int RunRegistered() {
  const std::string registry = platform::RegistryPath().string();
  // Tested before listing, so that the user learns which variables to set rather than seeing a
  // failure with an empty path.
  if (registry.empty()) {
    std::fputs("morvane: no registry: set MORVANE_REGISTRY, XDG_DATA_HOME or HOME\n", stderr);
    return 1;
  }
  std::vector<platform::ServerRegistration> records;
  if (const HRESULT status = platform::ListServers(&records); platform::FAILED(status)) {
    PrintFailure(fmt::format("cannot read the registry {}", DisplayName(registry)), status);
    return 1;
  }
  Buffer out;
  Put(out, "registry {}\n", DisplayName(registry));
  if (records.empty()) Append(out, "nothing is registered\n");
  for (const platform::ServerRegistration& record : records) {
    std::error_code error;
    // A module file that has gone is a remark on its line, not a failure: the command still
    // returns 0.
    const bool present = std::filesystem::exists(record.modulePath, error);
    Put(out, "{}  {}  {}  {}{}\n", record.progId.empty() ? "-" : DisplayName(record.progId),
        DisplayName(record.className), platform::ToString(record.classId),
        DisplayName(record.modulePath), present ? "" : "  (module missing)");
  }
  PutResult(out);
  return 0;
}

}  // namespace morvane::tools
