// Activation and failure reporting for the client.
#include "tools/component/component.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "boundary/morvane_interface.h"
#include "platform/activation.h"
#include "platform/error_info.h"
#include "platform/registry.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

// The error object says which file or module failed where there is one.
[[noreturn]] void FailActivation(std::string_view what, HRESULT code) {
  // The member name is left empty because just the description is used: `what` already says which
  // step failed.
  throw FatalError(
      fmt::format("{}: {} {}", what, CodeText(code), ToDisplay(TakeFailure({}, code).description)));
}

}  // namespace

std::u16string PlatformWording(HRESULT code) {
  return Widen(platform::HResultDescription(code));  // the platform's wording is ASCII
}

std::string CodeText(HRESULT code) {
  // The cast keeps the eight-digit form: formatted as a signed number, 0x800A003E would come out
  // as -7FF5FFC2.
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

CallFailure TakeFailure(std::string_view member, HRESULT code) {
  CallFailure failure{std::string(member), code, {}};
  // An error object with another code belongs to a different failure, so its text must not be
  // shown with this status.
  if (auto info = platform::GetErrorInfo(); info && info->code == code) {
    failure.description = std::move(info->description);
  }
  // Covers an absent error object, one for another code, and a matching one with no text.
  if (failure.description.empty()) failure.description = PlatformWording(code);
  return failure;
}

std::string ModuleBesideClient() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw FatalError("cannot tell where this program is installed: " + error.message());
  // Two steps up drop the file name and its directory: /opt/m/bin/morvane gives
  // /opt/m/lib/libmorvane.so. Whether that file exists is not tested here.
  return (self.parent_path().parent_path() / "lib" / "libmorvane.so").string();
}

ThreadScope::ThreadScope() {
  const HRESULT status = platform::CoInitialize();
  // Throwing from the constructor means the destructor does not run, so a failed initialisation is
  // not paired with CoUninitialize.
  if (platform::FAILED(status)) FailActivation("cannot initialise the thread", status);
}

// Objects made in this period must be released first, so an owner declares its ThreadScope before
// them, as DumpJob does.
ThreadScope::~ThreadScope() { platform::CoUninitialize(); }

void CreateObject(const Activation& activation, const platform::IID& iid, void** object) {
  if (activation.registered) {
    platform::CLSID classId{};
    HRESULT status = platform::CLSIDFromProgID(kProgId, &classId);
    // Told apart from other registry failures because the user can cure it by registering.
    if (status == platform::CO_E_CLASSSTRING) {
      FailActivation(fmt::format("{} is not registered (run 'morvane register')", kProgId), status);
    }
    if (platform::FAILED(status)) FailActivation("cannot read the registry", status);
    status = platform::CoCreateInstance(classId, iid, object);
    if (platform::FAILED(status)) FailActivation(fmt::format("cannot create {}", kProgId), status);
    return;
  }
  const HRESULT status =
      platform::CreateInstanceFromModule(activation.modulePath, CLSID_cMorvane, iid, object);
  if (platform::FAILED(status)) {
    FailActivation(fmt::format("cannot create cMorvane from {}", activation.modulePath), status);
  }
}

}  // namespace morvane::tools
