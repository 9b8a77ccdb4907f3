#include "access/fault_guard.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>

#include "access/failure.h"

namespace morvane::access {
namespace {

struct Region {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  volatile std::sig_atomic_t faulted = 0;  // the current call read a vanished page
  // Start of the last mapping that got zero pages in place of the file's, until it is remade.
  volatile std::uintptr_t damagedBegin = 0;
};

// Static TLS (initial-exec), so the signal handler reaches it without the lazy allocation of
// a module's dynamic TLS, which is not safe inside a handler.
__attribute__((tls_model("initial-exec"))) thread_local Region tRegion;

struct sigaction gPrevious {};

void ChainToPrevious(int signal, siginfo_t* info, void* context) {
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0 && gPrevious.sa_sigaction != nullptr) {
    gPrevious.sa_sigaction(signal, info, context);
    return;
  }
  if (gPrevious.sa_handler == SIG_IGN) return;
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != nullptr) {
    gPrevious.sa_handler(signal);
    return;
  }
  // Default action: restore it and let the faulting instruction run again.
  ::signal(signal, SIG_DFL);
}

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  Region& region = tRegion;
  if (address < region.begin || address >= region.end) {
    ChainToPrevious(signal, info, context);
    return;
  }
  // Put a zero page where the file's page was; the read then completes and the call fails.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  void* start = reinterpret_cast<void*>(address & ~(page - 1));
  if (::mmap(start, page, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) ==
      MAP_FAILED) {
    ChainToPrevious(signal, info, context);
    return;
  }
  region.faulted = 1;
  region.damagedBegin = region.begin;
}

void PinThisCode() noexcept {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&OnBusError), &info) != 0 && info.dli_fname != nullptr) {
    // The extra reference is never dropped: the handler must outlive any unload.
    static_cast<void>(::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
  }
}

}  // namespace

void InstallFaultGuard() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    PinThisCode();
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPrevious);
  });
}

void GuardRegion(const std::byte* begin, std::size_t length) noexcept {
  Region& region = tRegion;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  region.begin = start;
  region.end = start + length;
  region.faulted = 0;
}

bool TakeRegionFault() noexcept {
  Region& region = tRegion;
  const bool faulted = region.faulted != 0;
  region.faulted = 0;
  return faulted;
}

bool RegionDamaged(const std::byte* begin) noexcept {
  return begin != nullptr && tRegion.damagedBegin == reinterpret_cast<std::uintptr_t>(begin);
}

void ForgetRegion(const std::byte* begin) noexcept {
  Region& region = tRegion;
  const auto start = reinterpret_cast<std::uintptr_t>(begin);
  if (region.damagedBegin == start) region.damagedBegin = 0;
  if (region.begin == start) region.begin = region.end = 0;
}

void ThrowIfRegionFaulted() {
  if (TakeRegionFault()) Fail(FailureKind::ReadPastEnd);
}

}  // namespace morvane::access
