// Memory for the documents the C interface hands over. A hostile file's document runs to
// megabytes, and memory that large comes fresh from the system with each allocation and goes
// back with each free, so every page of it is faulted in again on every call. The last large
// buffer released is kept for the next document instead.
#pragma once

#include <cstddef>

namespace morvane::capi {

// Room for at least `size` bytes from std::malloc (the kept buffer when it fits), how much in
// `room`; null when out of memory. Released with ReleaseDocument, or std::free.
[[nodiscard]] char* AllocateDocument(std::size_t size, std::size_t& room) noexcept;

// Releases a buffer from AllocateDocument or std::malloc (null is ignored); a large one is kept
// for the next document in place of the one kept before. Any thread.
void ReleaseDocument(char* buffer) noexcept;

}  // namespace morvane::capi
