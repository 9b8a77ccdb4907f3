// cMorvane: owner-thread check and guarded bodies around the core calls, plus the conversion of
// core results (bytes, vectors) into automation types.
#include "boundary/cmorvane.h"

#include <string>
#include <utility>

#include "access/fault_guard.h"
#include "access/open_close.h"
#include "boundary/call_guard.h"
#include "boundary/module_state.h"
#include "boundary/text_conversion.h"
#include "boundary/type_info.h"
#include "boundary/type_library.h"
#include "directory/header_summary.h"
#include "directory/ifd_chain.h"
#include "platform/dispatch.h"
#include "tags/tag_listing.h"
#include "texts/names.h"

namespace morvane::boundary {
namespace {

using platform::Bstr;
using platform::SafeArray;

// The header as the core gives it, with its mark already an automation string.
struct HeaderValue {
  // Holds the string until Deliver takes it over, so a throw between building the header and
  // handing it out leaves the caller's slot untouched.
  Bstr byteOrder;
  directory::TIFFHeaderInfo numbers;
};

// Hand-over of a finished result into the caller's slot: cannot fail, so a result is either
// fully delivered or not at all.
void Deliver(std::int32_t* slot, std::int32_t value) noexcept { *slot = value; }
void Deliver(VARIANT_BOOL* slot, VARIANT_BOOL value) noexcept { *slot = value; }
// Release gives up ownership, so the caller's slot ends up with the one reference to the string
// and the temporary has nothing left to free.
void Deliver(BSTR* slot, Bstr&& value) noexcept { *slot = value.Release(); }
void Deliver(SAFEARRAY** slot, SafeArray&& value) noexcept { *slot = value.Release(); }
// The core's header and the published record are different types, so the numbers are copied field
// by field. The core's own ByteOrder bytes are skipped in favour of the converted string.
void Deliver(TIFFHeaderInfo* slot, HeaderValue&& value) noexcept {
  slot->ByteOrder = value.byteOrder.Release();
  slot->Version = value.numbers.Version;
  slot->FirstOffSet = value.numbers.FirstOffSet;
  slot->NumberOfTags = value.numbers.NumberOfTags;
  slot->IFDEntryCount = value.numbers.IFDEntryCount;
}

// The object whose TIFFOpen is running on this thread. Opening counts the IFDs through the
// object's own interface, and the core's counting hook only knows the core object.
thread_local _cMorvane* tOpening = nullptr;

// Sets tOpening for the length of one open and puts back the earlier value, also when an exception
// ends the open. An open nested in another on the same thread therefore gives the outer one its
// object back.
class OpeningScope {
 public:
  explicit OpeningScope(_cMorvane* object) noexcept : previous_(std::exchange(tOpening, object)) {}
  OpeningScope(const OpeningScope&) = delete;
  OpeningScope& operator=(const OpeningScope&) = delete;
  ~OpeningScope() { tOpening = previous_; }

 private:
  _cMorvane* previous_;
};

// The counting hook given to access::TIFFOpen. It ignores the core object and uses tOpening, so it
// may run only while an OpeningScope is alive. A failed status is thrown as PassedStatus, which
// RunGuarded around TIFFOpen returns without replacing the error object the inner call left.
std::int32_t CountThroughInterface(access::TiffObject&) {
  std::int32_t count = -1;
  if (const HRESULT status = tOpening->get_TIFFCountIFD(&count); platform::FAILED(status)) {
    throw PassedStatus{status};
  }
  return count;
}

}  // namespace

// The apartment recorded here is what every later owner check compares against; it never changes.
// Counting the object makes ModuleInUse true until the destructor runs.
cMorvane::cMorvane() noexcept : owner_(platform::CurrentApartment()) { ObjectCreated(); }

// Runs on whichever thread drops the last reference, since Release has no owner check. A file
// number of -1 means there is nothing to close.
cMorvane::~cMorvane() {
  if (tiff_.mFileNumber != -1) access::TIFFClose(tiff_);
  ObjectDestroyed();
}

// A wrong-thread call returns before RunGuarded, so it neither runs the body nor touches the error
// object. The fault check follows the body because a fault in the mapped region shows up there as
// a state to ask for, and throwing turns it into a failure status.
template <typename Body>
HRESULT cMorvane::Serve(Body&& body) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  return RunGuarded([&] {
    std::forward<Body>(body)();
    access::ThrowIfRegionFaulted();
  });
}

// The thread is checked before the pointer, so a null result on a wrong thread gives
// RPC_E_WRONG_THREAD. The types of result and value together pick the Deliver overload: a
// HeaderValue goes into a TIFFHeaderInfo slot, a SafeArray into a SAFEARRAY* slot.
template <typename Result, typename Body>
HRESULT cMorvane::Serve(Result* result, Body&& body) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  if (result == nullptr) return platform::E_POINTER;
  return RunGuarded([&] {
    auto value = body();
    // The file was cut under this call: what it read is not the file's, so nothing is handed out.
    access::ThrowIfRegionFaulted();
    Deliver(result, std::move(value));
  });
}

// Success adds a reference for the caller. In the factory's CreateInstance the count goes from 1
// to 2 here and back to 1 at its Release; for an unknown iid it stays 1, and that Release destroys
// the object.
HRESULT cMorvane::QueryInterface(const IID& iid, void** object) noexcept {
  if (object == nullptr) return platform::E_POINTER;
  if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch || iid == IID__cMorvane) {
    *object = static_cast<_cMorvane*>(this);
    AddRef();
    return platform::S_OK;
  }
  *object = nullptr;
  return platform::E_NOINTERFACE;
}

std::uint32_t cMorvane::AddRef() noexcept { return references_.fetch_add(1) + 1; }

// The count comes from the atomic step itself, not from a second read, so exactly one caller sees
// 0. After the delete only the local value may be used.
std::uint32_t cMorvane::Release() noexcept {
  const std::uint32_t left = references_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// One description, matching GetTypeInfo, which accepts index 0 alone.
HRESULT cMorvane::GetTypeInfoCount(std::uint32_t* count) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  if (count == nullptr) return platform::E_POINTER;
  *count = 1;
  return platform::S_OK;
}

HRESULT cMorvane::GetTypeInfo(std::uint32_t index, std::uint32_t, ITypeInfo** info) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  if (info == nullptr) return platform::E_POINTER;
  *info = nullptr;
  if (index != 0) return platform::DISP_E_BADINDEX;
  return CreateTypeInfo(info);
}

HRESULT cMorvane::GetIDsOfNames(const IID& iid, const OLECHAR** names, std::uint32_t count,
                                std::uint32_t, DISPID* ids) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  if (iid != platform::IID_NULL) return platform::DISP_E_UNKNOWNINTERFACE;
  return platform::DispatchGetIDsOfNames(k_cMorvaneInterface, names, count, ids);
}

// IDispatch reserves iid, which must be IID_NULL; the locale is ignored.
HRESULT cMorvane::Invoke(DISPID member, const IID& iid, std::uint32_t, std::uint16_t flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                         std::uint32_t* argErr) noexcept {
  if (!platform::IsCurrentApartment(owner_)) return platform::RPC_E_WRONG_THREAD;
  if (iid != platform::IID_NULL) return platform::DISP_E_UNKNOWNINTERFACE;
  return platform::DispatchInvoke(k_cMorvaneInterface, static_cast<_cMorvane*>(this), member, flags,
                                  params, result, exception, argErr);
}

HRESULT cMorvane::put_TIFFFileName(BSTR vData) noexcept {
  return Serve([&] { access::TIFFFileName(tiff_, platform::BstrView(vData)); });
}

HRESULT cMorvane::get_TIFFFileName(BSTR* result) noexcept {
  return Serve(result, [&] { return BstrFromText(access::TIFFFileName(tiff_)); });
}

HRESULT cMorvane::TIFFGetHeader(TIFFHeaderInfo* result) noexcept {
  return Serve(result, [&] {
    directory::TIFFHeaderInfo header = directory::TIFFGetHeader(tiff_);
    return HeaderValue{BstrFromBytes(header.ByteOrder), header};
  });
}

HRESULT cMorvane::TIFFClose() noexcept {
  return Serve([&] { access::TIFFClose(tiff_); });
}

// An empty name falls back to the stored one. With both empty the call still succeeds with S_OK
// and hands back VARIANT_FALSE, so clients must look at the result as well as the status.
HRESULT cMorvane::TIFFOpen(BSTR FileName, VARIANT_BOOL* result) noexcept {
  return Serve(result, [&] {
    std::u16string name(platform::BstrView(FileName));
    if (name.empty()) name = access::TIFFFileName(tiff_);
    if (name.empty()) return platform::VARIANT_FALSE;  // nothing to open; an open file stays
    _cMorvane* const self = this;
    // Closing never fails, so there is no status to look at.
    if (tiff_.mFileNumber != -1) static_cast<void>(self->TIFFClose());
    // Must be in place before TIFFOpen, whose counting hook reads tOpening.
    const OpeningScope opening(self);
    return access::TIFFOpen(tiff_, name, &CountThroughInterface) ? platform::VARIANT_TRUE
                                                                 : platform::VARIANT_FALSE;
  });
}

// Also reached from CountThroughInterface during an open, where it runs as a guarded call nested
// inside TIFFOpen's.
HRESULT cMorvane::get_TIFFCountIFD(std::int32_t* result) noexcept {
  return Serve(result, [&] { return directory::TIFFCountIFD(tiff_); });
}

HRESULT cMorvane::get_TIFFTagCount(std::int32_t lIFDEntry, std::int32_t* result) noexcept {
  return Serve(result, [&] { return directory::TIFFTagCount(tiff_, lIFDEntry); });
}

HRESULT cMorvane::TIFFGetTag(std::int32_t IFDNumber, SAFEARRAY** result) noexcept {
  // The records go straight into the array: no vector of them, and no string per record.
  class ArraySink final : public tags::EntrySink {
   public:
    // Has to come before the first Record, which writes into the array made here.
    void Begin(std::uint32_t records) override {
      array = SafeArray::Records(kTIFFTagInfoRecord, records, 0);
    }
    void Record(const tags::TIFFTagInfo& record) override {
      // Elements are filled in arrival order with no bounds test here, so the count given to Begin
      // must cover every record that follows.
      auto* element = static_cast<TIFFTagInfo*>(array.element(next_++));
      element->TagsOffSet = record.TagsOffSet;
      element->NumberOfTags = record.NumberOfTags;
      element->TagNumber = record.TagNumber;
      element->TagType = record.TagType;
      element->TagLength = record.TagLength;
      element->TagOffSet = record.TagOffSet;
      element->TagData = BstrFromBytes(record.TagData).Release();  // the array owns it now
    }
    SafeArray array;

   private:
    std::uint32_t next_ = 0;
  };
  return Serve(result, [&]() -> SafeArray {
    ArraySink sink;
    // At most 65535 entries and the blank one: the count always fits.
    if (!tags::ListEntries(tiff_, IFDNumber, sink)) return SafeArray::Empty(kTIFFTagInfoRecord);
    // The array is a member of sink, not a local variable, so without std::move the return would
    // ask for a copy.
    return std::move(sink.array);
  });
}

HRESULT cMorvane::TIFFNextOffset(std::int32_t IFDEntry, std::int32_t* result) noexcept {
  return Serve(result, [&] { return directory::TIFFNextOffset(tiff_, IFDEntry); });
}

// This and the two members below look up texts without using tiff_, so they need no open file,
// though the owner-thread check still applies.
HRESULT cMorvane::TIFFTagType(std::int16_t TagType, BSTR* result) noexcept {
  return Serve(result, [&] { return BstrFromBytes(texts::TIFFTagType(TagType)); });
}

HRESULT cMorvane::TIFFDataInfo(std::int32_t TagNumber, BSTR Data, BSTR* result) noexcept {
  return Serve(result, [&] {
    return BstrFromText(texts::TIFFDataInfo(TagNumber, platform::BstrView(Data)));
  });
}

HRESULT cMorvane::TIFFTagName(std::int32_t TagNumber, BSTR* result) noexcept {
  return Serve(result, [&] { return BstrFromBytes(texts::TIFFTagName(TagNumber)); });
}

}  // namespace morvane::boundary
