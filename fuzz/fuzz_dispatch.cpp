// Late-bound calls with arbitrary members, flags, argument types (every VARTYPE, by value and
// by reference, null references), counts, named arguments and inconsistent DISPPARAMS into a
// real object created from the module, as `morvane call` and other clients make them. Between
// calls, type descriptions and interfaces are asked for, and the object (and with it, unless
// something pins it, the module) is released and made anew while its results are still held.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "boundary/morvane_interface.h"
#include "fuzz/dispatch_input.h"
#include "platform/activation.h"
#include "platform/bstr.h"
#include "platform/type_description.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace {

namespace pf = morvane::platform;
using morvane::fuzzing::ArgumentKind;
using morvane::fuzzing::MemberPick;

// Prints the promise that failed, then aborts, so that the fuzzer stops and keeps the input. The
// harness checks its own setup with it too.
void Expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Reads the input front to back; past the end every byte is 0, so any input is a program.
class InputReader {
 public:
  // Keeps a pointer and no copy, so the input bytes must outlive the reader.
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Once this is true it stays true: reads past the end return 0 and do not move the position.
  [[nodiscard]] bool AtEnd() const { return at_ >= size_; }
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t Word() {
    // The low byte is read in a statement of its own, which fixes the order of the two reads:
    // bytes 34 12 give 0x1234.
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  std::uint32_t Long() {
    const std::uint32_t low = Word();
    // The high word is widened before the shift, so its top bit never lands in the sign of an int.
    // Bytes 78 56 34 12 give 0x12345678.
    return low | (std::uint32_t{Word()} << 16);
  }
  // `length` counts UTF-16 units and not input bytes. The text comes out shorter when the input
  // ends first, and empty when nothing is left.
  std::u16string Text(std::size_t length) {
    std::u16string text;
    for (std::size_t index = 0; index < length && !AtEnd(); ++index) {
      const std::uint8_t byte = Byte();
      // High bit: a full UTF-16 unit, so surrogates and other non-Latin-1 text occur too.
      text.push_back(byte & 0x80 ? static_cast<char16_t>(((byte & 0x7F) << 8) | Byte())
                                 : static_cast<char16_t>(byte));
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// MORVANE_FUZZ_TRACE=1 prints every call and its outcome, to read what a finding does.
bool Tracing() {
  // The environment is asked once per process. The variable merely has to be set; its value is not
  // looked at.
  static const bool tracing = std::getenv("MORVANE_FUZZ_TRACE") != nullptr;
  return tracing;
}

std::string ModulePath() {
  // The environment variable wins over the path built in at compile time, so one binary can drive
  // another build of the module.
  if (const char* path = std::getenv("MORVANE_MODULE")) return path;
  return MORVANE_MODULE_PATH;
}

int InputFile() {
  // Created at first use and kept open for the whole process. The descriptor number must not
  // change, because FilePath builds its text from it once.
  static const int descriptor = [] {
    const int created = ::memfd_create("morvane-fuzz-dispatch", MFD_CLOEXEC);
    Expect(created >= 0, "memfd_create works");
    return created;
  }();
  return descriptor;
}

void WriteInputFile(const std::uint8_t* data, std::size_t size) {
  const int descriptor = InputFile();
  // Emptied first, or the tail of a longer earlier input would stay behind a shorter one.
  Expect(::ftruncate(descriptor, 0) == 0, "the input file can be emptied");
  std::size_t written = 0;
  while (written < size) {
    // A write may take fewer bytes than asked, so the loop goes on from `written`. The explicit
    // position leaves the descriptor's own offset alone.
    const ssize_t now =
        ::pwrite(descriptor, data + written, size - written, static_cast<off_t>(written));
    Expect(now > 0, "the input file can be written");
    written += static_cast<std::size_t>(now);
  }
}

const std::u16string& FilePath() {
  static const std::u16string path = [] {
    // A path under /proc/self/fd opens the in-memory file by name, which is what the core needs,
    // without a name on disk. The text is plain ASCII, so widening it character by character is
    // enough.
    const std::string narrow = "/proc/self/fd/" + std::to_string(InputFile());
    return std::u16string(narrow.begin(), narrow.end());
  }();
  return path;
}

// One call's arguments and what byref ones point at; everything is freed however it ends.
class CallArguments {
 public:
  CallArguments() = default;
  // A copy would hold the same strings and references, and both destructors would free them.
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  // A byref VARIANT does not own what it points at, so targets and texts are freed here
  // separately, once each. The longs and decimals hold nothing to free.
  ~CallArguments() {
    for (pf::VARIANT& value : values_) static_cast<void>(pf::VariantClear(&value));
    for (pf::VARIANT& value : targets_) static_cast<void>(pf::VariantClear(&value));
    for (pf::BSTR text : texts_) pf::SysFreeString(text);
  }

  // The reference stays good only while the count given to Reserve is not exceeded; one Add more
  // would move the vector under a caller still filling its argument.
  pf::VARIANT& Add() { return values_.emplace_back(Blank()); }
  pf::VARIANT* data() { return values_.data(); }
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }

  // Storage that byref arguments point at; stable addresses, freed with the call.
  std::int32_t* NewLong(std::int32_t value) { return &longs_.emplace_back(value); }
  // Takes ownership of the string and returns the address of the slot. If a callee puts another
  // string there, the destructor frees what the slot holds by then.
  pf::BSTR* NewText(pf::BSTR text) { return &texts_.emplace_back(text); }
  pf::VARIANT* NewTarget() { return &targets_.emplace_back(Blank()); }
  pf::DECIMAL* NewDecimal(const pf::DECIMAL& value) { return &decimals_.emplace_back(value); }

 private:
  // Every VARIANT starts as VT_EMPTY, so clearing one that was never filled is harmless, and
  // ArgumentKind::Empty has nothing left to do.
  static pf::VARIANT Blank() {
    pf::VARIANT value;
    pf::VariantInit(&value);
    return value;
  }
  std::vector<pf::VARIANT> values_;  // reserved up front: never moves once handed out
  // A deque keeps the addresses of its elements when it grows at the end, which the byref pointers
  // need. The arguments themselves sit in a vector because DISPPARAMS takes one contiguous array.
  std::deque<pf::VARIANT> targets_;
  std::deque<std::int32_t> longs_;
  std::deque<pf::BSTR> texts_;
  std::deque<pf::DECIMAL> decimals_;

 public:
  // Must be called before the first Add, with the full number of arguments.
  void Reserve(std::size_t count) { values_.reserve(count); }
};

// The caller owns the one reference returned. Failure aborts, a success without an object
// included, as no step can run without one.
pf::IDispatch* CreateObject() {
  pf::IDispatch* raw = nullptr;
  const pf::HRESULT hr = pf::CreateInstanceFromModule(
      ModulePath(), morvane::CLSID_cMorvane, pf::IID_IDispatch, reinterpret_cast<void**>(&raw));
  if (pf::FAILED(hr) || raw == nullptr) {
    std::fprintf(stderr, "cannot create the object from %s: 0x%08X\n", ModulePath().c_str(),
                 static_cast<unsigned>(hr));
    std::abort();
  }
  return raw;
}

// Takes 16 bytes in field order, the three integer fields low byte first.
pf::GUID ReadGuid(InputReader& in) {
  pf::GUID id{};
  id.Data1 = in.Long();
  id.Data2 = in.Word();
  id.Data3 = in.Word();
  for (std::uint8_t& byte : id.Data4) byte = in.Byte();
  return id;
}

// Owns one reference to the object under test and the last few results. `object_` is set whenever
// a step begins; results outlive the object that made them, both at an Unload step and at the end.
class Session {
 public:
  Session() : object_(CreateObject()) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Results kept from calls are freed after the object (and maybe its module) went away.
  ~Session() {
    ReleaseObject();
    for (pf::VARIANT& value : results_) static_cast<void>(pf::VariantClear(&value));
  }

  void RunStep(InputReader& in) {
    // The remainder keeps the pick below Count. Each step reads at least this byte, so the loop
    // that calls it moves through the input.
    const auto pick = static_cast<MemberPick>(in.Byte() % static_cast<int>(MemberPick::Count));
    switch (pick) {
      case MemberPick::TypeInfo:
        AskTypeInfo(in);
        return;
      case MemberPick::QueryInterface:
        AskInterface(in);
        return;
      case MemberPick::Unload:
        // What the object handed out must stay whole without it (and without its module).
        ReleaseObject();
        // Has to follow the release: a module with a live object cannot be let go. The object made
        // next may then come from a freshly loaded module.
        pf::CoFreeUnusedLibraries();
        object_ = CreateObject();
        return;
      default:
        RunCall(in, pick);
        return;
    }
  }

 private:
  void ReleaseObject() {
    if (object_ == nullptr) return;
    // A count of 0 shows that no earlier step leaked a reference: AskInterface gives back what it
    // got, the arguments of a call release theirs, and a kept result must not hold the object
    // either.
    Expect(object_->Release() == 0, "the last reference frees the object");
    object_ = nullptr;
  }

  void AskTypeInfo(InputReader& in) {
    // An arbitrary start value, so a call that reports success without writing the count is
    // caught.
    std::uint32_t count = 7;
    Expect(object_->GetTypeInfoCount(&count) == pf::S_OK && count == 1, "one type description");
    const std::uint8_t small = in.Byte();
    // Even bytes give the indexes 0, 1 and 2, so the valid one comes up often: 6 gives 3 % 3 = 0,
    // and 2 gives 1. Odd bytes take any 32-bit index.
    const std::uint32_t index = (small & 1) == 0 ? (small >> 1) % 3u : in.Long();
    const std::uint32_t locale = in.Long();
    // A non-null marker: a refusal that leaves the out pointer untouched fails the check below. It
    // is never dereferenced, as it has to be replaced or nulled first.
    pf::ITypeInfo* info = reinterpret_cast<pf::ITypeInfo*>(std::uintptr_t{1});
    const pf::HRESULT hr = object_->GetTypeInfo(index, locale, &info);
    if (index == 0) {
      Expect(hr == pf::S_OK && info != nullptr, "type description 0 is there in any locale");
      const pf::LibraryDescription* library = info->GetDescription();
      Expect(library != nullptr && library->name == "pMorvane", "it describes the library");
      // Gives back the reference GetTypeInfo handed out. It comes after the description is
      // checked, since `library` belongs to the type information.
      info->Release();
    } else {
      Expect(hr == pf::DISP_E_BADINDEX && info == nullptr, "no other index, and nothing out");
    }
  }

  void AskInterface(InputReader& in) {
    static const pf::IID kKnown[] = {pf::IID_IUnknown,       pf::IID_IDispatch,
                                     morvane::IID__cMorvane, pf::IID_IClassFactory,
                                     pf::IID_ITypeInfo,      pf::IID_NULL};
    const std::uint8_t pick = in.Byte();
    // A quarter of the byte values choose a known interface, the rest read a whole GUID. With six
    // entries, byte 9 picks index 3, the class factory, which this object must refuse.
    const pf::IID iid = pick < 0x40 ? kKnown[pick % std::size(kKnown)] : ReadGuid(in);
    // Decided from the id itself and not from how it was picked, so a GUID read from the input
    // that equals a served one is held to the right answer.
    const bool served =
        iid == pf::IID_IUnknown || iid == pf::IID_IDispatch || iid == morvane::IID__cMorvane;
    void* object = reinterpret_cast<void*>(std::uintptr_t{1});
    const pf::HRESULT hr = object_->QueryInterface(iid, &object);
    if (served) {
      Expect(hr == pf::S_OK && object != nullptr, "a served interface is handed out");
      // Undoes the reference taken by QueryInterface; without it ReleaseObject would not reach 0.
      static_cast<pf::IUnknown*>(object)->Release();
    } else {
      Expect(hr == pf::E_NOINTERFACE && object == nullptr, "any other is refused, null out");
    }
  }

  // Builds one Invoke from the input, in a fixed order: member, flags, counts, named ids,
  // arguments, options. Then it checks the answer against what was passed and keeps a successful
  // result for later steps.
  void RunCall(InputReader& in, MemberPick pick) {
    pf::DISPID member = 0;
    if (!PickMember(in, pick, &member)) return;
    std::uint16_t flags = in.Byte();
    // Most calls should use the four defined flag bits, so a byte below 0x80 is cut to its low
    // four. With the top bit set the byte is dropped and a full word is used as it stands.
    if (flags & 0x80) {
      flags = in.Word();
    } else {
      flags &= 0x0F;
    }
    const std::uint32_t count = in.Byte() % 5;
    // At most two named arguments, the size of `namedIds`, and never more than there are
    // arguments: count 1 and byte 5 give min(2, 1) = 1. The counts are thus consistent until they
    // are broken on purpose below.
    const std::uint32_t named = std::min<std::uint32_t>(in.Byte() % 3, count);
    std::array<pf::DISPID, 2> namedIds{};
    for (std::uint32_t index = 0; index < named; ++index) {
      // A named id is a parameter position, or DISPID_PROPERTYPUT for the value of a property put.
      // Positions 0 and 1 and the unknown id -1 get cases of their own; the rest are small signed
      // numbers.
      switch (in.Byte() % 5) {
        case 0:
          namedIds[index] = pf::DISPID_PROPERTYPUT;
          break;
        case 1:
          namedIds[index] = 0;
          break;
        case 2:
          namedIds[index] = 1;
          break;
        case 3:
          namedIds[index] = -1;
          break;
        default:
          namedIds[index] = static_cast<std::int8_t>(in.Byte());
          break;
      }
    }
    // Lives to the end of the function, so all that `params` points at stays valid through Invoke.
    CallArguments args;
    args.Reserve(count);
    for (std::uint32_t index = 0; index < count; ++index) MakeArgument(in, args, args.Add(), 0);

    // One byte decides the interface id, how the parameters are broken and which out pointers are
    // null, so these occur in any mix.
    const std::uint8_t options = in.Byte();
    const pf::IID iid = (options & morvane::fuzzing::kRandomIid) != 0 ? ReadGuid(in) : pf::IID_NULL;
    // Empty arrays are passed as null with a count of 0, which is a consistent form and must be
    // accepted.
    pf::DISPPARAMS params{args.size() > 0 ? args.data() : nullptr,
                          named > 0 ? namedIds.data() : nullptr, args.size(), named};
    const int broken = (options >> morvane::fuzzing::kBrokenParamsShift) & 3;
    switch (broken) {
      case 1:
        // More named arguments than arguments: two arguments become a claim of three named ones.
        params.cNamedArgs = params.cArgs + 1;
        params.rgdispidNamedArgs = namedIds.data();  // never read: the counts are refused first
        break;
      case 2:
        params.rgdispidNamedArgs = nullptr;
        // Null with a count of 0 would be valid, so the count is raised to at least 1. The same
        // holds for the argument array in the next case.
        params.cNamedArgs = std::max<std::uint32_t>(params.cNamedArgs, 1);
        break;
      case 3:
        params.rgvarg = nullptr;
        params.cArgs = std::max<std::uint32_t>(params.cArgs, 1);
        break;
      default:
        break;
    }
    pf::VARIANT result;
    pf::VariantInit(&result);
    pf::EXCEPINFO exception{};
    // Marks the slot as untouched, which the check on argErr below relies on.
    std::uint32_t argErr = 0xFFFFFFFFu;
    const bool wantResult = (options & morvane::fuzzing::kNoResult) == 0;
    const bool wantException = (options & morvane::fuzzing::kNoException) == 0;
    const bool wantArgErr = (options & morvane::fuzzing::kNoArgErr) == 0;
    const pf::HRESULT hr = object_->Invoke(
        member, iid, pf::LOCALE_USER_DEFAULT, flags, &params, wantResult ? &result : nullptr,
        wantException ? &exception : nullptr, wantArgErr ? &argErr : nullptr);
    Expect(hr == pf::S_OK || pf::FAILED(hr), "Invoke answers S_OK or a failure");
    // The order matters: a wrong interface id must win over broken parameters, so a call with both
    // is expected to answer DISP_E_UNKNOWNINTERFACE.
    if (iid != pf::IID_NULL) {
      Expect(hr == pf::DISP_E_UNKNOWNINTERFACE, "only IID_NULL is served");
    } else if (broken != 0) {
      Expect(hr == pf::E_INVALIDARG, "inconsistent parameters are refused");
    }
    Expect(hr == pf::DISP_E_EXCEPTION || exception.scode == 0,
           "exception information only with DISP_E_EXCEPTION");
    // Traced before the result is looked into, so a call whose result has a wrong shape still
    // shows up. The counts printed are those before any breaking.
    if (Tracing()) {
      std::fprintf(stderr,
                   "invoke 0x%08X flags %u args %u named %u: 0x%08X scode 0x%08X result vt %u\n",
                   static_cast<unsigned>(member), flags, count, named, static_cast<unsigned>(hr),
                   static_cast<unsigned>(exception.scode), wantResult ? result.vt : 0u);
    }
    if (hr == pf::DISP_E_EXCEPTION && wantException) {
      Expect(pf::FAILED(exception.scode), "an exception carries a failure code");
      Expect(exception.bstrDescription != nullptr, "an exception carries a description");
    }
    // Frees the strings the callee put there. It runs for every call, as an untouched structure is
    // zeroed and has none.
    pf::ClearExcepInfo(&exception);
    if (hr != pf::S_OK && wantResult) {
      Expect(result.vt == pf::VT_EMPTY, "a failed call sets no result");
    }
    // Compared with the arguments really built and not with `params.cArgs`, which the broken cases
    // may have raised.
    if (hr != pf::S_OK && hr != pf::DISP_E_EXCEPTION && wantArgErr && argErr != 0xFFFFFFFFu) {
      Expect(argErr < args.size(), "argErr names an argument given");
    }
    if (hr == pf::S_OK && wantResult) {
      CheckShape(result);
      // Ownership of the result moves into `results_`, so it is not cleared here. A failed call
      // has been shown to leave it empty.
      Keep(result);
    }
  }

  bool PickMember(InputReader& in, MemberPick pick, pf::DISPID* member) {
    switch (pick) {
      default:
      case MemberPick::KnownId: {
        constexpr std::size_t kCount = std::size(morvane::fuzzing::kKnownIds);
        *member = morvane::fuzzing::kKnownIds[in.Byte() % kCount];
        return true;
      }
      case MemberPick::KnownName: {
        constexpr std::size_t kCount = std::size(morvane::fuzzing::kKnownNames);
        std::u16string name = morvane::fuzzing::kKnownNames[in.Byte() % kCount];
        const std::uint8_t caseFlips = in.Byte();
        // Bit n of `caseFlips` toggles 0x20 in characters n, n + 8 and so on, which turns 'A'
        // (0x41) into 'a' (0x61). A character that is not a letter becomes another one; the name
        // may then be unknown, which Resolve accepts.
        for (std::size_t index = 0; index < name.size(); ++index) {
          if ((caseFlips >> (index % 8)) & 1)
            name[index] = static_cast<char16_t>(name[index] ^ 0x20);
        }
        const std::uint8_t extra = in.Byte();
        const std::u16string parameter = morvane::fuzzing::kKnownNames[extra % kCount];
        // One byte does two jobs: its remainder picks a parameter name, and its top bit decides
        // whether that name is asked for along with the member.
        return Resolve({name, parameter}, (extra & 0x80) ? 2 : 1, member);
      }
      case MemberPick::RandomId:
        *member = static_cast<pf::DISPID>(in.Long());
        return true;
      case MemberPick::RandomName: {
        const std::u16string name = in.Text(in.Byte() % 24);
        // The second name is filler for the array and is not passed on, as the count is 1.
        return Resolve({name, u""}, 1, member);
      }
    }
  }

  bool Resolve(const std::array<std::u16string, 2>& names, std::uint32_t count,
               pf::DISPID* member) {
    const pf::OLECHAR* pointers[2] = {names[0].c_str(), names[1].c_str()};
    // Start values that show whether a slot was written. After a failure each requested slot must
    // hold something else; the second is checked only when two names were asked for.
    pf::DISPID ids[2] = {7, 7};
    const pf::HRESULT hr =
        object_->GetIDsOfNames(pf::IID_NULL, pointers, count, pf::LOCALE_USER_DEFAULT, ids);
    Expect(hr == pf::S_OK || hr == pf::DISP_E_UNKNOWNNAME, "names resolve or are unknown");
    if (hr != pf::S_OK) {
      Expect(ids[0] != 7 && (count < 2 || ids[1] != 7), "every id slot is filled");
    }
    // An unknown name is still called: DISPID_UNKNOWN must be refused cleanly too.
    *member = ids[0];
    return true;
  }

  // `value` must come in blank. Strings and references put into it belong to it and are freed with
  // the call; byref data goes into `args`.
  void MakeArgument(InputReader& in, CallArguments& args, pf::VARIANT& value, int depth) {
    auto kind = static_cast<ArgumentKind>(in.Byte() % static_cast<int>(ArgumentKind::Count));
    // Stops the recursion after one level, so a byref variant never points at another one made
    // here.
    if (depth > 0 && kind == ArgumentKind::ByRefVariant) kind = ArgumentKind::I4;
    switch (kind) {
      case ArgumentKind::Empty:
        break;
      case ArgumentKind::Null:
        value.vt = pf::VT_NULL;
        break;
      case ArgumentKind::I2:
        value.vt = pf::VT_I2;
        value.iVal = static_cast<std::int16_t>(in.Word());
        break;
      case ArgumentKind::I2Byte:
        value.vt = pf::VT_I2;
        // Sign-extended, so one input byte reaches the small numbers on both sides of zero: 0xFF
        // gives -1.
        value.iVal = static_cast<std::int8_t>(in.Byte());
        break;
      case ArgumentKind::I4:
        value.vt = pf::VT_I4;
        value.lVal = static_cast<std::int32_t>(in.Long());
        break;
      case ArgumentKind::Text:
        value.vt = pf::VT_BSTR;
        value.bstrVal = pf::SysAllocStringView(in.Text(in.Byte() % 32));
        break;
      case ArgumentKind::FilePath:
        value.vt = pf::VT_BSTR;
        value.bstrVal = pf::SysAllocStringView(FilePath());
        break;
      case ArgumentKind::NumberText: {
        // A number as text, from "-32768" to "32767", to reach conversions from string to number.
        // The word 0xFFFF gives "-1".
        const std::string digits = std::to_string(static_cast<std::int16_t>(in.Word()));
        value.vt = pf::VT_BSTR;
        value.bstrVal = pf::SysAllocStringView(std::u16string(digits.begin(), digits.end()));
        break;
      }
      case ArgumentKind::Bool:
        value.vt = pf::VT_BOOL;
        value.boolVal = in.Byte() != 0 ? pf::VARIANT_TRUE : pf::VARIANT_FALSE;
        break;
      case ArgumentKind::Missing:
        value.vt = pf::VT_ERROR;
        // This error code in a VT_ERROR is how Automation clients pass an optional argument that
        // was left out.
        value.scode = pf::DISP_E_PARAMNOTFOUND;
        break;
      case ArgumentKind::Error:
        value.vt = pf::VT_ERROR;
        value.scode = static_cast<pf::HRESULT>(in.Long());
        break;
      case ArgumentKind::NullDispatch:
        value.vt = pf::VT_DISPATCH;
        value.pdispVal = nullptr;
        break;
      case ArgumentKind::NullUnknown:
        value.vt = pf::VT_UNKNOWN;
        value.punkVal = nullptr;
        break;
      case ArgumentKind::ByRefI4:
        value.vt = pf::VT_BYREF | pf::VT_I4;
        value.plVal = args.NewLong(static_cast<std::int32_t>(in.Long()));
        break;
      case ArgumentKind::ByRefText:
        value.vt = pf::VT_BYREF | pf::VT_BSTR;
        value.pbstrVal = args.NewText(pf::SysAllocStringView(in.Text(in.Byte() % 32)));
        break;
      case ArgumentKind::ByRefVariant: {
        pf::VARIANT* target = args.NewTarget();
        MakeArgument(in, args, *target, depth + 1);
        value.vt = pf::VT_BYREF | pf::VT_VARIANT;
        value.pvarVal = target;
        break;
      }
      case ArgumentKind::EarlierResult: {
        // Read even when no result is kept, so the bytes after it mean the same either way. The
        // argument then stays VT_EMPTY.
        const std::uint8_t pick = in.Byte();
        if (!results_.empty()) {
          Expect(pf::VariantCopy(&value, &results_[pick % results_.size()]) == pf::S_OK,
                 "a result can be copied");
        }
        break;
      }
      case ArgumentKind::Self:
        value.vt = pf::VT_DISPATCH;
        value.pdispVal = object_;
        // Clearing the argument releases this reference. Without it the object would be freed
        // while the session still uses it.
        object_->AddRef();
        break;
      case ArgumentKind::OddType: {
        // Any type tag whose value holds no pointer, so an unknown one is harmless to clear.
        pf::VARTYPE type = static_cast<pf::VARTYPE>(in.Word() & pf::VT_TYPEMASK);
        // The mask has already dropped the array and byref bits, so 0x4003 becomes 3, VT_I4. The
        // types listed here would hold a pointer or have no by-value form.
        if (type == pf::VT_BSTR || type == pf::VT_DISPATCH || type == pf::VT_UNKNOWN ||
            type == pf::VT_RECORD || type == pf::VT_VARIANT) {
          type = pf::VT_NULL;
        }
        value.vt = type;
        value.lVal = 0;
        break;
      }
      case ArgumentKind::Number:
        MakeNumber(in, value);
        break;
      case ArgumentKind::ByRefNumber: {
        pf::VARIANT* target = args.NewTarget();
        MakeNumber(in, *target);
        value.vt = static_cast<pf::VARTYPE>(target->vt | pf::VT_BYREF);
        // Every byref member shares the one pointer slot.
        void* where = target->vt == pf::VT_DECIMAL
                          ? static_cast<void*>(args.NewDecimal(pf::DecimalOf(*target)))
                          : static_cast<void*>(&target->llVal);
        std::memcpy(&value.llVal, &where, sizeof where);
        break;
      }
      case ArgumentKind::NullByRef:
        value.vt = static_cast<pf::VARTYPE>(in.Word() | pf::VT_BYREF);
        break;
      case ArgumentKind::AnyType:
        // The value is all zeros: a null pointer for whatever the tag says the variant holds.
        value.vt = in.Word();
        break;
      case ArgumentKind::Count:
        break;
    }
  }

  // A value of a numeric type, any bit pattern (NaN, infinities, bad decimal scales and signs).
  static void MakeNumber(InputReader& in, pf::VARIANT& value) {
    constexpr std::size_t kCount = std::size(morvane::fuzzing::kNumberTypes);
    const pf::VARTYPE type = morvane::fuzzing::kNumberTypes[in.Byte() % kCount];
    if (type == pf::VT_DECIMAL) {
      pf::DECIMAL number{};
      number.scale = in.Byte();
      number.sign = in.Byte();
      number.Hi32 = in.Long();
      number.Lo64 = in.Long() | (std::uint64_t{in.Long()} << 32);
      // SetDecimal also sets the tag, so this path must not go on to the plain assignment below.
      pf::SetDecimal(&value, number);
      return;
    }
    value.vt = type;
    // Fills all eight bytes whatever the type, so a narrower type has arbitrary bytes beside its
    // value.
    value.ullVal = in.Long() | (std::uint64_t{in.Long()} << 32);
  }

  // The shapes clients rely on: a listing is empty (no bounds) or 0..n with the last record
  // blank; a header's mark is two characters.
  static void CheckShape(const pf::VARIANT& result) {
    if (result.vt == (pf::VT_ARRAY | pf::VT_RECORD)) {
      const pf::SAFEARRAY* array = result.parray;
      Expect(array != nullptr, "an array result has an array");
      const std::uint32_t dims = pf::SafeArrayGetDim(array);
      Expect(dims <= 1, "a listing has at most one dimension");
      // No dimension means an empty listing, which has no bounds or records to check.
      if (dims == 0) return;
      std::int32_t lower = -1;
      Expect(pf::SafeArrayGetLBound(array, 1, &lower) == pf::S_OK && lower == 0,
             "a listing starts at 0");
      const std::uint32_t count = pf::SafeArrayGetCount(array);
      Expect(count >= 1, "a listing holds at least the blank record");
      const auto* records = static_cast<const morvane::TIFFTagInfo*>(array->pvData);
      // The count includes the blank record: three entries give count 4, the blank at index 3, and
      // NumberOfTags 3 in records 0 to 2.
      const morvane::TIFFTagInfo& blank = records[count - 1];
      Expect(blank.TagsOffSet == 0 && blank.NumberOfTags == 0 && blank.TagNumber == 0 &&
                 blank.TagType == 0 && blank.TagLength == 0 && blank.TagOffSet == 0 &&
                 pf::SysStringLen(blank.TagData) == 0,
             "the last record is blank");
      for (std::uint32_t index = 0; index + 1 < count; ++index) {
        Expect(records[index].NumberOfTags == static_cast<std::int32_t>(count - 1),
               "every record holds the entry count");
      }
    } else if (result.vt == pf::VT_RECORD) {
      const auto* header = static_cast<const morvane::TIFFHeaderInfo*>(result.record.pvRecord);
      Expect(header != nullptr, "a record result has a record");
      Expect(pf::SysStringLen(header->ByteOrder) == 2, "the mark is two characters");
    }
  }

  void Keep(pf::VARIANT& result) {
    // Four results at most are kept; a fifth first frees the oldest. That bounds memory while
    // results still outlive several calls and unloads.
    if (results_.size() == 4) {
      static_cast<void>(pf::VariantClear(&results_.front()));
      results_.pop_front();
    }
    results_.push_back(result);  // takes ownership
  }

  pf::IDispatch* object_;
  std::deque<pf::VARIANT> results_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Runs once, before the first input, as objects can be created only on an initialised thread.
  Expect(pf::SUCCEEDED(pf::CoInitialize()), "the fuzzing thread initialises");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputReader in(data, size);
  // The first two bytes give the file's length, cut to what follows them; the rest drives the
  // calls. With 10 bytes starting 03 00, three go to the file and five to the steps. An input
  // under two bytes gives an empty file.
  const std::size_t fileLength = std::min<std::size_t>(in.Word(), size >= 2 ? size - 2 : 0);
  WriteInputFile(size >= 2 ? data + 2 : data, fileLength);
  // The reader has to pass the file's bytes too, or they would be run as steps.
  for (std::size_t skipped = 0; skipped < fileLength; ++skipped) static_cast<void>(in.Byte());

  {
    Session session;
    // The cap bounds the time of one input; a shorter one ends when its bytes run out.
    for (int calls = 0; calls < 64 && !in.AtEnd(); ++calls) session.RunStep(in);
  }
  return 0;
}
