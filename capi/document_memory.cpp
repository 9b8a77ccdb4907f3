// One buffer kept between documents: a scan reads file after file, and a caller frees each
// document (or copies it out and frees it) before asking for the next. The last one released is
// kept, not the largest: a large buffer held for good keeps the heap from adapting to the sizes
// its other callers (an interpreter copying each document out) ask for, and over the corpus that
// cost more than it saved.
#include "capi/document_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

namespace morvane::capi {
namespace {

// Below this the heap serves a buffer from memory it holds already; above, the system does.
constexpr std::size_t kKeptFrom = 128u << 10;
constexpr std::size_t kKeptUpTo = 16u << 20;

// Released by any thread, taken by any: one exchange each way.
std::atomic<char*> kept{nullptr};

}  // namespace

char* AllocateDocument(std::size_t size, std::size_t& room) noexcept {
  room = size;
  if (size < kKeptFrom) return static_cast<char*>(std::malloc(size));
  if (char* buffer = kept.exchange(nullptr, std::memory_order_acquire)) {
    // A buffer far larger than the document would stay held as long as the document is.
    const std::size_t held = malloc_usable_size(buffer);
    if (size <= held && size >= held / 2) {
      room = held;
      return buffer;
    }
    std::free(buffer);
  }
  // With twice the room, a larger document next time fits as well: pages never written are
  // never faulted in, so the room costs only addresses.
  if (size <= kKeptUpTo) {
    if (char* buffer = static_cast<char*>(std::malloc(2 * size))) {
      room = 2 * size;
      return buffer;
    }
  }
  return static_cast<char*>(std::malloc(size));
}

void ReleaseDocument(char* buffer) noexcept {
  if (buffer == nullptr) return;
  const std::size_t room = malloc_usable_size(buffer);
  if (room < kKeptFrom || room > 2 * kKeptUpTo) {
    std::free(buffer);
    return;
  }
  std::free(kept.exchange(buffer, std::memory_order_acq_rel));
}

}  // namespace morvane::capi
