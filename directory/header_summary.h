// The header record of the open file: mark, version, first offset, first entry count, IFDs.
#pragma once

#include <cstdint>
#include <string>

#include "access/tiff_object.h"

namespace morvane::directory {

struct TIFFHeaderInfo {
  std::string ByteOrder;  // always two characters, bytes as characters
  std::int32_t Version = 0;
  std::int32_t FirstOffSet = 0;
  std::int32_t NumberOfTags = 0;
  std::int32_t IFDEntryCount = 0;

  friend bool operator==(const TIFFHeaderInfo&, const TIFFHeaderInfo&) = default;
};

// Walks the chain afresh rather than trusting the count taken at open time.
TIFFHeaderInfo TIFFGetHeader(access::TiffObject& object);

}  // namespace morvane::directory
