// What keeps the module loaded: live objects (the reader objects and the type descriptions
// handed out) and the factory's server locks.
#pragma once

namespace morvane::boundary {

void ObjectCreated() noexcept;
void ObjectDestroyed() noexcept;
void ServerLock(bool lock) noexcept;
// True only with no object alive and no lock held.
[[nodiscard]] bool ModuleInUse() noexcept;

}  // namespace morvane::boundary
