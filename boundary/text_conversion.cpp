// Byte-to-character widening straight into the string's own storage: one allocation.
#include "boundary/text_conversion.h"

#include <cstdint>
#include <limits>
#include <new>

namespace morvane::boundary {

// Turns core text into automation strings, allocating the full length first and then filling it
// byte by byte.
platform::Bstr BstrFromBytes(std::string_view bytes) {
  // Bounds the byte length, 2 x 2147483647 at most, before the narrowing cast.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() / sizeof(char16_t)) {
    throw std::bad_alloc();
  }
  platform::Bstr text;
  text.Attach(platform::SysAllocStringLen(nullptr, static_cast<std::uint32_t>(bytes.size())));
  if (text.get() == nullptr) throw std::bad_alloc();
  platform::BSTR characters = text.get();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Without the unsigned step, 0xE9 could widen to U+FFE9.
    characters[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

platform::Bstr BstrFromText(std::u16string_view text) { return platform::Bstr(text); }

}  // namespace morvane::boundary
