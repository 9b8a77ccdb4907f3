// Builds TIFF files in code, in either byte order, for test fixtures; hostile ones included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane::testing {

enum class Order { Little, Big };

// One directory entry. Values of at most four bytes go left-justified into the
// entry's own field; longer ones go into the file and the field holds their offset.
struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // already in the builder's byte order
  bool rawField = false;            // the field is `value` (4 bytes) verbatim, never an offset
};

class TiffBuilder {
 public:
  explicit TiffBuilder(Order order = Order::Little);

  // Entry makers, encoded in this builder's byte order.
  [[nodiscard]] Entry Byte(std::uint16_t tag, std::vector<std::uint8_t> values) const;
  [[nodiscard]] Entry Ascii(std::uint16_t tag, std::string_view text) const;  // count = size
  [[nodiscard]] Entry Short(std::uint16_t tag, std::vector<std::uint16_t> values) const;
  [[nodiscard]] Entry Long(std::uint16_t tag, std::vector<std::uint32_t> values) const;
  [[nodiscard]] Entry Rational(std::uint16_t tag,
                               std::vector<std::pair<std::uint32_t, std::uint32_t>> values) const;
  // Any type and count, with the 4-byte field given as a number (written in byte order).
  [[nodiscard]] Entry Raw(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                          std::uint32_t field) const;

  // Appends the entries' long values, then the IFD, and links it after the
  // previous IFD (or from the header). Returns the IFD's offset.
  std::uint32_t AddIfd(const std::vector<Entry>& entries);

  // Appends `size` filler bytes (stand-in pixel data), so IFDs lie apart.
  std::uint32_t AddFiller(std::size_t size, std::uint8_t fill = 0xAB);

  // Patching.
  void SetFirstOffset(std::uint32_t offset);
  void SetNextOffset(std::uint32_t ifdOffset, std::uint32_t next);  // next pointer of that IFD
  void Put16(std::size_t at, std::uint16_t value);
  void Put32(std::size_t at, std::uint32_t value);
  void PutBytes(std::size_t at, std::string_view bytes);
  void Truncate(std::size_t size);
  std::uint32_t Append(std::string_view bytes);  // returns where they start

  [[nodiscard]] Order order() const { return order_; }
  [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::string str() const { return {bytes_.begin(), bytes_.end()}; }
  [[nodiscard]] std::uint32_t lastIfd() const { return lastIfd_; }

 private:
  void Encode16(std::vector<std::uint8_t>& out, std::uint16_t value) const;
  void Encode32(std::vector<std::uint8_t>& out, std::uint32_t value) const;

  Order order_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t lastIfd_ = 0;  // 0: no IFD yet, the next one links from the header
};

// A file in a fresh temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(std::string_view contents, std::string_view name = "fixture.tif");
  explicit TempFile(const TiffBuilder& builder, std::string_view name = "fixture.tif")
      : TempFile(builder.str(), name) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::string str() const { return path_.string(); }
  void Rewrite(std::string_view contents) const;  // replaces the contents in place

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// A temporary directory, removed with the object.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace morvane::testing
