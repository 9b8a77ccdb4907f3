// Reference-counted holder of the library description; it only hands out the constant table.
#include "boundary/type_info.h"

#include <atomic>
#include <new>

#include "boundary/module_state.h"
#include "boundary/type_library.h"

namespace morvane::boundary {
namespace {

using platform::HRESULT;

// Wraps the constant library description in a counted object. Construction and destruction report
// to the module's object count, and the last Release deletes the object, so the private destructor
// keeps it on the heap. CreateTypeInfo is the way in.
class TypeInfo final : public platform::ITypeInfo {
 public:
  TypeInfo() noexcept { ObjectCreated(); }
  TypeInfo(const TypeInfo&) = delete;
  TypeInfo& operator=(const TypeInfo&) = delete;

  HRESULT QueryInterface(const platform::IID& iid, void** object) noexcept override {
    if (object == nullptr) return platform::E_POINTER;
    if (iid == platform::IID_IUnknown || iid == platform::IID_ITypeInfo) {
      *object = static_cast<platform::ITypeInfo*>(this);
      AddRef();
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return references_.fetch_add(1) + 1; }
  std::uint32_t Release() noexcept override {
    // fetch_sub gives the count before the decrement: 1 becomes left 0 and deletes. Only the local
    // is read afterwards.
    const std::uint32_t left = references_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  const platform::LibraryDescription* GetDescription() noexcept override {
    return &kpMorvaneLibrary;
  }

 private:
  ~TypeInfo() { ObjectDestroyed(); }

  // Starts at one, the reference CreateTypeInfo passes to its caller.
  std::atomic<std::uint32_t> references_{1};
};

}  // namespace

HRESULT CreateTypeInfo(platform::ITypeInfo** info) noexcept {
  if (info == nullptr) return platform::E_POINTER;
  *info = new (std::nothrow) TypeInfo();
  return *info != nullptr ? platform::S_OK : platform::E_OUTOFMEMORY;
}

}  // namespace morvane::boundary
