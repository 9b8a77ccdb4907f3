/*
 * Reads a TIFF file from a byte string and gives the header values, the IFD chain and each IFD's
 * entries as text. The constructor does the one walk of the chain and sets count_ as its last
 * step, so a walk that stops early leaves the file unopened. The later lookups index the stored
 * chain, and every integer comes through Number, which checks bounds and applies the byte order.
 * Listing steps through an IFD's 12-byte entries and has Render turn each value into text; one
 * failing entry fails the whole listing.
 */
#include "fuzz/reference_reader.h"

#include <set>
#include <utility>

namespace morvane::fuzzing {

namespace {

// Limit on the TagData bytes of one Listing, all entries together; a total of exactly this size
// still passes.
constexpr std::int64_t kBudget = 67'108'864;
constexpr std::int64_t kLargest16 = 32767;

// Drops every NUL, not only trailing ones: "a\0b\0" becomes "ab".
std::string WithoutNul(std::string text) {
  std::string kept;
  for (const char byte : text) {
    if (byte != '\0') kept.push_back(byte);
  }
  return kept;
}

}  // namespace

ReferenceReader::ReferenceReader(std::string bytes) : bytes_(std::move(bytes)) {
  // Besides failing the open, this makes the unchecked read of bytes 4 to 7 below valid.
  if (bytes_.size() < 8) return;
  // Must be set before the first Number call. Any mark other than "II" is read as big-endian.
  little_ = bytes_[0] == 'I' && bytes_[1] == 'I';
  mark_ = WithoutNul(bytes_.substr(0, 2));
  mark_.resize(2, ' ');
  first_ = static_cast<std::int32_t>(*Number(4, 4));
  // The walk: a next pointer of 0 or -1 ends it, and so does one back to an IFD already seen.
  std::set<std::int32_t> seen;
  std::int64_t ifd = first_;
  while (true) {
    const std::optional<std::int64_t> entries = Number(ifd, 2);
    if (!entries) return;
    // The next pointer follows the entry table: an IFD at 8 with 2 entries has it at 8 + 2 + 24 =
    // 34.
    const std::optional<std::int64_t> next = Number(ifd + 2 + 12 * *entries, 4);
    if (!next) return;
    chain_.push_back(static_cast<std::int32_t>(ifd));
    seen.insert(static_cast<std::int32_t>(ifd));
    // The current offset is already in the set, so an IFD pointing to itself ends the walk after
    // being counted once. A pointer such as -16 does not end it; the next read then fails the
    // open.
    if (*next == 0 || *next == -1 || seen.count(static_cast<std::int32_t>(*next)) != 0) break;
    ifd = *next;
  }
  count_ = static_cast<std::int32_t>(chain_.size());
}

std::optional<std::int64_t> ReferenceReader::Number(std::int64_t offset, int width) const {
  if (offset < 0 || offset + width > static_cast<std::int64_t>(bytes_.size())) return std::nullopt;
  std::uint32_t value = 0;
  for (int index = 0; index < width; ++index) {
    // Picks the most significant byte first. Bytes 01 02 give 513 in little-endian order and 258
    // in big-endian.
    const int at = little_ ? width - 1 - index : index;
    value =
        (value << 8) | static_cast<unsigned char>(bytes_[static_cast<std::size_t>(offset + at)]);
  }
  // Four bytes FF give -1, which the walk relies on to see the end; two bytes FF stay 65535.
  if (width == 4) return static_cast<std::int32_t>(value);
  return value;
}

std::optional<std::string> ReferenceReader::Text(std::int64_t offset, std::int64_t length) const {
  if (offset < 0 || offset + length > static_cast<std::int64_t>(bytes_.size())) return std::nullopt;
  return WithoutNul(
      bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length)));
}

std::int32_t ReferenceReader::Version() const {
  return static_cast<std::int32_t>(Number(2, 2).value_or(-1));
}

std::int32_t ReferenceReader::IfdOffset(std::int32_t number) const {
  // IfdCount() is -1 for a file that did not open, so this test then rejects every number.
  if (number < 0 || number >= IfdCount()) return -1;
  return chain_[static_cast<std::size_t>(number)];
}

std::int32_t ReferenceReader::EntryCount(std::int32_t number) const {
  if (number < 0 || number >= IfdCount()) return -1;
  // The constructor has already read these two bytes for each offset in the chain, so the value is
  // present.
  return static_cast<std::int32_t>(*Number(chain_[static_cast<std::size_t>(number)], 2));
}

std::optional<std::string> ReferenceReader::Render(std::int64_t entry,
                                                   ReferenceRecord& record) const {
  const std::int64_t field = entry + 8;
  const std::int64_t count = record.TagLength;
  const std::int64_t at = record.TagOffSet;
  std::string data;
  // A list of `count` items of `width` bytes from `at`; indexes and byte offsets are 16 bits.
  auto list = [&](int width) -> bool {
    for (std::int64_t index = 0; index < count; ++index) {
      // Two-byte items pass up to 16384 of them, the last at byte 32766; one more would start at
      // 32768 and fail the list.
      if (index > kLargest16 || index * width > kLargest16) return false;
      if (!data.empty()) data += ',';
      if (width == 8) {
        const auto numerator = Number(at + 8 * index, 4);
        const auto denominator = Number(at + 8 * index + 4, 4);
        if (!numerator || !denominator) return false;
        data += std::to_string(*numerator) + "/" + std::to_string(*denominator);
      } else {
        const auto value = Number(at + width * index, width);
        if (!value) return false;
        data += std::to_string(*value);
      }
    }
    return true;
  };
  switch (record.TagType) {
    case 1:
    case 2: {
      // Up to 4 characters sit in the entry itself. All four field bytes are read whatever the
      // count, and TagOffSet becomes 0 because the field holds no offset.
      if (count > 4) {
        if (count > kLargest16) return std::nullopt;
        auto text = Text(at, count);
        if (!text) return std::nullopt;
        return text;
      }
      record.TagOffSet = 0;
      return Text(field, 4);
    }
    case 3: {
      // A count of 0 or below also lands here and gives the first value.
      if (count <= 2) {
        const auto first = Number(field, 2);
        const auto second = Number(field + 2, 2);
        if (!first || !second) return std::nullopt;
        record.TagOffSet = 0;
        return count <= 1 ? std::to_string(*first)
                          : std::to_string(*first) + "," + std::to_string(*second);
      }
      if (!list(2)) return std::nullopt;
      return data;
    }
    case 4: {
      if (count <= 1) {
        const auto value = Number(field, 4);
        if (!value) return std::nullopt;
        record.TagOffSet = 0;
        return std::to_string(*value);
      }
      if (!list(4)) return std::nullopt;
      return data;
    }
    case 5: {
      // A rational takes 8 bytes and never fits the field, so even a single one is read at the
      // offset and TagOffSet is kept.
      if (count <= 1) {
        const auto numerator = Number(at, 4);
        const auto denominator = Number(at + 4, 4);
        if (!numerator || !denominator) return std::nullopt;
        return std::to_string(*numerator) + "/" + std::to_string(*denominator);
      }
      if (!list(8)) return std::nullopt;
      return data;
    }
    default:
      // Other types give empty text rather than a failure, so the listing goes on.
      return std::string();
  }
}

std::optional<std::vector<ReferenceRecord>> ReferenceReader::Listing(std::int32_t number) const {
  std::vector<ReferenceRecord> records;
  if (number < 0 || number >= IfdCount()) return records;
  const std::int32_t ifd = IfdOffset(number);
  const std::int32_t entries = EntryCount(number);
  std::int64_t rendered = 0;
  for (std::int32_t index = 0; index < entries; ++index) {
    const std::int64_t entry = std::int64_t{ifd} + 2 + 12 * std::int64_t{index};
    const auto tag = Number(entry, 2);
    const auto type = Number(entry + 2, 2);
    const auto length = Number(entry + 4, 4);
    const auto field = Number(entry + 8, 4);
    if (!tag || !type || !length || !field) return std::nullopt;
    ReferenceRecord record{ifd,
                           entries,
                           static_cast<std::int32_t>(*tag),
                           static_cast<std::int32_t>(*type),
                           static_cast<std::int32_t>(*length),
                           static_cast<std::int32_t>(*field),
                           {}};
    std::optional<std::string> data = Render(entry, record);
    if (!data) return std::nullopt;
    rendered += static_cast<std::int64_t>(data->size());
    if (rendered > kBudget) return std::nullopt;
    record.TagData = std::move(*data);
    records.push_back(std::move(record));
  }
  // A blank record closes the list: 3 entries give 4 records and an IFD without entries gives 1,
  // while an out-of-range number gives none.
  records.emplace_back();
  return records;
}

}  // namespace morvane::fuzzing
