// Counters shared by every thread: objects may be released from anywhere.
#include "boundary/module_state.h"

#include <atomic>

namespace morvane::boundary {
namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

}  // namespace

void ObjectCreated() noexcept { gObjects.fetch_add(1); }
void ObjectDestroyed() noexcept { gObjects.fetch_sub(1); }

void ServerLock(bool lock) noexcept {
  if (lock) {
    gLocks.fetch_add(1);
    return;
  }
  // An unlock without a lock must not make the module look busy for ever.
  long held = gLocks.load();
  while (held > 0 && !gLocks.compare_exchange_weak(held, held - 1)) {
  }
}

bool ModuleInUse() noexcept { return gObjects.load() != 0 || gLocks.load() != 0; }

}  // namespace morvane::boundary
