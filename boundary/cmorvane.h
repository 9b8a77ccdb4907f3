// Class cMorvane: one reader object behind the _cMorvane interface, served on its creating
// thread only. The core does the work; this class only converts types and statuses.
#pragma once

#include <atomic>
#include <cstdint>

#include "access/tiff_object.h"
#include "boundary/morvane_interface.h"
#include "platform/activation.h"

namespace morvane::boundary {

using platform::DISPID;
using platform::DISPPARAMS;
using platform::EXCEPINFO;
using platform::IID;
using platform::ITypeInfo;
using platform::OLECHAR;
using platform::VARIANT;

class cMorvane final : public _cMorvane {
 public:
  // The creation step: no file, every number -1. Owned by the calling thread's apartment.
  // Starts with one reference, which the creator owns.
  cMorvane() noexcept;
  cMorvane(const cMorvane&) = delete;
  cMorvane& operator=(const cMorvane&) = delete;

  // Reference counting and interface lookup work from any thread.
  HRESULT QueryInterface(const IID& iid, void** object) noexcept override;
  std::uint32_t AddRef() noexcept override;
  std::uint32_t Release() noexcept override;

  HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept override;
  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid, ITypeInfo** info) noexcept override;
  HRESULT GetIDsOfNames(const IID& iid, const OLECHAR** names, std::uint32_t count,
                        std::uint32_t lcid, DISPID* ids) noexcept override;
  HRESULT Invoke(DISPID member, const IID& iid, std::uint32_t lcid, std::uint16_t flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 std::uint32_t* argErr) noexcept override;

  HRESULT put_TIFFFileName(BSTR vData) noexcept override;
  HRESULT get_TIFFFileName(BSTR* result) noexcept override;
  HRESULT TIFFGetHeader(TIFFHeaderInfo* result) noexcept override;
  HRESULT TIFFClose() noexcept override;
  HRESULT TIFFOpen(BSTR FileName, VARIANT_BOOL* result) noexcept override;
  HRESULT get_TIFFCountIFD(std::int32_t* result) noexcept override;
  HRESULT get_TIFFTagCount(std::int32_t lIFDEntry, std::int32_t* result) noexcept override;
  HRESULT TIFFGetTag(std::int32_t IFDNumber, SAFEARRAY** result) noexcept override;
  HRESULT TIFFNextOffset(std::int32_t IFDEntry, std::int32_t* result) noexcept override;
  HRESULT TIFFTagType(std::int16_t TagType, BSTR* result) noexcept override;
  HRESULT TIFFDataInfo(std::int32_t TagNumber, BSTR Data, BSTR* result) noexcept override;
  HRESULT TIFFTagName(std::int32_t TagNumber, BSTR* result) noexcept override;

 private:
  // The destruction step: closes the file. Only the last Release gets here.
  ~cMorvane();

  // The one way into a member body: the owner-thread check, then the guarded body. With a
  // result, the body's value is handed over only once the body has returned, so a failed
  // call leaves the caller's result untouched.
  template <typename Body>
  HRESULT Serve(Body&& body) noexcept;
  template <typename Result, typename Body>
  HRESULT Serve(Result* result, Body&& body) noexcept;

  access::TiffObject tiff_;
  const platform::ApartmentId owner_;
  std::atomic<std::uint32_t> references_{1};
};

}  // namespace morvane::boundary
