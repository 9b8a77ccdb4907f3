// Apartments and the module loader: objects are served only on their own thread, and a module is
// unloaded only when it says nothing of it is still in use.
#include "platform/activation.h"

#include <dlfcn.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "platform/module_exports.h"
#include "platform/registry.h"
#include "platform/unknown.h"

namespace morvane::platform {
namespace {

// The apartment id is valid exactly while the count is above 0.
struct ThreadState {
  std::uint32_t initialisations = 0;
  ApartmentId apartment;
};

thread_local ThreadState tThread;
// Ids are never reused, so an object from an ended apartment never matches a later one.
std::atomic<std::uint64_t> gNextApartment{1};

// An entry in Modules() owns one dlopen reference, given back when it is erased. There
// getClassObject and canUnloadNow are never null, while the two registration functions may be.
struct Module {
  std::string path;
  void* handle = nullptr;
  DllGetClassObjectFunction getClassObject = nullptr;
  DllCanUnloadNowFunction canUnloadNow = nullptr;
  DllRegisterServerFunction registerServer = nullptr;
  DllUnregisterServerFunction unregisterServer = nullptr;
};

// Recursive: a module's entry points, run under the lock so no other thread can unload it
// meanwhile, may themselves create objects from other modules.
std::recursive_mutex& ModulesMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Read and change this only under ModulesMutex. Adding or erasing can move the elements, so a
// Module pointer does not outlive the next load or unload.
std::vector<Module>& Modules() {
  static std::vector<Module> modules;
  return modules;
}

// Gives null when the module lacks the name; the callers decide whether that is an error.
template <typename Function>
Function Symbol(void* handle, const char* name) noexcept {
  return reinterpret_cast<Function>(::dlsym(handle, name));
}

// The loaded module for this path, loading it first if needed. Caller holds ModulesMutex.
HRESULT LoadModule(const std::string& modulePath, Module** out) noexcept {
  try {
    // One canonical path per file, so a module reached through two names is loaded once.
    char resolved[PATH_MAX];
    // realpath also fails for a file that does not exist. Its absolute result keeps dlopen from
    // searching the library directories for a bare name.
    if (modulePath.empty() || ::realpath(modulePath.c_str(), resolved) == nullptr) {
      return CO_E_DLLNOTFOUND;
    }
    const std::string path(resolved);
    for (Module& module : Modules()) {
      if (module.path == path) {
        *out = &module;
        return S_OK;
      }
    }
    // RTLD_NOW makes unresolved functions fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps a module's symbols out of the lookups of others, since all of them export
    // the same names.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return CO_E_DLLNOTFOUND;
    // dlopen returns the same handle for a file already loaded and adds a reference. Closing it
    // once here leaves the single reference that the existing entry owns.
    for (Module& module : Modules()) {
      if (module.handle == handle) {  // the same file under another name (a hard link)
        ::dlclose(handle);
        *out = &module;
        return S_OK;
      }
    }
    Module module;
    module.path = path;
    module.handle = handle;
    module.getClassObject = Symbol<DllGetClassObjectFunction>(handle, "DllGetClassObject");
    module.canUnloadNow = Symbol<DllCanUnloadNowFunction>(handle, "DllCanUnloadNow");
    module.registerServer = Symbol<DllRegisterServerFunction>(handle, "DllRegisterServer");
    module.unregisterServer = Symbol<DllUnregisterServerFunction>(handle, "DllUnregisterServer");
    // Without these two a module could neither create objects nor say when it may be unloaded, so
    // it never enters the list. The registration functions are checked only when they are needed.
    if (module.getClassObject == nullptr || module.canUnloadNow == nullptr) {
      ::dlclose(handle);
      return CO_E_ERRORINDLL;
    }
    Modules().push_back(std::move(module));
    *out = &Modules().back();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The caller must hold ModulesMutex across the load and the call. The entry point may load further
// modules and so move the list, which is why the module pointer is not used after the call.
HRESULT ClassObjectFromModule(const std::string& modulePath, const CLSID& classId, const IID& iid,
                              void** object) noexcept {
  Module* module = nullptr;
  if (const HRESULT hr = LoadModule(modulePath, &module); FAILED(hr)) return hr;
  return module->getClassObject(&classId, &iid, object);
}

HRESULT CreateThroughFactory(const std::string& modulePath, const CLSID& classId, const IID& iid,
                             void** object) noexcept {
  ComPtr<IClassFactory> factory;
  if (const HRESULT hr =
          ClassObjectFromModule(modulePath, classId, IID_IClassFactory, factory.put_void());
      FAILED(hr)) {
    return hr;
  }
  // Covers a module that reports success but hands back no factory.
  if (!factory) return E_UNEXPECTED;
  // The null argument means no aggregation. The factory is released on return, while the caller
  // still holds the lock and its module cannot be unloaded.
  return factory->CreateInstance(nullptr, iid, object);
}

// Turns a failed allocation into an error code, since an exception leaving a noexcept function
// would end the process. The path is written only on success.
HRESULT ModulePathOfClass(const CLSID& classId, std::string* modulePath) noexcept {
  try {
    ClassRegistration registration;
    if (const HRESULT hr = LookupClass(classId, &registration); FAILED(hr)) return hr;
    *modulePath = std::move(registration.modulePath);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CallRegistrationEntry(const std::string& modulePath, bool registering) noexcept {
  const std::lock_guard lock(ModulesMutex());
  Module* module = nullptr;
  if (const HRESULT hr = LoadModule(modulePath, &module); FAILED(hr)) return hr;
  // The pointer is copied out of the entry before the call, so the call itself no longer needs the
  // list element.
  const auto entry = registering ? module->registerServer : module->unregisterServer;
  if (entry == nullptr) return CO_E_ERRORINDLL;
  return entry();
}

}  // namespace

HRESULT CoInitialize() noexcept {
  if (tThread.initialisations == UINT32_MAX) return E_UNEXPECTED;
  // Nested calls are counted and return S_FALSE, which is still a success, so each needs its own
  // CoUninitialize. Only the first call takes a new apartment id.
  if (tThread.initialisations++ > 0) return S_FALSE;
  tThread.apartment = ApartmentId{gNextApartment.fetch_add(1)};
  return S_OK;
}

void CoUninitialize() noexcept {
  // An extra call is ignored; otherwise the unsigned count would wrap to its maximum.
  if (tThread.initialisations == 0) return;
  // Clearing the id ends the apartment. If the thread initialises again it gets a new id, and
  // objects of the old apartment no longer match.
  if (--tThread.initialisations == 0) tThread.apartment = ApartmentId{};
}

ApartmentId CurrentApartment() noexcept { return tThread.apartment; }

bool IsCurrentApartment(ApartmentId owner) noexcept {
  // The validity test is needed because a thread that is not initialised holds the empty id, which
  // would equal an empty owner.
  return owner.valid() && owner == tThread.apartment;
}

HRESULT CoGetClassObject(const CLSID& classId, const IID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!CurrentApartment().valid()) return CO_E_NOTINITIALIZED;
  std::string modulePath;
  if (const HRESULT hr = ModulePathOfClass(classId, &modulePath); FAILED(hr)) return hr;
  // Taken after the registry lookup, which does not need it, and held until the module's entry
  // point has returned, so the module stays loaded during the call.
  const std::lock_guard lock(ModulesMutex());
  return ClassObjectFromModule(modulePath, classId, iid, object);
}

HRESULT CoCreateInstance(const CLSID& classId, const IID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!CurrentApartment().valid()) return CO_E_NOTINITIALIZED;
  std::string modulePath;
  if (const HRESULT hr = ModulePathOfClass(classId, &modulePath); FAILED(hr)) return hr;
  const std::lock_guard lock(ModulesMutex());
  return CreateThroughFactory(modulePath, classId, iid, object);
}

// Takes the module path from the caller, so the class need not be registered.
HRESULT CreateInstanceFromModule(const std::string& modulePath, const CLSID& classId,
                                 const IID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!CurrentApartment().valid()) return CO_E_NOTINITIALIZED;
  const std::lock_guard lock(ModulesMutex());
  return CreateThroughFactory(modulePath, classId, iid, object);
}

void CoFreeUnusedLibraries() noexcept {
  const std::lock_guard lock(ModulesMutex());
  std::vector<Module>& modules = Modules();
  for (auto module = modules.begin(); module != modules.end();) {
    // Any answer other than S_OK keeps the module loaded. erase returns the following element, so
    // the loop steps forward itself only when nothing was removed.
    if (module->canUnloadNow() == S_OK) {
      ::dlclose(module->handle);
      module = modules.erase(module);
    } else {
      ++module;
    }
  }
}

std::size_t LoadedModuleCount() noexcept {
  const std::lock_guard lock(ModulesMutex());
  return Modules().size();
}

HRESULT RegisterModule(const std::string& modulePath) noexcept {
  return CallRegistrationEntry(modulePath, true);
}

HRESULT UnregisterModule(const std::string& modulePath) noexcept {
  return CallRegistrationEntry(modulePath, false);
}

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // Gives the same canonical form that LoadModule compares. If the path cannot be resolved, the
  // loader's own name is returned; an address in no loaded module gives an empty string.
  if (::realpath(info.dli_fname, resolved) != nullptr) return resolved;
  return info.dli_fname;
}

}  // namespace morvane::platform
