/*
 * Inserts commas into a number's decimal text.
 */
#include "tools/text/number_text.h"

namespace morvane::tools {

std::string Thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right so pending positions stay valid; 999 gets no comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

}  // namespace morvane::tools
