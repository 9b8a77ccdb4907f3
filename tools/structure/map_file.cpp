// Names and links of the map pages check --maps writes.
#include "tools/structure/map_file.h"

#include <fmt/format.h>
#include <nettle/sha2.h>

#include <array>
#include <cstdint>

namespace morvane::tools {
namespace {

// Spelled out as ASCII ranges, so the answer does not depend on the locale as isalnum's does.
bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string MapPageName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // Bounds the whole name: 60 bytes, a hyphen, 12 digits and ".map.html" make 82 at most. Names
  // that become equal by the cut still differ in the hash.
  if (base.size() > 60) base.resize(60);
  for (char& c : base) {
    if (!Plain(c)) c = '_';
  }
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, path.size(), reinterpret_cast<const std::uint8_t*>(path.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string name = base;
  name += '-';
  for (std::size_t i = 0; i < 6; ++i) name += fmt::format("{:02x}", digest[i]);
  name += ".map.html";
  return name;
}

std::string UrlPath(std::string_view path) {
  std::string url;
  for (const char c : path) {
    if (Plain(c) || c == '~' || c == '/') {
      url += c;
    } else {
      // Without the cast a byte above 0x7F could be negative and print with a sign. A space
      // becomes %20 and a percent sign %25.
      url += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return url;
}

}  // namespace morvane::tools
