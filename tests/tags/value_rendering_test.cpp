/*
 * Checks the text that TIFFGetTag puts in TagData for each field type, and what it leaves in
 * TagOffSet. A table row supplies a function that places values in a builder and returns an entry;
 * ListOne wraps that entry in a one-entry IFD, writes and opens the file, notes the raw value
 * field and lists the IFD. The first table runs in both byte orders, the second holds size limits
 * and bad offsets in little-endian files. The last tests cover the cap on rendered characters,
 * first through a listing and then on TagDataBudget alone.
 */
#include "tags/value_rendering.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "directory/open_file.h"
#include "tags/field_type.h"
#include "tags/tag_listing.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::tags {
namespace {

using access::FailureKind;
using morvane::testing::Entry;
using morvane::testing::FailureOf;
using morvane::testing::Order;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using std::string_literals::operator""s;

// Values placed in the file before the IFD, at an offset the case knows.
std::uint32_t Shorts(TiffBuilder& b, const std::vector<std::uint16_t>& values) {
  // The space is reserved as zeros first, which fixes the offset; Put16 then overwrites each
  // 2-byte slot.
  const std::uint32_t at = b.AddFiller(2 * values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) b.Put16(at + 2 * i, values[i]);
  return at;
}
std::uint32_t Longs(TiffBuilder& b, const std::vector<std::uint32_t>& values) {
  const std::uint32_t at = b.AddFiller(4 * values.size(), 0);
  for (std::size_t i = 0; i < values.size(); ++i) b.Put32(at + 4 * i, values[i]);
  return at;
}

// This is a sentinel: a case that expected a real offset of -12345 would be compared with the
// field instead.
constexpr std::int32_t kFieldAsRead = -12345;  // expected TagOffSet: the field, unchanged

// An offset of 0 means that the text came from the value field itself. For values read elsewhere,
// and for types that give no text, the listing hands back the field.
struct Rendered {
  std::string data;
  std::int32_t offset;  // kFieldAsRead: the value-or-offset field as read
  std::optional<std::string> bigData = std::nullopt;  // when a big-endian file differs
};

// The entry is a function because its values must be placed in the builder first, and each byte
// order needs a fresh builder.
struct Case {
  const char* name;
  std::function<Entry(TiffBuilder&)> entry;
  std::optional<Rendered> expected;  // nothing: the call fails with `kind`
  FailureKind kind = FailureKind::Overflow;
};

// Lists one single-entry IFD built in the given byte order.
std::vector<TIFFTagInfo> ListOne(Order order, const Case& c, std::int32_t& field) {
  TiffBuilder builder(order);
  const Entry entry = c.entry(builder);
  const std::uint32_t ifd = builder.AddIfd({entry});
  TempFile file{builder};
  access::TiffObject object;
  EXPECT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
  auto call = object.BeginCall();
  // Skips the 2-byte entry count and 8 bytes of tag, type and count to reach the value field, read
  // as a signed 32-bit number to compare with TagOffSet.
  field = object.ReadLong(4, ifd + 2 + 8);
  return TIFFGetTag(object, 0);
}

TEST(ValueRenderingTest, RendersEachTypeAsTheTableSays) {
  // A raw field is stored as a 32-bit number in the file's order. For 0x00070000 the first SHORT
  // is therefore 0 in a little-endian file and 7 in a big-endian one; in the same way 0x41424344
  // reads as DCBA or ABCD. Those cases carry bigData.
  const Case cases[] = {
      {"short inline", [](TiffBuilder& b) { return b.Short(256, {640}); }, Rendered{"640", 0}},
      {"short list at its offset",
       [](TiffBuilder& b) {
         return b.Raw(258, 3, 3, Shorts(b, {8, 8, 8}));
       },
       Rendered{"8,8,8", kFieldAsRead}},
      {"short pair inline",
       [](TiffBuilder& b) {
         return b.Short(297, {0, 1});
       },
       Rendered{"0,1", 0}},
      {"short from 0x8000 up is positive",
       [](TiffBuilder& b) {
         // SHORTs are widened without a sign, unlike LONGs, where 0xFFFFFFFE becomes -2.
         return b.Short(297, {0x8000, 0xFFFF});
       },
       Rendered{"32768,65535", 0}},
      {"short count 0 reads the field", [](TiffBuilder& b) { return b.Raw(256, 3, 0, 0x00070000); },
       Rendered{"0", 0, "7"}},
      {"short negative count is one value",
       [](TiffBuilder& b) { return b.Raw(256, 3, 0xFFFFFFFF, 0x00090009); }, Rendered{"9", 0}},
      {"long inline", [](TiffBuilder& b) { return b.Long(273, {264}); }, Rendered{"264", 0}},
      {"long top bit is negative", [](TiffBuilder& b) { return b.Long(273, {0xFFFFFFFE}); },
       Rendered{"-2", 0}},
      {"long list",
       [](TiffBuilder& b) {
         return b.Raw(273, 4, 4, Longs(b, {8, 70000, 0, 9}));
       },
       Rendered{"8,70000,0,9", kFieldAsRead}},
      {"long count 0 reads the field", [](TiffBuilder& b) { return b.Raw(273, 4, 0, 77); },
       Rendered{"77", 0}},
      {"rational one",
       [](TiffBuilder& b) {
         // One RATIONAL takes 8 bytes, so even a single one lies at an offset.
         return b.Raw(282, 5, 1, Longs(b, {72, 1}));
       },
       Rendered{"72/1", kFieldAsRead}},
      {"rational count 0 still reads one",
       [](TiffBuilder& b) {
         // A zero denominator is printed as it stands, since the two parts are joined as text and
         // not divided.
         return b.Raw(282, 5, 0, Longs(b, {300, 0}));
       },
       Rendered{"300/0", kFieldAsRead}},
      {"rational list",
       [](TiffBuilder& b) {
         return b.Raw(318, 5, 2, Longs(b, {31, 100, 33, 100}));
       },
       Rendered{"31/100,33/100", kFieldAsRead}},
      {"rational negative parts",
       [](TiffBuilder& b) {
         return b.Raw(318, 5, 1, Longs(b, {0xFFFFFFFF, 0x80000000}));
       },
       Rendered{"-1/-2147483648", kFieldAsRead}},
      {"ascii at its offset", [](TiffBuilder& b) { return b.Raw(270, 2, 6, b.Append("Hello\0"s)); },
       Rendered{"Hello", kFieldAsRead}},
      {"ascii strings run together",
       [](TiffBuilder& b) { return b.Raw(270, 2, 8, b.Append("ab\0cd\0e\0"s)); },
       Rendered{"abcde", kFieldAsRead}},
      {"ascii inline takes all four bytes",
       [](TiffBuilder& b) {
         // The count is lowered to 3 after the four bytes are set, yet c is listed: an inline
         // value takes all four bytes, and the NUL between them is dropped.
         Entry entry = b.Ascii(305, "ab\0c"s);
         entry.count = 3;
         return entry;
       },
       Rendered{"abc", 0}},
      {"byte is characters", [](TiffBuilder& b) { return b.Byte(700, {5}); }, Rendered{"\x05", 0}},
      {"byte inline whatever the count",
       [](TiffBuilder& b) {
         Entry entry = b.Byte(700, {'x', 0, 'y', 'z'});
         entry.count = 1;
         return entry;
       },
       Rendered{"xyz", 0}},
      {"byte count 0", [](TiffBuilder& b) { return b.Raw(700, 1, 0, 0x41424344); },
       Rendered{"DCBA", 0, "ABCD"}},
      {"byte high values",
       [](TiffBuilder& b) { return b.Raw(700, 1, 5, b.Append("\xFF\x80\x00\x7F\x01"s)); },
       Rendered{"\xFF\x80\x7F\x01", kFieldAsRead}},
      {"undefined", [](TiffBuilder& b) { return b.Raw(50341, 7, 260, 12345); },
       Rendered{"", kFieldAsRead}},
      {"double", [](TiffBuilder& b) { return b.Raw(33550, 12, 3, 0xFFFFFFFF); },
       Rendered{"", kFieldAsRead}},
      {"type 0", [](TiffBuilder& b) { return b.Raw(256, 0, 1, 5); }, Rendered{"", kFieldAsRead}},
      {"type 65535", [](TiffBuilder& b) { return b.Raw(256, 0xFFFF, 1, 5); },
       Rendered{"", kFieldAsRead}},
  };
  for (const Order order : {Order::Little, Order::Big}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (order == Order::Little ? " (little)" : " (big)"));
      std::int32_t field = 0;
      const std::vector<TIFFTagInfo> records = ListOne(order, c, field);
      ASSERT_EQ(records.size(), 2u);
      // Each case in this table has an expected result, so the optional can be dereferenced.
      const Rendered& expected = *c.expected;
      EXPECT_EQ(records[0].TagData,
                order == Order::Big ? expected.bigData.value_or(expected.data) : expected.data);
      EXPECT_EQ(records[0].TagOffSet, expected.offset == kFieldAsRead ? field : expected.offset);
    }
  }
}

// A list of `count` values of the type's width, `present` of them in the file (bytes 01).
Case ListCase(const char* name, std::uint16_t type, std::uint32_t count, std::size_t present,
              std::optional<FailureKind> kind) {
  const auto width = static_cast<std::size_t>(ValueWidth(type));
  // Filler bytes of 01 read the same in either byte order: 0x0101 is 257 and 0x01010101 is
  // 16843009.
  std::string item = type == 3 ? "257" : "16843009";
  if (type == 5) item += "/" + item;
  std::string data;
  // No text is built for a failing case, which is compared by its kind alone.
  for (std::uint32_t i = 0; i < count && !kind; ++i) data += (i == 0 ? "" : ",") + item;
  // The lambda copies its captures, since it runs after this function has returned.
  return Case{
      name, [=](TiffBuilder& b) { return b.Raw(1, type, count, b.AddFiller(present * width, 1)); },
      kind ? std::nullopt : std::optional<Rendered>(Rendered{data, kFieldAsRead}),
      kind.value_or(FailureKind::Overflow)};
}

TEST(ValueRenderingTest, SixteenBitLimitsAndBadOffsets) {
  const std::optional<FailureKind> ok;
  // Byte offsets within a list are held to 16 signed bits. The last of 16384 SHORTs lies at 16383
  // * 2 = 32766, while the next would lie at 32768 and overflows; LONGs reach that point at index
  // 8192 and RATIONALs at index 4096. A list of 16385 SHORTs in a small file meets the end of the
  // file before that, but with 32769 the overflow is reported first.
  const Case cases[] = {
      {"ascii count 32767 reads",
       [](TiffBuilder& b) { return b.Raw(270, 2, 32767, b.AddFiller(32767, 'a')); },
       Rendered{std::string(32767, 'a'), kFieldAsRead}},
      {"ascii count 32768 overflows before reading",
       [](TiffBuilder& b) { return b.Raw(270, 2, 32768, 0xFFFFFFF0); }, std::nullopt,
       FailureKind::Overflow},
      ListCase("short 16384 values read", 3, 16384, 16384, ok),
      ListCase("short byte offset 32768 overflows", 3, 16385, 16385, FailureKind::Overflow),
      ListCase("short list ends first", 3, 16385, 100, FailureKind::ReadPastEnd),
      ListCase("short index past 32767 overflows first", 3, 32769, 100, FailureKind::Overflow),
      ListCase("long 8192 values read", 4, 8192, 8192, ok),
      ListCase("long byte offset overflows", 4, 8193, 8193, FailureKind::Overflow),
      ListCase("rational 4096 values read", 5, 4096, 4096, ok),
      ListCase("rational byte offset overflows", 5, 4097, 4097, FailureKind::Overflow),
      {"huge count is negative: one value",
       [](TiffBuilder& b) { return b.Raw(1, 4, 0x80000000, 42); }, Rendered{"42", 0}},
      {"ascii at a negative offset", [](TiffBuilder& b) { return b.Raw(270, 2, 10, 0xFFFFFFF0); },
       std::nullopt, FailureKind::ReadPastEnd},
      {"shorts at a negative offset", [](TiffBuilder& b) { return b.Raw(258, 3, 3, 0x80000000); },
       std::nullopt, FailureKind::ReadPastEnd},
      {"rational at minus one", [](TiffBuilder& b) { return b.Raw(282, 5, 1, 0xFFFFFFFF); },
       std::nullopt, FailureKind::ReadPastEnd},
      {"rational at the largest offset",
       [](TiffBuilder& b) { return b.Raw(282, 5, 1, 0x7FFFFFFF); }, std::nullopt,
       FailureKind::Overflow},
      {"long list past the end", [](TiffBuilder& b) { return b.Raw(273, 4, 3, 60000); },
       std::nullopt, FailureKind::ReadPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TIFFTagInfo> records;
    std::int32_t field = 0;
    const auto failure = FailureOf([&] { records = ListOne(Order::Little, c, field); });
    if (!c.expected) {
      EXPECT_EQ(failure, c.kind);
      continue;
    }
    ASSERT_EQ(failure, std::nullopt);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].TagData, c.expected->data);
    EXPECT_EQ(records[0].TagOffSet,
              c.expected->offset == kFieldAsRead ? field : c.expected->offset);
  }
}

TEST(ValueRenderingTest, ListValuesAreEachReadInOrder) {
  TiffBuilder builder(Order::Big);
  const std::uint32_t at = Shorts(builder, {1, 2, 3, 4, 5, 6, 7, 8});
  // Both entries share one run of bytes. As SHORTs, the count of 5 stops before the last three; as
  // big-endian LONGs the pairs join, so 0x00010002 = 65538 stands over 0x00030004 = 196612.
  builder.AddIfd({builder.Raw(1, 3, 5, at), builder.Raw(2, 5, 2, at)});
  TempFile file{builder};
  access::TiffObject object;
  ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
  const auto records = TIFFGetTag(object, 0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].TagData, "1,2,3,4,5");
  EXPECT_EQ(records[1].TagData, "65538/196612,327686/458760");
}

TEST(ValueRenderingTest, OneListingRendersAtMostTheBudget) {
  // 2048 entries of 32767 characters, all pointing at the same run of bytes, then exactly
  // the rest of the budget: a file of under 60 KB that asks for 64 Mi characters.
  constexpr std::size_t kLong = 32767;
  const std::size_t rest = kTagDataBudget - 2048 * kLong;
  // Pins the budget at 2048 * 32767 + 2048 = 67108864 characters; another budget would need other
  // entry counts here.
  ASSERT_EQ(rest, 2048u);
  TiffBuilder builder(Order::Little);
  const std::uint32_t text = builder.AddFiller(kLong, 'q');
  std::vector<Entry> entries(2048, builder.Raw(270, 2, kLong, text));
  entries.push_back(builder.Raw(270, 1, static_cast<std::uint32_t>(rest), text));
  {
    // The IFD goes into a copy, so the original builder still has none when the longer entry list
    // is added below.
    TempFile file{[&] {
      TiffBuilder copy = builder;
      copy.AddIfd(entries);
      return copy;
    }()};
    access::TiffObject object;
    ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
    const auto records = TIFFGetTag(object, 0);
    ASSERT_EQ(records.size(), 2050u);
    EXPECT_EQ(records[2048].TagData.size(), rest);
  }
  // One more value is enough to fail, as the entries before it have used the whole budget.
  entries.push_back(builder.Byte(700, {'!'}));
  builder.AddIfd(entries);
  TempFile file{builder};
  access::TiffObject object;
  ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::OutOfMemory);
  // The budget is per call: the next call starts afresh, and fails the same way.
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::OutOfMemory);
}

TEST(TagDataBudgetTest, ChargesUpToTheCapExactly) {
  TagDataBudget budget;
  // Charges add up, and a sum equal to the cap is still accepted, as is a charge of 0 after that.
  budget.Charge(kTagDataBudget - 1);
  budget.Charge(1);
  budget.Charge(0);
  EXPECT_EQ(FailureOf([&] { budget.Charge(1); }), FailureKind::OutOfMemory);
  TagDataBudget other;
  // A fresh budget refuses a single oversized charge too, with no earlier use needed.
  EXPECT_EQ(FailureOf([&] { other.Charge(kTagDataBudget + 1); }), FailureKind::OutOfMemory);
}

}  // namespace
}  // namespace morvane::tags
