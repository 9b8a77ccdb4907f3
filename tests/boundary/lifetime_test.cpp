// Object lifetime, the owner thread, the factory, unloading, registration and the version
// information, as a client of the module file sees them.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <thread>

#include "platform/module_exports.h"
#include "platform/registry.h"
#include "platform/safe_array.h"
#include "tests/boundary/module_client.h"
#include "tests/boundary/sample_file.h"

namespace morvane::boundary_testing {
namespace {

// The module's own entry points, reached beside the platform's loader.
class ModuleHandle {
 public:
  // Opening a file that is already loaded yields the same library with its count raised, so the
  // entry points reached here share their state with the copy the platform loaded. On failure the
  // handle stays null.
  ModuleHandle() : handle_(::dlopen(ModulePath().c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  // A copy would close the same handle twice, so copying is ruled out.
  ModuleHandle(const ModuleHandle&) = delete;
  ModuleHandle& operator=(const ModuleHandle&) = delete;
  ~ModuleHandle() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  // To be checked before Entry is used: on Linux a null handle makes dlsym search the whole
  // program instead of failing.
  [[nodiscard]] bool loaded() const { return handle_ != nullptr; }
  template <typename Function>
  Function Entry(const char* name) const {
    // A missing name comes back as null, which the caller has to test. The cast checks nothing, so
    // the requested function type must match the real signature.
    return reinterpret_cast<Function>(::dlsym(handle_, name));
  }

 private:
  void* handle_;
};

using ClientLifetime = ClientTest;

TEST_F(ClientLifetime, ReleasingTheLastReferenceClosesTheFile) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  // A raw pointer on purpose: a smart pointer would take part in the counting and hide the exact
  // values tested below.
  _cMorvane* raw = nullptr;
  ASSERT_EQ(pf::CreateInstanceFromModule(ModulePath(), CLSID_cMorvane, IID__cMorvane,
                                         reinterpret_cast<void**>(&raw)),
            pf::S_OK);
  const pf::Bstr path(Utf16(file.path()));
  VARIANT_BOOL opened = 0;
  ASSERT_EQ(raw->TIFFOpen(path.get(), &opened), pf::S_OK);
  ASSERT_EQ(opened, pf::VARIANT_TRUE);
  EXPECT_EQ(DescriptorsOn(file.path()), 1);

  pf::IDispatch* dispatch = nullptr;
  ASSERT_EQ(raw->QueryInterface(pf::IID_IDispatch, reinterpret_cast<void**>(&dispatch)), pf::S_OK);
  // Creation gave the first reference and QueryInterface the second, so this is the third. The
  // releases then go 2, 1 and 0 across both interface pointers, which shows that they share one
  // count.
  EXPECT_EQ(raw->AddRef(), 3u);
  EXPECT_EQ(raw->Release(), 2u);
  EXPECT_EQ(dispatch->Release(), 1u);
  EXPECT_EQ(DescriptorsOn(file.path()), 1) << "a reference is left";
  // The object is gone after this line, so neither pointer may be used again.
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_EQ(DescriptorsOn(file.path()), 0);

  // Starts out non-null, so the check below proves that a failed QueryInterface clears the output
  // instead of leaving it alone.
  void* none = reinterpret_cast<void*>(1);
  auto object = Create();
  EXPECT_EQ(object->QueryInterface(pf::IID_IClassFactory, &none), pf::E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(ClientLifetime, TwoObjectsOnOneThreadEachHoldTheirOwnFile) {
  const Sample sample;
  const testing::TempFile first(sample.builder, "first.tif");
  // Three directories against two in the sample, and a different value in each, so an answer taken
  // from the wrong file is recognised at once.
  testing::TiffBuilder other;
  other.AddIfd({other.Short(256, {1})});
  other.AddIfd({other.Short(256, {2})});
  other.AddIfd({other.Short(256, {3})});
  const testing::TempFile second(other, "second.tif");

  auto a = Create();
  auto b = Create();
  VARIANT_BOOL opened = 0;
  const pf::Bstr firstPath(Utf16(first.path()));
  const pf::Bstr secondPath(Utf16(second.path()));
  ASSERT_EQ(a->TIFFOpen(firstPath.get(), &opened), pf::S_OK);
  ASSERT_EQ(b->TIFFOpen(secondPath.get(), &opened), pf::S_OK);

  std::int32_t count = 0;
  ASSERT_EQ(a->get_TIFFCountIFD(&count), pf::S_OK);
  EXPECT_EQ(count, 2);
  // The first object is closed before the second is asked, so any file state shared between them
  // would make the next call fail.
  ASSERT_EQ(a->TIFFClose(), pf::S_OK);
  ASSERT_EQ(b->get_TIFFCountIFD(&count), pf::S_OK) << "closing one leaves the other open";
  EXPECT_EQ(count, 3);
  a.reset();
  pf::SafeArray tags;
  ASSERT_EQ(b->TIFFGetTag(2, tags.out()), pf::S_OK) << "releasing one leaves the other readable";
  // Directory 2 is the third one added, and its single value is 3.
  EXPECT_EQ(View(static_cast<const TIFFTagInfo*>(tags.element(0))->TagData), u"3");
  EXPECT_EQ(DescriptorsOn(first.path()), 0);
  EXPECT_EQ(DescriptorsOn(second.path()), 1);
}

// An object belongs to the thread that created it. Its members refuse calls from elsewhere, while
// reference counting and interface lookup work on any thread.
TEST_F(ClientLifetime, CallsFromAnotherThreadAreRefused) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  auto object = Create();
  const pf::Bstr path(Utf16(file.path()));
  VARIANT_BOOL opened = 0;
  // The file is open before the other threads start, so a refusal there cannot be mistaken for the
  // failure of a member that has no file.
  ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);

  using Call = std::function<HRESULT(_cMorvane&)>;
  // Covers the twelve members of the interface and the four of IDispatch. The arguments are ones
  // the owner thread could use, so the wrong thread is the only reason left to refuse. A new
  // member needs a row here.
  const std::pair<const char*, Call> calls[] = {
      {"put_TIFFFileName", [&](_cMorvane& o) { return o.put_TIFFFileName(path.get()); }},
      {"get_TIFFFileName",
       [](_cMorvane& o) {
         BSTR r = nullptr;
         return o.get_TIFFFileName(&r);
       }},
      {"TIFFGetHeader",
       [](_cMorvane& o) {
         TIFFHeaderInfo r{};
         return o.TIFFGetHeader(&r);
       }},
      {"TIFFClose", [](_cMorvane& o) { return o.TIFFClose(); }},
      {"TIFFOpen",
       [&](_cMorvane& o) {
         VARIANT_BOOL r = 0;
         return o.TIFFOpen(path.get(), &r);
       }},
      {"get_TIFFCountIFD",
       [](_cMorvane& o) {
         std::int32_t r = 0;
         return o.get_TIFFCountIFD(&r);
       }},
      {"get_TIFFTagCount",
       [](_cMorvane& o) {
         std::int32_t r = 0;
         return o.get_TIFFTagCount(0, &r);
       }},
      {"TIFFGetTag",
       [](_cMorvane& o) {
         SAFEARRAY* r = nullptr;
         return o.TIFFGetTag(0, &r);
       }},
      {"TIFFNextOffset",
       [](_cMorvane& o) {
         std::int32_t r = 0;
         return o.TIFFNextOffset(0, &r);
       }},
      {"TIFFTagType",
       [](_cMorvane& o) {
         BSTR r = nullptr;
         return o.TIFFTagType(3, &r);
       }},
      {"TIFFDataInfo",
       [](_cMorvane& o) {
         BSTR r = nullptr;
         return o.TIFFDataInfo(1, nullptr, &r);
       }},
      {"TIFFTagName",
       [](_cMorvane& o) {
         BSTR r = nullptr;
         return o.TIFFTagName(1, &r);
       }},
      {"GetTypeInfoCount",
       [](_cMorvane& o) {
         std::uint32_t r = 0;
         return o.GetTypeInfoCount(&r);
       }},
      {"GetTypeInfo",
       [](_cMorvane& o) {
         pf::ITypeInfo* r = nullptr;
         return o.GetTypeInfo(0, 0, &r);
       }},
      {"GetIDsOfNames",
       [](_cMorvane& o) {
         const pf::OLECHAR* names[] = {u"TIFFClose"};
         pf::DISPID id = 0;
         return o.GetIDsOfNames(pf::IID_NULL, names, 1, 0, &id);
       }},
      {"Invoke",
       [](_cMorvane& o) {
         // The id is that of TIFFClose, which takes no arguments. Had it run, the file would be
         // closed and the checks after the threads would fail.
         pf::DISPPARAMS none{nullptr, nullptr, 0, 0};
         return o.Invoke(0x60030004, pf::IID_NULL, 0, pf::DISPATCH_METHOD, &none, nullptr, nullptr,
                         nullptr);
       }},
  };
  // Whether the other thread has initialised the platform makes no difference, because what counts
  // is that it is not the owner.
  for (const bool initialised : {true, false}) {
    // Each thread is joined at once, so the owner does nothing with the object meanwhile and the
    // captured references stay valid. A failed ASSERT inside leaves only this lambda, not the
    // test.
    std::thread([&] {
      if (initialised) {
        ASSERT_EQ(pf::CoInitialize(), pf::S_OK);
      }
      for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(*object.get()), pf::RPC_E_WRONG_THREAD);
      }
      // The reference count and interface lookup serve every thread.
      pf::IUnknown* unknown = nullptr;
      EXPECT_EQ(object->QueryInterface(pf::IID_IUnknown, reinterpret_cast<void**>(&unknown)),
                pf::S_OK);
      // The lookup raised the count to 2, and releasing it leaves the reference held by the owner.
      EXPECT_EQ(unknown->Release(), 1u);
      if (initialised) pf::CoUninitialize();
    }).join();
  }
  std::int32_t count = 0;
  // The table includes a close, an open and a put, so an unchanged count and a single descriptor
  // show that none of them got through.
  ASSERT_EQ(object->get_TIFFCountIFD(&count), pf::S_OK) << "nothing ran on the other threads";
  EXPECT_EQ(count, 2);
  EXPECT_EQ(DescriptorsOn(file.path()), 1);
}

// Follows the answer of DllCanUnloadNow through each thing that could hold the module: live
// objects, descriptions handed out and server locks do, the factory does not.
TEST_F(ClientLifetime, FactoryAndUnloadingFollowWhatIsStillInUse) {
  // Declared first so that it is destroyed last. The smart pointers below call into the module
  // when they release, so its code has to be loaded still at that point.
  const ModuleHandle module;
  ASSERT_TRUE(module.loaded());
  const auto getClassObject = module.Entry<pf::DllGetClassObjectFunction>("DllGetClassObject");
  const auto canUnloadNow = module.Entry<pf::DllCanUnloadNowFunction>("DllCanUnloadNow");
  ASSERT_NE(getClassObject, nullptr);
  ASSERT_NE(canUnloadNow, nullptr);

  // An interface id is passed as the class id, which the module does not know. The non-null start
  // value shows that the output is cleared on refusal.
  void* nothing = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(&IID__cMorvane, &pf::IID_IClassFactory, &nothing),
            pf::CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(nothing, nullptr);
  pf::ComPtr<pf::IClassFactory> factory;
  ASSERT_EQ(getClassObject(&CLSID_cMorvane, &pf::IID_IClassFactory, factory.put_void()), pf::S_OK);
  EXPECT_EQ(canUnloadNow(), pf::S_OK) << "holding the factory alone keeps nothing";

  pf::ComPtr<pf::IUnknown> object;
  // The factory serves only as some non-null outer object; its kind does not matter, since
  // aggregation is refused altogether.
  EXPECT_EQ(factory->CreateInstance(factory.get(), IID__cMorvane, object.put_void()),
            pf::CLASS_E_NOAGGREGATION);
  EXPECT_FALSE(object);
  // A new thread has not initialised the platform, so it has no apartment that could own the
  // object, and creation is refused there.
  std::thread([&] {
    void* created = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID__cMorvane, &created), pf::CO_E_NOTINITIALIZED);
    EXPECT_EQ(created, nullptr);
  }).join();
  // The created class does not offer this interface. An object made before that is found out has
  // to be destroyed again, which the next check confirms.
  EXPECT_EQ(factory->CreateInstance(nullptr, pf::IID_IClassFactory, object.put_void()),
            pf::E_NOINTERFACE);
  EXPECT_EQ(canUnloadNow(), pf::S_OK) << "a refused creation leaves no object behind";

  ASSERT_EQ(factory->CreateInstance(nullptr, pf::IID_IDispatch, object.put_void()), pf::S_OK);
  EXPECT_EQ(canUnloadNow(), pf::S_FALSE);
  // Declared outside the block so that it outlives the dispatch pointer. Once the object is reset
  // too, the type information is the only thing still in use.
  pf::ComPtr<pf::ITypeInfo> info;
  {
    pf::ComPtr<pf::IDispatch> dispatch;
    ASSERT_EQ(object.As(pf::IID_IDispatch, &dispatch), pf::S_OK);
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, info.put()), pf::S_OK);
  }
  object.reset();
  EXPECT_EQ(canUnloadNow(), pf::S_FALSE) << "the description handed out is still held";
  info.reset();
  EXPECT_EQ(canUnloadNow(), pf::S_OK);

  // With no object alive, the lock alone has to keep the module loaded.
  ASSERT_EQ(factory->LockServer(true), pf::S_OK);
  EXPECT_EQ(canUnloadNow(), pf::S_FALSE);
  ASSERT_EQ(factory->LockServer(false), pf::S_OK);
  EXPECT_EQ(canUnloadNow(), pf::S_OK);
  // One unlock more than there were locks still succeeds, and the lock count must not be left at a
  // value that reads as locked.
  EXPECT_EQ(factory->LockServer(false), pf::S_OK);
  EXPECT_EQ(canUnloadNow(), pf::S_OK) << "an unmatched unlock does not pin the module";
}

TEST_F(ClientLifetime, ThePlatformUnloadsTheModuleOnceNothingIsLeft) {
  auto object = Create();
  ASSERT_EQ(pf::LoadedModuleCount(), 1u);
  // The platform asks the module whether it can go and unloads it only on S_OK, so the call is
  // harmless while objects exist.
  pf::CoFreeUnusedLibraries();
  EXPECT_EQ(pf::LoadedModuleCount(), 1u) << "an object is alive";
  object.reset();
  pf::CoFreeUnusedLibraries();
  EXPECT_EQ(pf::LoadedModuleCount(), 0u);
}

// Arrays and records name the platform's copy of their description, never the module's data,
// so they stay whole once the module is unloaded.
TEST_F(ClientLifetime, ArraysAndRecordsDoNotPointIntoTheModule) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  auto object = Create();
  pf::Bstr path(Utf16(file.path()));
  pf::VARIANT_BOOL opened = pf::VARIANT_FALSE;
  ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);
  pf::SafeArray tags;
  ASSERT_EQ(object->TIFFGetTag(0, tags.out()), pf::S_OK);
  LateCall header;
  // Called by name because only the variant carries a record description; the early-bound call
  // fills a plain structure without one.
  InvokeByName(object.get(), u"TIFFGetHeader", Args(), header);
  ASSERT_EQ(header.status, pf::S_OK);
  ASSERT_EQ(header.result.type(), pf::VT_RECORD);
  // The object goes first and the module after it, while the array and the record are still held.
  // The zero count shows that they do not keep the module loaded.
  object.reset();
  pf::CoFreeUnusedLibraries();
  EXPECT_EQ(pf::LoadedModuleCount(), 0u);

  // Both paths are made canonical, so a relative path or a symbolic link cannot make the same file
  // look like two.
  const auto modulePath = std::filesystem::canonical(ModulePath());
  for (const pf::RecordDescription* description :
       {tags.get()->pRecInfo, header.result->record.pRecInfo}) {
    ASSERT_NE(description, nullptr);
    // Asking for the owned copy of a description that is already owned gives back the same
    // address.
    EXPECT_EQ(pf::OwnedRecordDescription(*description), description);
    Dl_info info{};
    // Finds the loaded file that contains an address. Heap memory belongs to none, so the lookup
    // fails there and nothing needs comparing; only an address inside a library is checked against
    // the module.
    if (::dladdr(description, &info) != 0 && info.dli_fname != nullptr) {
      EXPECT_NE(std::filesystem::canonical(info.dli_fname), modulePath);
    }
  }
  EXPECT_EQ(tags.get()->pRecInfo->name, "TIFFTagInfo");
  // Copying goes through the description to duplicate each record, so it exercises the pointer
  // after the unload instead of only comparing it.
  pf::SAFEARRAY* copy = nullptr;
  ASSERT_EQ(pf::SafeArrayCopy(tags.get(), &copy), pf::S_OK);
  EXPECT_EQ(pf::SafeArrayGetCount(copy), 5u);
  EXPECT_EQ(pf::SafeArrayDestroy(copy), pf::S_OK);
  const pf::Variant record = header.result.Copy();
  EXPECT_EQ(record->record.pRecInfo->name, "TIFFHeaderInfo");
}

// Points the registry variable at a file in a temporary directory for as long as it lives, so the
// test cannot change the registrations of the user who runs it.
class ScopedRegistryFile {
 public:
  ScopedRegistryFile() {
    // The text is copied because setenv may invalidate the pointer from getenv. An empty optional
    // records that the variable was not set at all, which differs from being set to nothing.
    if (const char* old = ::getenv("MORVANE_REGISTRY")) saved_ = old;
    ::setenv("MORVANE_REGISTRY", (directory_.path() / "registry").c_str(), 1);
  }
  ScopedRegistryFile(const ScopedRegistryFile&) = delete;
  ScopedRegistryFile& operator=(const ScopedRegistryFile&) = delete;
  // The body runs before the members are destroyed, so the variable has its old state back before
  // the temporary directory goes.
  ~ScopedRegistryFile() {
    if (saved_) {
      ::setenv("MORVANE_REGISTRY", saved_->c_str(), 1);
    } else {
      ::unsetenv("MORVANE_REGISTRY");
    }
  }

 private:
  testing::TempDir directory_;
  std::optional<std::string> saved_;
};

TEST_F(ClientLifetime, RegisterCreateByProgIdUnregister) {
  // Has to come before the first registry call, or the module would be registered in the real
  // file.
  const ScopedRegistryFile registry;
  // The registry stores the canonical path, whatever form the path had when it was passed in.
  const std::string module = std::filesystem::canonical(ModulePath()).string();
  ASSERT_EQ(pf::RegisterModule(ModulePath()), pf::S_OK);

  pf::CLSID classId{};
  ASSERT_EQ(pf::CLSIDFromProgID("pMorvane.cMorvane", &classId), pf::S_OK);
  EXPECT_EQ(classId, CLSID_cMorvane);
  pf::ClassRegistration registration;
  ASSERT_EQ(pf::LookupClass(CLSID_cMorvane, &registration), pf::S_OK);
  EXPECT_EQ(registration.modulePath, module);
  // This model matches the behaviour of the object, which refuses calls from any thread but its
  // own.
  EXPECT_EQ(registration.threadingModel, "Apartment");
  pf::InterfaceRegistration iface;
  ASSERT_EQ(pf::LookupInterface(IID__cMorvane, &iface), pf::S_OK);
  EXPECT_EQ(iface.name, "_cMorvane");
  EXPECT_EQ(iface.typeLibraryId, LIBID_pMorvane);
  pf::TypeLibraryRegistration library;
  ASSERT_EQ(pf::LookupTypeLibrary(LIBID_pMorvane, &library), pf::S_OK);
  EXPECT_EQ(library.major, 2);
  EXPECT_EQ(library.minor, 0);
  EXPECT_EQ(library.path, module);

  {
    // The block releases the object before the module is unregistered.
    pf::ComPtr<_cMorvane> object;
    ASSERT_EQ(pf::CoCreateInstance(classId, IID__cMorvane, object.put_void()), pf::S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(object->TIFFTagName(259, &name), pf::S_OK);
    EXPECT_EQ(Take(name), u"Compression");
  }

  ASSERT_EQ(pf::UnregisterModule(ModulePath()), pf::S_OK);
  EXPECT_EQ(pf::UnregisterModule(ModulePath()), pf::S_OK) << "already gone is still success";
  pf::ComPtr<_cMorvane> object;
  // Creation by class id finds the module through the registry, so it fails now although the file
  // itself is still there.
  EXPECT_EQ(pf::CoCreateInstance(CLSID_cMorvane, IID__cMorvane, object.put_void()),
            pf::REGDB_E_CLASSNOTREG);
  EXPECT_EQ(pf::CLSIDFromProgID("pMorvane.cMorvane", &classId), pf::CO_E_CLASSSTRING);
  // A missing entry is reported as S_FALSE, which counts as success for FAILED(), so callers have
  // to compare with S_OK.
  EXPECT_EQ(pf::LookupInterface(IID__cMorvane, &iface), pf::S_FALSE);
  EXPECT_EQ(pf::LookupTypeLibrary(LIBID_pMorvane, &library), pf::S_FALSE);
}

// The module file as any tool reads it, without loading it.
class ElfFile {
 public:
  // A file that cannot be read gives an empty image and leaves the object invalid, and lookups
  // then return nothing instead of failing. The header is copied out because the bytes in a string
  // need not be aligned for it.
  explicit ElfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    valid_ = image_.size() >= sizeof(Elf64_Ehdr) && image_.compare(0, 4, ELFMAG) == 0;
    if (valid_) std::memcpy(&header_, image_.data(), sizeof header_);
  }

  // The named section's bytes.
  [[nodiscard]] std::optional<std::string> Section(std::string_view wanted) const {
    if (!valid_) return std::nullopt;
    // Section names are not kept in the section headers. Each header holds an offset into one
    // string section, and e_shstrndx gives the index of that section.
    const Elf64_Shdr names = SectionAt(header_.e_shstrndx);
    for (std::size_t index = 0; index < header_.e_shnum; ++index) {
      const Elf64_Shdr section = SectionAt(index);
      const std::size_t nameAt = names.sh_offset + section.sh_name;
      if (nameAt >= image_.size()) continue;
      // The view ends at the first NUL, so the whole name is compared and a longer name with the
      // same start does not match.
      if (std::string_view(image_.c_str() + nameAt) != wanted) continue;
      if (section.sh_offset + section.sh_size > image_.size()) return std::nullopt;
      // Returns a copy, so the bytes stay valid after the ElfFile is gone, even when that was a
      // temporary.
      return image_.substr(section.sh_offset, section.sh_size);
    }
    return std::nullopt;
  }

  // Names the dynamic symbol table defines for others to bind to.
  [[nodiscard]] std::vector<std::string> DefinedDynamicSymbols() const {
    std::vector<std::string> defined;
    const auto symbols = Section(".dynsym");
    const auto names = Section(".dynstr");
    if (!symbols || !names) return defined;
    for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols->size(); at += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, symbols->data() + at, sizeof symbol);
      // Undefined entries are names the module imports from elsewhere, so they are not among its
      // exports.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= names->size()) continue;
      if (ELF64_ST_BIND(symbol.st_info) == STB_LOCAL) continue;
      defined.emplace_back(names->c_str() + symbol.st_name);
    }
    // The table order is up to the linker; sorting lets the result be compared with a fixed
    // alphabetical list.
    std::sort(defined.begin(), defined.end());
    return defined;
  }

 private:
  // An index whose header would lie past the end of the image yields an all-zero header instead of
  // reading outside it.
  [[nodiscard]] Elf64_Shdr SectionAt(std::size_t index) const {
    Elf64_Shdr section{};
    const std::size_t at = header_.e_shoff + index * sizeof(Elf64_Shdr);
    if (at + sizeof section <= image_.size())
      std::memcpy(&section, image_.data() + at, sizeof section);
    return section;
  }

  std::string image_;
  bool valid_ = false;
  Elf64_Ehdr header_{};
};

TEST(ClientModuleFile, ExportsExactlyTheFourEntryPoints) {
  const ElfFile module(ModulePath());
  // Compares the whole list, so an extra symbol that leaks out of the module fails the test just
  // as a missing entry point does.
  EXPECT_EQ(module.DefinedDynamicSymbols(),
            (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                      "DllUnregisterServer"}));
}

TEST(ClientModuleFile, CarriesItsVersionInformation) {
  const auto version = ElfFile(ModulePath()).Section(".morvane_version");
  ASSERT_TRUE(version.has_value());
  // The length is given because the text contains NULs, at which a plain literal would end. The
  // three strings take 17, 20 and 16 bytes with their terminators, 53 together.
  const std::string_view expected("FileVersion=1.00\0ProductVersion=1.00\0OLESelfRegister\0", 53);
  EXPECT_EQ(version->substr(0, expected.size()), expected);
  // The final NUL is part of the search, 20 characters plus 1, so a product name that merely
  // starts with this text does not match.
  EXPECT_NE(version->find(std::string_view("ProductName=pMorvane\0", 21)), std::string::npos);
  EXPECT_EQ(version->back(), '\0');
}

}  // namespace
}  // namespace morvane::boundary_testing
