// The packed inspect document of c_api.h: the structure as fixed-size native records a caller
// in the same process reads in place, for callers that would spend longer parsing JSON than the
// reader spends reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace morvane::capi {

// A document in memory from std::malloc, as the C interface hands it to its caller (who releases
// it with morvane_free): made in place, never copied once more.
struct FreeBuffer {
  void operator()(char* buffer) const noexcept { std::free(buffer); }
};
struct Packed {
  std::unique_ptr<char, FreeBuffer> data;
  std::size_t size = 0;
};

// The packed document of the file at `path`, read directory by directory (only one directory's
// entries are held at a time). Throws std::system_error when the file cannot be read.
[[nodiscard]] Packed PackedFile(const char* path, unsigned flags);

// The same for bytes in memory.
[[nodiscard]] Packed PackedBytes(std::span<const std::uint8_t> bytes, unsigned flags);

}  // namespace morvane::capi
