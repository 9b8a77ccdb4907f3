#include "access/file_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "access/fault_guard.h"
#include "access/tiff_object.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;
using morvane::testing::TempFile;

// A small file is read whole at the start of each call and a large one mapped; either way
// each call sees the file as it is when the call begins.
TEST(FileViewTest, EachCallSeesTheFileAsItIsWhenTheCallBegins) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"small: copied", 4096}, {"large: mapped", 256 * 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\x11');
    const TempFile file(bytes);
    TiffObject object;
    ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
    {
      const auto call = object.BeginCall();
      EXPECT_EQ(object.ReadLong(1, 100), 0x11);
    }
    bytes[100] = '\x22';
    file.Rewrite(bytes);
    {
      const auto call = object.BeginCall();
      EXPECT_EQ(object.ReadLong(1, 100), 0x22);
    }
    file.Rewrite(bytes.substr(0, 50));
    {
      const auto call = object.BeginCall();
      EXPECT_EQ(FailureOf([&] { object.ReadLong(1, 100); }), FailureKind::ReadPastEnd);
      EXPECT_EQ(object.ReadLong(1, 49), 0x11);
    }
  }
}

// Past the size that is copied the file is mapped, and back below it copied again.
TEST(FileViewTest, FileGrowingPastTheCopiedSizeIsReadWholeAndShrinkingBackToo) {
  const TempFile file(std::string(100, '\x11'));
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  std::string grown(512 * 1024, '\x33');
  grown[400000] = '\x44';
  file.Rewrite(grown);
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 400000), 0x44);
    EXPECT_EQ(object.ReadLong(1, 512 * 1024 - 1), 0x33);
    EXPECT_EQ(FailureOf([&] { object.ReadLong(1, 512 * 1024); }), FailureKind::ReadPastEnd);
  }
  file.Rewrite(std::string(10, '\x55'));
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 9), 0x55);
    EXPECT_EQ(FailureOf([&] { object.ReadLong(1, 10); }), FailureKind::ReadPastEnd);
  }
}

// A small file cut short during a call: that call keeps reading the bytes it began with,
// and the next one sees the new end.
TEST(FileViewTest, SmallFileCutMidCallKeepsItsBytesUntilTheNextCall) {
  const TempFile file(std::string(2048, '\x11'));
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 0), 0x11);
    ASSERT_EQ(::truncate(file.str().c_str(), 0), 0);
    EXPECT_EQ(object.ReadLong(1, 2047), 0x11);
  }
  const auto call = object.BeginCall();
  EXPECT_EQ(FailureOf([&] { object.ReadLong(1, 0); }), FailureKind::ReadPastEnd);
}

// A large file is read by blocks until a call has needed many of them; that call then goes on
// through a mapping, with the same bytes and the same end, and later calls still see the file
// as it is when they begin.
TEST(FileViewTest, CallNeedingManyBlocksGoesOnMapped) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  std::string bytes(kSize, '\0');
  for (std::size_t at = 0; at < kSize; ++at) bytes[at] = static_cast<char>((at * 7) % 251);
  const TempFile file(bytes);
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  const auto expected = [&](std::size_t at) { return static_cast<std::int32_t>((at * 7) % 251); };
  {
    const auto call = object.BeginCall();
    // A read every 20,000 bytes needs a new block each time: 200 of them in one call.
    for (std::size_t at = 0; at < kSize; at += 20'000) {
      ASSERT_EQ(object.ReadLong(1, static_cast<std::int64_t>(at)), expected(at)) << at;
    }
    EXPECT_EQ(object.ReadLong(1, kSize - 1), expected(kSize - 1));
    EXPECT_EQ(FailureOf([&] { object.ReadLong(2, kSize - 1); }), FailureKind::ReadPastEnd);
  }
  bytes[1000] = '\x7F';
  file.Rewrite(bytes.substr(0, kSize / 2));
  const auto call = object.BeginCall();
  EXPECT_EQ(object.ReadLong(1, 1000), 0x7F);
  EXPECT_EQ(object.ReadLong(1, kSize / 2 - 1), expected(kSize / 2 - 1));
  EXPECT_EQ(FailureOf([&] { object.ReadLong(1, kSize / 2); }), FailureKind::ReadPastEnd);
}

// Once mapped, each call looks only at the file's size: whatever happens to the file between
// calls, the next call reads what it now holds, or what the open name held when a new file is
// renamed over it.
TEST(FileViewTest, MappedFileChangedBetweenCallsIsSeenByTheNextCall) {
  constexpr std::size_t kSize = 2 * 1024 * 1024;
  const std::string original(kSize, '\x11');
  struct Change {
    const char* name;
    std::size_t size;     // of the file afterwards
    bool cutFirst;        // cut to 100 bytes before the new contents are written
    bool renamed;         // a new file renamed over the name instead of a change in place
    std::int32_t at1000;  // the byte at 1000 afterwards
  };
  const Change changes[] = {
      {"rewritten in place, same size", kSize, false, false, 0x22},
      {"cut and regrown to the same size", kSize, true, false, 0x22},
      {"grown", kSize + 300'000, false, false, 0x22},
      {"cut", 5000, true, false, 0x22},
      {"replaced by rename", kSize / 2, false, true, 0x11},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const TempFile file(original);
    TiffObject object;
    ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
    {
      // Reads in 200 different blocks: the file goes on mapped.
      const auto call = object.BeginCall();
      for (std::size_t at = 0; at < kSize; at += kSize / 200) {
        ASSERT_EQ(object.ReadLong(1, static_cast<std::int64_t>(at)), 0x11);
      }
    }
    std::string changed(change.size, '\x22');
    if (change.renamed) {
      const std::filesystem::path replacement = file.path().string() + ".new";
      std::ofstream(replacement, std::ios::binary) << changed;
      std::filesystem::rename(replacement, file.path());
    } else {
      if (change.cutFirst) {
        ASSERT_EQ(::truncate(file.str().c_str(), 100), 0);
      }
      file.Rewrite(changed);
    }
    const std::size_t end = change.renamed ? kSize : change.size;
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 1000), change.at1000);
    EXPECT_EQ(object.ReadLong(1, static_cast<std::int64_t>(end) - 1), change.at1000);
    EXPECT_EQ(FailureOf([&] { object.ReadLong(1, static_cast<std::int64_t>(end)); }),
              FailureKind::ReadPastEnd);
    EXPECT_FALSE(TakeRegionFault());
  }
}

}  // namespace
}  // namespace morvane::access
