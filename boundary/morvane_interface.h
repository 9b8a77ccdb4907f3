// The component's public face as clients see it: interface _cMorvane, its records, its identifiers.
// Declarations only: a client includes this and reaches the code through the platform layer.
#pragma once

#include <cstdint>

#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/safe_array.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace morvane {

using platform::BSTR;
using platform::GUID;
using platform::HRESULT;
using platform::SAFEARRAY;
using platform::VARIANT_BOOL;

// Fixed once, never changed.
inline constexpr GUID LIBID_pMorvane{
    0xBCE515DA, 0xEB8B, 0x4FA0, {0x94, 0x89, 0xE0, 0x24, 0x8B, 0x12, 0x81, 0x01}};
inline constexpr GUID IID__cMorvane{
    0x09F7C957, 0x24B4, 0x4C63, {0xA8, 0xA7, 0xD4, 0x12, 0xA3, 0xA1, 0xD0, 0xF0}};
inline constexpr GUID CLSID_cMorvane{
    0x7F8F6A9D, 0x2DAC, 0x4C08, {0xBA, 0x9C, 0x1D, 0xAC, 0x6B, 0x99, 0x41, 0xBC}};
inline constexpr GUID GUID_TIFFHeaderInfo{
    0xAA318F6D, 0x820B, 0x47C7, {0x9F, 0x65, 0xAF, 0xC5, 0xAA, 0x88, 0x77, 0x9C}};
inline constexpr GUID GUID_TIFFTagInfo{
    0xA3D7AD22, 0x80F7, 0x4F57, {0xA5, 0x6D, 0x1A, 0xC3, 0x1E, 0x9C, 0x81, 0xF3}};
inline constexpr char kProgId[] = "pMorvane.cMorvane";
inline constexpr std::uint16_t kLibraryVersionMajor = 2;
inline constexpr std::uint16_t kLibraryVersionMinor = 0;
inline constexpr std::uint32_t kLibraryLocale = 1033;

// Records, fields in published order. Text fields are pointer-sized references on this platform.
struct TIFFHeaderInfo {
  BSTR ByteOrder;
  std::int32_t Version;
  std::int32_t FirstOffSet;
  std::int32_t NumberOfTags;
  std::int32_t IFDEntryCount;
};

struct TIFFTagInfo {
  std::int32_t TagsOffSet;
  std::int32_t NumberOfTags;
  std::int32_t TagNumber;
  std::int32_t TagType;
  std::int32_t TagLength;
  std::int32_t TagOffSet;
  BSTR TagData;
};

enum eReturnType : std::int32_t { etString = 1, etHex = 2, etLong = 3 };

// Dual interface: these members follow IDispatch's in the table, in this order. Each reports
// success or failure as its status and hands its result back in the trailing parameter, which
// is left unset on failure. The caller owns returned strings, records and arrays.
class _cMorvane : public platform::IDispatch {
 public:
  virtual HRESULT put_TIFFFileName(BSTR vData) = 0;
  virtual HRESULT get_TIFFFileName(BSTR* result) = 0;
  virtual HRESULT TIFFGetHeader(TIFFHeaderInfo* result) = 0;
  virtual HRESULT TIFFClose() = 0;
  virtual HRESULT TIFFOpen(BSTR FileName, VARIANT_BOOL* result) = 0;  // null FileName: omitted
  virtual HRESULT get_TIFFCountIFD(std::int32_t* result) = 0;
  virtual HRESULT get_TIFFTagCount(std::int32_t lIFDEntry, std::int32_t* result) = 0;
  virtual HRESULT TIFFGetTag(std::int32_t IFDNumber, SAFEARRAY** result) = 0;
  virtual HRESULT TIFFNextOffset(std::int32_t IFDEntry, std::int32_t* result) = 0;
  virtual HRESULT TIFFTagType(std::int16_t TagType, BSTR* result) = 0;
  virtual HRESULT TIFFDataInfo(std::int32_t TagNumber, BSTR Data, BSTR* result) = 0;
  virtual HRESULT TIFFTagName(std::int32_t TagNumber, BSTR* result) = 0;

 protected:
  ~_cMorvane() = default;
};

}  // namespace morvane
