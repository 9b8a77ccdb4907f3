// One open file mapped read-only (a small one copied whole at each call instead): owns the
// descriptor and the mapping or copy, and never reads past them.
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

 private:
  // Maps the file, or copies it when it is small.
  void Map(std::int64_t fileSize);
  void Unmap() noexcept;
  // Reads the whole file into the copy; false (nothing read) when it has grown past the
  // size copied, so it must be mapped. Throws Failure when the read fails.
  bool ReadCopy();

  int descriptor_ = -1;
  const std::byte* data_ = nullptr;
  std::size_t length_ = 0;
  std::int64_t fileSize_ = -1;  // size when last mapped; -1: unknown
  std::int64_t changeTime_ = -1;  // the file's change time when last mapped, in nanoseconds
  std::unique_ptr<std::byte[]> copy_;  // kept from file to file once made
  bool copied_ = false;                // the view is the copy, not a mapping
};

}  // namespace morvane::access
