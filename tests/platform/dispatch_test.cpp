/*
 * Drives DispatchGetIDsOfNames and DispatchInvoke through a small IDispatch object whose members
 * are described by constant tables. A test builds a DISPPARAMS and calls FakeObject::Invoke, which
 * hands the tables and itself to DispatchInvoke; that reaches one of the free thunk functions,
 * which casts the pointer back to FakeObject and uses its fields. The tests then judge by the
 * returned status, the result variant, the reported argument index and the object's fields whether
 * a thunk ran and what it was given. The error object set by SetErrorInfo belongs to the thread
 * rather than to the object, so the order in which it is set and taken matters in the failure
 * tests.
 */
#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error_info.h"

namespace morvane::platform {
namespace {

// HResultDescription has no wording for this code, so a description that comes back with it can
// only stem from the error object.
constexpr HRESULT kReadPastEnd = MakeHResult(0x800A003Eu);

// Declared ahead because the member table needs the thunks' addresses, while the class below needs
// the finished table.
class FakeObject;
HRESULT GetValue(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT PutValue(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT Repeat(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT Fail(IDispatch* self, VARIANT* args, VARIANT* result);
HRESULT FailSilently(IDispatch* self, VARIANT* args, VARIANT* result);

constexpr std::array kPutParameters{ParameterDescription{"vData", VT_I4}};
// A parameter's position is also its id as a named argument: Count is 0 and Label is 1. The
// trailing true makes Label optional, so a call may leave it out.
constexpr std::array kRepeatParameters{ParameterDescription{"Count", VT_I2},
                                       ParameterDescription{"Label", VT_BSTR, true}};
// Value stands here twice under dispid 1, with the put first, so finding a member takes both the
// id and the kind of call. A get that stopped at the first matching id would land on PutValue.
constexpr std::array kMembers{
    MemberDescription{"Value", MemberKind::PropertyPut, 1, kPutParameters, VT_EMPTY, nullptr,
                      PutValue},
    MemberDescription{"Value", MemberKind::PropertyGet, 1, {}, VT_I4, nullptr, GetValue},
    MemberDescription{"Repeat", MemberKind::Method, 2, kRepeatParameters, VT_BSTR, nullptr, Repeat},
    MemberDescription{"Fail", MemberKind::Method, 3, {}, VT_EMPTY, nullptr, Fail},
    MemberDescription{"FailSilently", MemberKind::Method, 4, {}, VT_EMPTY, nullptr, FailSilently},
};
constexpr InterfaceDescription kInterface{
    "_Fake", GUID{0x1u, 0x2u, 0x3u, {4, 5, 6, 7, 8, 9, 10, 11}}, true, false, false, true,
    kMembers};

// The tests keep this object on the stack, so AddRef and Release return a fixed count and nothing
// is ever deleted. Name lookup and Invoke go straight to the functions under test with kInterface.
class FakeObject final : public IDispatch {
 public:
  HRESULT QueryInterface(const IID&, void** object) noexcept override {
    *object = nullptr;
    // The out pointer is nulled before failing, as COM requires, so a caller never sees a leftover
    // pointer.
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return 1; }
  std::uint32_t Release() noexcept override { return 1; }
  HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(const IID&, const OLECHAR** names, std::uint32_t count, std::uint32_t,
                        DISPID* ids) noexcept override {
    return DispatchGetIDsOfNames(kInterface, names, count, ids);
  }
  // The interface id and locale are dropped. Passing this as the self argument is what lets the
  // thunks find their object.
  HRESULT Invoke(DISPID member, const IID&, std::uint32_t, std::uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, std::uint32_t* argErr) noexcept override {
    return DispatchInvoke(kInterface, this, member, flags, params, result, exception, argErr);
  }

  // No put in the refusals table carries a 5, so a put that slipped through there would change
  // this value.
  std::int32_t value = 5;
  std::vector<std::u16string> calls;  // what each thunk saw, in order
};

// The cast is unchecked and holds because Invoke passes a FakeObject as self.
FakeObject& Self(IDispatch* self) { return *static_cast<FakeObject*>(self); }

// Writes through result without a null test, so the dispatcher has to supply a variant for it.
HRESULT GetValue(IDispatch* self, VARIANT*, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = Self(self).value;
  return S_OK;
}

// Reads lVal without looking at vt, relying on the dispatcher having coerced the value to the
// VT_I4 declared in kPutParameters. Text such as "&H10" must therefore arrive as the integer 16.
HRESULT PutValue(IDispatch* self, VARIANT* args, VARIANT*) {
  Self(self).value = args[0].lVal;
  return S_OK;
}

// Joins Label to itself Count times, so one string shows both arguments: 3 and "ab" give "ababab".
// A missing Label counts as "-", and a Count of zero or less gives an empty text. Swapped or
// uncoerced arguments show up at once.
HRESULT Repeat(IDispatch* self, VARIANT* args, VARIANT* result) {
  EXPECT_EQ(args[0].vt, VT_I2);
  // The missing marker is tested first because such a variant carries an error code, not a string,
  // and bstrVal would be meaningless.
  const std::u16string label =
      IsMissing(args[1]) ? u"-" : std::u16string(BstrView(args[1].bstrVal));
  std::u16string text;
  for (std::int16_t i = 0; i < args[0].iVal; ++i) text += label;
  // Recorded on the object as well, so that a test can tell whether the thunk ran even when the
  // caller asked for no result.
  Self(self).calls.push_back(text);
  // One test passes a null result to Invoke, yet this line still writes, so the dispatcher must
  // put a variant of its own in place.
  result->vt = VT_BSTR;
  // The new BSTR belongs to the result variant from here on; whoever ends up with that variant
  // frees it.
  result->bstrVal = SysAllocStringView(text);
  return S_OK;
}

// Leaves an error object and returns the same code, so that a test can check that both the code
// and the texts reach the caller.
HRESULT Fail(IDispatch*, VARIANT*, VARIANT* result) {
  result->vt = VT_I4;  // a failing member's partial result must not leak out
  SetErrorInfo(kReadPastEnd, u"Input past end of file", u"pFake.cFake");
  return kReadPastEnd;
}

// Sets no error object, so the caller's description has to be derived from the status alone.
HRESULT FailSilently(IDispatch*, VARIANT*, VARIANT*) { return DISP_E_OVERFLOW; }

// Arguments given in declaration order; the call reverses them as the convention has it.
struct Call {
  // For Count 3 and Label "ab" the array becomes "ab", 3. The pointer is taken only after the last
  // push_back, since growth would move the storage, and the Call must stay alive until Invoke
  // returns.
  explicit Call(std::vector<Variant> inOrder) {
    for (auto it = inOrder.rbegin(); it != inOrder.rend(); ++it) reversed.push_back(std::move(*it));
    params.rgvarg = reinterpret_cast<VARIANT*>(reversed.data());
    params.cArgs = static_cast<std::uint32_t>(reversed.size());
  }
  std::vector<Variant> reversed;
  // Storage for the one named id of a property put. It is not wired up here: a put test points
  // rgdispidNamedArgs at it and sets cNamedArgs to 1.
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params{};
};
// The dispatcher steps through rgvarg in units of VARIANT, so one extra field in the wrapper would
// misplace every argument after the first.
static_assert(sizeof(Variant) == sizeof(VARIANT), "a Variant vector doubles as rgvarg");

// Both flags together are what a caller sends when it cannot tell a method call from a property
// read, so this suits Repeat as well as the get of Value.
constexpr std::uint16_t kGet = DISPATCH_METHOD | DISPATCH_PROPERTYGET;

std::vector<Variant> Args(std::initializer_list<std::int32_t> numbers) {
  std::vector<Variant> args;
  for (const std::int32_t n : numbers) args.push_back(Variant::I4(n));
  return args;
}

// The first name resolves to the member's dispid and the following ones to positions in its
// parameter list, so ids[1] is 1 for Label, not a dispid.
TEST(Dispatch, NamesResolveInAnyCaseWithParameterPositions) {
  const OLECHAR* names[] = {u"rEpEaT", u"LABEL", u"count"};
  DISPID ids[3] = {};
  EXPECT_EQ(DispatchGetIDsOfNames(kInterface, names, 3, ids), S_OK);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);

  // One unknown name fails the whole call, yet the other slots are still filled in and only the
  // unknown one gets DISPID_UNKNOWN.
  const OLECHAR* unknown[] = {u"value", u"nope", u"vdata"};
  EXPECT_EQ(DispatchGetIDsOfNames(kInterface, unknown, 3, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], 0);  // a put's parameter is found through the shared name

  // A name has to match over its full length; a leading part of "Repeat" finds nothing.
  const OLECHAR* prefix[] = {u"Repea"};
  EXPECT_EQ(DispatchGetIDsOfNames(kInterface, prefix, 1, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST(Dispatch, ArgumentsArriveInDeclarationOrderCoercedAndMissingOnesMarked) {
  FakeObject object;
  std::vector<Variant> given;
  given.push_back(Variant::String(u" 3 "));  // Count, as text: coerced to I2
  given.push_back(Variant::String(u"ab"));
  Call call(std::move(given));
  Variant result;
  ASSERT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &call.params, result.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"ababab");

  Call omitted(Args({2}));  // Label left out
  ASSERT_EQ(object.Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &omitted.params, result.out(), nullptr,
                          nullptr),
            S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"--");

  std::vector<Variant> marked;
  marked.push_back(Variant::I4(1));
  marked.push_back(Variant::Missing());  // Label passed as missing explicitly
  Call explicitMissing(std::move(marked));
  ASSERT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &explicitMissing.params, nullptr, nullptr, nullptr),
            S_OK);  // a null result discards the text
  EXPECT_EQ(object.calls.back(), u"-");
}

TEST(Dispatch, ByrefArgumentsAreReadThrough) {
  FakeObject object;
  std::int32_t count = 2;
  Variant inner = Variant::String(u"x");
  std::vector<Variant> given(2);
  // This becomes Count. The reference has to be followed and the I4 then converted, because Repeat
  // insists on VT_I2.
  given[0].get()->vt = VT_BYREF | VT_I4;
  given[0].get()->plVal = &count;
  // Label is a reference to a whole VARIANT that in turn holds the string. inner keeps ownership
  // of that string and must outlive the call.
  given[1].get()->vt = VT_BYREF | VT_VARIANT;
  given[1].get()->pvarVal = inner.get();
  Call call(std::move(given));
  Variant result;
  ASSERT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &call.params, result.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"xx");
  EXPECT_EQ(BstrView(inner->bstrVal), u"x");  // the referenced value is not consumed
}

TEST(Dispatch, PropertyGetAndPutShareTheirDispid) {
  FakeObject object;
  Call put(Args({42}));
  // The value of a put travels as a named argument with the id DISPID_PROPERTYPUT. Sent by
  // position instead, the same value is refused with DISP_E_PARAMNOTOPTIONAL, as a row of the
  // refusals table shows.
  put.params.rgdispidNamedArgs = &put.putId;
  put.params.cNamedArgs = 1;
  ASSERT_EQ(
      object.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put.params, nullptr, nullptr, nullptr),
      S_OK);
  Call get(Args({}));
  Variant result;
  ASSERT_EQ(object.Invoke(1, IID_NULL, 0, kGet, &get.params, result.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result.type(), VT_I4);
  EXPECT_EQ(result->lVal, 42);
  // No DISPPARAMS at all means no arguments.
  ASSERT_EQ(object.Invoke(1, IID_NULL, 0, kGet, nullptr, result.out(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result->lVal, 42);
}

// One call that must be turned away before any thunk runs. The arguments are in declaration order
// but get reversed, so the named ids pair up with the last ones: args {1, 2} with named {0} become
// 2, 1, where 2 is named as Count and 1 fills Count by position too.
struct Refusal {
  const char* name;
  DISPID member;
  std::uint16_t flags;
  std::vector<std::int32_t> args;
  std::vector<DISPID> named;
  HRESULT status;
};

TEST(Dispatch, RefusalsTable) {
  // Several rows break two rules at once to fix which is reported: a bad named id comes before a
  // wrong kind of call, and a wrong kind before a wrong number of arguments.
  const std::vector<Refusal> cases{
      {"unknown dispid", 99, kGet, {}, {}, DISP_E_MEMBERNOTFOUND},
      {"put on a method",
       2,
       DISPATCH_PROPERTYPUT,
       {1},
       {DISPID_PROPERTYPUT},
       DISP_E_MEMBERNOTFOUND},
      {"get only as method", 1, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND},
      {"method as get only", 2, DISPATCH_PROPERTYGET, {1}, {}, DISP_E_MEMBERNOTFOUND},
      {"too many arguments", 2, kGet, {1, 2, 3}, {}, DISP_E_BADPARAMCOUNT},
      {"too few arguments", 2, kGet, {}, {}, DISP_E_BADPARAMCOUNT},
      {"argument to a get without parameters", 1, kGet, {1}, {}, DISP_E_BADPARAMCOUNT},
      {"named argument given by position too", 2, kGet, {1, 2}, {0}, DISP_E_BADPARAMCOUNT},
      {"named twice", 2, kGet, {1, 2}, {1, 1}, DISP_E_BADPARAMCOUNT},
      {"unknown named id", 2, kGet, {1, 2}, {2}, DISP_E_PARAMNOTFOUND},
      {"negative named id", 2, kGet, {1}, {-7}, DISP_E_PARAMNOTFOUND},
      {"put id to a method", 2, kGet, {1}, {DISPID_PROPERTYPUT}, DISP_E_PARAMNOTFOUND},
      {"named parameter checked before the kind",
       2,
       DISPATCH_PROPERTYGET,
       {1},
       {5},
       DISP_E_PARAMNOTFOUND},
      {"kind checked before the count",
       2,
       DISPATCH_PROPERTYGET,
       {1, 2, 3},
       {},
       DISP_E_MEMBERNOTFOUND},
      {"only the optional one named", 2, kGet, {1}, {1}, DISP_E_PARAMNOTOPTIONAL},
      {"put without its named argument", 1, DISPATCH_PROPERTYPUT, {1}, {}, DISP_E_PARAMNOTOPTIONAL},
      {"put with two named",
       1,
       DISPATCH_PROPERTYPUT,
       {1, 2},
       {DISPID_PROPERTYPUT, 0},
       DISP_E_BADPARAMCOUNT},
      {"put with another named", 1, DISPATCH_PROPERTYPUT, {1}, {0}, DISP_E_PARAMNOTOPTIONAL},
      {"put value twice",
       1,
       DISPATCH_PROPERTYPUT,
       {1, 2},
       {DISPID_PROPERTYPUT, DISPID_PROPERTYPUT},
       DISP_E_BADPARAMCOUNT},
      {"put with no value", 1, DISPATCH_PROPERTYPUT, {}, {}, DISP_E_PARAMNOTOPTIONAL},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObject object;
    std::vector<Variant> args;
    for (const std::int32_t n : c.args) args.push_back(Variant::I4(n));
    Call call(std::move(args));
    // Copied because the row is const while DISPPARAMS takes a pointer to mutable ids.
    std::vector<DISPID> named = c.named;
    call.params.rgdispidNamedArgs = named.data();
    call.params.cNamedArgs = static_cast<std::uint32_t>(named.size());
    Variant result;
    EXPECT_EQ(
        object.Invoke(c.member, IID_NULL, 0, c.flags, &call.params, result.get(), nullptr, nullptr),
        c.status);
    // An empty result, no recorded call and the initial value together show that neither thunk of
    // Value nor Repeat was reached.
    EXPECT_EQ(result.type(), VT_EMPTY);
    EXPECT_TRUE(object.calls.empty());
    EXPECT_EQ(object.value, 5);
  }
}

// rgvarg as a caller builds it: named arguments first (in the order of their ids), then the
// positional ones last first.
struct NamedCall {
  // Positional {2} with byName {(1, "x")} gives args "x", 2 and ids 1, with cArgs 2 and cNamedArgs
  // 1. The ids match the leading args one for one.
  NamedCall(std::vector<Variant> positional, std::vector<std::pair<DISPID, Variant>> byName) {
    for (auto& [id, value] : byName) {
      ids.push_back(id);
      args.push_back(std::move(value));
    }
    for (auto it = positional.rbegin(); it != positional.rend(); ++it)
      args.push_back(std::move(*it));
    // Built last, when both vectors have their final size, because a later push_back could move
    // the storage these pointers refer to.
    params =
        DISPPARAMS{reinterpret_cast<VARIANT*>(args.data()), ids.data(),
                   static_cast<std::uint32_t>(args.size()), static_cast<std::uint32_t>(ids.size())};
  }
  std::vector<Variant> args;
  std::vector<DISPID> ids;
  DISPPARAMS params{};
};

TEST(Dispatch, NamedArgumentsInAnyOrderAfterPositionalOnes) {
  struct Case {
    const char* name;
    // Each row builds its call on demand. A copy of a NamedCall would not do, as its params would
    // still point into the vectors of the source.
    std::function<NamedCall()> call;
    std::u16string expected;
  };
  // An int becomes an I4 and anything else goes to String; taking the value by copy turns a text
  // literal into a plain pointer.
  const auto v = [](auto value) {
    if constexpr (std::is_same_v<decltype(value), int>) {
      return Variant::I4(value);
    } else {
      return Variant::String(value);
    }
  };
  // Values are moved in one by one, since the elements of an initializer list are const and could
  // only be copied.
  const auto list = [](auto... values) {
    std::vector<Variant> made;
    (made.push_back(std::move(values)), ...);
    return made;
  };
  const auto named = [](auto... pairs) {
    std::vector<std::pair<DISPID, Variant>> made;
    (made.push_back(std::move(pairs)), ...);
    return made;
  };
  const std::vector<Case> cases{
      {"all named, declaration order",
       [&] {
         return NamedCall({}, named(std::pair{0, v(3)}, std::pair{1, v(u"ab")}));
       },
       u"ababab"},
      {"all named, reversed",
       [&] {
         return NamedCall({}, named(std::pair{1, v(u"ab")}, std::pair{0, v(2)}));
       },
       u"abab"},
      {"positional then named",
       [&] {
         return NamedCall(list(v(2)), named(std::pair{1, v(u"x")}));
       },
       u"xx"},
      {"optional left out by name",
       [&] {
         return NamedCall({}, named(std::pair{0, v(2)}));
       },
       u"--"},
      {"named text coerced",
       [&] {
         // The text is read as 1.5 and rounds to 2 for the I2 parameter, and the absent Label then
         // appears twice as "-".
         return NamedCall({}, named(std::pair{0, v(u" 1.5 ")}));
       },
       u"--"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObject object;
    NamedCall call = c.call();
    Variant result;
    ASSERT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &call.params, result.get(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(BstrView(result->bstrVal), c.expected);
  }

  // A put takes its value by DISPID_PROPERTYPUT wherever it stands among the named ones.
  FakeObject object;
  // "&H10" is Basic's hexadecimal notation for 16, so the put coerces text just as a method
  // argument does.
  NamedCall put({}, named(std::pair{DISPID_PROPERTYPUT, v(u"&H10")}));
  ASSERT_EQ(
      object.Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put.params, nullptr, nullptr, nullptr),
      S_OK);
  EXPECT_EQ(object.value, 16);

  // A named argument that fails coercion is named by its own place in rgvarg.
  NamedCall bad(list(v(u"zz")), named(std::pair{1, v(u"label")}));
  // rgvarg is "label", "zz" here. "zz" stands for Count and is no number, so index 1 is expected;
  // starting from 99 shows that the index was really written.
  std::uint32_t argErr = 99;
  EXPECT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &bad.params, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);
  NamedCall unknown({}, named(std::pair{0, v(1)}, std::pair{9, v(1)}));
  EXPECT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &unknown.params, nullptr, nullptr, &argErr),
            DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 1u);
  EXPECT_TRUE(object.calls.empty());
}

TEST(Dispatch, InconsistentParametersAreRefused) {
  FakeObject object;
  Variant one = Variant::I4(1);
  DISPID id = 0;
  // Contradictions within DISPPARAMS itself get E_INVALIDARG, not one of the DISP_E codes used for
  // a well-formed call that does not fit the member.
  const std::vector<DISPPARAMS> cases{
      {nullptr, nullptr, 1, 0},    // a count without arguments
      {one.get(), nullptr, 1, 1},  // named without their ids
      {one.get(), &id, 1, 2},      // more named than arguments
  };
  // Taken by value because Invoke wants a mutable pointer and the list is const.
  for (DISPPARAMS params : cases) {
    EXPECT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &params, nullptr, nullptr, nullptr),
              E_INVALIDARG);
  }
  VARIANT nullReference;
  VariantInit(&nullReference);
  nullReference.vt = VT_BYREF | VT_I4;
  DISPPARAMS params{&nullReference, nullptr, 1, 0};
  // Which failure code comes back is left open; only the index is fixed, and the sole argument
  // stands at 0.
  std::uint32_t argErr = 99;
  EXPECT_TRUE(FAILED(object.Invoke(2, IID_NULL, 0, kGet, &params, nullptr, nullptr, &argErr)));
  EXPECT_EQ(argErr, 0u);
  EXPECT_TRUE(object.calls.empty());
}

TEST(Dispatch, CoercionFailureNamesTheArgumentIndex) {
  struct Case {
    const char* name;
    std::function<Variant()> count;
    HRESULT status;
  };
  // 70000 lies above 32767, the largest I2. The missing marker is fine for the optional Label but
  // not for Count, which is required.
  const std::vector<Case> cases{
      {"text not a number", [] { return Variant::String(u"abc"); }, DISP_E_TYPEMISMATCH},
      {"out of I2", [] { return Variant::I4(70000); }, DISP_E_OVERFLOW},
      {"required passed missing", [] { return Variant::Missing(); }, DISP_E_PARAMNOTOPTIONAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObject object;
    std::vector<Variant> given;
    given.push_back(c.count());
    given.push_back(Variant::String(u"label"));
    Call call(std::move(given));
    std::uint32_t argErr = 99;
    EXPECT_EQ(object.Invoke(2, IID_NULL, 0, kGet, &call.params, nullptr, nullptr, &argErr),
              c.status);
    EXPECT_EQ(argErr, 1u);  // Count is the first parameter, so the last in rgvarg
    EXPECT_TRUE(object.calls.empty());
  }
}

TEST(Dispatch, MemberFailureComesBackAsExceptionWithTheErrorObject) {
  FakeObject object;
  Call call(Args({}));
  Variant result;
  EXCEPINFO exception{};
  ASSERT_EQ(object.Invoke(3, IID_NULL, 0, kGet, &call.params, result.get(), &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(result.type(), VT_EMPTY);
  // Invoke itself returns only DISP_E_EXCEPTION; the member's own code travels in scode.
  EXPECT_EQ(exception.scode, kReadPastEnd);
  EXPECT_EQ(BstrView(exception.bstrDescription), u"Input past end of file");
  EXPECT_EQ(BstrView(exception.bstrSource), u"pFake.cFake");
  // The strings in the structure belong to the caller, so it is cleared before the next Invoke
  // fills it again.
  ClearExcepInfo(&exception);
  EXPECT_FALSE(GetErrorInfo().has_value());  // taken into the exception information

  // FailSilently sets nothing, so this older object must not be taken for its error; the
  // description has to be the standard wording for DISP_E_OVERFLOW.
  SetErrorInfo(E_FAIL, u"stale, from before this call", u"");
  ASSERT_EQ(object.Invoke(4, IID_NULL, 0, kGet, &call.params, nullptr, &exception, nullptr),
            DISP_E_EXCEPTION);
  EXPECT_EQ(exception.scode, DISP_E_OVERFLOW);
  EXPECT_EQ(BstrView(exception.bstrDescription), u"Out of present range.");
  ClearExcepInfo(&exception);

  // Without exception information the error object stays for the caller to take.
  ASSERT_EQ(object.Invoke(3, IID_NULL, 0, kGet, &call.params, nullptr, nullptr, nullptr),
            DISP_E_EXCEPTION);
  // Taking the object also empties the thread's slot, so nothing is left over for a later test.
  const auto left = GetErrorInfo();
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->code, kReadPastEnd);
}

}  // namespace
}  // namespace morvane::platform
