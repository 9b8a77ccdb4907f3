/*
 * Walks one IFD and hands its entries, raw fields plus rendered text, to an EntrySink in file
 * order, then adds a blank record. ListEntries does all the reading within one BeginCall scope and
 * leaves the text to RenderTagData. TIFFGetTag is the same walk with a sink that copies the
 * records into a vector.
 */
#include "tags/tag_listing.h"

#include <optional>
#include <utility>

#include "directory/ifd_chain.h"
#include "directory/ifd_layout.h"
#include "tags/value_rendering.h"

namespace morvane::tags {

namespace dir = morvane::directory;

bool ListEntries(access::TiffObject& object, std::int32_t IFDNumber, EntrySink& sink) {
  auto call = object.BeginCall();
  // With no file open mIFDCount is -1, so this refuses even IFD 0.
  if (IFDNumber < 0 || IFDNumber > object.mIFDCount - 1) return false;
  // Offset and entry count from one walk: within one call both would read the same bytes.
  const std::optional<std::int32_t> ifdOffset = dir::LocateIfd(object, IFDNumber);
  if (!ifdOffset) return false;
  const std::int32_t entryCount = object.ReadLong(dir::kEntryCountSize, *ifdOffset);

  sink.Begin(static_cast<std::uint32_t>(entryCount) + 1);
  // One record for every entry: its TagData keeps its room from entry to entry.
  TIFFTagInfo record;
  TagDataBudget budget;
  for (std::int32_t index = 0; index < entryCount; ++index) {
    const std::int64_t entryOffset = dir::EntryOffset(*ifdOffset, index);
    record.TagsOffSet = *ifdOffset;
    record.NumberOfTags = entryCount;
    record.TagNumber = object.ReadLong(dir::kEntryTagSize, entryOffset + dir::kEntryTagOffset);
    record.TagType = object.ReadLong(dir::kEntryTypeSize, entryOffset + dir::kEntryTypeOffset);
    record.TagLength =
        object.ReadLong(dir::kEntryValueCountSize, entryOffset + dir::kEntryCountOffset);
    const std::int64_t fieldOffset = entryOffset + dir::kEntryFieldOffset;
    record.TagOffSet = object.ReadLong(dir::kEntryFieldSize, fieldOffset);
    // Number lists put a comma before an item whenever the text is non-empty, so text left from
    // the previous entry would run into this one.
    record.TagData.clear();
    RenderTagData(object, fieldOffset, record, budget);
    sink.Record(record);
  }
  sink.Record(TIFFTagInfo{});
  return true;
}

std::vector<TIFFTagInfo> TIFFGetTag(access::TiffObject& object, std::int32_t IFDNumber) {
  class VectorSink final : public EntrySink {
   public:
    void Begin(std::uint32_t records) override { records_.reserve(records); }
    void Record(const TIFFTagInfo& record) override { records_.push_back(record); }
    std::vector<TIFFTagInfo> records_;
  };
  VectorSink sink;
  // The result can be dropped: on false the sink was never called and the vector is still empty.
  ListEntries(object, IFDNumber, sink);
  return std::move(sink.records_);
}

}  // namespace morvane::tags
