// Records are plain bytes plus a description; only their BSTR fields own anything.
#include "platform/record_info.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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

bool SameDescription(const RecordDescription& left, const RecordDescription& right) noexcept {
  if (left.name != right.name || left.size != right.size || left.id != right.id ||
      left.fields.size() != right.fields.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.fields.size(); ++i) {
    const RecordField& a = left.fields[i];
    const RecordField& b = right.fields[i];
    if (a.name != b.name || a.type != b.type || a.offset != b.offset) return false;
  }
  return true;
}

// A description whose texts and field table live here, not in the module that described it.
struct OwnedDescription {
  std::string name;
  std::vector<std::string> fieldNames;
  std::vector<RecordField> fields;
  RecordDescription description;
};

struct OwnedDescriptions {
  std::mutex lock;
  std::vector<std::unique_ptr<OwnedDescription>> entries;
};

OwnedDescriptions& Owned() {
  // Never destroyed: arrays freed by other objects' destructors at exit still read it.
  static auto* const owned = new OwnedDescriptions;
  return *owned;
}

}  // namespace

const RecordDescription* OwnedRecordDescription(const RecordDescription& description) noexcept {
  try {
    OwnedDescriptions& owned = Owned();
    const std::lock_guard hold(owned.lock);
    for (const auto& entry : owned.entries) {
      if (&entry->description == &description) return &entry->description;
    }
    for (const auto& entry : owned.entries) {
      if (SameDescription(entry->description, description)) return &entry->description;
    }
    auto entry = std::make_unique<OwnedDescription>();
    entry->name = description.name;
    entry->fieldNames.reserve(description.fields.size());
    entry->fields.reserve(description.fields.size());
    for (const RecordField& field : description.fields) {
      const std::string& name = entry->fieldNames.emplace_back(field.name);
      entry->fields.push_back(RecordField{name, field.type, field.offset});
    }
    entry->description =
        RecordDescription{entry->name, description.size, entry->fields, description.id};
    owned.entries.push_back(std::move(entry));
    return &owned.entries.back()->description;
  } catch (...) {
    return nullptr;  // out of memory, or no lock to take
  }
}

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
