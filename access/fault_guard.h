// Survives a mapped file cut short by another process in the middle of a call: the vanished
// pages read as zeros and the call is told to fail, instead of the process dying of SIGBUS.
#pragma once

#include <cstddef>

namespace morvane::access {

// Installs the process-wide handler once (chaining to any handler installed before it) and
// pins the code that holds it in memory, so unloading a module can never leave it dangling.
void InstallFaultGuard() noexcept;

// The mapping this thread reads during the current call; a fault anywhere else is not ours.
void GuardRegion(const std::byte* begin, std::size_t length) noexcept;

// True once if the region of this thread lost pages since the last GuardRegion or
// TakeRegionFault; the caller then treats the call as a read past the end of the file.
[[nodiscard]] bool TakeRegionFault() noexcept;

// True if pages of the mapping at `begin` were replaced by zeros since it was guarded: such a
// mapping must be made afresh even when the file's size looks unchanged.
[[nodiscard]] bool RegionDamaged(const std::byte* begin) noexcept;

// The mapping at `begin` is going away: this thread no longer guards or remembers it.
void ForgetRegion(const std::byte* begin) noexcept;

// Fails the current call with ReadPastEnd if this thread's mapping lost pages during it.
void ThrowIfRegionFaulted();

}  // namespace morvane::access
