// Opening a file with the directory layer counting its IFDs, as clients open one.
#pragma once

#include <string_view>

#include "access/open_close.h"
#include "directory/ifd_chain.h"

namespace morvane::directory {

inline bool TIFFOpen(access::TiffObject& object, std::u16string_view FileName) {
  return access::TIFFOpen(object, FileName, &TIFFCountIFD);
}

}  // namespace morvane::directory
