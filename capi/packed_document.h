// The packed inspect document of c_api.h: the structure as fixed-size native records a caller
// in the same process reads in place, for callers that would spend longer parsing JSON than the
// reader spends reading the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "capi/document_memory.h"

namespace morvane::capi {

// A document in memory from AllocateDocument, as the C interface hands it to its caller (who
// releases it with morvane_free): made in place, never copied once more. Documents of a batch
// are made one after another in one such buffer.
struct FreeBuffer {
  void operator()(char* buffer) const noexcept { ReleaseDocument(buffer); }
};
struct Packed {
  std::unique_ptr<char, FreeBuffer> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

// Room for `bytes` more bytes at the end of `into` (grown by doubling when it has too little),
// for the caller to write and then count in `size`. Throws std::bad_alloc.
[[nodiscard]] char* Extend(Packed& into, std::size_t bytes);

// Appends the packed document of the file at `path` to `into`, a NUL after it (not counted), read
// directory by directory (only one directory's entries are held at a time). Throws
// std::system_error when the file cannot be read; `size` is then as it was.
void AppendPackedFile(Packed& into, const char* path, unsigned flags);

// The packed document of the file at `path` alone, in a buffer of its size.
[[nodiscard]] Packed PackedFile(const char* path, unsigned flags);

// The same for bytes in memory.
[[nodiscard]] Packed PackedBytes(std::span<const std::uint8_t> bytes, unsigned flags);

}  // namespace morvane::capi
