/*
 * Fills the header record inside one call scope, pairing the mark and first offset kept in the
 * object with a version and two counts read again.
 */
#include "directory/header_summary.h"

#include "directory/ifd_chain.h"
#include "directory/ifd_layout.h"

namespace morvane::directory {

TIFFHeaderInfo TIFFGetHeader(access::TiffObject& object) {
  auto call = object.BeginCall();
  TIFFHeaderInfo header;
  header.ByteOrder = std::string(object.mByteOrder.view());
  header.Version = object.ReadLong(kVersionSize, kVersionOffset);
  header.FirstOffSet = object.mFirstOffset;
  header.NumberOfTags = TIFFTagCount(object, 0);
  header.IFDEntryCount = TIFFCountIFD(object);
  return header;
}

}  // namespace morvane::directory
