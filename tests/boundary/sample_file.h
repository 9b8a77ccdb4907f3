// The sample file most client tests open: two IFDs, values inline and at offsets, and text
// bytes above 127 so the byte-to-character rule shows.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/tiff_builder.h"

namespace morvane::boundary_testing {

inline constexpr std::string_view kDescription = "Caf\xE9 \x80\xFF!";  // 8 bytes, stored apart

struct Sample {
  testing::TiffBuilder builder{testing::Order::Little};
  std::uint32_t ifd0 = 0;
  std::uint32_t ifd1 = 0;

  Sample() {
    ifd0 = builder.AddIfd({builder.Short(256, {640}), builder.Short(258, {8, 8, 8}),
                           builder.Ascii(270, kDescription), builder.Rational(282, {{72, 1}})});
    builder.AddFiller(32);
    ifd1 = builder.AddIfd({builder.Long(273, {264})});
  }

  // The value-or-offset field of entry `index` of IFD 0, as stored.
  [[nodiscard]] std::int32_t Field(std::uint32_t index) const {
    const auto& bytes = builder.bytes();
    const std::size_t at = ifd0 + 2 + 12 * index + 8;
    return static_cast<std::int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                     (std::uint32_t{bytes[at + 3]} << 24));
  }
};

}  // namespace morvane::boundary_testing
