// One open file, read-only: a small one copied whole at each call, a larger one read by the
// blocks each call needs, and one whose calls need many blocks mapped. Owns the descriptor and
// the mapping or buffers, and never reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace morvane::access {

class FileView {
 public:
  enum class OpenResult { Opened, NotRegularFile };

  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { Close(); }

  // Opens read-only without blocking on special files and checks the opened handle, so a
  // swap between an existence test and this open cannot slip in a directory or a device.
  // Throws Failure when the system refuses the open or the mapping.
  OpenResult Open(const std::string& path);
  void Close() noexcept;
  [[nodiscard]] bool IsOpen() const noexcept { return descriptor_ >= 0; }

  // Checks the file's size and maps it afresh when it changed, so a file that shrank is
  // never touched past its end. On failure the view is left empty and the next call retries.
  void Refresh();

  // Marks the view as the one this thread reads during the current call, as Refresh does.
  void GuardForCall() noexcept;

  [[nodiscard]] std::span<const std::byte> bytes() const noexcept { return {data_, length_}; }

  // A file read by blocks has no whole view (bytes() is empty): each read goes through
  // Block, which reads what it needs by pread during the current call.
  [[nodiscard]] bool ReadsBlocks() const noexcept { return blocks_; }
  // The bytes [offset, offset + count), read afresh in this call unless an earlier read of
  // the call already holds them; ReadPastEnd where the file ends before them (a short read
  // says where it ends, so no size check is needed).
  std::span<const std::byte> Block(std::int64_t offset, std::int64_t count);
  // Once a call has needed many blocks, maps the file for the rest of it (and for the calls
  // after it) and returns true: bytes() is then the view. False while blocks still pay.
  bool MapWhenBusy();

 private:
  // Copies the file when it is small; otherwise reads it by blocks, or maps it when
  // `mapLarge` says a call needed many blocks.
  void Map(std::int64_t fileSize, bool mapLarge = false);
  void Unmap() noexcept;
  // Reads the whole file into the copy; false (nothing read) when it has grown past the
  // size copied, so it must be mapped. Throws Failure when the read fails.
  bool ReadCopy();

  int descriptor_ = -1;
  const std::byte* data_ = nullptr;
  std::size_t length_ = 0;
  std::int64_t fileSize_ = -1;         // size when last mapped; -1: unknown
  std::unique_ptr<std::byte[]> copy_;  // kept from file to file once made
  bool copied_ = false;                // the view is the copy, not a mapping

  // Read by blocks: the few windows of the file this call has read so far.
  struct Window {
    std::int64_t start = -1;  // -1: holds nothing for this call
    std::size_t length = 0;   // bytes read; short of the capacity where the file ended
    std::size_t capacity = 0;
    std::unique_ptr<std::byte[]> data;
  };
  static constexpr int kWindows = 4;
  void ForgetWindows() noexcept;
  bool blocks_ = false;
  Window windows_[kWindows];
  int nextWindow_ = 0;
  int callReads_ = 0;  // preads this call; many mean the file is better mapped
};

}  // namespace morvane::access
