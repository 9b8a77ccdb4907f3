// The factory's references do not keep the module loaded (it is static); its locks do.
#include "boundary/class_factory.h"

#include <new>

#include "boundary/cmorvane.h"
#include "boundary/module_state.h"
#include "platform/activation.h"

namespace morvane::boundary {
namespace {

using platform::HRESULT;

class ClassFactory final : public platform::IClassFactory {
 public:
  HRESULT QueryInterface(const platform::IID& iid, void** object) noexcept override {
    if (object == nullptr) return platform::E_POINTER;
    if (iid == platform::IID_IUnknown || iid == platform::IID_IClassFactory) {
      *object = static_cast<platform::IClassFactory*>(this);
      return platform::S_OK;
    }
    *object = nullptr;
    return platform::E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }

  HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid,
                         void** object) noexcept override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    // An object belongs to its creator's apartment, so the creator must have one.
    if (!platform::CurrentApartment().valid()) return platform::CO_E_NOTINITIALIZED;
    auto* created = new (std::nothrow) cMorvane();
    if (created == nullptr) return platform::E_OUTOFMEMORY;
    const HRESULT status = created->QueryInterface(iid, object);
    created->Release();  // the caller's reference, if any, is the one left
    return status;
  }

  HRESULT LockServer(bool lock) noexcept override {
    ServerLock(lock);
    return platform::S_OK;
  }
};

ClassFactory gFactory;

}  // namespace

HRESULT GetClassFactory(const platform::IID& iid, void** object) noexcept {
  return gFactory.QueryInterface(iid, object);
}

}  // namespace morvane::boundary
