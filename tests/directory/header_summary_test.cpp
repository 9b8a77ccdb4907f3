/*
 * Checks the summary TIFFGetHeader gives of an open file: byte-order mark, version, first IFD
 * offset, that IFD's entry count and the number of IFDs. Each test writes a built image to a
 * temporary file and opens it with TIFFOpen first, since the summary is read through the open
 * object.
 */
#include "directory/header_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "directory/open_file.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::directory {
namespace {

using access::FailureKind;
using morvane::testing::FailureOf;
using morvane::testing::Order;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;

TiffBuilder TwelveEntries(Order order) {
  TiffBuilder builder(order);
  std::vector<morvane::testing::Entry> entries;
  for (std::uint16_t tag = 256; tag < 268; ++tag) entries.push_back(builder.Long(tag, {tag}));
  builder.AddIfd(entries);
  return builder;
}

TEST(HeaderSummaryTest, SummarisesEitherByteOrder) {
  struct Case {
    const char* name;
    Order order;
    const char* mark;
  };
  for (const Case& c : {Case{"little", Order::Little, "II"}, Case{"big", Order::Big, "MM"}}) {
    SCOPED_TRACE(c.name);
    TempFile file{TwelveEntries(c.order)};
    access::TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, file.path().u16string()));
    EXPECT_EQ(TIFFGetHeader(object), (TIFFHeaderInfo{c.mark, 42, 8, 12, 1}));
  }
}

TEST(HeaderSummaryTest, ShowsWhateverTheHeaderHolds) {
  TiffBuilder builder = TwelveEntries(Order::Big);
  // The explicit length keeps the leading NUL in the string. The builder is big-endian because an
  // unknown mark is read that way: BE EF gives 0xBEEF, and the offset still reads as 8.
  builder.PutBytes(0, std::string("\x00X\xBE\xEF", 4));
  TempFile file{builder};
  access::TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, file.path().u16string()));
  EXPECT_EQ(TIFFGetHeader(object), (TIFFHeaderInfo{"X ", 0xBEEF, 8, 12, 1}));
}

TEST(HeaderSummaryTest, CountsTheChainAfresh) {
  TiffBuilder builder = TwelveEntries(Order::Little);
  TempFile file{builder};
  access::TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, file.path().u16string()));
  builder.AddIfd({builder.Short(256, {1})});
  file.Rewrite(builder.str());
  // Despite its name, this field counts IFDs: the first still has 12 entries. The count stored at
  // open stays 1.
  EXPECT_EQ(TIFFGetHeader(object).IFDEntryCount, 2);
  EXPECT_EQ(object.mIFDCount, 1);
}

TEST(HeaderSummaryTest, FailsWithoutAFileOrAReadableChain) {
  access::TiffObject object;
  EXPECT_EQ(FailureOf([&] { TIFFGetHeader(object); }), FailureKind::FileNotOpen);

  TiffBuilder builder = TwelveEntries(Order::Little);
  TempFile file{builder};
  ASSERT_TRUE(TIFFOpen(object, file.path().u16string()));
  // Twenty bytes keep the header and the entry count at 8, but the next pointer, at 8 + 2 + 12 *
  // 12 = 154, is gone.
  builder.Truncate(20);
  file.Rewrite(builder.str());
  EXPECT_EQ(FailureOf([&] { TIFFGetHeader(object); }), FailureKind::ReadPastEnd);
  access::TIFFClose(object);
  EXPECT_EQ(FailureOf([&] { TIFFGetHeader(object); }), FailureKind::FileNotOpen);
}

}  // namespace
}  // namespace morvane::directory
