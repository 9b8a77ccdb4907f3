// Core text to automation strings: each file byte becomes one character, U+0000 to U+00FF.
// The one place bytes turn into characters; file names go the other way in access/.
#pragma once

#include <string_view>

#include "platform/bstr.h"

namespace morvane::boundary {

// Latin-1: byte b becomes U+00bb, so every byte value survives. Throws std::bad_alloc.
[[nodiscard]] platform::Bstr BstrFromBytes(std::string_view bytes);
// Throws std::bad_alloc.
[[nodiscard]] platform::Bstr BstrFromText(std::u16string_view text);

}  // namespace morvane::boundary
