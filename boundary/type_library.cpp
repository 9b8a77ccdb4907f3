// The type description table and one thunk per member, each calling the member table entry
// of the same name so that a late-bound call is the early-bound call.
#include "boundary/type_library.h"

#include <array>
#include <cstddef>

#include "boundary/morvane_interface.h"
#include "platform/variant.h"

namespace morvane::boundary {
namespace {

using platform::IDispatch;
using platform::MemberDescription;
using platform::MemberKind;
using platform::ParameterDescription;
using platform::RecordField;
using platform::VARIANT;
using platform::VT_ARRAY;
using platform::VT_BOOL;
using platform::VT_BSTR;
using platform::VT_EMPTY;
using platform::VT_I2;
using platform::VT_I4;
using platform::VT_RECORD;

// The dispatcher hands back the object it was given by Invoke, which is always a _cMorvane.
_cMorvane* Target(IDispatch* self) noexcept { return static_cast<_cMorvane*>(self); }

// A BSTR argument the caller left out arrives as the missing marker, and means "omitted".
BSTR OptionalText(const VARIANT& argument) noexcept {
  // A missing argument holds no string, so its bstrVal must not be read; null stands for it.
  // Otherwise the pointer is passed on as it is, still owned by the argument.
  return platform::IsMissing(argument) ? nullptr : argument.bstrVal;
}

// Hands the string over without copying it, so the result owns it afterwards and the thunk must
// not free it. The type tag is set together with the value, and a failing status leaves the result
// just as it was passed in.
HRESULT PutText(VARIANT* result, HRESULT status, BSTR text) noexcept {
  if (platform::SUCCEEDED(status)) {
    result->vt = VT_BSTR;
    result->bstrVal = text;
  }
  return status;
}

// Keeps the same contract as PutText, for a number: after a failure the value is dropped, so the
// zero that the thunks start from can't be taken for an answer.
HRESULT PutLong(VARIANT* result, HRESULT status, std::int32_t value) noexcept {
  if (platform::SUCCEEDED(status)) {
    result->vt = VT_I4;
    result->lVal = value;
  }
  return status;
}

// args[0] is read as a BSTR without a look at its vt, so the argument must already have the type
// that kVDataParameters declares. A put returns no value, hence the unnamed result.
HRESULT CallPutTIFFFileName(IDispatch* self, VARIANT* args, VARIANT*) {
  return Target(self)->put_TIFFFileName(args[0].bstrVal);
}

HRESULT CallGetTIFFFileName(IDispatch* self, VARIANT*, VARIANT* result) {
  // Stays null unless the getter fills it; PutText looks at it only after a success.
  BSTR text = nullptr;
  const HRESULT status = Target(self)->get_TIFFFileName(&text);
  return PutText(result, status, text);
}

HRESULT CallTIFFGetHeader(IDispatch* self, VARIANT*, VARIANT* result) {
  // The record is made before the call and filled in place, so the same memory ends up in the
  // result with no copy. Until the result takes it over, this thunk owns it and has to destroy it
  // on each early return.
  void* record = platform::RecordCreate(kTIFFHeaderInfoRecord);
  if (record == nullptr) return platform::E_OUTOFMEMORY;
  const HRESULT status = Target(self)->TIFFGetHeader(static_cast<TIFFHeaderInfo*>(record));
  if (platform::FAILED(status)) {
    platform::RecordDestroy(kTIFFHeaderInfoRecord, record);  // untouched, still zeroed
    return status;
  }
  // The record may outlive this module: it names the platform's copy of its description.
  const platform::RecordDescription* owned =
      platform::OwnedRecordDescription(kTIFFHeaderInfoRecord);
  // The header has been read by now, but the result needs a description beside the record, so the
  // whole call fails and the record goes.
  if (owned == nullptr) {
    platform::RecordDestroy(kTIFFHeaderInfoRecord, record);
    return platform::E_OUTOFMEMORY;
  }
  result->vt = VT_RECORD;
  result->record.pvRecord = record;
  result->record.pRecInfo = owned;
  return status;
}

HRESULT CallTIFFClose(IDispatch* self, VARIANT*, VARIANT*) { return Target(self)->TIFFClose(); }

HRESULT CallTIFFOpen(IDispatch* self, VARIANT* args, VARIANT* result) {
  VARIANT_BOOL opened = platform::VARIANT_FALSE;
  // FileName is the argument that may be left out, so it alone goes through OptionalText; TIFFOpen
  // then receives null and decides what that means.
  const HRESULT status = Target(self)->TIFFOpen(OptionalText(args[0]), &opened);
  // A failure and a negative answer stay apart: VARIANT_FALSE reaches the result only with a
  // succeeding status.
  if (platform::SUCCEEDED(status)) {
    result->vt = VT_BOOL;
    result->boolVal = opened;
  }
  return status;
}

HRESULT CallGetTIFFCountIFD(IDispatch* self, VARIANT*, VARIANT* result) {
  std::int32_t count = 0;
  const HRESULT status = Target(self)->get_TIFFCountIFD(&count);
  return PutLong(result, status, count);
}

HRESULT CallGetTIFFTagCount(IDispatch* self, VARIANT* args, VARIANT* result) {
  std::int32_t count = 0;
  // lVal goes with the VT_I4 in kLIFDEntryParameters; a change of type there needs another union
  // member here.
  const HRESULT status = Target(self)->get_TIFFTagCount(args[0].lVal, &count);
  return PutLong(result, status, count);
}

HRESULT CallTIFFGetTag(IDispatch* self, VARIANT* args, VARIANT* result) {
  platform::SAFEARRAY* array = nullptr;
  const HRESULT status = Target(self)->TIFFGetTag(args[0].lVal, &array);
  if (platform::SUCCEEDED(status)) {
    // The type says both things a reader needs: an array, and records as its elements. The array
    // itself passes to the result uncopied, as in PutText.
    result->vt = static_cast<platform::VARTYPE>(VT_ARRAY | VT_RECORD);
    result->parray = array;
  }
  return status;
}

HRESULT CallTIFFNextOffset(IDispatch* self, VARIANT* args, VARIANT* result) {
  std::int32_t offset = 0;
  const HRESULT status = Target(self)->TIFFNextOffset(args[0].lVal, &offset);
  return PutLong(result, status, offset);
}

HRESULT CallTIFFTagType(IDispatch* self, VARIANT* args, VARIANT* result) {
  BSTR text = nullptr;
  // iVal, not lVal, because kTagTypeParameters declares a VT_I2; lVal would take in bytes that a
  // 16-bit argument does not set.
  const HRESULT status = Target(self)->TIFFTagType(args[0].iVal, &text);
  return PutText(result, status, text);
}

HRESULT CallTIFFDataInfo(IDispatch* self, VARIANT* args, VARIANT* result) {
  BSTR text = nullptr;
  // Arguments are indexed in declared order: args[0] is TagNumber and args[1] is Data, as
  // kDataInfoParameters lists them. Swapping rows there without swapping here would read a number
  // as a string pointer.
  const HRESULT status = Target(self)->TIFFDataInfo(args[0].lVal, args[1].bstrVal, &text);
  return PutText(result, status, text);
}

HRESULT CallTIFFTagName(IDispatch* self, VARIANT* args, VARIANT* result) {
  BSTR text = nullptr;
  const HRESULT status = Target(self)->TIFFTagName(args[0].lVal, &text);
  return PutText(result, status, text);
}

// Name, type and place of each field in TIFFHeaderInfo. Offsets come from offsetof, so they follow
// the struct when it is rearranged, but the types are written by hand and must be kept equal to
// the members' own. ByteOrder is the one string here, and so the one field that holds memory of
// its own.
constexpr std::array kHeaderFields{
    RecordField{"ByteOrder", VT_BSTR, offsetof(TIFFHeaderInfo, ByteOrder)},
    RecordField{"Version", VT_I4, offsetof(TIFFHeaderInfo, Version)},
    RecordField{"FirstOffSet", VT_I4, offsetof(TIFFHeaderInfo, FirstOffSet)},
    RecordField{"NumberOfTags", VT_I4, offsetof(TIFFHeaderInfo, NumberOfTags)},
    RecordField{"IFDEntryCount", VT_I4, offsetof(TIFFHeaderInfo, IFDEntryCount)},
};

// Describes one element of the array TIFFGetTag returns. The rules of kHeaderFields apply; TagData
// is the string field.
constexpr std::array kTagFields{
    RecordField{"TagsOffSet", VT_I4, offsetof(TIFFTagInfo, TagsOffSet)},
    RecordField{"NumberOfTags", VT_I4, offsetof(TIFFTagInfo, NumberOfTags)},
    RecordField{"TagNumber", VT_I4, offsetof(TIFFTagInfo, TagNumber)},
    RecordField{"TagType", VT_I4, offsetof(TIFFTagInfo, TagType)},
    RecordField{"TagLength", VT_I4, offsetof(TIFFTagInfo, TagLength)},
    RecordField{"TagOffSet", VT_I4, offsetof(TIFFTagInfo, TagOffSet)},
    RecordField{"TagData", VT_BSTR, offsetof(TIFFTagInfo, TagData)},
};

// Each value is taken from the enumerator itself, so the published number can't drift from the one
// the code uses.
constexpr std::array kReturnTypes{
    platform::EnumMember{"etString", etString},
    platform::EnumMember{"etHex", etHex},
    platform::EnumMember{"etLong", etLong},
};

constexpr std::array kVDataParameters{ParameterDescription{"vData", VT_BSTR}};
// The third initializer marks the parameter as optional, which is why CallTIFFOpen must expect the
// missing marker. The other parameter lists leave it out, and their thunks read the arguments
// directly.
constexpr std::array kFileNameParameters{ParameterDescription{"FileName", VT_BSTR, true}};
// This list and the two after it have the same shape and differ just in the published parameter
// name.
constexpr std::array kLIFDEntryParameters{ParameterDescription{"lIFDEntry", VT_I4}};
constexpr std::array kIFDNumberParameters{ParameterDescription{"IFDNumber", VT_I4}};
constexpr std::array kIFDEntryParameters{ParameterDescription{"IFDEntry", VT_I4}};
// The single 16-bit parameter in the table; its thunk reads iVal to match.
constexpr std::array kTagTypeParameters{ParameterDescription{"TagType", VT_I2}};
constexpr std::array kDataInfoParameters{ParameterDescription{"TagNumber", VT_I4},
                                         ParameterDescription{"Data", VT_BSTR}};
constexpr std::array kTagNumberParameters{ParameterDescription{"TagNumber", VT_I4}};

// Table order is the member table's order after IDispatch's four.
constexpr std::array kMembers{
    MemberDescription{"TIFFFileName", MemberKind::PropertyPut, kDispidTIFFFileName,
                      kVDataParameters, VT_EMPTY, nullptr, CallPutTIFFFileName},
    MemberDescription{"TIFFFileName",
                      MemberKind::PropertyGet,
                      kDispidTIFFFileName,
                      {},
                      VT_BSTR,
                      nullptr,
                      CallGetTIFFFileName},
    MemberDescription{"TIFFGetHeader",
                      MemberKind::Method,
                      kDispidTIFFGetHeader,
                      {},
                      VT_RECORD,
                      &kTIFFHeaderInfoRecord,
                      CallTIFFGetHeader},
    MemberDescription{
        "TIFFClose", MemberKind::Method, kDispidTIFFClose, {}, VT_EMPTY, nullptr, CallTIFFClose},
    MemberDescription{"TIFFOpen", MemberKind::Method, kDispidTIFFOpen, kFileNameParameters, VT_BOOL,
                      nullptr, CallTIFFOpen},
    MemberDescription{"TIFFCountIFD",
                      MemberKind::PropertyGet,
                      kDispidTIFFCountIFD,
                      {},
                      VT_I4,
                      nullptr,
                      CallGetTIFFCountIFD},
    MemberDescription{"TIFFTagCount", MemberKind::PropertyGet, kDispidTIFFTagCount,
                      kLIFDEntryParameters, VT_I4, nullptr, CallGetTIFFTagCount},
    MemberDescription{"TIFFGetTag", MemberKind::Method, kDispidTIFFGetTag, kIFDNumberParameters,
                      static_cast<platform::VARTYPE>(VT_ARRAY | VT_RECORD), &kTIFFTagInfoRecord,
                      CallTIFFGetTag},
    MemberDescription{"TIFFNextOffset", MemberKind::Method, kDispidTIFFNextOffset,
                      kIFDEntryParameters, VT_I4, nullptr, CallTIFFNextOffset},
    MemberDescription{"TIFFTagType", MemberKind::Method, kDispidTIFFTagType, kTagTypeParameters,
                      VT_BSTR, nullptr, CallTIFFTagType},
    MemberDescription{"TIFFDataInfo", MemberKind::Method, kDispidTIFFDataInfo, kDataInfoParameters,
                      VT_BSTR, nullptr, CallTIFFDataInfo},
    MemberDescription{"TIFFTagName", MemberKind::Method, kDispidTIFFTagName, kTagNumberParameters,
                      VT_BSTR, nullptr, CallTIFFTagName},
};

// The descriptions are defined further down, yet their addresses are already constants because the
// header declares them extern. That lets the library, its interface and the member table refer to
// one another without any run-time setup.
constexpr std::array<const platform::InterfaceDescription*, 1> kInterfaces{&k_cMorvaneInterface};
constexpr std::array<const platform::RecordDescription*, 2> kRecords{&kTIFFHeaderInfoRecord,
                                                                     &kTIFFTagInfoRecord};
constexpr std::array<const platform::EnumDescription*, 1> kEnumerations{&keReturnTypeEnum};
constexpr std::array<const platform::ClassDescription*, 1> kClasses{&kcMorvaneClass};

}  // namespace

// constinit makes the build fail if this would need code at start-up, so a thunk or another source
// file can use the table without depending on initialization order. The size comes from the struct
// and must belong to the same layout as the offsets in kHeaderFields.
constinit const platform::RecordDescription kTIFFHeaderInfoRecord{
    "TIFFHeaderInfo", sizeof(TIFFHeaderInfo), kHeaderFields, GUID_TIFFHeaderInfo};
constinit const platform::RecordDescription kTIFFTagInfoRecord{"TIFFTagInfo", sizeof(TIFFTagInfo),
                                                               kTagFields, GUID_TIFFTagInfo};
constinit const platform::EnumDescription keReturnTypeEnum{"eReturnType", kReturnTypes};
// Joins the interface's identity to kMembers, through which the thunks above are reached.
constinit const platform::InterfaceDescription k_cMorvaneInterface{
    "_cMorvane", IID__cMorvane, true, true, true, true, kMembers};
constinit const platform::ClassDescription kcMorvaneClass{"cMorvane", CLSID_cMorvane,
                                                          &k_cMorvaneInterface};
// The root of the table: from here a reader gets to the interfaces, records, enumerations and
// classes. A new type has to be added to its list above to be found this way.
constinit const platform::LibraryDescription kpMorvaneLibrary{
    "pMorvane",
    LIBID_pMorvane,
    kLibraryVersionMajor,
    kLibraryVersionMinor,
    kLibraryLocale,
    "TIFF structure reader: header, directory chain and tag entries of TIFF files",
    kInterfaces,
    kRecords,
    kEnumerations,
    kClasses};

}  // namespace morvane::boundary
