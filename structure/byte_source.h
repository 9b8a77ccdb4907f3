// Where the structure reader's bytes come from: a span in memory, or a file read by positioned
// reads through one cached block. Every range asked for lies inside size(): the reader checks
// each one against it first, so the sources themselves never clip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvane::structure {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  [[nodiscard]] virtual std::uint64_t size() const noexcept = 0;
  // Fills `out` from `offset`. Throws std::system_error when a file cannot be read there.
  virtual void Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) = 0;
  // The bytes of a range where they are in memory already, else null. They last until the
  // next Read, or for good when Lasting().
  [[nodiscard]] virtual const std::uint8_t* Peek(std::uint64_t offset,
                                                 std::size_t count) noexcept = 0;
  [[nodiscard]] virtual bool Lasting() const noexcept = 0;
  // The bytes of a range: in place where they can be, else read into `scratch`.
  // `keep`: they must last through later reads.
  const std::uint8_t* Bytes(std::uint64_t offset, std::size_t count,
                            std::vector<std::uint8_t>& scratch, bool keep = false) {
    if (!keep || Lasting()) {
      if (const std::uint8_t* held = Peek(offset, count)) return held;
    }
    if (scratch.size() < count) scratch.resize(count);
    Read(offset, scratch.data(), count);
    return scratch.data();
  }
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t size() const noexcept override { return bytes_.size(); }
  void Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override {
    if (count != 0) std::memcpy(out, bytes_.data() + offset, count);
  }
  [[nodiscard]] const std::uint8_t* Peek(std::uint64_t offset, std::size_t) noexcept override {
    return bytes_.data() + offset;
  }
  [[nodiscard]] bool Lasting() const noexcept override { return true; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The block a FileSource reads into. Kept by the caller, so reads of many files one after
// another allocate it once.
struct FileBlock {
  std::unique_ptr<std::uint8_t[]> bytes;  // not zeroed: always read into
  std::size_t capacity = 0;
};

// A file read through one cached block: a small file whole in one read, a big one by blocks at
// the places the walk asks for. Positioned reads (pread), so no read needs a seek first.
class FileSource final : public ByteSource {
 public:
  // Opens `path`, a regular file only; throws std::system_error when it cannot. `path` and
  // `block` outlive the source (the name is kept for messages, not copied).
  FileSource(const std::string& path, FileBlock& block);
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  ~FileSource() override;

  [[nodiscard]] std::uint64_t size() const noexcept override { return size_; }
  [[nodiscard]] const std::uint8_t* Peek(std::uint64_t offset,
                                         std::size_t count) noexcept override {
    return Held(offset, count) ? block_.bytes.get() + (offset - blockStart_) : nullptr;
  }
  // A small file's block is the whole file, read once.
  [[nodiscard]] bool Lasting() const noexcept override { return size_ <= 2 * kBlock; }
  void Read(std::uint64_t offset, std::uint8_t* out, std::size_t count) override;

 private:
  static constexpr std::uint64_t kBlock = 32 * 1024;
  static constexpr std::uint64_t kPage = 4 * 1024;

  [[nodiscard]] bool Held(std::uint64_t offset, std::size_t count) const noexcept {
    return offset >= blockStart_ && count <= blockSize_ &&
           offset - blockStart_ <= blockSize_ - count;
  }
  void Reserve(std::size_t size);
  void ReadDirect(std::uint64_t offset, std::uint8_t* out, std::size_t count);
  [[noreturn]] void Fail(const char* what) const;

  int descriptor_ = -1;
  const std::string& path_;
  std::uint64_t size_ = 0;
  FileBlock& block_;
  std::uint64_t blockStart_ = 0;
  std::size_t blockSize_ = 0;
  std::size_t window_ = 2 * kPage;  // bytes the next block read takes
};

}  // namespace morvane::structure
