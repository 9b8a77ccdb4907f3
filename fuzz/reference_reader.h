// What a file must give, read straight from its bytes by the plainest code that follows the
// behaviour: no shared layout constants, no fast paths. The fuzz harness holds the reader to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane::fuzzing {

struct ReferenceRecord {
  std::int32_t TagsOffSet = 0;
  std::int32_t NumberOfTags = 0;
  std::int32_t TagNumber = 0;
  std::int32_t TagType = 0;
  std::int32_t TagLength = 0;
  std::int32_t TagOffSet = 0;
  std::string TagData;
};

class ReferenceReader {
 public:
  explicit ReferenceReader(std::string bytes);

  // Nothing when the open must fail: fewer than 8 bytes, or a chain that leaves the file.
  [[nodiscard]] bool Opens() const { return count_.has_value(); }
  [[nodiscard]] std::int32_t IfdCount() const { return count_.value_or(-1); }
  [[nodiscard]] const std::string& Mark() const { return mark_; }
  [[nodiscard]] std::int32_t FirstOffset() const { return first_; }
  [[nodiscard]] std::int32_t Version() const;
  // -1 out of range, as TIFFNextOffset gives it. Needs Opens().
  [[nodiscard]] std::int32_t IfdOffset(std::int32_t number) const;
  // -1 out of range. Needs Opens().
  [[nodiscard]] std::int32_t EntryCount(std::int32_t number) const;
  // The records of TIFFGetTag (empty out of range), or nothing when the call must fail.
  [[nodiscard]] std::optional<std::vector<ReferenceRecord>> Listing(std::int32_t number) const;

 private:
  // The integer of `width` bytes at `offset` (1 and 2 unsigned, 4 signed), or nothing when
  // the bytes are not all in the file.
  [[nodiscard]] std::optional<std::int64_t> Number(std::int64_t offset, int width) const;
  [[nodiscard]] std::optional<std::string> Text(std::int64_t offset, std::int64_t length) const;
  [[nodiscard]] std::optional<std::string> Render(std::int64_t entry,
                                                  ReferenceRecord& record) const;

  std::string bytes_;
  bool little_ = false;
  std::string mark_ = "  ";
  std::int32_t first_ = -1;
  std::vector<std::int32_t> chain_;  // offsets of the IFDs in chain order
  std::optional<std::int32_t> count_;
};

}  // namespace morvane::fuzzing
