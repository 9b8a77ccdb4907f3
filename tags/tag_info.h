// One entry of an IFD as clients receive it: the raw fields and the values rendered as text.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::tags {

// Field order is the published record's.
struct TIFFTagInfo {
  std::int32_t TagsOffSet = 0;    // offset of the IFD
  std::int32_t NumberOfTags = 0;  // entry count of the IFD
  std::int32_t TagNumber = 0;
  std::int32_t TagType = 0;
  std::int32_t TagLength = 0;  // value count
  std::int32_t TagOffSet = 0;  // where the values were read; 0 when they stood in the entry
  std::string TagData;         // bytes as characters

  friend bool operator==(const TIFFTagInfo&, const TIFFTagInfo&) = default;
};

}  // namespace morvane::tags
