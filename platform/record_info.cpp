// Records are plain bytes plus a description; only their BSTR fields own anything.
#include "platform/record_info.h"

#include <cstdlib>
#include <cstring>

#include "platform/bstr.h"

namespace morvane::platform {
namespace {

BSTR LoadText(const void* record, std::size_t offset) noexcept {
  BSTR text = nullptr;
  std::memcpy(&text, static_cast<const std::byte*>(record) + offset, sizeof text);
  return text;
}

void StoreText(void* record, std::size_t offset, BSTR text) noexcept {
  std::memcpy(static_cast<std::byte*>(record) + offset, &text, sizeof text);
}

}  // namespace

void RecordClear(const RecordDescription& description, void* record) noexcept {
  if (record == nullptr) return;
  for (const RecordField& field : description.fields) {
    if (field.type == VT_BSTR) SysFreeString(LoadText(record, field.offset));
  }
  std::memset(record, 0, description.size);
}

HRESULT RecordCopy(const RecordDescription& description, const void* src, void* dst) noexcept {
  if (src == nullptr || dst == nullptr) return E_POINTER;
  std::memcpy(dst, src, description.size);
  // The byte copy shares src's strings; give dst its own, or undo everything.
  for (const RecordField& field : description.fields) {
    if (field.type == VT_BSTR) StoreText(dst, field.offset, nullptr);
  }
  for (const RecordField& field : description.fields) {
    if (field.type != VT_BSTR) continue;
    const BSTR source = LoadText(src, field.offset);
    if (source == nullptr) continue;
    const BSTR copy = SysAllocStringLen(source, SysStringLen(source));
    if (copy == nullptr) {
      RecordClear(description, dst);
      return E_OUTOFMEMORY;
    }
    StoreText(dst, field.offset, copy);
  }
  return S_OK;
}

void* RecordCreate(const RecordDescription& description) noexcept {
  // calloc(0) may give null; a record of no bytes still needs a distinct address.
  return std::calloc(1, description.size == 0 ? 1 : description.size);
}

void RecordDestroy(const RecordDescription& description, void* record) noexcept {
  if (record == nullptr) return;
  RecordClear(description, record);
  std::free(record);
}

}  // namespace morvane::platform
