// The module's four exports and its version information; everything else stays hidden.
#include "platform/module_exports.h"

#include <string>

#include "boundary/class_factory.h"
#include "boundary/module_state.h"
#include "boundary/morvane_interface.h"
#include "platform/activation.h"
#include "platform/registry.h"

using morvane::platform::HRESULT;

namespace {

// Read from the file without loading it (readelf -p .morvane_version): NUL-separated
// "key=value" strings, and the mark that the module registers itself.
[[gnu::section(".morvane_version"), gnu::used]] constexpr char kVersionInfo[] =
    "FileVersion=1.00\0"
    "ProductVersion=1.00\0"
    "OLESelfRegister\0"
    "CompanyName=pMorvane developers\0"
    "FileDescription=TIFF structure reader component\0"
    "InternalName=pMorvane\0"
    "OriginalFilename=libmorvane.so\0"
    "ProductName=pMorvane\0";

}  // namespace

HRESULT DllGetClassObject(const morvane::platform::CLSID* classId,
                          const morvane::platform::IID* iid, void** object) {
  if (classId == nullptr || iid == nullptr || object == nullptr) {
    return morvane::platform::E_POINTER;
  }
  *object = nullptr;
  if (*classId != morvane::CLSID_cMorvane) return morvane::platform::CLASS_E_CLASSNOTAVAILABLE;
  return morvane::boundary::GetClassFactory(*iid, object);
}

HRESULT DllCanUnloadNow() {
  return morvane::boundary::ModuleInUse() ? morvane::platform::S_FALSE : morvane::platform::S_OK;
}

HRESULT DllRegisterServer() {
  try {
    morvane::platform::ServerRegistration registration;
    registration.classId = morvane::CLSID_cMorvane;
    registration.className = "cMorvane";
    registration.modulePath =
        morvane::platform::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (registration.modulePath.empty()) return morvane::platform::SELFREG_E_CLASS;
    registration.threadingModel = "Apartment";
    registration.progId = morvane::kProgId;
    registration.interfaceId = morvane::IID__cMorvane;
    registration.interfaceName = "_cMorvane";
    registration.typeLibraryId = morvane::LIBID_pMorvane;
    registration.typeLibraryMajor = morvane::kLibraryVersionMajor;
    registration.typeLibraryMinor = morvane::kLibraryVersionMinor;
    registration.typeLibraryPath = registration.modulePath;  // the module carries the description
    return morvane::platform::RegisterServer(registration);
  } catch (...) {
    return morvane::platform::E_OUTOFMEMORY;  // only the strings above can fail
  }
}

HRESULT DllUnregisterServer() {
  const HRESULT status = morvane::platform::UnregisterServer(morvane::CLSID_cMorvane);
  // Nothing registered is the state asked for.
  return status == morvane::platform::S_FALSE ? morvane::platform::S_OK : status;
}
