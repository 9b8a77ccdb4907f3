// A tiny in-process module for the activation tests: one class, "pMorvaneTest.cCounter", whose
// objects count the calls they serve and refuse callers from other threads.
#include <array>
#include <atomic>
#include <cstddef>
#include <new>

#include "platform/activation.h"
#include "platform/dispatch.h"
#include "platform/module_exports.h"
#include "platform/registry.h"
#include "platform/safe_array.h"
#include "platform/type_description.h"
#include "test_module_ids.h"

namespace morvane::platform::testing {
namespace {

// Live Counter objects and outstanding server locks; DllCanUnloadNow allows unloading only when
// both are zero.
std::atomic<int> gObjects{0};
std::atomic<int> gLocks{0};

HRESULT Twice(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT Calls(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT Pairs(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT OnePair(IDispatch* self, VARIANT* args, VARIANT* result);

// Described in this module's own data, which goes when the module is unloaded.
constexpr std::array kPairFields{RecordField{"Number", VT_I4, offsetof(Pair, number)},
                                 RecordField{"Text", VT_BSTR, offsetof(Pair, text)}};
constexpr RecordDescription kPair{"Pair", sizeof(Pair), kPairFields};

constexpr std::array kTwiceParameters{ParameterDescription{"Number", VT_I4}};
// Each entry ends with the function that serves the member, and the two that hand out records also
// name kPair. GetIDsOfNames and Invoke both work from this table, so names and ids cannot drift
// apart.
constexpr std::array kMembers{
    MemberDescription{"Twice", MemberKind::Method, 1, kTwiceParameters, VT_I4, nullptr, Twice},
    MemberDescription{"Calls", MemberKind::PropertyGet, 2, {}, VT_I4, nullptr, Calls},
    MemberDescription{"Pairs", MemberKind::Method, 3, {}, VT_ARRAY | VT_RECORD, &kPair, Pairs},
    MemberDescription{"Pair", MemberKind::Method, 4, {}, VT_RECORD, &kPair, OnePair},
};
constexpr InterfaceDescription kInterface{"_cCounter", kCounterInterface, true, true, true,
                                          true,        kMembers};

// Remembers the apartment it was created in and answers RPC_E_WRONG_THREAD to queries and dispatch
// calls from elsewhere. AddRef and Release make no such check and rely on an atomic count instead.
class Counter final : public IDispatch {
 public:
  Counter() noexcept : owner_(CurrentApartment()) { ++gObjects; }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (!IsCurrentApartment(owner_)) return RPC_E_WRONG_THREAD;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == kCounterInterface) {
      *object = static_cast<IDispatch*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return ++references_; }
  std::uint32_t Release() noexcept override {
    // Kept in a local because no member may be read once the object has deleted itself.
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept override {
    if (!IsCurrentApartment(owner_)) return RPC_E_WRONG_THREAD;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) noexcept override {
    return IsCurrentApartment(owner_) ? E_NOTIMPL : RPC_E_WRONG_THREAD;
  }
  HRESULT GetIDsOfNames(const IID&, const OLECHAR** names, std::uint32_t count, std::uint32_t,
                        DISPID* ids) noexcept override {
    if (!IsCurrentApartment(owner_)) return RPC_E_WRONG_THREAD;
    return DispatchGetIDsOfNames(kInterface, names, count, ids);
  }
  HRESULT Invoke(DISPID member, const IID&, std::uint32_t, std::uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, std::uint32_t* argErr) noexcept override {
    if (!IsCurrentApartment(owner_)) return RPC_E_WRONG_THREAD;
    return DispatchInvoke(kInterface, this, member, flags, params, result, exception, argErr);
  }

  // Raised by Twice and only read by Calls, so asking for the count does not change it. A plain
  // integer will do because Invoke turns away callers from other apartments before a handler runs.
  std::int32_t calls = 0;

 private:
  // Private, so an object can be neither placed on the stack nor deleted from outside; its life
  // ends in Release, which also keeps gObjects right.
  ~Counter() { --gObjects; }

  ApartmentId owner_;
  // Starts at one for the creator; CreateInstance gives that reference back.
  std::atomic<std::uint32_t> references_{1};
};

// Reads lVal without looking at the type, so it depends on the argument arriving as the VT_I4 that
// kTwiceParameters declares. An argument of 21 gives 42. The downcast holds because Invoke passes
// its own object as self.
HRESULT Twice(IDispatch* self, VARIANT* args, VARIANT* result) {
  auto& counter = *static_cast<Counter*>(self);
  ++counter.calls;
  result->vt = VT_I4;
  result->lVal = args[0].lVal * 2;
  return S_OK;
}

HRESULT Calls(IDispatch* self, VARIANT*, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = static_cast<Counter*>(self)->calls;
  return S_OK;
}

HRESULT Pairs(IDispatch*, VARIANT*, VARIANT* result) {
  // Lower bound 0 and two elements, so the records sit at pvData[0] and pvData[1].
  SAFEARRAY* array = SafeArrayCreateRecordVector(&kPair, 0, 2);
  if (array == nullptr) return E_OUTOFMEMORY;
  auto* pairs = static_cast<Pair*>(array->pvData);
  pairs[0] = Pair{1, SysAllocString(u"one")};
  pairs[1] = Pair{2, SysAllocString(u"two")};
  result->vt = VT_ARRAY | VT_RECORD;
  // The array and the strings inside it now belong to whoever clears the result.
  result->parray = array;
  return S_OK;
}

// Hands out its own description, as a careless module might; the dispatcher mends it.
HRESULT OnePair(IDispatch*, VARIANT*, VARIANT* result) {
  void* record = RecordCreate(kPair);
  if (record == nullptr) return E_OUTOFMEMORY;
  *static_cast<Pair*>(record) = Pair{3, SysAllocString(u"three")};
  // The record and its string leave with the result; nothing is freed here after this point.
  result->vt = VT_RECORD;
  result->record.pvRecord = record;
  result->record.pRecInfo = &kPair;
  return S_OK;
}

// The factory lives as long as the module; its references do not count, its locks do.
class Factory final : public IClassFactory {
 public:
  // Takes no reference on success, unlike Counter, because the factory is a static object that is
  // never deleted.
  HRESULT QueryInterface(const IID& iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers: a nonzero result tells callers the object is still alive, and no count is kept.
  std::uint32_t AddRef() noexcept override { return 2; }
  std::uint32_t Release() noexcept override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) noexcept override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Counter cannot be made part of an outer object, so such requests stop before anything is
    // allocated.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* counter = new (std::nothrow) Counter();
    if (counter == nullptr) return E_OUTOFMEMORY;
    // The new object starts with one reference. If the interface is found the count goes 1, 2 and
    // back to 1, leaving the caller's; if not, Release takes it from 1 to 0 and the object is
    // destroyed, so the failure path leaks nothing.
    const HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) noexcept override {
    // Calls must be paired: each true adds one and each false takes one away, and while the sum is
    // not zero the module reports that it is in use.
    gLocks += lock ? 1 : -1;
    return S_OK;
  }
};

Factory gFactory;

}  // namespace
}  // namespace morvane::platform::testing

using namespace morvane::platform;

// The one way in to the module's class: the class id is matched first, then the factory decides
// whether it has the requested interface. The output is nulled before either check can fail.
HRESULT DllGetClassObject(const CLSID* classId, const IID* iid, void** object) {
  if (classId == nullptr || iid == nullptr || object == nullptr) return E_POINTER;
  *object = nullptr;
  if (*classId != testing::kCounterClass) return CLASS_E_CLASSNOTAVAILABLE;
  return testing::gFactory.QueryInterface(*iid, object);
}

HRESULT DllCanUnloadNow() {
  // One live Counter or one lock is enough for S_FALSE. A held factory pointer is not counted, so
  // a client that wants the module kept must lock it.
  return testing::gObjects == 0 && testing::gLocks == 0 ? S_OK : S_FALSE;
}

HRESULT DllRegisterServer() {
  ServerRegistration registration;
  registration.classId = testing::kCounterClass;
  registration.className = "cCounter";
  // The address of a function in this module is what identifies the module's own file.
  registration.modulePath = ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  registration.progId = testing::kCounterProgId;
  registration.interfaceId = testing::kCounterInterface;
  registration.interfaceName = "_cCounter";
  // Whatever the registry failure was, callers see the single self-registration error.
  return FAILED(RegisterServer(registration)) ? SELFREG_E_CLASS : S_OK;
}

HRESULT DllUnregisterServer() {
  return FAILED(UnregisterServer(testing::kCounterClass)) ? SELFREG_E_CLASS : S_OK;
}
