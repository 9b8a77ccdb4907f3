// The four entry points an in-process module exports by name, so module and loader agree on them.
#pragma once

#include "platform/guid.h"
#include "platform/hresult.h"

#define MORVANE_MODULE_EXPORT __attribute__((visibility("default")))

extern "C" {
// Hands out the class object (factory) for classId, as interface iid.
MORVANE_MODULE_EXPORT morvane::platform::HRESULT DllGetClassObject(
    const morvane::platform::CLSID* classId, const morvane::platform::IID* iid, void** object);
// S_OK when no objects and no server locks are left, so the module may be unloaded; else S_FALSE.
MORVANE_MODULE_EXPORT morvane::platform::HRESULT DllCanUnloadNow();
MORVANE_MODULE_EXPORT morvane::platform::HRESULT DllRegisterServer();
MORVANE_MODULE_EXPORT morvane::platform::HRESULT DllUnregisterServer();
}

namespace morvane::platform {

using DllGetClassObjectFunction = HRESULT (*)(const CLSID*, const IID*, void**);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

}  // namespace morvane::platform
