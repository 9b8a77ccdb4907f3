// The class object that makes cMorvane objects; one per module, living as long as the module.
#pragma once

#include "platform/unknown.h"

namespace morvane::boundary {

// The factory as interface iid (IUnknown or IClassFactory), for DllGetClassObject.
[[nodiscard]] platform::HRESULT GetClassFactory(const platform::IID& iid, void** object) noexcept;

}  // namespace morvane::boundary
