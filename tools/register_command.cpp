// register / unregister: the module's own registration entry points, called through the platform.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "platform/activation.h"
#include "tools/commands.h"
#include "tools/component.h"
#include "tools/text_encoding.h"

namespace morvane::tools {
namespace {

// Renders the path through AppendTerminalName and returns an owning string, so the c_str() taken
// from the temporary in the print calls below lasts until the call has finished.
std::string Shown(const std::string& path) {
  Buffer out;
  AppendTerminalName(out, path);
  return fmt::to_string(out);
}

}  // namespace

// The platform call's HRESULT decides everything: a failure goes to stderr and returns 1, a
// success goes to stdout and returns 0.
int RunRegister(const std::string& modulePath, bool unregister) {
  const HRESULT status = unregister ? platform::UnregisterModule(modulePath)
                                    : platform::RegisterModule(modulePath);
  if (platform::FAILED(status)) {
    // A string_view need not end in a zero byte, so it is printed with %.*s and its explicit
    // length.
    const std::string_view wording = platform::HResultDescription(status);
    std::fprintf(stderr, "morvane: %s of %s failed: %s %.*s\n",
                 unregister ? "unregistration" : "registration", Shown(modulePath).c_str(),
                 CodeText(status).c_str(), static_cast<int>(wording.size()), wording.data());
    return 1;
  }
  std::printf("%s %s\n", unregister ? "unregistered" : "registered", Shown(modulePath).c_str());
  return 0;
}

}  // namespace morvane::tools
