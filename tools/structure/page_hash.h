// The hash sources a page's Content-Security-Policy names its own inline script and style by.
#pragma once

#include <string>
#include <string_view>

namespace morvane::tools {

// The text's SHA-256 in base64 with padding, as 'sha256-...' takes it.
[[nodiscard]] std::string CspHash(std::string_view text);

}  // namespace morvane::tools
