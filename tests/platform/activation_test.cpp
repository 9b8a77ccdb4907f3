/*
 * Loads, registers and unloads a real test module and checks the exact HRESULTs, object behaviour
 * and loaded-module counts that result. The fixture keeps the calling thread initialised for tests
 * that create objects; the thread test stands outside it because it must begin on an uninitialised
 * thread. Objects are driven late bound through two small helpers, one of which reads back a call
 * count kept behind the interface. Tests that count modules first unload the unused ones and
 * compare with that baseline, so leftovers from earlier tests do not matter. A live object or a
 * server lock keeps its module loaded, so references are dropped before an unload is expected.
 */
#include "platform/activation.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/bstr.h"
#include "platform/registry.h"
#include "platform/safe_array.h"
#include "platform/unknown.h"
#include "scoped_registry.h"
#include "test_module_ids.h"

namespace morvane::platform {
namespace {

using testing::kCounterClass;
using testing::kCounterProgId;
using testing::ScopedRegistry;

const std::string kModule = MORVANE_TEST_MODULE;

class Activation : public ::testing::Test {
 protected:
  // Exactly S_OK is required: S_FALSE would mean that an earlier test on this thread left an
  // initialisation unbalanced.
  void SetUp() override { ASSERT_EQ(CoInitialize(), S_OK); }
  void TearDown() override {
    // The test body has returned by now, so its local pointers are already released and no longer
    // keep a module in use.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
};

// Twice(number), late bound, as a client would call it.
HRESULT CallTwice(IDispatch* object, std::int32_t number, std::int32_t* doubled) {
  Variant argument = Variant::I4(number);
  // One positional argument and no named ones. The argument is borrowed from the local variant,
  // which stays alive through the call.
  DISPPARAMS params{argument.get(), nullptr, 1, 0};
  Variant result;
  // Both flags are set, as late-bound clients do when their syntax cannot tell a method call from
  // a property read.
  const HRESULT hr = object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params,
                                    result.get(), nullptr, nullptr);
  // On failure the caller's number keeps its old value, so callers check the result first.
  if (SUCCEEDED(hr)) *doubled = result->lVal;
  return hr;
}

std::int32_t CallsServed(IDispatch* object) {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(
      object->Invoke(2, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), nullptr, nullptr),
      S_OK);
  return result->lVal;
}

TEST(ActivationThread, InitialisationIsCountedPerThread) {
  EXPECT_FALSE(CurrentApartment().valid());
  ComPtr<IDispatch> object;
  // Both creation paths, through the registry and straight from a file, must refuse a thread
  // without an apartment.
  EXPECT_EQ(CoCreateInstance(kCounterClass, IID_IDispatch, object.put_void()), CO_E_NOTINITIALIZED);
  EXPECT_EQ(CreateInstanceFromModule(kModule, kCounterClass, IID_IDispatch, object.put_void()),
            CO_E_NOTINITIALIZED);
  ASSERT_EQ(CoInitialize(), S_OK);
  const ApartmentId first = CurrentApartment();
  EXPECT_TRUE(first.valid());
  // S_FALSE is still a success and adds to the count, so it needs its own CoUninitialize: the
  // count runs 1, 2, 1, 0.
  EXPECT_EQ(CoInitialize(), S_FALSE);
  CoUninitialize();
  EXPECT_EQ(CurrentApartment(), first);  // still initialised once
  CoUninitialize();
  EXPECT_FALSE(CurrentApartment().valid());
  EXPECT_FALSE(IsCurrentApartment(first));
  ASSERT_EQ(CoInitialize(), S_OK);
  EXPECT_NE(CurrentApartment(), first);  // a new apartment, never an old id again
  CoUninitialize();
  CoUninitialize();  // unbalanced: ignored
}

TEST_F(Activation, RegistrationFreeCreationAndItsFailures) {
  ComPtr<IDispatch> object;
  ASSERT_EQ(CreateInstanceFromModule(kModule, kCounterClass, IID_IDispatch, object.put_void()),
            S_OK);
  std::int32_t doubled = 0;
  ASSERT_EQ(CallTwice(object.get(), 21, &doubled), S_OK);
  EXPECT_EQ(doubled, 42);

  ComPtr<IUnknown> other;
  // An interface id serves here as a class id the module does not offer; both are GUIDs, so the
  // call is well formed and fails only at the class lookup.
  EXPECT_EQ(CreateInstanceFromModule(kModule, IID_IDispatch, IID_IUnknown, other.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
  // Here the class is found, but its object does not answer for the requested interface.
  EXPECT_EQ(CreateInstanceFromModule(kModule, kCounterClass, IID_IClassFactory, other.put_void()),
            E_NOINTERFACE);
  EXPECT_EQ(CreateInstanceFromModule("/nonexistent/libnothing.so", kCounterClass, IID_IUnknown,
                                     other.put_void()),
            CO_E_DLLNOTFOUND);
  // A shared library that is not a module: this platform itself.
  const std::string platform = ModulePathOf(reinterpret_cast<const void*>(&SysFreeString));
  // An empty path would turn the next check into one about a missing file.
  ASSERT_FALSE(platform.empty());
  EXPECT_EQ(CreateInstanceFromModule(platform, kCounterClass, IID_IUnknown, other.put_void()),
            CO_E_ERRORINDLL);
  EXPECT_FALSE(other);
}

// Arrays and records a module handed out are still whole after it is unloaded: their
// descriptions belong to the platform, not to the module's data.
TEST_F(Activation, ArraysAndRecordsOutliveTheirModule) {
  CoFreeUnusedLibraries();
  // Taken after the unload above; a leftover module dropped later would otherwise bring the count
  // below this baseline.
  const std::size_t before = LoadedModuleCount();
  ComPtr<IDispatch> object;
  ASSERT_EQ(CreateInstanceFromModule(kModule, kCounterClass, IID_IDispatch, object.put_void()),
            S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant pairs;
  Variant pair;
  // Members 3 and 4 return an array of records and a single record. Both variants are kept while
  // the object is released.
  ASSERT_EQ(object->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, &none, pairs.get(), nullptr, nullptr),
            S_OK);
  ASSERT_EQ(object->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, pair.get(), nullptr, nullptr),
            S_OK);
  object.reset();
  CoFreeUnusedLibraries();
  ASSERT_EQ(LoadedModuleCount(), before) << "the module must really be gone for this test";
  // RTLD_NOLOAD gives a handle only for a library already in memory, so null shows that the loader
  // itself has let go, not just the platform's count.
  ASSERT_EQ(::dlopen(kModule.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  ASSERT_EQ(pairs.type(), VT_ARRAY | VT_RECORD);
  const RecordDescription& description = *pairs->parray->pRecInfo;
  EXPECT_EQ(description.name, "Pair");
  ASSERT_EQ(description.fields.size(), 2u);
  EXPECT_EQ(description.fields[1].name, "Text");
  // Copying happens after the unload on purpose: it must duplicate the text inside each record
  // without touching the module's memory.
  const Variant copied = pairs.Copy();
  const auto* elements = static_cast<const testing::Pair*>(copied->parray->pvData);
  EXPECT_EQ(elements[1].number, 2);
  EXPECT_EQ(BstrView(elements[1].text), u"two");

  ASSERT_EQ(pair.type(), VT_RECORD);
  EXPECT_EQ(pair->record.pRecInfo->name, "Pair");
  const Variant record = pair.Copy();
  EXPECT_EQ(BstrView(static_cast<const testing::Pair*>(record->record.pvRecord)->text), u"three");
  // Equal descriptions share one owned copy.
  EXPECT_EQ(pair->record.pRecInfo, pairs->parray->pRecInfo);
  // Asking again with a description that is already owned must give back the same address, not a
  // second copy.
  EXPECT_EQ(OwnedRecordDescription(description), &description);
}

TEST_F(Activation, RegisterCreateByProgIdUnloadWhenUnusedUnregister) {
  // Declared first, so it is destroyed after every other local of the test.
  const ScopedRegistry scope;
  CoFreeUnusedLibraries();
  const std::size_t before = LoadedModuleCount();
  ASSERT_EQ(RegisterModule(kModule), S_OK);
  ClassRegistration registered;
  ASSERT_EQ(LookupClass(kCounterClass, &registered), S_OK);
  // The stored path is absolute with links resolved, so the expected value has to be made
  // canonical too.
  EXPECT_EQ(registered.modulePath, std::filesystem::canonical(kModule).string());

  CLSID classId{};
  ASSERT_EQ(CLSIDFromProgID(kCounterProgId, &classId), S_OK);
  EXPECT_EQ(classId, kCounterClass);
  ComPtr<IDispatch> object;
  ASSERT_EQ(CoCreateInstance(classId, IID_IDispatch, object.put_void()), S_OK);
  std::int32_t doubled = 0;
  ASSERT_EQ(CallTwice(object.get(), -4, &doubled), S_OK);
  EXPECT_EQ(doubled, -8);
  EXPECT_EQ(LoadedModuleCount(), before + 1);

  CoFreeUnusedLibraries();  // an object is alive: the module stays
  EXPECT_EQ(LoadedModuleCount(), before + 1);
  EXPECT_EQ(CallsServed(object.get()), 1);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(kCounterClass, IID_IClassFactory, factory.put_void()), S_OK);
  // The lock is taken while the object is still alive, so the module is held without a gap when
  // the object goes.
  ASSERT_EQ(factory->LockServer(true), S_OK);
  object.reset();
  CoFreeUnusedLibraries();  // no object, but a server lock: still stays
  EXPECT_EQ(LoadedModuleCount(), before + 1);
  // Unlocking goes through the factory, so it must come before the factory reference is dropped.
  ASSERT_EQ(factory->LockServer(false), S_OK);
  factory.reset();
  CoFreeUnusedLibraries();  // nothing left
  EXPECT_EQ(LoadedModuleCount(), before);

  // Loaded again on demand.
  ASSERT_EQ(CoCreateInstance(kCounterClass, IID_IDispatch, object.put_void()), S_OK);
  // Zero shows that the call counted before the unload was not carried over.
  EXPECT_EQ(CallsServed(object.get()), 0);
  object.reset();

  ASSERT_EQ(UnregisterModule(kModule), S_OK);
  // Unregistering must remove both ways in: the class id and the ProgID.
  EXPECT_EQ(CoCreateInstance(kCounterClass, IID_IDispatch, object.put_void()), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(kCounterProgId, &classId), CO_E_CLASSSTRING);
  EXPECT_FALSE(object);
}

TEST_F(Activation, ObjectRefusesCallsFromAnyOtherThread) {
  ComPtr<IDispatch> object;
  ASSERT_EQ(CreateInstanceFromModule(kModule, kCounterClass, IID_IDispatch, object.put_void()),
            S_OK);
  // Initialising the second thread gives it an apartment of its own, not entry to the object's, so
  // both rounds expect the same refusal.
  for (const bool initialised : {false, true}) {
    SCOPED_TRACE(initialised ? "initialised thread" : "plain thread");
    // Starting from S_OK makes the test fail if the thread never stores a result.
    HRESULT invoked = S_OK;
    HRESULT queried = S_OK;
    std::thread other([&] {
      if (initialised) static_cast<void>(CoInitialize());
      std::int32_t doubled = 0;
      invoked = CallTwice(object.get(), 1, &doubled);
      void* again = nullptr;
      queried = object->QueryInterface(IID_IDispatch, &again);
      if (initialised) CoUninitialize();
    });
    // The lambda writes to these locals by reference, so the join must precede both the reads and
    // the end of the scope.
    other.join();
    EXPECT_EQ(invoked, RPC_E_WRONG_THREAD);
    EXPECT_EQ(queried, RPC_E_WRONG_THREAD);
  }
  EXPECT_EQ(CallsServed(object.get()), 0);  // never run
}

TEST_F(Activation, ModulePathOfNamesTheFileHoldingTheAddress) {
  const std::string path = ModulePathOf(reinterpret_cast<const void*>(&CoInitialize));
  // The real file behind the links: the versioned name.
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("libmorvane_platform.so.1"))
      << path;
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
}

}  // namespace
}  // namespace morvane::platform
