// Forwarders from the C entry points to the platform's C++ functions.
#include "platform/c_api.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/activation.h"
#include "platform/bstr.h"
#include "platform/record_info.h"
#include "platform/registry.h"
#include "platform/safe_array.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace pf = morvane::platform;

namespace {

// Turns opaque pointers and plain integers from C callers into typed platform calls, and passes
// HRESULTs back as integers. Creating an object relies on the calling thread having been
// initialised first, through the same set of functions. For batches, the results a run of calls
// fills in are read as packed text and then cleared by the caller in separate steps. Both text
// readers share one packing routine, which is meant to be called once to size the buffers and
// again to fill them.
const pf::RecordDescription* Record(const void* description) {
  return static_cast<const pf::RecordDescription*>(description);
}

// Texts 0..count-1 laid end to end in units, their lengths in lengths, when room holds them
// all; returns the units they need either way, so a caller can size and ask again.
template <typename TextOf>
std::size_t PackTexts(std::uint32_t count, const TextOf& textOf, std::uint32_t* lengths,
                      char16_t* units, std::size_t room) {
  // Sizes are added up before anything is written, so a batch is copied whole or not at all. Texts
  // "ab" and "cde" need 5 units: with room 4 the result is 5 and both buffers stay untouched; with
  // room 5 the lengths become 2 and 3 and the units "abcde". textOf runs twice per text and must
  // give the same view both times.
  std::size_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) total += textOf(i).size();
  if (total > room || units == nullptr || lengths == nullptr) return total;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::u16string_view text = textOf(i);
    lengths[i] = static_cast<std::uint32_t>(text.size());
    // The returned position is where the next text starts. No terminator goes between texts, so
    // only the lengths can split them again.
    units = std::copy(text.begin(), text.end(), units);
  }
  return total;
}

}  // namespace

void morvane_pf_LayoutSizes(std::size_t* variant, std::size_t* dispparams, std::size_t* excepinfo,
                            std::size_t* safearray) {
  if (variant != nullptr) *variant = sizeof(pf::VARIANT);
  if (dispparams != nullptr) *dispparams = sizeof(pf::DISPPARAMS);
  if (excepinfo != nullptr) *excepinfo = sizeof(pf::EXCEPINFO);
  if (safearray != nullptr) *safearray = sizeof(pf::SAFEARRAY);
}

std::int32_t morvane_pf_CoInitialize() { return pf::CoInitialize(); }

void morvane_pf_CoUninitialize() { pf::CoUninitialize(); }

// Resolves the name to a class id, then activates that class. The slot is nulled as soon as it is
// known to exist, so a null or unresolved name leaves null there, not a stale pointer.
std::int32_t morvane_pf_CreateByProgID(const char* progId, void** dispatch) {
  if (dispatch == nullptr) return pf::E_POINTER;
  *dispatch = nullptr;
  if (progId == nullptr) return pf::E_INVALIDARG;
  pf::CLSID classId{};
  if (const pf::HRESULT hr = pf::CLSIDFromProgID(progId, &classId); pf::FAILED(hr)) return hr;
  return pf::CoCreateInstance(classId, pf::IID_IDispatch, dispatch);
}

std::int32_t morvane_pf_CreateFromModule(const char* modulePath, const char* classId,
                                         void** dispatch) {
  if (dispatch == nullptr) return pf::E_POINTER;
  *dispatch = nullptr;
  if (modulePath == nullptr || classId == nullptr) return pf::E_INVALIDARG;
  const std::optional<pf::GUID> id = pf::ParseGuid(classId);
  if (!id) return pf::CO_E_CLASSSTRING;
  // Building the std::string may throw, and an exception must not cross into a C caller.
  try {
    return pf::CreateInstanceFromModule(std::string(modulePath), *id, pf::IID_IDispatch, dispatch);
  } catch (const std::bad_alloc&) {
    return pf::E_OUTOFMEMORY;
  }
}

void morvane_pf_CoFreeUnusedLibraries() { pf::CoFreeUnusedLibraries(); }

const char* morvane_pf_PlatformLibraryPath() {
  // Built on the first call and kept, so the returned pointer stays valid; later calls get that
  // same result, even an empty one. The function's own address is what identifies the library.
  static const std::string path = [] {
    try {
      return pf::ModulePathOf(reinterpret_cast<const void*>(&morvane_pf_PlatformLibraryPath));
    } catch (const std::bad_alloc&) {
      return std::string();
    }
  }();
  return path.c_str();
}

std::size_t morvane_pf_LoadedModuleCount() { return pf::LoadedModuleCount(); }

char16_t* morvane_pf_SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  return pf::SysAllocStringLen(text, length);
}

void morvane_pf_SysFreeString(char16_t* text) { pf::SysFreeString(text); }

std::int32_t morvane_pf_VariantClear(void* variant) {
  if (variant == nullptr) return pf::E_POINTER;
  return pf::VariantClear(static_cast<pf::VARIANT*>(variant));
}

std::uint32_t morvane_pf_InvokeEach(void* dispatch, std::int32_t member, std::uint16_t flags,
                                    std::uint32_t argCount, std::uint32_t calls, void* args,
                                    void* results, std::int32_t* codes) {
  auto* object = static_cast<pf::IDispatch*>(dispatch);
  auto* values = static_cast<pf::VARIANT*>(args);
  auto* out = static_cast<pf::VARIANT*>(results);
  std::uint32_t failures = 0;
  for (std::uint32_t i = 0; i < calls; ++i) {
    // The slot is initialised, not cleared, so it must not own a value on entry. Doing this before
    // the checks leaves every slot fit for clearing, even when its call is skipped.
    pf::VariantInit(&out[i]);
    // Stands when there is no object, or arguments are expected but none were passed. The loop
    // still runs, so 3 calls on a null object give three codes and a return of 3.
    pf::HRESULT hr = pf::E_POINTER;
    if (object != nullptr && (argCount == 0 || values != nullptr)) {
      // With argCount 2, call 3 starts at values[6]; widening i first keeps the product from
      // wrapping at 32 bits. No argument is named, so DispatchInvoke refuses a property put made
      // this way.
      pf::DISPPARAMS params{argCount > 0 ? values + std::size_t{i} * argCount : nullptr, nullptr,
                            argCount, 0};
      pf::EXCEPINFO exception{};
      std::uint32_t argErr = 0;
      hr = object->Invoke(member, pf::IID_NULL, pf::LOCALE_USER_DEFAULT, flags, &params, &out[i],
                          &exception, &argErr);
      // DispatchInvoke puts the member's failure in scode; a zero scode leaves the general code in
      // place.
      if (hr == pf::DISP_E_EXCEPTION && exception.scode != 0) hr = exception.scode;
      // Each call has its own EXCEPINFO, whose strings would leak if not released here.
      pf::ClearExcepInfo(&exception);
    }
    if (codes != nullptr) codes[i] = hr;
    if (pf::FAILED(hr)) ++failures;
  }
  return failures;
}

std::size_t morvane_pf_VariantTexts(const void* values, std::uint32_t count, std::uint32_t* lengths,
                                    char16_t* units, std::size_t room) {
  const auto* in = static_cast<const pf::VARIANT*>(values);
  if (in == nullptr) return 0;
  // The views borrow the strings, so the values must stay uncleared until packing ends.
  const auto textOf = [&](std::uint32_t i) {
    return in[i].vt == pf::VT_BSTR ? pf::BstrView(in[i].bstrVal) : std::u16string_view();
  };
  return PackTexts(count, textOf, lengths, units, room);
}

void morvane_pf_VariantClearEach(void* values, std::uint32_t count) {
  auto* in = static_cast<pf::VARIANT*>(values);
  if (in == nullptr) return;
  // The status is dropped so that one failure does not stop the rest from being cleared.
  for (std::uint32_t i = 0; i < count; ++i) static_cast<void>(pf::VariantClear(&in[i]));
}

void morvane_pf_ClearExcepInfo(void* exception) {
  if (exception != nullptr) pf::ClearExcepInfo(static_cast<pf::EXCEPINFO*>(exception));
}

const char* morvane_pf_HResultDescription(std::int32_t code, std::size_t* length) {
  const std::string_view text = pf::HResultDescription(code);
  // The length is handed out separately because a string_view does not promise a terminating NUL.
  if (length != nullptr) *length = text.size();
  return text.data();
}

const char* morvane_pf_RecordName(const void* description, std::size_t* length) {
  if (description == nullptr) {
    if (length != nullptr) *length = 0;
    return "";
  }
  if (length != nullptr) *length = Record(description)->name.size();
  return Record(description)->name.data();
}

std::size_t morvane_pf_RecordSize(const void* description) {
  return description == nullptr ? 0 : Record(description)->size;
}

std::size_t morvane_pf_RecordFieldCount(const void* description) {
  return description == nullptr ? 0 : Record(description)->fields.size();
}

int morvane_pf_RecordField(const void* description, std::size_t index, const char** name,
                           std::size_t* nameLength, std::uint16_t* type, std::size_t* offset) {
  // Checked before any slot is written, so a return of 0 leaves the caller's variables unchanged.
  if (description == nullptr || index >= Record(description)->fields.size()) return 0;
  const pf::RecordField& field = Record(description)->fields[index];
  if (name != nullptr) *name = field.name.data();
  if (nameLength != nullptr) *nameLength = field.name.size();
  if (type != nullptr) *type = field.type;
  if (offset != nullptr) *offset = field.offset;
  return 1;
}

std::size_t morvane_pf_RecordArrayTexts(const void* array, std::size_t field,
                                        std::uint32_t* lengths, char16_t* units, std::size_t room) {
  const auto* records = static_cast<const pf::SAFEARRAY*>(array);
  const std::uint32_t count = pf::SafeArrayGetCount(records);
  // The order matters: the description must exist before the field index is compared with it, and
  // the index must be in range before the type is read.
  if (count == 0 || records->pRecInfo == nullptr || records->pvData == nullptr ||
      field >= records->pRecInfo->fields.size() ||
      records->pRecInfo->fields[field].type != pf::VT_BSTR) {
    return 0;
  }
  const std::size_t offset = records->pRecInfo->fields[field].offset;
  const auto* data = static_cast<const unsigned char*>(records->pvData);
  const auto textOf = [&](std::uint32_t i) {
    pf::BSTR text = nullptr;
    // With cbElements 24 and offset 8, element 2's string pointer is read at byte 56. Only the
    // pointer is copied; the array still owns the string.
    std::memcpy(&text, data + std::size_t{i} * records->cbElements + offset, sizeof text);
    return pf::BstrView(text);
  };
  return PackTexts(count, textOf, lengths, units, room);
}
