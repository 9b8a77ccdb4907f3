#include "tags/value_rendering.h"

#include <string>

#include "access/failure.h"
#include "access/value_reader.h"
#include "tags/field_type.h"

namespace morvane::tags {

namespace {

using access::Fail;
using access::FailureKind;
using access::TiffObject;

// Where list item `index` of `width` bytes starts, relative to the list; both the index and
// the product must fit 16 bits.
std::int32_t ListByteOffset(std::int64_t index, int width) {
  const std::int64_t byteOffset = index * width;
  if (index > kLargest16 || byteOffset > kLargest16) Fail(FailureKind::Overflow);
  return static_cast<std::int32_t>(byteOffset);
}

class TagDataWriter {
 public:
  TagDataWriter(std::string& out, TagDataBudget& budget) : out_(out), budget_(budget) {}

  void Number(std::int32_t value) {
    const std::size_t before = out_.size();
    access::AppendDecimal(out_, value);
    budget_.Charge(out_.size() - before);
  }
  void Separator(char separator) {
    budget_.Charge(1);
    out_.push_back(separator);
  }
  // Before each list item but the first.
  void ListSeparator() {
    if (!out_.empty()) Separator(',');
  }

 private:
  std::string& out_;
  TagDataBudget& budget_;
};

void RenderText(TiffObject& object, std::int64_t fieldOffset, TIFFTagInfo& record,
                TagDataBudget& budget) {
  std::string text;
  if (record.TagLength > 4) {
    if (record.TagLength > kLargest16) Fail(FailureKind::Overflow);
    text = object.ReadText(record.TagLength, record.TagOffSet);
  } else {
    // All four bytes of the field, whatever the count; only NULs are dropped.
    text = object.ReadText(4, fieldOffset);
    record.TagOffSet = 0;
  }
  budget.Charge(text.size());
  record.TagData = std::move(text);
}

// Items of `width` bytes (8: a rational, two LONGs) at TagOffSet, comma-separated.
void RenderList(TiffObject& object, TIFFTagInfo& record, int width, TagDataWriter& writer) {
  // The loop index is 16 bits wide: the last index must fit it before the first value.
  if (record.TagLength - std::int64_t{1} > kLargest16) Fail(FailureKind::Overflow);
  for (std::int32_t index = 0; index < record.TagLength; ++index) {
    const std::int64_t itemOffset = std::int64_t{record.TagOffSet} + ListByteOffset(index, width);
    writer.ListSeparator();
    if (width == ValueWidth(kTypeRational)) {
      writer.Number(object.ReadLong(4, itemOffset));
      writer.Separator('/');
      writer.Number(object.ReadLong(4, itemOffset + 4));
    } else {
      writer.Number(object.ReadLong(width, itemOffset));
    }
  }
}

}  // namespace

void TagDataBudget::Charge(std::size_t characters) {
  if (characters > kTagDataBudget - used_) Fail(FailureKind::OutOfMemory);
  used_ += characters;
}

void RenderTagData(TiffObject& object, std::int64_t fieldOffset, TIFFTagInfo& record,
                   TagDataBudget& budget) {
  TagDataWriter writer(record.TagData, budget);
  switch (record.TagType) {
    case kTypeByte:
    case kTypeAscii:
      RenderText(object, fieldOffset, record, budget);
      return;
    case kTypeShort:
      if (record.TagLength <= 1) {
        writer.Number(object.ReadLong(2, fieldOffset));
        record.TagOffSet = 0;
      } else if (record.TagLength == 2) {
        writer.Number(object.ReadLong(2, fieldOffset));
        writer.Separator(',');
        writer.Number(object.ReadLong(2, fieldOffset + 2));
        record.TagOffSet = 0;
      } else {
        RenderList(object, record, ValueWidth(kTypeShort), writer);
      }
      return;
    case kTypeLong:
      if (record.TagLength <= 1) {
        writer.Number(object.ReadLong(4, fieldOffset));
        record.TagOffSet = 0;
      } else {
        RenderList(object, record, ValueWidth(kTypeLong), writer);
      }
      return;
    case kTypeRational:
      if (record.TagLength <= 1) {
        const std::int64_t valueOffset = record.TagOffSet;
        writer.Number(object.ReadLong(4, valueOffset));
        writer.Separator('/');
        writer.Number(object.ReadLong(4, valueOffset + 4));
      } else {
        RenderList(object, record, ValueWidth(kTypeRational), writer);
      }
      return;
    default:
      // Types this reader does not render: no text, TagOffSet as read.
      return;
  }
}

}  // namespace morvane::tags
