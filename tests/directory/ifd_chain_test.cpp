#include "directory/ifd_chain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "directory/ifd_layout.h"
#include "directory/open_file.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::directory {
namespace {

using access::FailureKind;
using morvane::testing::FailureOf;
using morvane::testing::Order;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;

std::u16string Name(const TempFile& file) { return file.path().u16string(); }

std::vector<morvane::testing::Entry> Entries(const TiffBuilder& builder, int count) {
  std::vector<morvane::testing::Entry> entries;
  for (int i = 0; i < count; ++i) {
    entries.push_back(builder.Short(static_cast<std::uint16_t>(256 + i), {1}));
  }
  return entries;
}

// Two IFDs: 3 entries at 8 (next 50), 2 entries at 50 (next 0), 100 bytes in all.
TiffBuilder TwoIfds(Order order) {
  TiffBuilder builder(order);
  builder.AddIfd(Entries(builder, 3));
  builder.AddIfd(Entries(builder, 2));
  builder.AddFiller(100 - builder.bytes().size());
  return builder;
}

TEST(IfdChainTest, WalksTheChainInEitherByteOrder) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "little" : "big");
    const TiffBuilder builder = TwoIfds(order);
    ASSERT_EQ(builder.bytes().size(), 100u);
    ASSERT_EQ(builder.lastIfd(), 50u);
    TempFile file{builder};
    access::TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, Name(file)));
    EXPECT_EQ(object.mIFDCount, 2);
    EXPECT_EQ(TIFFCountIFD(object), 2);
    EXPECT_EQ(TIFFNextOffset(object, 0), 8);
    EXPECT_EQ(TIFFNextOffset(object, 1), 50);
    EXPECT_EQ(TIFFNextOffset(object, 2), -1);
    EXPECT_EQ(TIFFNextOffset(object, -1), -1);
    EXPECT_EQ(TIFFNextOffset(object, std::numeric_limits<std::int32_t>::min()), -1);
    EXPECT_EQ(TIFFTagCount(object, 0), 3);
    EXPECT_EQ(TIFFTagCount(object, 1), 2);
    EXPECT_EQ(TIFFTagCount(object, 2), -1);
    EXPECT_EQ(TIFFTagCount(object, -1), -1);
  }
}

TEST(IfdChainTest, RangeAnswersNeedNoRead) {
  TempFile file{TwoIfds(Order::Little)};
  access::TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(file)));
  file.Rewrite("");  // every read would now fail
  EXPECT_EQ(TIFFNextOffset(object, 0), 8);
  EXPECT_EQ(TIFFNextOffset(object, 2), -1);
  EXPECT_EQ(TIFFNextOffset(object, -4), -1);
  EXPECT_EQ(TIFFTagCount(object, 2), -1);
  EXPECT_EQ(TIFFTagCount(object, -4), -1);
  EXPECT_EQ(FailureOf([&] { TIFFNextOffset(object, 1); }), FailureKind::ReadPastEnd);
  EXPECT_EQ(FailureOf([&] { TIFFTagCount(object, 0); }), FailureKind::ReadPastEnd);
  EXPECT_EQ(FailureOf([&] { TIFFCountIFD(object); }), FailureKind::ReadPastEnd);
}

TEST(IfdChainTest, WithoutAFileOnlyStoredAnswersSucceed) {
  access::TiffObject object;
  EXPECT_EQ(TIFFNextOffset(object, 0), -1);
  EXPECT_EQ(TIFFNextOffset(object, 5), -1);
  EXPECT_EQ(TIFFNextOffset(object, -5), -1);
  for (const std::int32_t ifd : {0, 1, 7, -1}) {
    SCOPED_TRACE(ifd);
    EXPECT_EQ(FailureOf([&] { TIFFTagCount(object, ifd); }), FailureKind::FileNotOpen);
  }
  EXPECT_EQ(FailureOf([&] { TIFFCountIFD(object); }), FailureKind::FileNotOpen);
}

TEST(IfdChainTest, ChainShapes) {
  struct Case {
    const char* name;
    int ifds;
    // Patches the next pointers of the IFDs built (their offsets given).
    void (*link)(TiffBuilder&, const std::vector<std::uint32_t>&);
    std::vector<std::int32_t> chain;  // by index into the IFDs built
  };
  const Case cases[] = {
      {"one IFD", 1, [](TiffBuilder&, const std::vector<std::uint32_t>&) {}, {0}},
      {"minus one ends",
       2,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) { b.SetNextOffset(at[0], ~0u); },
       {0}},
      {"self loop",
       1,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) { b.SetNextOffset(at[0], at[0]); },
       {0}},
      {"loop back to the first",
       2,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) { b.SetNextOffset(at[1], at[0]); },
       {0, 1}},
      {"loop back to the middle",
       3,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) { b.SetNextOffset(at[2], at[1]); },
       {0, 1, 2}},
      {"backwards without a repeat",
       3,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.SetNextOffset(at[0], at[2]);
         b.SetNextOffset(at[2], at[1]);
         b.SetNextOffset(at[1], 0);
       },
       {0, 2, 1}},
      {"backwards then a repeat",
       4,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.SetNextOffset(at[0], at[3]);
         b.SetNextOffset(at[3], at[1]);
         b.SetNextOffset(at[1], at[2]);
         b.SetNextOffset(at[2], at[3]);
       },
       {0, 3, 1, 2}},
  };
  // Equal entry counts let every guess be confirmed, so each stop is met inside a run of
  // confirmed steps; counts that differ make every step read the checked way.
  for (const bool sameCounts : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(sameCounts ? "same entry counts" : "entry counts that differ");
      TiffBuilder builder(sameCounts ? Order::Little : Order::Big);
      std::vector<std::uint32_t> at;
      // Two IFDs ahead of the shape, so the walk is in its run when it reaches it.
      const int lead = sameCounts ? 2 : 0;
      const auto entries = [&](int i) { return sameCounts ? 3 : i + 1; };
      for (int i = 0; i < lead + c.ifds; ++i)
        at.push_back(builder.AddIfd(Entries(builder, entries(i))));
      std::vector<std::uint32_t> shape(at.begin() + lead, at.end());
      c.link(builder, shape);
      TempFile file{builder};
      access::TiffObject object;
      ASSERT_TRUE(TIFFOpen(object, Name(file)));
      std::vector<std::int32_t> chain;
      for (int i = 0; i < lead; ++i) chain.push_back(i);
      for (const std::int32_t built : c.chain) chain.push_back(built + lead);
      const auto count = static_cast<std::int32_t>(chain.size());
      EXPECT_EQ(object.mIFDCount, count);
      EXPECT_EQ(TIFFCountIFD(object), count);
      for (std::int32_t n = 0; n < count; ++n) {
        const auto built = static_cast<std::size_t>(chain[static_cast<std::size_t>(n)]);
        EXPECT_EQ(TIFFNextOffset(object, n), static_cast<std::int32_t>(at[built]));
        EXPECT_EQ(TIFFTagCount(object, n), entries(static_cast<int>(built)));
      }
      EXPECT_EQ(TIFFNextOffset(object, count), -1);
    }
  }
}

// The walk reads each next pointer where the previous IFD's count would put it before it knows
// this IFD's count: a wrong guess must never be taken, even where it finds a plausible pointer
// (to a later IFD) or lies past the end of the file, and a right one must leave the position
// where the checked reads would.
TEST(IfdChainTest, EntryCountsThatChangeAlongTheChain) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "little" : "big");
    TiffBuilder builder(order);
    std::vector<std::uint32_t> at;
    at.push_back(builder.AddIfd(Entries(builder, 5)));
    at.push_back(builder.AddIfd(Entries(builder, 5)));
    at.push_back(builder.AddIfd(Entries(builder, 1)));
    builder.AddFiller(64);
    at.push_back(builder.AddIfd(Entries(builder, 5)));
    at.push_back(builder.AddIfd(Entries(builder, 2)));  // ends the file: a guess of 5 lies past it
    ASSERT_EQ(builder.bytes().size(), NextPointerOffset(at[4], 2) + 4);
    // Where IFD 2's next pointer would lie with IFD 1's count: a pointer to the last IFD.
    builder.Put32(static_cast<std::size_t>(NextPointerOffset(at[2], 5)), at[4]);
    TempFile file{builder};
    access::TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, Name(file)));
    EXPECT_EQ(object.mIFDCount, 5);
    EXPECT_EQ(TIFFCountIFD(object), 5);
    const std::int32_t counts[] = {5, 5, 1, 5, 2};
    for (std::int32_t n = 0; n < 5; ++n) {
      EXPECT_EQ(TIFFNextOffset(object, n),
                static_cast<std::int32_t>(at[static_cast<std::size_t>(n)]));
      EXPECT_EQ(TIFFTagCount(object, n), counts[n]);
    }
    // The walk to IFD 2 last read IFD 1's next pointer (found where the guess put it): a read
    // that continues from there meets IFD 2's entry count.
    EXPECT_EQ(TIFFNextOffset(object, 2), static_cast<std::int32_t>(at[2]));
    EXPECT_EQ(object.ReadValue(2, -1, access::eReturnType::etLong), access::ReaderValue(1));
  }
}

TEST(IfdChainTest, EntryCountIsTwoUnsignedBytes) {
  for (const std::uint16_t entries : {std::uint16_t{300}, std::uint16_t{0}, std::uint16_t{40000}}) {
    SCOPED_TRACE(entries);
    TiffBuilder builder(Order::Little);
    const std::uint32_t ifd = builder.AddIfd({});
    builder.Put16(ifd, entries);
    builder.Put32(static_cast<std::size_t>(NextPointerOffset(ifd, entries)), 0);
    TempFile file{builder};
    access::TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, Name(file)));
    EXPECT_EQ(TIFFTagCount(object, 0), entries);
    EXPECT_EQ(TIFFCountIFD(object), 1);
  }
}

TEST(IfdChainTest, HostileChainsFailTheOpen) {
  struct Case {
    const char* name;
    void (*patch)(TiffBuilder&, std::uint32_t ifd);
    FailureKind kind;
  };
  const Case cases[] = {
      {"first offset negative", [](TiffBuilder& b, std::uint32_t) { b.SetFirstOffset(0xFFFFFFFF); },
       FailureKind::ReadPastEnd},
      {"first offset past end", [](TiffBuilder& b, std::uint32_t) { b.SetFirstOffset(5000); },
       FailureKind::ReadPastEnd},
      {"next pointer below minus one",
       [](TiffBuilder& b, std::uint32_t ifd) { b.SetNextOffset(ifd, 0xFFFFFFFE); },
       FailureKind::ReadPastEnd},
      {"next pointer past end",
       [](TiffBuilder& b, std::uint32_t ifd) { b.SetNextOffset(ifd, 0x10000); },
       FailureKind::ReadPastEnd},
      {"entry count past end", [](TiffBuilder& b, std::uint32_t ifd) { b.Put16(ifd, 0x100); },
       FailureKind::ReadPastEnd},
      {"truncated next pointer",
       [](TiffBuilder& b, std::uint32_t) { b.Truncate(b.bytes().size() - 1); },
       FailureKind::ReadPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder builder(Order::Little);
    const std::uint32_t ifd = builder.AddIfd(Entries(builder, 2));
    c.patch(builder, ifd);
    TempFile file{builder};
    access::TiffObject object;
    EXPECT_EQ(FailureOf([&] { TIFFOpen(object, Name(file)); }), c.kind);
    EXPECT_EQ(object.mIFDCount, -1);
    EXPECT_TRUE(object.IsOpen());
    // The state left behind still answers from what was stored.
    EXPECT_EQ(TIFFNextOffset(object, 0), object.mFirstOffset);
    EXPECT_EQ(TIFFNextOffset(object, 1), -1);
    EXPECT_EQ(TIFFTagCount(object, 1), -1);
  }
}

TEST(IfdChainTest, ChainChangedSinceOpen) {
  TiffBuilder builder(Order::Little);
  std::vector<std::uint32_t> at;
  for (int i = 0; i < 3; ++i) at.push_back(builder.AddIfd(Entries(builder, 1)));
  TempFile file{builder};
  access::TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(file)));
  ASSERT_EQ(object.mIFDCount, 3);

  // A -1 met on the way gives offset 0, whose "entry count" is the mark's bytes.
  builder.SetNextOffset(at[1], 0xFFFFFFFF);
  file.Rewrite(builder.str());
  EXPECT_EQ(TIFFNextOffset(object, 2), 0);
  EXPECT_EQ(TIFFTagCount(object, 2), 0x4949);
  EXPECT_EQ(TIFFCountIFD(object), 2);

  // The end marker or a repeat before the IFD asked for: it is no longer there.
  for (const std::uint32_t next : {0u, at[0]}) {
    SCOPED_TRACE(next);
    builder.SetNextOffset(at[1], next);
    file.Rewrite(builder.str());
    EXPECT_EQ(TIFFNextOffset(object, 2), -1);
    EXPECT_EQ(TIFFTagCount(object, 2), -1);
    EXPECT_EQ(TIFFCountIFD(object), 2);
  }
}

// A chain whose IFDs lie evenly apart is walked at the offsets the stride predicts, the reads
// only confirming them: whatever breaks the pattern (a gap, another entry count, a pointer
// elsewhere, an end) must be met as the checked walk meets it, with the position after each
// walk at the last pointer it took.
TEST(IfdChainTest, EvenChainsAndWhatBreaksThem) {
  constexpr int kIfds = 9;
  constexpr int kBreak = 5;  // IFD 5 is four even strides into the chain
  struct Case {
    const char* name;
    std::vector<int> entryCounts;  // of IFD kBreak, then the rest (empty: 3 like the others)
    std::size_t gapBefore;         // filler before IFD kBreak
    // Patches next pointers (the IFDs' offsets given).
    void (*link)(TiffBuilder&, const std::vector<std::uint32_t>&);
    std::vector<std::int32_t> chain;  // by index into the IFDs built
  };
  const auto none = [](TiffBuilder&, const std::vector<std::uint32_t>&) {};
  const Case cases[] = {
      {"even to the end of the file", {}, 0, none, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"a gap, then even again", {}, 40, none, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"another entry count, then even again", {4}, 0, none, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"another entry count, and where the old count puts the pointer, the predicted IFD",
       {4},
       0,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.Put32(static_cast<std::size_t>(NextPointerOffset(at[kBreak], 3)),
                 at[kBreak] + (at[1] - at[0]));
       },
       {0, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"a pointer past the next IFD",
       {},
       0,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.SetNextOffset(at[kBreak - 1], at[kBreak + 1]);
       },
       {0, 1, 2, 3, 4, 6, 7, 8}},
      {"a pointer back",
       {},
       0,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.SetNextOffset(at[kBreak], at[2]);
       },
       {0, 1, 2, 3, 4, 5}},
      {"an end marker",
       {},
       0,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) { b.SetNextOffset(at[kBreak], 0); },
       {0, 1, 2, 3, 4, 5}},
      {"minus one",
       {},
       0,
       [](TiffBuilder& b, const std::vector<std::uint32_t>& at) {
         b.SetNextOffset(at[kBreak], ~0u);
       },
       {0, 1, 2, 3, 4, 5}},
  };
  for (const Order order : {Order::Little, Order::Big}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(order == Order::Little ? "little" : "big");
      TiffBuilder builder(order);
      std::vector<std::uint32_t> at;
      std::vector<int> counts;
      for (int i = 0; i < kIfds; ++i) {
        if (i == kBreak && c.gapBefore > 0) builder.AddFiller(c.gapBefore);
        const int count = i >= kBreak && !c.entryCounts.empty()
                              ? c.entryCounts[std::min<std::size_t>(
                                    static_cast<std::size_t>(i - kBreak), c.entryCounts.size() - 1)]
                              : 3;
        counts.push_back(count);
        at.push_back(builder.AddIfd(Entries(builder, count)));
      }
      c.link(builder, at);
      TempFile file{builder};
      access::TiffObject object;
      ASSERT_TRUE(TIFFOpen(object, Name(file)));
      const auto length = static_cast<std::int32_t>(c.chain.size());
      EXPECT_EQ(object.mIFDCount, length);
      EXPECT_EQ(TIFFCountIFD(object), length);
      for (std::int32_t n = 0; n < length; ++n) {
        SCOPED_TRACE(n);
        const auto built = static_cast<std::size_t>(c.chain[static_cast<std::size_t>(n)]);
        EXPECT_EQ(TIFFNextOffset(object, n), static_cast<std::int32_t>(at[built]));
        // The walk's last read was the pointer to IFD n: a read that continues from there
        // meets the two bytes after it (IFD 0's offset comes from the header, without a walk).
        if (n > 0) {
          const auto before = static_cast<std::size_t>(c.chain[static_cast<std::size_t>(n - 1)]);
          const auto after =
              static_cast<std::size_t>(NextPointerOffset(at[before], counts[before]) + 4);
          const std::uint8_t* bytes = builder.bytes().data() + after;
          const int expected =
              order == Order::Little ? bytes[0] | bytes[1] << 8 : bytes[0] << 8 | bytes[1];
          EXPECT_EQ(object.ReadValue(2, -1, access::eReturnType::etLong),
                    access::ReaderValue(expected));
        }
        EXPECT_EQ(TIFFTagCount(object, n), counts[built]);
      }
      EXPECT_EQ(TIFFNextOffset(object, length), -1);
    }
  }
}

// A sparse file just past 2 GiB, so that reads near the largest offsets succeed.
class SparseFile {
 public:
  explicit SparseFile(std::int64_t size) : path_(dir_.path() / "sparse.tif") {
    descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(descriptor_, 0);
    EXPECT_EQ(::ftruncate(descriptor_, size), 0);
  }
  ~SparseFile() { ::close(descriptor_); }
  void Write(std::int64_t at, const std::string& bytes) {
    EXPECT_EQ(::pwrite(descriptor_, bytes.data(), bytes.size(), at),
              static_cast<ssize_t>(bytes.size()));
  }
  [[nodiscard]] std::u16string name() const { return path_.u16string(); }

 private:
  TempDir dir_;
  std::filesystem::path path_;
  int descriptor_ = -1;
};

TEST(IfdChainTest, OffsetsBeyond32BitsOverflow) {
  using std::string_literals::operator""s;
  constexpr std::int64_t kNearTop = 0x7FFFFF00;
  SparseFile file((std::int64_t{1} << 31) + 4096);
  // IFD 0 near the top: 22 entries put its next pointer past the largest 32-bit offset.
  file.Write(0, "MM\x00\x2A\x7F\xFF\xFF\x00"s);
  file.Write(kNearTop, "\x00\x16"s);
  access::TiffObject object;
  EXPECT_EQ(FailureOf([&] { TIFFOpen(object, file.name()); }), FailureKind::Overflow);
  EXPECT_EQ(object.mFirstOffset, kNearTop);

  // 21 entries: the next pointer lies at the largest offset that can still be read.
  file.Write(kNearTop, "\x00\x15"s);
  ASSERT_EQ(NextPointerOffset(kNearTop, 21), std::numeric_limits<std::int32_t>::max() - 1);
  file.Write(NextPointerOffset(kNearTop, 21), "\x00\x00\x00\x00"s);
  EXPECT_TRUE(TIFFOpen(object, file.name()));
  EXPECT_EQ(TIFFTagCount(object, 0), 21);
}

}  // namespace
}  // namespace morvane::directory
