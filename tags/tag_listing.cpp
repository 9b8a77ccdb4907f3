#include "tags/tag_listing.h"

#include <optional>

#include "directory/ifd_chain.h"
#include "directory/ifd_layout.h"
#include "tags/value_rendering.h"

namespace morvane::tags {

namespace dir = morvane::directory;

std::vector<TIFFTagInfo> TIFFGetTag(access::TiffObject& object, std::int32_t IFDNumber) {
  auto call = object.BeginCall();
  if (IFDNumber < 0 || IFDNumber > object.mIFDCount - 1) return {};
  // Offset and entry count from one walk: within one call both would read the same bytes.
  const std::optional<std::int32_t> ifdOffset = dir::LocateIfd(object, IFDNumber);
  if (!ifdOffset) return {};
  const std::int32_t entryCount = object.ReadLong(dir::kEntryCountSize, *ifdOffset);

  std::vector<TIFFTagInfo> records(static_cast<std::size_t>(entryCount) + 1);
  TagDataBudget budget;
  for (std::int32_t index = 0; index < entryCount; ++index) {
    const std::int64_t entryOffset = dir::EntryOffset(*ifdOffset, index);
    TIFFTagInfo& record = records[static_cast<std::size_t>(index)];
    record.TagsOffSet = *ifdOffset;
    record.NumberOfTags = entryCount;
    record.TagNumber = object.ReadLong(dir::kEntryTagSize, entryOffset + dir::kEntryTagOffset);
    record.TagType = object.ReadLong(dir::kEntryTypeSize, entryOffset + dir::kEntryTypeOffset);
    record.TagLength =
        object.ReadLong(dir::kEntryValueCountSize, entryOffset + dir::kEntryCountOffset);
    const std::int64_t fieldOffset = entryOffset + dir::kEntryFieldOffset;
    record.TagOffSet = object.ReadLong(dir::kEntryFieldSize, fieldOffset);
    RenderTagData(object, fieldOffset, record, budget);
  }
  return records;
}

}  // namespace morvane::tags
