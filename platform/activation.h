// Thread initialisation, the apartment (owner-thread) check, and creating objects from modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/guid.h"
#include "platform/hresult.h"

namespace morvane::platform {

// Identifies one initialised period of one thread. The invalid id (0) never matches.
struct ApartmentId {
  std::uint64_t value = 0;
  [[nodiscard]] constexpr bool valid() const noexcept { return value != 0; }
  friend constexpr bool operator==(ApartmentId, ApartmentId) = default;
};

// Counted per thread: S_OK for the first call on a thread, S_FALSE for nested ones.
[[nodiscard]] HRESULT CoInitialize() noexcept;
// Balances one CoInitialize; the last one ends the thread's apartment.
void CoUninitialize() noexcept;
// This thread's apartment; invalid when the thread is not initialised.
[[nodiscard]] ApartmentId CurrentApartment() noexcept;
// True only on an initialised thread whose apartment is `owner`. Objects check this first in every
// interface call and refuse with RPC_E_WRONG_THREAD otherwise: calls are never carried across.
[[nodiscard]] bool IsCurrentApartment(ApartmentId owner) noexcept;

// All of these need an initialised thread (else CO_E_NOTINITIALIZED).
// The class object of a registered class. REGDB_E_CLASSNOTREG when not registered,
// CO_E_DLLNOTFOUND when its module cannot be loaded, CO_E_ERRORINDLL when it lacks the exports.
[[nodiscard]] HRESULT CoGetClassObject(const CLSID& classId, const IID& iid,
                                       void** object) noexcept;
// A new object of a registered class, through its class factory.
[[nodiscard]] HRESULT CoCreateInstance(const CLSID& classId, const IID& iid,
                                       void** object) noexcept;
// A new object from the module at modulePath, without any registration.
[[nodiscard]] HRESULT CreateInstanceFromModule(const std::string& modulePath, const CLSID& classId,
                                               const IID& iid, void** object) noexcept;
// Asks each loaded module DllCanUnloadNow and unloads those that answer S_OK.
void CoFreeUnusedLibraries() noexcept;
// Number of modules currently loaded through this layer.
[[nodiscard]] std::size_t LoadedModuleCount() noexcept;

// Load the module and call its DllRegisterServer / DllUnregisterServer. Need no initialisation.
[[nodiscard]] HRESULT RegisterModule(const std::string& modulePath) noexcept;
[[nodiscard]] HRESULT UnregisterModule(const std::string& modulePath) noexcept;

// The absolute path of the loaded file containing `address` (pass the address of something inside
// the module); empty if it cannot be told.
[[nodiscard]] std::string ModulePathOf(const void* address);

}  // namespace morvane::platform
