// How the client reaches the component: thread initialisation, object creation (from the module
// beside the client or through the registry) and the failure a call reports. Platform only.
#pragma once

#include <string>
#include <string_view>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/unknown.h"
#include "tools/batch/failure.h"

namespace morvane::tools {

using platform::HRESULT;

// A failed call as it is shown: which member, its status, the description that came with it.
struct CallFailure {
  std::string member;
  HRESULT code = platform::S_OK;
  std::u16string description;
};

// The status as eight uppercase hex digits, "0x800A003E".
[[nodiscard]] std::string CodeText(HRESULT code);

// The platform's own wording for a status.
[[nodiscard]] std::u16string PlatformWording(HRESULT code);

// An early-bound call's failure: the description left in this thread's error object, or the
// platform's wording for the code when there is none.
[[nodiscard]] CallFailure TakeFailure(std::string_view member, HRESULT code);

// Where objects come from.
struct Activation {
  bool registered = false;  // through the registry by programmatic name
  std::string modulePath;   // otherwise this module, without registration
};

// The module installed beside this executable: ../lib/libmorvane.so from its own path.
[[nodiscard]] std::string ModuleBesideClient();

// One initialised period of the calling thread, as every thread that makes objects needs.
class ThreadScope {
 public:
  ThreadScope();  // throws FatalError
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;
  ~ThreadScope();
};

// A new object as interface `iid`; throws FatalError naming what failed.
void CreateObject(const Activation& activation, const platform::IID& iid, void** object);

template <typename T>
[[nodiscard]] platform::ComPtr<T> Create(const Activation& activation, const platform::IID& iid) {
  platform::ComPtr<T> object;
  CreateObject(activation, iid, object.put_void());
  return object;
}

}  // namespace morvane::tools
