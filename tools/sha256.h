// SHA-256 and base64, at compile time: the map page's Content-Security-Policy names its own
// inline script and style by hash, so the policy can refuse every other script and style.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvane::tools {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Hashes the text in 64-byte blocks without building a padded copy: byteAt works out each byte of
// the padded message on demand, so nothing is allocated and the result can be a constant
// expression.
[[nodiscard]] constexpr Sha256Digest Sha256(std::string_view text) noexcept {
  constexpr std::array<std::uint32_t, 64> kRound{
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<std::uint32_t, 8> state{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // n must stay between 1 and 31, because shifting a 32-bit value by 32 is undefined; the calls
  // below use 2 to 25.
  const auto rotate = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  // Widened before the multiplication, so the bit count cannot wrap where size_t has 32 bits.
  const std::uint64_t bits = static_cast<std::uint64_t>(text.size()) * 8;
  // The message, a 0x80 byte, zeros, and the bit length in 8 big-endian bytes.
  const std::size_t padded = (text.size() + 9 + 63) / 64 * 64;
  // For "abc", padded is (3 + 9 + 63) / 64 * 64 = 64: bytes 0 to 2 are the text, byte 3 is 0x80,
  // and byte 63 holds the bit length 24. A text of 55 bytes still fits one block; 56 bytes need a
  // second.
  const auto byteAt = [&](std::size_t i) -> std::uint32_t {
    // Goes through uint8_t because char may be signed: a byte above 0x7F would otherwise widen
    // with its upper bits set and spoil the word it is combined into.
    if (i < text.size()) return static_cast<std::uint8_t>(text[i]);
    if (i == text.size()) return 0x80;
    if (i >= padded - 8) return static_cast<std::uint32_t>((bits >> (8 * (padded - 1 - i))) & 0xFF);
    return 0;
  };
  // Runs at least once, since padded is 64 even for an empty text.
  for (std::size_t block = 0; block < padded; block += 64) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t i = 0; i < 16; ++i) {
      w[i] = byteAt(block + 4 * i) << 24 | byteAt(block + 4 * i + 1) << 16 |
             byteAt(block + 4 * i + 2) << 8 | byteAt(block + 4 * i + 3);
    }
    // Each later word depends on words up to 16 places back, so they are filled in rising order.
    // The sums wrap modulo 2^32, as the algorithm needs.
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // The rounds work on a copy because the state from before the block is added back afterwards.
    std::array<std::uint32_t, 8> v = state;
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
      const std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choice + kRound[i] + w[i];
      const std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      // The whole list is evaluated from the old values before it is assigned, so the shift by one
      // place needs no temporaries.
      v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) state[i] += v[i];
  }
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    // Writes each word high byte first: digest byte 5 is state[1] shifted right by 16.
    digest[i] = static_cast<std::uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  }
  return digest;
}

// Standard base64 with padding, as a Content-Security-Policy hash source is written.
[[nodiscard]] constexpr std::array<char, 44> Base64(const Sha256Digest& digest) noexcept {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes make 11 groups of three, the last one short, and 11 * 4 = 44 characters. There is no
  // room for a terminating zero.
  std::array<char, 44> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < digest.size(); i += 3) {
    const std::uint32_t b0 = digest[i];
    // In the last group i is 30: byte 31 exists but byte 32 does not, so it counts as zero here
    // and its character becomes a single '='.
    const std::uint32_t b1 = i + 1 < digest.size() ? digest[i + 1] : 0;
    const std::uint32_t b2 = i + 2 < digest.size() ? digest[i + 2] : 0;
    const std::uint32_t group = b0 << 16 | b1 << 8 | b2;
    out[at++] = kAlphabet[(group >> 18) & 63];
    out[at++] = kAlphabet[(group >> 12) & 63];
    out[at++] = i + 1 < digest.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out[at++] = i + 2 < digest.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Known answers (empty, one block, a message over several blocks), checked by the compiler.
[[nodiscard]] constexpr bool SameText(const std::array<char, 44>& text,
                                      std::string_view expected) noexcept {
  // The length is passed explicitly because the array has no terminating zero.
  return std::string_view(text.data(), text.size()) == expected;
}
static_assert(SameText(Base64(Sha256("")), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU="));
static_assert(SameText(Base64(Sha256("abc")), "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0="));
static_assert(SameText(Base64(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
                       "JI1qYdIGOLjlwCaTDD5gOaM85Flk/yFn9uzt1BnbBsE="));

}  // namespace morvane::tools
