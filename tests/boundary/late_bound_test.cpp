// Calls by name through IDispatch, as scripts and `morvane call` make them: name lookup,
// argument conversion and counts, property puts, and failures as exceptions.
#include <gtest/gtest.h>

#include <functional>

#include "platform/safe_array.h"
#include "platform/type_description.h"
#include "tests/boundary/module_client.h"
#include "tests/boundary/sample_file.h"

namespace morvane::boundary_testing {
namespace {

// Compared with the scode inside the exception record, because the status of a late-bound call
// that fails in the member is only DISP_E_EXCEPTION.
constexpr HRESULT kReadPastEnd = pf::MakeHResult(0x800A003Eu);

using ClientLateBound = ClientTest;

// Scripts look members up by name, while other clients may have stored the numeric ids, so both
// the case-blind lookup and the exact id values are fixed here.
TEST_F(ClientLateBound, NamesResolveInAnyCase) {
  auto object = Create();
  struct Case {
    std::u16string_view name;
    pf::DISPID id;
  };
  // Ids that start with 0x6803 belong to properties and those with 0x6003 to methods. The
  // spellings vary in case on purpose, so a lookup that compares exactly would fail on most rows.
  const Case cases[] = {
      {u"TIFFFileName", 0x68030002}, {u"tiffgetheader", 0x60030003},  {u"TIFFCLOSE", 0x60030004},
      {u"TiffOpen", 0x60030005},     {u"tiffCountIfd", 0x68030001},   {u"TIFFTagCount", 0x68030000},
      {u"TIFFgetTAG", 0x60030006},   {u"TIFFNextOffset", 0x60030007}, {u"tifftagtype", 0x60030009},
      {u"TIFFDataInfo", 0x6003000A}, {u"TIFFTAGNAME", 0x6003000B},
  };
  for (const Case& c : cases) {
    // No expected id is zero, so a lookup that reports success without writing the id still fails
    // the comparison.
    pf::DISPID id = 0;
    EXPECT_EQ(IdOf(object.get(), c.name, &id), pf::S_OK);
    EXPECT_EQ(id, c.id);
  }
  // Parameter names resolve to their positions.
  const pf::OLECHAR* names[] = {u"tiffdatainfo", u"data", u"TAGNUMBER"};
  // The first name is the member and the rest are its parameters. They are asked for in reverse of
  // their declaration, so ids 1 and 0 can only come from the declared positions, not from the
  // order of the request.
  pf::DISPID ids[3] = {};
  ASSERT_EQ(object->GetIDsOfNames(pf::IID_NULL, names, 3, 0, ids), pf::S_OK);
  EXPECT_EQ(ids[0], 0x6003000A);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);

  // The lookup needs the whole name: an extra letter, a trailing blank or an empty string is
  // unknown. The id must also be overwritten with DISPID_UNKNOWN, so a client that ignores the
  // status does not go on with a stale zero.
  for (std::u16string_view unknown : {u"TIFFOpenX", u"ReadValue", u"TIFFOpen ", u""}) {
    pf::DISPID id = 0;
    EXPECT_EQ(IdOf(object.get(), unknown, &id), pf::DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, pf::DISPID_UNKNOWN);
  }
  pf::DISPID id = 0;
  const pf::OLECHAR* one[] = {u"TIFFOpen"};
  // The interface id argument is reserved and has to be IID_NULL. The name itself is valid here,
  // so only that argument can cause the refusal.
  EXPECT_EQ(object->GetIDsOfNames(IID__cMorvane, one, 1, 0, &id), pf::DISP_E_UNKNOWNINTERFACE);
}

// One object serves the whole sequence, so order matters: the open comes first because the
// directory and header calls read the open file, and TIFFClose comes last.
TEST_F(ClientLateBound, CallsByNameRunTheMembers) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  auto object = Create();

  LateCall call;
  InvokeByName(object.get(), u"tiffopen", Args(Text(Utf16(file.path()))), call);
  ASSERT_EQ(call.status, pf::S_OK);
  // The type is asserted before the union member is read, since reading boolVal from a result of
  // another type would give meaningless data.
  ASSERT_EQ(call.result.type(), pf::VT_BOOL);
  EXPECT_EQ(call.result->boolVal, pf::VARIANT_TRUE);

  InvokeByName(object.get(), u"TIFFCountIFD", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  ASSERT_EQ(call.result.type(), pf::VT_I4);
  EXPECT_EQ(call.result->lVal, 2);

  // Text that reads as a number is converted to the parameter type.
  InvokeByName(object.get(), u"TIFFTagCount", Args(Text(u" 0 ")), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(call.result->lVal, 4);

  // The 16-bit argument is widened to the 32-bit parameter, so a script need not match the
  // declared integer type.
  InvokeByName(object.get(), u"TIFFNextOffset", Args(pf::Variant::I2(1)), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(call.result->lVal, static_cast<std::int32_t>(sample.ifd1));

  InvokeByName(object.get(), u"TIFFGetHeader", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  ASSERT_EQ(call.result.type(), pf::VT_RECORD);
  // The reference points into the record held by call.result, so every check on it has to come
  // before the same LateCall is used again.
  const auto& header = *static_cast<const TIFFHeaderInfo*>(call.result->record.pvRecord);
  EXPECT_EQ(call.result->record.pRecInfo->name, "TIFFHeaderInfo");
  EXPECT_EQ(View(header.ByteOrder), u"II");
  EXPECT_EQ(header.FirstOffSet, static_cast<std::int32_t>(sample.ifd0));
  EXPECT_EQ(header.IFDEntryCount, 2);

  InvokeByName(object.get(), u"TIFFGetTag", Args(pf::Variant::I4(1)), call);
  ASSERT_EQ(call.status, pf::S_OK);
  ASSERT_EQ(call.result.type(), pf::VT_ARRAY | pf::VT_RECORD);
  // The array still belongs to call.result. This pointer and the record pointer below only borrow
  // it and must not be used after the next call.
  const SAFEARRAY* tags = call.result->parray;
  ASSERT_EQ(pf::SafeArrayGetCount(tags), 2u);
  EXPECT_EQ(tags->pRecInfo->name, "TIFFTagInfo");
  const auto* records = static_cast<const TIFFTagInfo*>(tags->pvData);
  EXPECT_EQ(records[0].TagNumber, 273);
  EXPECT_EQ(View(records[0].TagData), u"264");

  InvokeByName(object.get(), u"TIFFGetTag", Args(pf::Variant::I4(-1)), call);
  ASSERT_EQ(call.status, pf::S_OK);
  // A directory number of -1 is not a failure: the call succeeds with an array of zero dimensions.
  // A client has to look at the dimension count before it asks for bounds or elements.
  EXPECT_EQ(pf::SafeArrayGetDim(call.result->parray), 0u);

  InvokeByName(object.get(), u"TIFFTagName", Args(Text(u"259")), call);
  ASSERT_EQ(call.status, pf::S_OK);
  ASSERT_EQ(call.result.type(), pf::VT_BSTR);
  EXPECT_EQ(View(call.result->bstrVal), u"Compression");

  InvokeByName(object.get(), u"TIFFTagType", Args(pf::Variant::I4(5)), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(View(call.result->bstrVal), u"{5} - RATIONAL");

  // The value to describe is passed as text even when it is a number: tag 262 with data "2" gives
  // "2 - RGB".
  InvokeByName(object.get(), u"TIFFDataInfo", Args(pf::Variant::I4(262), Text(u"2")), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(View(call.result->bstrVal), u"2 - RGB");

  InvokeByName(object.get(), u"TIFFClose", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  // TIFFClose returns nothing, so a successful call leaves the result empty rather than holding a
  // zero or False.
  EXPECT_EQ(call.result.type(), pf::VT_EMPTY);
}

// The steps build on each other: an open without a name, then the put, then opens that depend on
// the stored name.
TEST_F(ClientLateBound, PropertyPutAndMissingFileName) {
  const Sample sample;
  const testing::TempFile file(sample.builder);
  auto object = Create();

  LateCall call;
  InvokeByName(object.get(), u"TIFFOpen", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  // The status is still S_OK, so a caller learns that nothing was opened only from the False
  // result.
  EXPECT_EQ(call.result->boolVal, pf::VARIANT_FALSE) << "no argument and no name: nothing to open";

  // Both halves of the property share one name and one id, so the flag is what selects the put
  // rather than the get.
  InvokeByName(object.get(), u"tiffFileName", Args(Text(Utf16(file.path()))), call,
               pf::DISPATCH_PROPERTYPUT);
  ASSERT_EQ(call.status, pf::S_OK);
  InvokeByName(object.get(), u"TIFFFileName", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(View(call.result->bstrVal), Utf16(file.path()));
  EXPECT_EQ(DescriptorsOn(file.path()), 0) << "setting the name opens nothing";

  InvokeByName(object.get(), u"TIFFOpen", Args(), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(call.result->boolVal, pf::VARIANT_TRUE) << "no argument: the name set before";
  InvokeByName(object.get(), u"TIFFOpen", Args(pf::Variant::Missing()), call);
  ASSERT_EQ(call.status, pf::S_OK);
  EXPECT_EQ(call.result->boolVal, pf::VARIANT_TRUE) << "the missing marker means the same";
  // The file was opened twice in a row without a close between. One descriptor shows that the
  // second open replaced the first instead of leaking it.
  EXPECT_EQ(DescriptorsOn(file.path()), 1);
}

// TIFFTagType takes a 16-bit integer, whose largest value is 32767, so 70000 cannot be converted
// and the call ends before the member is entered.
TEST_F(ClientLateBound, ArgumentOverflowIsRefusedBeforeTheMemberRuns) {
  auto object = Create();
  // A member that ran would clear this; the refusal leaves it where it was.
  pf::SetErrorInfo(pf::E_FAIL, u"left by an earlier call", u"test");
  LateCall call;
  InvokeByName(object.get(), u"TIFFTagType", Args(pf::Variant::I4(70000)), call);
  EXPECT_EQ(call.status, pf::DISP_E_OVERFLOW);
  // The index names the argument that failed to convert; with a single argument it is 0.
  EXPECT_EQ(call.argErr, 0u);
  EXPECT_EQ(call.result.type(), pf::VT_EMPTY);
  // The old text is the evidence: it is still there only because no member ran between setting it
  // and reading it back.
  const auto error = pf::GetErrorInfo();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->description, u"left by an earlier call");

  InvokeByName(object.get(), u"TIFFTagType", Args(pf::Variant::I4(-32768)), call);
  EXPECT_EQ(call.status, pf::S_OK) << "the 16-bit range itself is fine";
}

// These failures come from the dispatch layer, so each arrives directly as the call status and not
// as DISP_E_EXCEPTION, which reports a failure of the member itself.
TEST_F(ClientLateBound, BadCallsAreRefusedWithDispatchCodes) {
  auto object = Create();
  struct Case {
    const char* name;
    std::u16string_view member;
    std::vector<pf::Variant> args;
    std::uint16_t flags;
    HRESULT expected;
  };
  // A script that calls a name and wants a result cannot tell a method from a property get, so by
  // convention it sends both flags together.
  constexpr std::uint16_t kCall = pf::DISPATCH_METHOD | pf::DISPATCH_PROPERTYGET;
  Case cases[] = {
      {"too few", u"TIFFTagName", Args(), kCall, pf::DISP_E_BADPARAMCOUNT},
      {"too many", u"TIFFTagName", Args(pf::Variant::I4(1), pf::Variant::I4(2)), kCall,
       pf::DISP_E_BADPARAMCOUNT},
      {"too many for the optional", u"TIFFOpen", Args(Text(u"a"), Text(u"b")), kCall,
       pf::DISP_E_BADPARAMCOUNT},
      {"one of two", u"TIFFDataInfo", Args(pf::Variant::I4(1)), kCall, pf::DISP_E_BADPARAMCOUNT},
      {"missing where required", u"TIFFGetTag", Args(pf::Variant::Missing()), kCall,
       pf::DISP_E_PARAMNOTOPTIONAL},
      {"not a number", u"TIFFTagName", Args(Text(u"abc")), kCall, pf::DISP_E_TYPEMISMATCH},
      {"put to a read-only property", u"TIFFCountIFD", Args(pf::Variant::I4(1)),
       pf::DISPATCH_PROPERTYPUT, pf::DISP_E_MEMBERNOTFOUND},
      {"put to a method", u"TIFFClose", Args(pf::Variant::I4(1)), pf::DISPATCH_PROPERTYPUT,
       pf::DISP_E_MEMBERNOTFOUND},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    LateCall call;
    // The arguments are moved out of the table, which is why neither the array nor the loop
    // variable is const. A row can be used only once.
    InvokeByName(object.get(), c.member, std::move(c.args), call, c.flags);
    EXPECT_EQ(call.status, c.expected);
    EXPECT_EQ(call.result.type(), pf::VT_EMPTY);
  }

  LateCall call;
  std::vector<pf::Variant> none;
  // Calling by id skips the name lookup, so this reaches the check that Invoke makes for itself on
  // an id that belongs to no member.
  InvokeById(object.get(), 0x12345, kCall, none, call);
  EXPECT_EQ(call.status, pf::DISP_E_MEMBERNOTFOUND);
  InvokeById(object.get(), pf::DISPID_UNKNOWN, kCall, none, call);
  EXPECT_EQ(call.status, pf::DISP_E_MEMBERNOTFOUND);

  std::vector<pf::VARIANT> rgvarg(1);
  // Release hands the plain VARIANT to this code, and nothing clears it afterwards. That is
  // harmless for an integer, but a string put here would have to be freed.
  rgvarg[0] = pf::Variant::I4(1).Release();
  pf::DISPID named = 0;
  // One argument in total, and one of them named. The structure keeps a pointer to the variable,
  // so changing it later changes the id that the next call sees.
  pf::DISPPARAMS params{rgvarg.data(), &named, 1, 1};
  pf::VARIANT result;
  pf::VariantInit(&result);
  ASSERT_EQ(object->Invoke(0x6003000B, pf::IID_NULL, 0, kCall, &params, &result, nullptr, nullptr),
            pf::S_OK);  // the parameter by its name's id
  // The result holds a string by now. It is cleared before the same variable is passed to Invoke
  // again, which would otherwise overwrite the pointer and leak the text.
  static_cast<void>(pf::VariantClear(&result));
  // TIFFTagName has a single parameter, at position 0, so id 1 names no parameter.
  named = 1;
  EXPECT_EQ(object->Invoke(0x6003000B, pf::IID_NULL, 0, kCall, &params, &result, nullptr, nullptr),
            pf::DISP_E_PARAMNOTFOUND);
  pf::DISPPARAMS plain{rgvarg.data(), nullptr, 1, 0};
  EXPECT_EQ(object->Invoke(0x6003000B, IID__cMorvane, 0, kCall, &plain, &result, nullptr, nullptr),
            pf::DISP_E_UNKNOWNINTERFACE);
}

// A Python float, a VB Byte, numeric text and keyword arguments all reach the members.
TEST_F(ClientLateBound, AnyNumericTypeAndNamedArgumentsReachTheMembers) {
  auto object = Create();
  pf::Variant byte;
  // The byte value is filled in by hand through the raw structure: the tag and the matching union
  // member have to be set together.
  byte.get()->vt = pf::VT_UI1;
  byte.get()->bVal = 3;
  struct Case {
    const char* name;
    std::u16string_view member;
    // A function that builds the arguments, so each row makes fresh ones when it runs and the
    // table can stay const.
    std::function<std::vector<pf::Variant>()> args;
    std::u16string_view expected;
  };
  // Rounding 258.5 to even gives 258, BitsPerSample; rounding up would give 259 and the wrong
  // name. The hexadecimal text &H103 is 256 + 3 = 259, and 2.59e2 is 259 as well, with the blanks
  // around it ignored.
  const std::vector<Case> cases{
      {"double", u"TIFFTagName", [] { return Args(pf::Variant::R8(259.0)); }, u"Compression"},
      {"double rounded half to even", u"TIFFTagName", [] { return Args(pf::Variant::R8(258.5)); },
       u"BitsPerSample"},
      {"hex text", u"TIFFTagName", [] { return Args(Text(u"&H103")); }, u"Compression"},
      {"exponent text", u"TIFFTagName", [] { return Args(Text(u" 2.59e2 ")); }, u"Compression"},
      {"byte to a 16-bit parameter", u"TIFFTagType", [&byte] { return Args(byte.Copy()); },
       u"{3} - SHORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LateCall call;
    InvokeByName(object.get(), c.member, c.args(), call);
    ASSERT_EQ(call.status, pf::S_OK);
    ASSERT_EQ(call.result.type(), pf::VT_BSTR);
    EXPECT_EQ(View(call.result->bstrVal), c.expected);
  }

  // TIFFDataInfo(Data:="1", TagNumber:=259): ids from GetIDsOfNames, named in reverse order.
  LateCall positional;
  // The plain positional call supplies the expected text, so the named form below is compared with
  // real behaviour rather than with a literal.
  InvokeByName(object.get(), u"TIFFDataInfo", Args(pf::Variant::I4(259), Text(u"1")), positional);
  ASSERT_EQ(positional.status, pf::S_OK);
  const pf::OLECHAR* names[] = {u"TIFFDataInfo", u"data", u"tagnumber"};
  pf::DISPID ids[3] = {};
  ASSERT_EQ(object->GetIDsOfNames(pf::IID_NULL, names, 3, 0, ids), pf::S_OK);
  // Values pair with the named ids by index: "1" goes with ids[1], which is 1 for Data, and 259.0
  // with ids[2], which is 0 for TagNumber.
  std::vector<pf::Variant> byName = Args(Text(u"1"), pf::Variant::R8(259.0));
  // The cast relies on a Variant being laid out exactly as one VARIANT. The named ids start at
  // ids[1] because ids[0] is the member itself. The vector keeps ownership of the values and has
  // to outlive both calls.
  pf::DISPPARAMS params{reinterpret_cast<pf::VARIANT*>(byName.data()), &ids[1], 2, 2};
  pf::Variant result;
  ASSERT_EQ(object->Invoke(ids[0], pf::IID_NULL, 0, pf::DISPATCH_METHOD, &params, result.get(),
                           nullptr, nullptr),
            pf::S_OK);
  ASSERT_EQ(result.type(), pf::VT_BSTR);
  EXPECT_EQ(View(result->bstrVal), View(positional.result->bstrVal));
  ids[2] = 1;  // Data twice
  // Two arguments are still passed for two parameters, but both now carry id 1. Data would be set
  // twice and TagNumber not at all, so matching totals alone are not enough.
  EXPECT_EQ(object->Invoke(ids[0], pf::IID_NULL, 0, pf::DISPATCH_METHOD, &params, result.out(),
                           nullptr, nullptr),
            pf::DISP_E_BADPARAMCOUNT);
}

// The entry claims three SHORTs, 6 bytes, which is more than the 4 an entry can hold itself, so
// its last field is an offset. That offset, 100000, lies far beyond this small file.
TEST_F(ClientLateBound, MemberFailureArrivesAsAnExceptionWithItsDescription) {
  testing::TiffBuilder builder;
  builder.AddIfd({builder.Raw(258, 3, 3, 100000)});  // SHORTs far past the end
  const testing::TempFile file(builder);
  auto object = Create();

  LateCall call;
  InvokeByName(object.get(), u"TIFFOpen", Args(Text(Utf16(file.path()))), call);
  // Opening succeeds although the entry is bad, because its values are not fetched until the
  // directory is listed.
  ASSERT_EQ(call.status, pf::S_OK);

  InvokeByName(object.get(), u"TIFFGetTag", Args(pf::Variant::I4(0)), call);
  // The status only says that the member failed. The actual code, the text and the source have to
  // be taken from the exception record.
  EXPECT_EQ(call.status, pf::DISP_E_EXCEPTION);
  EXPECT_EQ(call.result.type(), pf::VT_EMPTY) << "no array";
  EXPECT_EQ(call.exception.info.scode, kReadPastEnd);
  EXPECT_EQ(View(call.exception.info.bstrDescription), u"Input past end of file");
  EXPECT_EQ(View(call.exception.info.bstrSource), u"pMorvane");
}

// The description is compared as a whole because clients depend on its ids, types and layouts; a
// change in any of them has to show up here.
TEST_F(ClientLateBound, TypeInfoHandsOutThePublishedDescription) {
  auto object = Create();
  std::uint32_t count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), pf::S_OK);
  EXPECT_EQ(count, 1u);
  pf::ComPtr<pf::ITypeInfo> info;
  // The only valid index is 0, in line with the count of one.
  EXPECT_EQ(object->GetTypeInfo(1, 0, info.put()), pf::DISP_E_BADINDEX);
  ASSERT_EQ(object->GetTypeInfo(0, 0, info.put()), pf::S_OK);
  const pf::LibraryDescription& library = *info->GetDescription();
  EXPECT_EQ(library.name, "pMorvane");
  EXPECT_EQ(library.id, LIBID_pMorvane);
  EXPECT_EQ(library.versionMajor, 2);
  EXPECT_EQ(library.versionMinor, 0);
  EXPECT_EQ(library.lcid, 1033u);
  EXPECT_FALSE(library.helpString.empty());

  ASSERT_EQ(library.interfaces.size(), 1u);
  const pf::InterfaceDescription& iface = *library.interfaces[0];
  EXPECT_EQ(iface.name, "_cMorvane");
  EXPECT_EQ(iface.id, IID__cMorvane);
  EXPECT_TRUE(iface.dual && iface.hidden && iface.nonextensible && iface.oleautomation);

  using pf::MemberKind;
  struct Member {
    std::string_view name;
    MemberKind kind;
    pf::DISPID id;
    std::vector<std::pair<std::string_view, pf::VARTYPE>> parameters;
    pf::VARTYPE result;
  };
  // The comparison goes by index, so the order counts too. The ids have a gap, with no member at
  // 0x60030008, and must not be renumbered to close it. A VT_EMPTY result means the member returns
  // nothing.
  const Member members[] = {
      {"TIFFFileName", MemberKind::PropertyPut, 0x68030002, {{"vData", pf::VT_BSTR}}, pf::VT_EMPTY},
      {"TIFFFileName", MemberKind::PropertyGet, 0x68030002, {}, pf::VT_BSTR},
      {"TIFFGetHeader", MemberKind::Method, 0x60030003, {}, pf::VT_RECORD},
      {"TIFFClose", MemberKind::Method, 0x60030004, {}, pf::VT_EMPTY},
      {"TIFFOpen", MemberKind::Method, 0x60030005, {{"FileName", pf::VT_BSTR}}, pf::VT_BOOL},
      {"TIFFCountIFD", MemberKind::PropertyGet, 0x68030001, {}, pf::VT_I4},
      {"TIFFTagCount", MemberKind::PropertyGet, 0x68030000, {{"lIFDEntry", pf::VT_I4}}, pf::VT_I4},
      {"TIFFGetTag",
       MemberKind::Method,
       0x60030006,
       {{"IFDNumber", pf::VT_I4}},
       pf::VT_ARRAY | pf::VT_RECORD},
      {"TIFFNextOffset", MemberKind::Method, 0x60030007, {{"IFDEntry", pf::VT_I4}}, pf::VT_I4},
      {"TIFFTagType", MemberKind::Method, 0x60030009, {{"TagType", pf::VT_I2}}, pf::VT_BSTR},
      {"TIFFDataInfo",
       MemberKind::Method,
       0x6003000A,
       {{"TagNumber", pf::VT_I4}, {"Data", pf::VT_BSTR}},
       pf::VT_BSTR},
      {"TIFFTagName", MemberKind::Method, 0x6003000B, {{"TagNumber", pf::VT_I4}}, pf::VT_BSTR},
  };
  // This has to stop the test on a mismatch, since the loop uses one index for both lists and
  // would run past the end of the table.
  ASSERT_EQ(iface.members.size(), std::size(members));
  for (std::size_t index = 0; index < iface.members.size(); ++index) {
    const pf::MemberDescription& actual = iface.members[index];
    SCOPED_TRACE(std::string(actual.name));
    EXPECT_EQ(actual.name, members[index].name);
    EXPECT_EQ(actual.kind, members[index].kind);
    EXPECT_EQ(actual.id, members[index].id);
    EXPECT_EQ(actual.resultType, members[index].result);
    EXPECT_NE(actual.call, nullptr);
    ASSERT_EQ(actual.parameters.size(), members[index].parameters.size());
    for (std::size_t p = 0; p < actual.parameters.size(); ++p) {
      EXPECT_EQ(actual.parameters[p].name, members[index].parameters[p].first);
      EXPECT_EQ(actual.parameters[p].type, members[index].parameters[p].second);
      // Only the file name of TIFFOpen may be left out. This flag is what separates a call that
      // accepts the missing marker from one refused with DISP_E_PARAMNOTOPTIONAL.
      EXPECT_EQ(actual.parameters[p].optional, actual.name == "TIFFOpen");
    }
  }

  ASSERT_EQ(library.records.size(), 2u);
  // Reduces a record to its field names in declared order, so one comparison covers spelling,
  // order and number of fields.
  const auto fieldNames = [](const pf::RecordDescription& record) {
    std::vector<std::string_view> names;
    for (const pf::RecordField& field : record.fields) names.push_back(field.name);
    return names;
  };
  EXPECT_EQ(library.records[0]->name, "TIFFHeaderInfo");
  EXPECT_EQ(library.records[0]->id, GUID_TIFFHeaderInfo);
  // The size comes from the structure as this client compiled it, so the check fails if module and
  // client disagree about the layout.
  EXPECT_EQ(library.records[0]->size, sizeof(TIFFHeaderInfo));
  EXPECT_EQ(fieldNames(*library.records[0]),
            (std::vector<std::string_view>{"ByteOrder", "Version", "FirstOffSet", "NumberOfTags",
                                           "IFDEntryCount"}));
  EXPECT_EQ(library.records[1]->name, "TIFFTagInfo");
  EXPECT_EQ(library.records[1]->id, GUID_TIFFTagInfo);
  EXPECT_EQ(library.records[1]->size, sizeof(TIFFTagInfo));
  EXPECT_EQ(fieldNames(*library.records[1]),
            (std::vector<std::string_view>{"TagsOffSet", "NumberOfTags", "TagNumber", "TagType",
                                           "TagLength", "TagOffSet", "TagData"}));
  // TagData is the last of the seven fields, so its offset also catches a change in the size or
  // padding of the fields before it.
  EXPECT_EQ(library.records[1]->fields[6].offset, offsetof(TIFFTagInfo, TagData));

  ASSERT_EQ(library.enumerations.size(), 1u);
  const pf::EnumDescription& returnType = *library.enumerations[0];
  EXPECT_EQ(returnType.name, "eReturnType");
  ASSERT_EQ(returnType.members.size(), 3u);
  EXPECT_EQ(returnType.members[0].name, "etString");
  EXPECT_EQ(returnType.members[0].value, 1);
  EXPECT_EQ(returnType.members[2].name, "etLong");
  EXPECT_EQ(returnType.members[2].value, 3);

  ASSERT_EQ(library.classes.size(), 1u);
  EXPECT_EQ(library.classes[0]->name, "cMorvane");
  EXPECT_EQ(library.classes[0]->id, CLSID_cMorvane);
  // Compares addresses: the class must refer to the very interface description listed in the
  // library, not to an equal copy.
  EXPECT_EQ(library.classes[0]->defaultInterface, &iface);
}

}  // namespace
}  // namespace morvane::boundary_testing
