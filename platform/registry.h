// The per-user registry store: which module serves a class, and the names published beside it.
// The store holds plain names only, but a module path in it names code: creating a registered
// class loads that module, and loading runs the module's initialisers before anything it exports
// is called or checked. Register only modules you would run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "platform/hresult.h"

namespace morvane::platform {

// Everything one class registers, stored and removed as one record.
struct ServerRegistration {
  CLSID classId{};
  std::string className;   // e.g. "cMorvane"
  std::string modulePath;  // absolute path of the in-process module
  std::string threadingModel = "Apartment";
  std::string progId;  // e.g. "pMorvane.cMorvane"; may be empty
  IID interfaceId{};   // IID_NULL: none
  std::string interfaceName;
  GUID typeLibraryId{};  // IID_NULL: none
  std::uint16_t typeLibraryMajor = 0;
  std::uint16_t typeLibraryMinor = 0;
  std::string typeLibraryPath;  // the file carrying the description (the module itself)
};

struct ClassRegistration {
  std::string modulePath;
  std::string threadingModel;
};

struct InterfaceRegistration {
  std::string name;
  GUID typeLibraryId{};
};

struct TypeLibraryRegistration {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::string path;
};

// The store's file: $MORVANE_REGISTRY if set, else $XDG_DATA_HOME/morvane/registry (an absolute
// XDG_DATA_HOME only), else ~/.local/share/morvane/registry. Empty when none can be found.
[[nodiscard]] std::filesystem::path RegistryPath();

// Adds or replaces the class's record. Written atomically under an exclusive lock, so concurrent
// writers never lose each other's records. A ProgID moves to this class from any other holder.
// Everything else in the file (records of other components, in whatever shape, and lines this
// version does not understand) is written back byte for byte. LF and CRLF files are read alike.
// E_INVALIDARG: a text with control characters, a relative module path, or a null class id.
// REGDB_E_INVALIDVALUE: the file's header is not this version's, so it is left as it is.
// REGDB_E_WRITEREGDB: the registry (or its lock file) is not a regular file; the call fails at
// once instead of blocking on a FIFO or device. Failures of the file leave an error object
// saying what is wrong with which file.
[[nodiscard]] HRESULT RegisterServer(const ServerRegistration& registration) noexcept;
// Removes the class's record (its ProgID, interface and type library entries with it).
// S_FALSE when there was none.
[[nodiscard]] HRESULT UnregisterServer(const CLSID& classId) noexcept;

// The lookups see the records of a file with this version's header only.
// REGDB_E_READREGDB: the registry is not a regular file (failing at once, as writes do).
// REGDB_E_CLASSNOTREG when the class is not registered.
[[nodiscard]] HRESULT LookupClass(const CLSID& classId, ClassRegistration* out) noexcept;
// CO_E_CLASSSTRING when no class holds that name. Names compare exactly.
[[nodiscard]] HRESULT CLSIDFromProgID(std::string_view progId, CLSID* out) noexcept;
// The other published entries; S_FALSE (out untouched) when absent.
[[nodiscard]] HRESULT LookupInterface(const IID& interfaceId, InterfaceRegistration* out) noexcept;
[[nodiscard]] HRESULT LookupTypeLibrary(const GUID& libraryId,
                                        TypeLibraryRegistration* out) noexcept;
// Every class record, in stored order (none when nothing is registered).
[[nodiscard]] HRESULT ListServers(std::vector<ServerRegistration>* out) noexcept;

}  // namespace morvane::platform
