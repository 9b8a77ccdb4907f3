// Counts as people read them in prose: digits grouped by three with commas ("4,999"), whatever
// the locale.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::tools {

[[nodiscard]] std::string Thousands(std::uint64_t value);

}  // namespace morvane::tools
