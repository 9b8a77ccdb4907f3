// The type description handed out by GetTypeInfo: a counted object, so the module that owns
// the description stays loaded while a client still holds it.
#pragma once

#include "platform/unknown.h"

namespace morvane::boundary {

// A new reference in *info; E_OUTOFMEMORY when none can be made.
[[nodiscard]] platform::HRESULT CreateTypeInfo(platform::ITypeInfo** info) noexcept;

}  // namespace morvane::boundary
