// Renders an entry's values as TagData by field type; never renders more than the call's budget.
#pragma once

#include <cstddef>
#include <cstdint>

#include "access/tiff_object.h"
#include "tags/tag_info.h"

namespace morvane::tags {

// Characters of TagData one listing may produce in all. A small crafted file can declare
// far more (65535 entries of long lists), which would take gigabytes.
inline constexpr std::size_t kTagDataBudget = 67'108'864;

class TagDataBudget {
 public:
  // Fails with OutOfMemory once the total would pass the budget.
  void Charge(std::size_t characters);

 private:
  std::size_t used_ = 0;
};

// Counts and indexes of value lists are 16-bit quantities: a BYTE or ASCII count, a list
// index or a list byte offset (index times value size) above this fails with Overflow.
inline constexpr std::int32_t kLargest16 = 32767;

// Fills record.TagData from the entry whose value-or-offset field lies at `fieldOffset`,
// using TagType, TagLength and TagOffSet as read; sets TagOffSet to 0 when the values stood
// in the entry itself.
void RenderTagData(access::TiffObject& object, std::int64_t fieldOffset, TIFFTagInfo& record,
                   TagDataBudget& budget);

}  // namespace morvane::tags
