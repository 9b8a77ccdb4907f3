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
    std::uint32_t field = 0;
    for (std::size_t i = 4; i-- > 0;) field = (field << 8) | bytes[at + i];
    return static_cast<std::int32_t>(field);
  }
};

}  // namespace morvane::boundary_testing
