// One buffer kept between documents: a scan reads file after file, and a caller frees each
// document (or copies it out and frees it) before asking for the next.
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

char* AllocateDocument(std::size_t size) noexcept {
  if (size < kKeptFrom) return static_cast<char*>(std::malloc(size));
  if (char* buffer = kept.exchange(nullptr, std::memory_order_acquire)) {
    // A buffer far larger than the document would stay held as long as the document is.
    const std::size_t room = malloc_usable_size(buffer);
    if (size <= room && size >= room / 2) return buffer;
    std::free(buffer);
  }
  // With a quarter more room, a slightly larger document next time fits as well; pages never
  // written are never faulted in.
  if (size <= kKeptUpTo) {
    if (char* buffer = static_cast<char*>(std::malloc(size + size / 4))) return buffer;
  }
  return static_cast<char*>(std::malloc(size));
}

void ReleaseDocument(char* buffer) noexcept {
  if (buffer == nullptr) return;
  const std::size_t room = malloc_usable_size(buffer);
  if (room < kKeptFrom || room > kKeptUpTo + kKeptUpTo / 4) {
    std::free(buffer);
    return;
  }
  std::free(kept.exchange(buffer, std::memory_order_acq_rel));
}

}  // namespace morvane::capi
