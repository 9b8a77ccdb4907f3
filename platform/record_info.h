// Descriptions of plain records (I4 and BSTR fields) and the deep clear and copy they need.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/vartype.h"

namespace morvane::platform {

struct RecordField {
  std::string_view name;
  VARTYPE type;        // VT_I4 (std::int32_t) or VT_BSTR (BSTR, pointer-sized here)
  std::size_t offset;  // byte offset in the record
};

// A plain constant description: no reference count, never freed. Modules describe their records
// in their own constant data; arrays and records handed out point at the platform's owned copy
// instead (OwnedRecordDescription), so they stay usable after the module is unloaded.
struct RecordDescription {
  std::string_view name;
  std::size_t size;  // bytes, as sizeof the record struct
  std::span<const RecordField> fields;
  GUID id{};  // optional published id
};

// The platform's lasting copy of `description` (names and fields copied too), one for all equal
// descriptions, kept for the life of the process. An owned description is its own copy.
// Null on allocation failure.
[[nodiscard]] const RecordDescription* OwnedRecordDescription(
    const RecordDescription& description) noexcept;

// Frees the BSTR fields and zeroes the whole record.
void RecordClear(const RecordDescription& description, void* record) noexcept;
// Deep-copies src into dst, which is overwritten without being cleared first.
// On failure (E_OUTOFMEMORY) dst is left zeroed, nothing leaked.
[[nodiscard]] HRESULT RecordCopy(const RecordDescription& description, const void* src,
                                 void* dst) noexcept;
// A zeroed record on the heap, as VT_RECORD variants hold them; null on allocation failure.
[[nodiscard]] void* RecordCreate(const RecordDescription& description) noexcept;
// Clears and frees a record made by RecordCreate; null is fine.
void RecordDestroy(const RecordDescription& description, void* record) noexcept;

}  // namespace morvane::platform
