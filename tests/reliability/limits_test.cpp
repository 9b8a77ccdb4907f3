// Whatever a file declares, one call finishes with a bounded result: the most entries, the
// longest lists the 16-bit rules allow, the TagData budget, and the longest chains in 1 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "directory/header_summary.h"
#include "directory/ifd_chain.h"
#include "tags/tag_listing.h"
#include "tests/reliability/core_client.h"
#include "tests/reliability/worst_cases.h"

namespace morvane::reliability {
namespace {

using access::FailureKind;
using access::TiffObject;
using testing::TempFile;

// Files built at the edge of what the format or the reader's rules allow are opened and read
// through the core, and the results are compared with exact values or failure kinds. Tables of
// cases supply a file builder or its parameters with the expected outcome, FailureOf turns a
// thrown Failure into a value to compare, and this sum measures the text a listing returned. The
// listing of an existing IFD ends with one default record after the entries, which the expected
// sizes include.
std::uint64_t TagDataLength(const std::vector<tags::TIFFTagInfo>& records) {
  return std::accumulate(records.begin(), records.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const tags::TIFFTagInfo& record) {
                           return sum + record.TagData.size();
                         });
}

TEST(Limits, MostEntriesInOneIfdAreAllListed) {
  const TempFile file(ManyEntries());
  TiffObject object;
  ASSERT_TRUE(Open(object, file.str()));
  EXPECT_EQ(directory::TIFFTagCount(object, 0), 65535);
  EXPECT_EQ(directory::TIFFGetHeader(object).NumberOfTags, 65535);
  const std::vector<tags::TIFFTagInfo> records = tags::TIFFGetTag(object, 0);
  ASSERT_EQ(records.size(), 65536u);
  // Both ends and the two sides of the signed 16-bit border, where 32768 would turn into -32768 if
  // read as signed.
  for (const std::uint32_t index : {0u, 1u, 32767u, 32768u, 65534u}) {
    SCOPED_TRACE(index);
    const tags::TIFFTagInfo& record = records[index];
    EXPECT_EQ(record.TagNumber, static_cast<std::int32_t>(index));  // 32768 up stay unsigned
    EXPECT_EQ(record.TagType, 3);
    EXPECT_EQ(record.TagData, std::to_string(index));
    EXPECT_EQ(record.TagOffSet, 0);
    EXPECT_EQ(record.NumberOfTags, 65535);
  }
  EXPECT_EQ(records.back(), tags::TIFFTagInfo{});
}

struct BudgetCase {
  const char* name;
  std::function<std::string()> file;
  std::optional<FailureKind> failure;
};

TEST(Limits, TagDataStopsAtTheBudget) {
  const BudgetCase cases[] = {
      {"65535 longest LONG lists", BudgetLongs, FailureKind::OutOfMemory},
      {"65535 longest texts", BudgetText, FailureKind::OutOfMemory},
      {"texts of exactly the budget", [] { return BudgetEdge(0); }, kSucceeds},
      {"one character past the budget", [] { return BudgetEdge(1); }, FailureKind::OutOfMemory},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile file(c.file());
    TiffObject object;
    ASSERT_TRUE(Open(object, file.str()));
    std::vector<tags::TIFFTagInfo> records;
    // A throw skips the assignment, so records stays empty for a failing case and is measured only
    // on success.
    EXPECT_EQ(FailureOf([&] { records = tags::TIFFGetTag(object, 0); }), c.failure);
    if (!c.failure) {
      // Equality, not a bound: together with the case one character longer, it shows that a total
      // of exactly the budget is still allowed.
      EXPECT_EQ(TagDataLength(records), kTagDataBudget);
    }
    // Nothing is kept from the failed call: the next one starts afresh, the object still works.
    EXPECT_EQ(FailureOf([&] { records = tags::TIFFGetTag(object, 0); }), c.failure);
    EXPECT_EQ(directory::TIFFCountIFD(object), 1);
  }
}

// The most bytes one call can be made to read: 65535 entries of the longest text, all NULs,
// which render to nothing, so the budget never stops the call.
TEST(Limits, LongestNulTextsReadInFullAndRenderEmpty) {
  const TempFile file(NulText());
  TiffObject object;
  ASSERT_TRUE(Open(object, file.str()));
  const std::vector<tags::TIFFTagInfo> records = tags::TIFFGetTag(object, 0);
  ASSERT_EQ(records.size(), std::size_t{kMostEntries} + 1);
  EXPECT_EQ(TagDataLength(records), 0u);
  // The range stops before the closing record, which belongs to no entry. The entries share one
  // text at offset 8, right after the 8-byte header, so the call reads 65535 * 32767 = 2147385345
  // bytes from a single stored copy.
  EXPECT_TRUE(std::all_of(records.begin(), records.end() - 1, [](const tags::TIFFTagInfo& record) {
    return record.TagType == 2 && record.TagLength == 32767 && record.TagOffSet == 8;
  }));
}

struct ListCase {
  const char* name;
  std::uint16_t type;
  std::uint32_t count;
  std::optional<FailureKind> failure;
};

// The text one item renders to, for values area bytes of 0x01.
std::string Item(std::uint16_t type) {
  // A run of 0x01 bytes reads the same in either byte order: two give 0x0101 = 257, four give
  // 0x01010101 = 16843009, and a RATIONAL is two such LONGs, left unreduced.
  switch (type) {
    case 1:
    case 2:
      return "\x01";
    case 3:
      return "257";
    case 4:
      return "16843009";
    default:
      return "16843009/16843009";
  }
}

TEST(Limits, LongestListsRenderAndOneMoreOverflows) {
  const ListCase cases[] = {
      {"BYTE 32767", 1, kLongestText, kSucceeds},
      {"BYTE 32768", 1, kLongestText + 1, FailureKind::Overflow},
      {"ASCII 32767", 2, kLongestText, kSucceeds},
      {"ASCII 32768", 2, kLongestText + 1, FailureKind::Overflow},
      {"ASCII 2^31-1", 2, 0x7FFFFFFF, FailureKind::Overflow},
      {"SHORT 16384", 3, kLongestShorts, kSucceeds},
      {"SHORT 16385", 3, kLongestShorts + 1, FailureKind::Overflow},
      {"LONG 8192", 4, kLongestLongs, kSucceeds},
      {"LONG 8193", 4, kLongestLongs + 1, FailureKind::Overflow},
      {"LONG 2^31-1", 4, 0x7FFFFFFF, FailureKind::Overflow},
      {"RATIONAL 4096", 5, kLongestRationals, kSucceeds},
      {"RATIONAL 4097", 5, kLongestRationals + 1, FailureKind::Overflow},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t width = c.type <= 2 ? 1 : c.type == 3 ? 2 : c.type == 4 ? 4 : 8;
    TiffBuilder builder;
    // 2^31-1 LONGs would need 8589934588 bytes, of which only 1 MiB is written. Overflow is still
    // the expected failure, so the count has to be refused before the missing values are reached.
    const std::size_t areaSize = std::min<std::size_t>(std::size_t{c.count} * width, 1u << 20);
    const std::uint32_t values = builder.AddFiller(areaSize, 0x01);
    builder.AddIfd({builder.Raw(270, c.type, c.count, values)});
    const TempFile file(builder);
    TiffObject object;
    ASSERT_TRUE(Open(object, file.str()));
    std::vector<tags::TIFFTagInfo> records;
    ASSERT_EQ(FailureOf([&] { records = tags::TIFFGetTag(object, 0); }), c.failure);
    if (c.failure) continue;
    // One entry and the closing record; an ASSERT because records[0] is read below.
    ASSERT_EQ(records.size(), 2u);
    const std::string item = Item(c.type);
    const std::string separator = c.type <= 2 ? "" : ",";
    std::string expected = item;
    // Separators stand only between items: three SHORTs would give 257,257,257, while three BYTEs
    // give three characters run together.
    for (std::uint32_t index = 1; index < c.count; ++index) expected += separator + item;
    EXPECT_EQ(records[0].TagData, expected);
    EXPECT_EQ(records[0].TagOffSet, static_cast<std::int32_t>(values));
  }
}

struct ChainCase {
  const char* name;
  std::function<std::string()> file;
  // Where the last IFD itself starts, not what its next-IFD field holds.
  std::int32_t lastOffset;
};

TEST(Limits, LongestChainsInOneMiBAreCountedAndEnd) {
  constexpr auto kCount = static_cast<std::int32_t>(kMostIfdsInOneMiB);
  // An IFD without entries takes 6 bytes, a 2-byte count and a 4-byte next offset, so in a forward
  // chain IFD 0 is at 8, IFD 1 at 14 and IFD 2 at 20.
  constexpr std::int32_t kForwardLast = 8 + 6 * (kCount - 1);
  const ChainCase cases[] = {
      {"ends with 0", [] { return LongChain(ChainEnd::Zero); }, kForwardLast},
      {"loops to IFD 0", [] { return LongChain(ChainEnd::ToFirst); }, kForwardLast},
      {"loops to the middle IFD", [] { return LongChain(ChainEnd::ToMiddle); }, kForwardLast},
      {"runs backwards, loops to IFD 0", BackwardLoop, 8},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = c.file();
    ASSERT_LE(bytes.size(), std::size_t{1} << 20);
    const TempFile file(bytes);
    TiffObject object;
    ASSERT_TRUE(Open(object, file.str()));
    // A looping chain must count each IFD once and stop when it comes back, so the count stored by
    // the open and the one asked for afterwards both equal kCount.
    EXPECT_EQ(object.mIFDCount, kCount);
    EXPECT_EQ(directory::TIFFCountIFD(object), kCount);
    EXPECT_EQ(directory::TIFFGetHeader(object).IFDEntryCount, kCount);
    EXPECT_EQ(directory::TIFFNextOffset(object, kCount - 1), c.lastOffset);
    EXPECT_EQ(directory::TIFFNextOffset(object, kCount), -1);
    EXPECT_EQ(directory::TIFFTagCount(object, kCount - 1), 0);
    const std::vector<tags::TIFFTagInfo> last = tags::TIFFGetTag(object, kCount - 1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], tags::TIFFTagInfo{});
    // One past the last index gives no records at all, unlike an IFD without entries, which still
    // gives the closing record.
    EXPECT_TRUE(tags::TIFFGetTag(object, kCount).empty());
  }
}

}  // namespace
}  // namespace morvane::reliability
