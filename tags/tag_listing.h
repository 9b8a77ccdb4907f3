// Every entry of one IFD as records, in file order, plus the blank record clients expect last.
#pragma once

#include <cstdint>
#include <vector>

#include "access/tiff_object.h"
#include "tags/tag_info.h"

namespace morvane::tags {

// Empty: the IFD number is negative or past the last IFD (nothing is read). Otherwise n + 1
// records for an IFD of n entries, the last one blank. Any failure fails the whole call.
std::vector<TIFFTagInfo> TIFFGetTag(access::TiffObject& object, std::int32_t IFDNumber);

}  // namespace morvane::tags
