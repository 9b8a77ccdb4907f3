// Every entry of one IFD as records, in file order, plus the blank record clients expect last.
#pragma once

#include <cstdint>
#include <vector>

#include "access/tiff_object.h"
#include "tags/tag_info.h"

namespace morvane::tags {

// Takes a listing record by record, so a caller can build its own result from them without a
// vector of records (and a string per record) in between.
class EntrySink {
 public:
  // Before the first record: how many follow (the IFD's entries and the blank one).
  virtual void Begin(std::uint32_t records) = 0;
  // Each record in order, the blank one last; the record and its TagData live only until the
  // next call.
  virtual void Record(const TIFFTagInfo& record) = 0;

 protected:
  EntrySink() = default;
  EntrySink(const EntrySink&) = default;
  EntrySink& operator=(const EntrySink&) = default;
  ~EntrySink() = default;
};

// The records of TIFFGetTag handed to `sink`; false, with nothing handed on, where TIFFGetTag
// gives none. A failure part way through fails the call after some records were handed on.
bool ListEntries(access::TiffObject& object, std::int32_t IFDNumber, EntrySink& sink);

// Empty: the IFD number is negative or past the last IFD (nothing is read). Otherwise n + 1
// records for an IFD of n entries, the last one blank. Any failure fails the whole call.
std::vector<TIFFTagInfo> TIFFGetTag(access::TiffObject& object, std::int32_t IFDNumber);

}  // namespace morvane::tags
