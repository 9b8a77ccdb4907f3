/*
 * Builds a TIFF image in one growing byte vector and puts such images on disk for tests. The
 * constructor writes the eight-byte header, the entry makers encode values in the chosen byte
 * order without touching the image, and AddIfd appends a directory and links it to the one before.
 * Offsets are positions in that vector, so appending keeps earlier ones valid, and the patching
 * methods can then overwrite any of it, including with values that make no sense. The temporary
 * file and directory classes each own a fresh directory and delete it when they go.
 */
#include "tests/support/tiff_builder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace morvane::testing {

// Writes the mark, the number 42 and a first-IFD offset of 0, which the first AddIfd overwrites.
// The encoders read order_, so it has to be set before the body runs.
TiffBuilder::TiffBuilder(Order order) : order_(order) {
  bytes_ = order == Order::Little ? std::vector<std::uint8_t>{'I', 'I'}
                                  : std::vector<std::uint8_t>{'M', 'M'};
  Encode16(bytes_, 42);
  Encode32(bytes_, 0);
}

void TiffBuilder::Encode16(std::vector<std::uint8_t>& out, std::uint16_t value) const {
  const auto lo = static_cast<std::uint8_t>(value & 0xFF);
  const auto hi = static_cast<std::uint8_t>(value >> 8);
  if (order_ == Order::Little) {
    out.push_back(lo);
    out.push_back(hi);
  } else {
    out.push_back(hi);
    out.push_back(lo);
  }
}

// Only the order of the halves is chosen here, as Encode16 orders the bytes within each:
// 0x01020304 becomes 04 03 02 01 in little-endian and 01 02 03 04 in big-endian.
void TiffBuilder::Encode32(std::vector<std::uint8_t>& out, std::uint32_t value) const {
  if (order_ == Order::Little) {
    Encode16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Encode16(out, static_cast<std::uint16_t>(value >> 16));
  } else {
    Encode16(out, static_cast<std::uint16_t>(value >> 16));
    Encode16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  }
}

Entry TiffBuilder::Byte(std::uint16_t tag, std::vector<std::uint8_t> values) const {
  // Taken before the move below, after which the vector's size can't be relied on.
  const auto count = static_cast<std::uint32_t>(values.size());
  return {tag, 1, count, std::move(values)};
}

// No NUL is added, so a test that wants a terminated string must pass the NUL within the text.
Entry TiffBuilder::Ascii(std::uint16_t tag, std::string_view text) const {
  return {tag, 2, static_cast<std::uint32_t>(text.size()), {text.begin(), text.end()}};
}

Entry TiffBuilder::Short(std::uint16_t tag, std::vector<std::uint16_t> values) const {
  Entry entry{tag, 3, static_cast<std::uint32_t>(values.size()), {}};
  for (auto value : values) Encode16(entry.value, value);
  return entry;
}

Entry TiffBuilder::Long(std::uint16_t tag, std::vector<std::uint32_t> values) const {
  Entry entry{tag, 4, static_cast<std::uint32_t>(values.size()), {}};
  for (auto value : values) Encode32(entry.value, value);
  return entry;
}

Entry TiffBuilder::Rational(std::uint16_t tag,
                            std::vector<std::pair<std::uint32_t, std::uint32_t>> values) const {
  // The count is of pairs, not of numbers; one pair already takes eight bytes, so it is stored
  // outside the entry.
  Entry entry{tag, 5, static_cast<std::uint32_t>(values.size()), {}};
  for (auto [num, den] : values) {
    Encode32(entry.value, num);
    Encode32(entry.value, den);
  }
  return entry;
}

Entry TiffBuilder::Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                       std::uint32_t field) const {
  // The final true makes AddIfd write the field as it is, even when the type and count would call
  // for an offset.
  Entry entry{tag, type, count, {}, true};
  Encode32(entry.value, field);
  return entry;
}

std::uint32_t TiffBuilder::AddIfd(const std::vector<Entry>& entries) {
  // Long values first, word aligned, so the IFD can point back at them.
  std::vector<std::uint32_t> valueOffsets(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (entry.rawField || entry.value.size() <= 4) continue;
    // The pad byte goes in before the offset is noted; otherwise the entry would point at the
    // padding.
    if (bytes_.size() % 2 != 0) bytes_.push_back(0);
    valueOffsets[i] = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), entry.value.begin(), entry.value.end());
  }
  if (bytes_.size() % 2 != 0) bytes_.push_back(0);
  const auto ifdOffset = static_cast<std::uint32_t>(bytes_.size());
  Encode16(bytes_, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    Encode16(bytes_, entry.tag);
    Encode16(bytes_, entry.type);
    Encode32(bytes_, entry.count);
    if (entry.rawField || entry.value.size() <= 4) {
      std::vector<std::uint8_t> field = entry.value;
      // Short values are padded on the right: a single SHORT 1 gives 01 00 00 00 in little-endian
      // and 00 01 00 00 in big-endian.
      field.resize(4, 0);
      bytes_.insert(bytes_.end(), field.begin(), field.end());
    } else {
      Encode32(bytes_, valueOffsets[i]);
    }
  }
  // A next pointer of 0 ends the chain here until a later AddIfd patches it.
  Encode32(bytes_, 0);
  if (lastIfd_ == 0) {
    SetFirstOffset(ifdOffset);
  } else {
    SetNextOffset(lastIfd_, ifdOffset);
  }
  // The next AddIfd writes its link into this IFD, so a next pointer patched by hand on the last
  // IFD lasts only if no IFD is added afterwards.
  lastIfd_ = ifdOffset;
  return ifdOffset;
}

std::uint32_t TiffBuilder::AddFiller(std::size_t size, std::uint8_t fill) {
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), size, fill);
  return at;
}

void TiffBuilder::SetFirstOffset(std::uint32_t offset) { Put32(4, offset); }

void TiffBuilder::SetNextOffset(std::uint32_t ifdOffset, std::uint32_t next) {
  // The entry count is read back from the image, so a count that a test has patched also moves the
  // place written to. With 3 entries at offset 8, the pointer is at 8 + 2 + 36 = 46.
  std::uint32_t count = 0;
  if (order_ == Order::Little) {
    count = static_cast<std::uint32_t>(bytes_.at(ifdOffset) | (bytes_.at(ifdOffset + 1) << 8));
  } else {
    count = static_cast<std::uint32_t>((bytes_.at(ifdOffset) << 8) | bytes_.at(ifdOffset + 1));
  }
  Put32(ifdOffset + 2 + 12 * static_cast<std::size_t>(count), next);
}

void TiffBuilder::Put16(std::size_t at, std::uint16_t value) {
  std::vector<std::uint8_t> encoded;
  Encode16(encoded, value);
  // Writing beyond the end grows the image, with zeros in any gap, instead of failing.
  if (at + 2 > bytes_.size()) bytes_.resize(at + 2, 0);
  std::copy(encoded.begin(), encoded.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

void TiffBuilder::Put32(std::size_t at, std::uint32_t value) {
  std::vector<std::uint8_t> encoded;
  Encode32(encoded, value);
  if (at + 4 > bytes_.size()) bytes_.resize(at + 4, 0);
  std::copy(encoded.begin(), encoded.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

void TiffBuilder::PutBytes(std::size_t at, std::string_view bytes) {
  if (at + bytes.size() > bytes_.size()) bytes_.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(at));
}

// A size above the current one lengthens the image with zeros. The last IFD's offset is kept even
// if that IFD is cut off.
void TiffBuilder::Truncate(std::size_t size) { bytes_.resize(size); }

std::uint32_t TiffBuilder::Append(std::string_view bytes) {
  const auto at = static_cast<std::uint32_t>(bytes_.size());
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return at;
}

namespace {
std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer; each call
  // makes a new directory, which keeps tests running side by side apart.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}
}  // namespace

// path_ is built from dir_, which works because dir_ is declared first and so is initialised
// first.
TempFile::TempFile(std::string_view contents, std::string_view name)
    : dir_(MakeTempDir()), path_(dir_ / name) {
  Rewrite(contents);
}

TempFile::~TempFile() {
  // The overload taking an error code is used so that a failed removal doesn't throw out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TempFile::Rewrite(std::string_view contents) const {
  // Truncating first means that shorter contents leave no tail of the old ones.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path_.string());
}

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace morvane::testing
