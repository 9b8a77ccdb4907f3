/*
 * Checks how TIFFGetTag lists one IFD of a real file: TiffBuilder makes a small image, it is
 * written to disk, TIFFOpen fills a TiffObject and the listing is compared with known records. A
 * successful listing has one record per entry and then a blank one, while a failed read or an
 * overflow fails the call. Several tests change the file after opening it, so the order of open,
 * rewrite and list matters.
 */
#include "tags/tag_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "directory/open_file.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::tags {
namespace {

using access::FailureKind;
using morvane::testing::Entry;
using morvane::testing::FailureOf;
using morvane::testing::Order;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using std::string_literals::operator""s;

// Two IFDs: ten assorted entries, then none.
TiffBuilder Assorted(Order order) {
  TiffBuilder b(order);
  // The s suffix keeps the NUL in the ASCII value, so its count is 10 although nine characters are
  // listed.
  b.AddIfd({b.Short(256, {640}), b.Long(257, {480}), b.Short(258, {8, 8, 8}), b.Short(259, {5}),
            b.Ascii(270, "a picture\0"s), b.Rational(282, {{72, 1}}), b.Long(273, {8, 16, 24}),
            b.Byte(34000, {1, 2}), b.Raw(33550, 12, 3, 99), b.Short(0xFFFF, {0xFFFF})});
  b.AddIfd({});
  return b;
}

TEST(TagListingTest, ListsEveryEntryPlusABlankRecord) {
  std::vector<TIFFTagInfo> little;
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "little" : "big");
    const TiffBuilder builder = Assorted(order);
    TempFile file{builder};
    access::TiffObject object;
    ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
    const std::vector<TIFFTagInfo> records = TIFFGetTag(object, 0);
    ASSERT_EQ(records.size(), 11u);
    EXPECT_EQ(records[10], TIFFTagInfo{});
    const std::int32_t ifd = object.mFirstOffset;
    struct Expected {
      std::int32_t tag, type, count;
      const char* data;
    };
    const Expected expected[] = {
        {256, 3, 1, "640"},     {257, 4, 1, "480"},        {258, 3, 3, "8,8,8"},
        {259, 3, 1, "5"},       {270, 2, 10, "a picture"}, {282, 5, 1, "72/1"},
        {273, 4, 3, "8,16,24"}, {34000, 1, 2, "\x01\x02"}, {33550, 12, 3, ""},
        {65535, 3, 1, "65535"},
    };
    for (std::size_t i = 0; i < 10; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(records[i].TagsOffSet, ifd);
      EXPECT_EQ(records[i].NumberOfTags, 10);
      EXPECT_EQ(records[i].TagNumber, expected[i].tag);
      EXPECT_EQ(records[i].TagType, expected[i].type);
      EXPECT_EQ(records[i].TagLength, expected[i].count);
      EXPECT_EQ(records[i].TagData, expected[i].data);
    }
    EXPECT_EQ(records[8].TagOffSet, 99);
    // An IFD without entries is one blank record.
    EXPECT_EQ(TIFFGetTag(object, 1), std::vector<TIFFTagInfo>(1));
    // The same IFD in either byte order gives the same records.
    if (order == Order::Little) {
      // The little-endian pass runs first and leaves its records here for the big-endian pass to
      // compare with.
      little = records;
    } else {
      EXPECT_EQ(records, little);
    }
  }
}

TEST(TagListingTest, OutOfRangeIsTheEmptyArrayWithoutReading) {
  TempFile file{Assorted(Order::Little)};
  access::TiffObject object;
  EXPECT_TRUE(TIFFGetTag(object, 0).empty());  // no file: no IFDs
  ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
  // Emptying the file makes a read fail, so the empty vectors below can only come from the index
  // check. The last call, for an IFD in range, does read and fails.
  file.Rewrite("");
  for (const std::int32_t ifd : {2, 3, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(ifd);
    EXPECT_TRUE(TIFFGetTag(object, ifd).empty());
  }
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::ReadPastEnd);
}

TEST(TagListingTest, AnyFailureFailsTheWholeCall) {
  struct Case {
    const char* name;
    std::size_t cut;  // bytes kept of the file, counted from the end of the IFD
  };
  TiffBuilder b(Order::Little);
  const std::uint32_t values = b.Append("\x01\x00\x02\x00\x03\x00"s);
  // Three SHORTs take 6 bytes, more than the 4-byte field holds, so this entry points at the
  // appended values.
  const std::uint32_t ifd = b.AddIfd({b.Short(256, {1}), b.Raw(258, 3, 3, values)});
  b.AddIfd({b.Short(256, {2})});
  TempFile file{b};
  access::TiffObject object;
  ASSERT_TRUE(directory::TIFFOpen(object, file.path().u16string()));
  ASSERT_EQ(TIFFGetTag(object, 0).size(), 3u);

  // The second entry's values now lie past the end.
  TiffBuilder moved = b;
  // Skips the 2-byte entry count, the first 12-byte entry, and 8 bytes of tag, type and count to
  // reach the second value field. The first entry stays readable, yet the call must fail.
  moved.Put32(ifd + 2 + 12 + 8, 0x10000);
  file.Rewrite(moved.str());
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::ReadPastEnd);
  EXPECT_EQ(TIFFGetTag(object, 1).size(), 2u);  // nothing kept: the next call starts afresh

  // The entry table itself runs past the end.
  TiffBuilder cut = b;
  // The cut falls inside the second entry, after its tag, its type and half of its count.
  cut.Truncate(ifd + 2 + 12 + 6);
  file.Rewrite(cut.str());
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::ReadPastEnd);
}

TEST(TagListingTest, ValueListsNearTheLargestOffsetOverflow) {
  // Four LONGs from here start at 0x7FFFFFF0, F4, F8 and FC; a fifth would start at 0x80000000,
  // which does not fit a signed 32-bit offset.
  constexpr std::int64_t kListAt = 0x7FFFFFF0;
  TempDir dir;
  const auto path = dir.path() / "sparse.tif";
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(descriptor, 0);
  // The file is longer than 2 GiB, so the fifth LONG's bytes exist and the failure must be
  // Overflow, not ReadPastEnd. The extended part reads as zeros.
  ASSERT_EQ(::ftruncate(descriptor, (std::int64_t{1} << 31) + 4096), 0);
  TiffBuilder b(Order::Little);
  b.AddIfd({b.Raw(273, 4, 4, kListAt), b.Raw(279, 4, 5, kListAt)});
  ASSERT_EQ(::pwrite(descriptor, b.bytes().data(), b.bytes().size(), 0),
            static_cast<ssize_t>(b.bytes().size()));
  ::close(descriptor);

  access::TiffObject object;
  ASSERT_TRUE(directory::TIFFOpen(object, path.u16string()));
  // Four LONGs end at the largest offset that can be positioned at; a fifth does not fit.
  EXPECT_EQ(FailureOf([&] { TIFFGetTag(object, 0); }), FailureKind::Overflow);
  TiffBuilder four = b;
  // The IFD follows the 8-byte header; 2 bytes of entry count, one 12-byte entry and 4 bytes of
  // tag and type lead to the second count, lowered from 5 to 4.
  four.Put32(8 + 2 + 12 + 4, 4);
  const int again = ::open(path.c_str(), O_WRONLY);
  ASSERT_EQ(::pwrite(again, four.bytes().data(), four.bytes().size(), 0),
            static_cast<ssize_t>(four.bytes().size()));
  ::close(again);
  const auto records = TIFFGetTag(object, 0);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].TagData, "0,0,0,0");
}

}  // namespace
}  // namespace morvane::tags
