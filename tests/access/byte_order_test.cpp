/*
 * Checks how raw bytes become 16-bit and 32-bit numbers in both byte orders, and how ByteOrderMark
 * turns a stored string into two characters and an order. In the cases below only "II" selects
 * little-endian.
 */
#include "access/byte_order.h"

#include <gtest/gtest.h>

#include <array>

namespace morvane::access {
namespace {

TEST(ByteOrderTest, LoadsBuildNumbersInEitherOrder) {
  // The last byte has its top bit set, so the little-endian 32-bit load, 0xFFAB3412, also shows
  // that the result is unsigned.
  constexpr std::array bytes{std::byte{0x12}, std::byte{0x34}, std::byte{0xAB}, std::byte{0xFF}};
  const std::span<const std::byte, 4> all(bytes);
  EXPECT_EQ(Load16(all.first<2>(), ByteOrder::Little), 0x3412);
  EXPECT_EQ(Load16(all.first<2>(), ByteOrder::Big), 0x1234);
  EXPECT_EQ(Load32(all, ByteOrder::Little), 0xFFAB3412u);
  EXPECT_EQ(Load32(all, ByteOrder::Big), 0x1234ABFFu);
  static_assert(Load16(std::span<const std::byte, 2>(bytes.data(), 2), ByteOrder::Big) == 0x1234);
}

TEST(ByteOrderTest, MarkIsAFixedTwoCharacterField) {
  struct Case {
    const char* name;
    std::string_view stored;
    std::string_view kept;
    ByteOrder order;
  };
  const Case cases[] = {
      {"little", "II", "II", ByteOrder::Little},
      {"big", "MM", "MM", ByteOrder::Big},
      {"empty pads", "", "  ", ByteOrder::Big},
      {"short pads", "I", "I ", ByteOrder::Big},
      {"long cuts", "IIx", "II", ByteOrder::Little},
      {"other marks are big", "ii", "ii", ByteOrder::Big},
      {"high bytes kept", "\xC9\xFF", "\xC9\xFF", ByteOrder::Big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteOrderMark mark;
    // Filled first so that leftovers would show: assigning "" has to give two blanks, not "XX".
    mark = "XX";
    mark = c.stored;
    EXPECT_EQ(mark.view(), c.kept);
    EXPECT_EQ(mark.order(), c.order);
  }
  EXPECT_EQ(ByteOrderMark().view(), "  ");
}

}  // namespace
}  // namespace morvane::access
