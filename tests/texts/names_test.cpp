// Tag names, type names and value descriptions: every outcome of the lookups, and the
// inputs a client can pass that no file would produce.
#include "texts/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "texts/text_table.h"

namespace morvane::texts {
namespace {

constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The range of the number outweighs the table: 32768 and up is private and a negative number
// unknown, whatever rows exist. From 0 to 32767 the table decides, so 3 finds a field type's name.
TEST(TIFFTagName, NamesKnownTagsAndFlagsTheRest) {
  struct Case {
    const char* name;
    std::int32_t tag;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {"known tag", 256, "ImageWidth"},
      {"spelling kept", 263, "Threshholding"},
      {"spelling kept", 255, "SubFileType"},
      {"spelling kept", 514, "JPEGInterchangeFormatLngth"},
      {"gap", 260, "*****Unknown*****"},
      {"zero", 0, "*****Unknown*****"},
      {"shared number space", 3, "{3} - SHORT"},
      {"last public", 32767, "*****Unknown*****"},
      {"first private", 32768, "*****Private*****"},
      {"private despite its text", 33432, "*****Private*****"},
      {"private despite its text", 52595, "*****Private*****"},
      {"most positive", kMax32, "*****Private*****"},
      {"negative", -256, "*****Unknown*****"},
      {"most negative", kMin32, "*****Unknown*****"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << ": " << c.tag);
    EXPECT_EQ(TIFFTagName(c.tag), c.text);
  }
}

TEST(TIFFTagName, GivesEveryPublicTagNameInTheTable) {
  for (const TextRow& row : TextTable) {
    // Rows below 254 are not tags but, for instance, field type names, and from kFirstPrivateTag
    // on TIFFTagName answers with its private text instead of the row's.
    if (row.number < 254 || row.number >= kFirstPrivateTag) continue;
    SCOPED_TRACE(row.number);
    EXPECT_EQ(TIFFTagName(row.number), row.text);
  }
}

// A number without a row gives an empty string here, not the unknown text that TIFFTagName
// returns.
TEST(TIFFTagType, NamesAnyNumberInTheTable) {
  struct Case {
    std::int16_t type;
    std::string_view text;
  };
  constexpr Case kCases[] = {
      {1, "{1} - BYTES"}, {3, "{3} - SHORT"},  {5, "{5} - RATIONAL"}, {0, ""}, {6, ""},
      {12, ""},           {256, "ImageWidth"},  // no range test: the number space is shared
      {-1, ""},           {32767, ""},         {-32768, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TIFFTagType(c.type), c.text);
  }
}

struct InfoCase {
  const char* name;
  std::int32_t tag;
  std::u16string data;
  std::u16string result;
};

void ExpectInfo(const InfoCase& c) {
  SCOPED_TRACE(testing::Message() << c.name << ": tag " << c.tag);
  // EXPECT lets the rest of a table run after a failing row.
  EXPECT_EQ(TIFFDataInfo(c.tag, c.data), c.result);
}

TEST(TIFFDataInfo, CoversEveryOutcome) {
  // The direct key is 50000 + 10 * tag + digit, so tag 259 with 5 looks up 52595. When that row is
  // absent, the key for value 0 is the fallback: for 259 it is 52590, a marker, and 8 comes back
  // bare; for 262 it is 52620, a description, and 8 is called unknown.
  const InfoCase kCases[] = {
      // Direct key holds a description.
      {"described value", 259, u"5", u"5 - LZW"},
      {"described value 0", 262, u"0", u"0 - WhiteIsZero"},
      {"described", 262, u"2", u"2 - RGB"},
      {"longest digit", 274, u"8",
       u"8 - 0th row/column represents the visual left/bottom of the image"},
      {"described", 274, u"1", u"1 - 0th row/column represents the visual top/left of the image"},
      {"gap after value 0", 338, u"3", u"3 - Unassociated alpha data"},
      // Direct key is the marker.
      {"value 0 of a marked tag", 259, u"0", u"0"},
      {"marker at value 1", 532, u"1", u"1"},
      // Direct key absent, fallback is the marker.
      {"undescribed value of a marked tag", 259, u"8", u"8"},
      {"marked tag without descriptions", 256, u"5", u"5"},
      // Direct key absent, fallback is a description.
      {"value 0 described, no marker", 262, u"8", u"8 - *****Unknown*****"},
      {"value 0 described, gap", 338, u"2", u"2 - *****Unknown*****"},
      // Both absent.
      {"named tag without value texts", 283, u"2", u"2 - *****Unknown*****"},
      {"unknown tag", 300, u"1", u"1 - *****Unknown*****"},
      {"tag 0", 0, u"5", u"5 - *****Unknown*****"},
      {"keys beyond 65535", 1554, u"0", u"0 - *****Unknown*****"},
      {"last public tag", 32767, u"8", u"8 - *****Unknown*****"},
  };
  for (const InfoCase& c : kCases) ExpectInfo(c);
}

TEST(TIFFDataInfo, LeavesOtherDataUnchanged) {
  // Data is given a description only as a single UTF-16 unit other than 9, and only for a tag
  // below 32768. The number 52595 has a row as a value text, but as a tag it is private.
  const InfoCase kCases[] = {
      {"value 9", 296, u"9", u"9"},
      {"value 9 of a tag without marker", 262, u"9", u"9"},
      {"two characters", 296, u"10", u"10"},
      {"a list", 258, u"8,8,8", u"8,8,8"},
      {"empty", 259, u"", u""},
      {"first private tag", 32768, u"1", u"1"},
      {"private tag with texts under its number", 52595, u"5", u"5"},
      {"most positive tag", kMax32, u"1", u"1"},
      {"one character of two UTF-16 units", 262, u"\U0001F600", u"\U0001F600"},
  };
  for (const InfoCase& c : kCases) ExpectInfo(c);
}

// A character that cannot continue the number leaves the tag number alone as the value
// part: the key is 50000 + tag, not 50000 + 10 * tag.
TEST(TIFFDataInfo, ReadsANonDigitAsEndingTheNumber) {
  // Tag 2591 with x uses key 50000 + 2591 = 52591, the text for tag 259 with value 1. The
  // Arabic-Indic zero works the same way: tag 2592 gives key 52592, where an ASCII 0 would give
  // 75920.
  const InfoCase kCases[] = {
      {"fallback is a marker", 259, u"x", u"x"},
      {"fallback is a description", 262, u"x", u"x - *****Unknown*****"},
      {"key 50000 + tag has a description", 2591, u"x", u"x - Uncompressed"},
      {"key 50000 + tag is a marker", 2540, u"x", u"x"},
      {"a sign", 262, u"-", u"- - *****Unknown*****"},
      {"a space", 262, u" ", u"  - *****Unknown*****"},
      {"NUL kept in the result", 262, std::u16string(1, u'\0'),
       std::u16string(1, u'\0') + u" - *****Unknown*****"},
      {"Latin-1 letter", 262, u"\u00e9", u"\u00e9 - *****Unknown*****"},
      {"Latin-1 letter, marked tag", 259, u"\u00e9", u"\u00e9"},
      {"fullwidth five is no digit", 262, u"\uff15", u"\uff15 - *****Unknown*****"},
      {"Arabic-Indic zero is no digit", 2592, u"\u0660", u"\u0660 - CCITT 1D"},
      {"lone surrogate", 262, std::u16string(1, char16_t{0xD800}),
       std::u16string(1, char16_t{0xD800}) + u" - *****Unknown*****"},
  };
  for (const InfoCase& c : kCases) ExpectInfo(c);
}

// The minus sign belongs to the whole number: tag -5 with "3" reads as -53, key 49947.
TEST(TIFFDataInfo, ReadsNegativeTagsWithTheirSign) {
  // Adding the digit to ten times the tag would give -47 for tag -5 with 3, a different key. The
  // type name case works out as -49997 + 50000 = 3. For the most negative tag the number with its
  // 8 does not fit 32 bits, and the call must still answer.
  const InfoCase kCases[] = {
      {"small negative", -5, u"3", u"3 - *****Unknown*****"},
      {"minus one, non-digit", -1, u"x", u"x - *****Unknown*****"},
      {"no overflow at the most negative", kMin32, u"8", u"8 - *****Unknown*****"},
      // Keys below 50000 share the number space too: -49720 + 50000 is tag 280's name.
      {"key lands on a tag name", -4972, u"0", u"0 - MinSampleValue"},
      {"key lands on a field type name", -4999, u"7", u"7 - {3} - SHORT"},
  };
  for (const InfoCase& c : kCases) ExpectInfo(c);
}

TEST(TIFFDataInfo, DescribesEveryValueTextInTheTable) {
  for (const TextRow& row : TextTable) {
    // Marker rows are left out because they hand the data back without a text; rows below 50000
    // are not value texts.
    if (row.number < 50000 || row.text == kMarker) continue;
    // Undoes the key: 52595 - 50000 = 2595 gives tag 259 and digit 5. A description stored under
    // digit 9 would fail this test, since that data is returned unchanged.
    const std::int32_t tag = (row.number - 50000) / 10;
    const auto digit = static_cast<char16_t>(u'0' + (row.number - 50000) % 10);
    SCOPED_TRACE(row.number);
    // Each char of the row becomes one UTF-16 unit, which suits ASCII texts only.
    const std::u16string expected =
        std::u16string(1, digit) + u" - " + std::u16string(row.text.begin(), row.text.end());
    EXPECT_EQ(TIFFDataInfo(tag, std::u16string(1, digit)), expected);
  }
}

}  // namespace
}  // namespace morvane::texts
