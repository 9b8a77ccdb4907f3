// The text table: its shape, its compile-time guard, and LoadText at the edges.
#include "texts/text_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace morvane::texts {
namespace {

// The guard must refuse each way a table edit can go wrong.
constexpr TextRow kUnsorted[] = {{2, "b"}, {1, "a"}};
// Equal numbers side by side must be refused too, so the numbers have to rise strictly from row to
// row.
constexpr TextRow kDuplicate[] = {{1, "a"}, {1, "b"}};
constexpr TextRow kEmptyText[] = {{1, "a"}, {2, ""}};
constexpr TextRow kZero[] = {{0, "a"}};
// 65536 is one past the highest number a row may have; kGood below holds 65535, so the two rows
// pin the limit from both sides.
constexpr TextRow kTooLarge[] = {{65536, "a"}};
constexpr TextRow kNotPrintable[] = {{1, "a\tb"}};
// These are the two UTF-8 bytes of e-acute, both above 0x7F, so a text that is valid UTF-8 is
// still refused.
constexpr TextRow kNotAscii[] = {{1, "\xc3\xa9"}};
constexpr TextRow kGood[] = {{1, "a"}, {65535, "b"}};
// These checks run while the test is compiled, so a guard that goes wrong breaks the build and no
// test has to run.
static_assert(!IsWellFormed(kUnsorted));
static_assert(!IsWellFormed(kDuplicate));
static_assert(!IsWellFormed(kEmptyText));
static_assert(!IsWellFormed(kZero));
static_assert(!IsWellFormed(kTooLarge));
static_assert(!IsWellFormed(kNotPrintable));
static_assert(!IsWellFormed(kNotAscii));
// The one positive case: a guard that refused whatever it was given would pass the seven checks
// above and fail here.
static_assert(IsWellFormed(kGood));

TEST(TextTable, HoldsTheThreeKindsOfText) {
  // Both ends count, so between(1, 5) includes rows 1 and 5.
  const auto between = [](std::int32_t low, std::int32_t high) {
    return std::count_if(TextTable.begin(), TextTable.end(), [&](const TextRow& row) {
      return row.number >= low && row.number <= high;
    });
  };
  // The three ranges below do not overlap and 5 + 74 + 107 = 186, so together the counts also show
  // that no row lies outside them.
  EXPECT_EQ(TextTable.size(), 186u);
  EXPECT_EQ(between(1, 5), 5);            // field type names
  EXPECT_EQ(between(254, 33432), 74);     // tag names
  EXPECT_EQ(between(52540, 55321), 107);  // value descriptions and markers
}

TEST(TextTable, MarksExactlyTheListedTags) {
  constexpr std::int32_t kMarkedTags[] = {
      254, 255, 256, 257, 258, 259, 263, 264, 265, 266, 269, 270, 271, 272, 273, 274, 277, 278,
      279, 280, 281, 282, 284, 285, 286, 287, 288, 289, 290, 291, 292, 293, 296, 297, 301, 305,
      306, 315, 316, 317, 318, 319, 320, 321, 322, 323, 324, 325, 332, 333, 334, 336, 337, 339,
      340, 341, 342, 512, 513, 514, 515, 517, 518, 519, 520, 521, 529, 530, 531, 532};
  for (const std::int32_t tag : kMarkedTags) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(LoadText(tag).has_value()) << "a marked tag has a name";
    // The number for value 0 of a tag is 50000 + 10 * tag: tag 256 gives 52560.
    EXPECT_EQ(LoadText(50000 + 10 * tag), std::optional<std::string_view>(kMarker));
  }
  EXPECT_EQ(LoadText(55321), std::optional<std::string_view>(kMarker));  // tag 532, value 1

  const auto markers = std::count_if(TextTable.begin(), TextTable.end(),
                                     [](const TextRow& row) { return row.text == kMarker; });
  // The loop has found a marker for each listed tag, so an equal total leaves no room for others;
  // the + 1 is row 55321. The list must stay free of duplicates for this to hold. std::ssize is
  // signed, like the result of count_if.
  EXPECT_EQ(markers, std::ssize(kMarkedTags) + 1) << "no marker outside the list";
}

TEST(LoadText, FindsTextsAndReportsGapsAsAbsent) {
  struct Case {
    const char* name;
    std::int32_t number;
    std::optional<std::string_view> text;
  };
  constexpr Case kCases[] = {
      {"first field type", 1, "{1} - BYTES"},
      {"field type", 3, "{3} - SHORT"},
      {"after the field types", 6, std::nullopt},
      {"tag name", 256, "ImageWidth"},
      {"gap between tags", 260, std::nullopt},
      {"spelling kept: Threshholding", 263, "Threshholding"},
      {"spelling kept: SubFileType", 255, "SubFileType"},
      {"spelling kept: Lngth", 514, "JPEGInterchangeFormatLngth"},
      {"last tag name, with a space", 33432, "Copyright Info"},
      {"value description", 52595, "LZW"},
      {"longest description", 52661,
       "lower column pixels are stored in higher-order bits of the byte"},
      {"marker", 52560, "_"},
      {"tag 283 value 0", 52830, std::nullopt},
      {"last number", 55321, "_"},
      {"zero", 0, std::nullopt},
      {"negative", -1, std::nullopt},
      {"negative of a number in the table", -256, std::nullopt},
      {"largest 16-bit number", 65535, std::nullopt},
      {"above 65535", 65536, std::nullopt},
      {"most negative", std::numeric_limits<std::int32_t>::min(), std::nullopt},
      {"most positive", std::numeric_limits<std::int32_t>::max(), std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadText(c.number), c.text);
  }
}

TEST(LoadText, FindsEveryRowByItsNumber) {
  for (const TextRow& row : TextTable) {
    SCOPED_TRACE(row.number);
    const std::optional<std::string_view> text = LoadText(row.number);
    // ASSERT ends the test here, because the next line dereferences the optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->data(), row.text.data()) << "the stored text itself, not a copy";
  }
}

}  // namespace
}  // namespace morvane::texts
