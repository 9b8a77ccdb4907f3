// A file that changes under an open object: every call sees the file as it is when the call
// starts, reads past a new end fail with read-past-end, and nothing crashes. A file replaced
// by rename keeps being read as it was; FIFOs, devices and directories are never opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "access/open_close.h"
#include "directory/header_summary.h"
#include "directory/ifd_chain.h"
#include "tags/tag_listing.h"
#include "tests/reliability/core_client.h"
#include "tests/support/tiff_builder.h"

namespace morvane::reliability {
namespace {

using access::FailureKind;
using access::TiffObject;
using testing::Order;
using testing::TempDir;
using testing::TempFile;
using testing::TiffBuilder;

// Two IFDs with `gap` bytes of stand-in pixel data between them; the second one's values lie
// past the first IFD. Small files and large ones are read by different means (a copy taken per
// call, a mapping), so the tests run both.
struct TwoIfds {
  TiffBuilder builder;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  explicit TwoIfds(Order order = Order::Little, std::size_t gap = 64) : builder(order) {
    first = builder.AddIfd({builder.Short(256, {640}), builder.Ascii(270, "first image")});
    builder.AddFiller(gap);
    second = builder.AddIfd({builder.Long(273, {100, 200, 300}), builder.Short(257, {480})});
  }
};

struct Size {
  const char* name;
  std::size_t gap;
};
constexpr Size kSizes[] = {{"small file", 64}, {"large file", 200'000}};

void Resize(const std::filesystem::path& path, std::uintmax_t size) {
  std::filesystem::resize_file(path, size);
}

TEST(ChangingFile, ShrinkingFailsReadsPastTheNewEndAndGrowingBackHeals) {
  for (const Size& fileSize : kSizes) {
    for (const Order order : {Order::Little, Order::Big}) {
      SCOPED_TRACE(order == Order::Little ? "II" : "MM");
      SCOPED_TRACE(fileSize.name);
      TwoIfds layout(order, fileSize.gap);
      const std::string bytes = layout.builder.str();
      const TempFile file(bytes);
      TiffObject object;
      ASSERT_TRUE(Open(object, file.str()));
      const std::vector<tags::TIFFTagInfo> before = tags::TIFFGetTag(object, 1);
      ASSERT_EQ(before.size(), 3u);

      // Cut inside the second IFD's entries: IFD 0 still reads, IFD 1 fails.
      Resize(file.path(), layout.second + 10);
      EXPECT_EQ(directory::TIFFNextOffset(object, 1), static_cast<std::int32_t>(layout.second));
      EXPECT_EQ(tags::TIFFGetTag(object, 0).size(), 3u);
      EXPECT_EQ(FailureOf([&] { tags::TIFFGetTag(object, 1); }), FailureKind::ReadPastEnd);
      EXPECT_EQ(FailureOf([&] { directory::TIFFCountIFD(object); }), FailureKind::ReadPastEnd);
      EXPECT_EQ(FailureOf([&] { directory::TIFFGetHeader(object); }), FailureKind::ReadPastEnd);

      // Down to a bare header, then to nothing: every read fails, stored values still answer.
      for (const std::uintmax_t size : {std::uintmax_t{8}, std::uintmax_t{0}}) {
        SCOPED_TRACE(size);
        Resize(file.path(), size);
        EXPECT_EQ(FailureOf([&] { directory::TIFFCountIFD(object); }), FailureKind::ReadPastEnd);
        EXPECT_EQ(FailureOf([&] { directory::TIFFTagCount(object, 0); }), FailureKind::ReadPastEnd);
        EXPECT_EQ(FailureOf([&] { tags::TIFFGetTag(object, 0); }), FailureKind::ReadPastEnd);
        EXPECT_EQ(directory::TIFFNextOffset(object, 0), static_cast<std::int32_t>(layout.first));
        EXPECT_EQ(object.mIFDCount, 2);
      }

      // The same bytes back: the open object reads them again.
      file.Rewrite(bytes);
      EXPECT_EQ(tags::TIFFGetTag(object, 1), before);
      EXPECT_EQ(directory::TIFFCountIFD(object), 2);
    }
  }
}

TEST(ChangingFile, GrowingAndRewritingAreSeenByTheNextCall) {
  for (const Size& size : kSizes) {
    SCOPED_TRACE(size.name);
    TwoIfds layout(Order::Little, size.gap);
    const TempFile file(layout.builder);
    TiffObject object;
    ASSERT_TRUE(Open(object, file.str()));

    // A third IFD appended and linked: counted afresh, but listings keep the range of the open.
    TiffBuilder grown = layout.builder;
    const std::uint32_t third = grown.AddIfd({grown.Short(259, {5})});
    file.Rewrite(grown.str());
    EXPECT_EQ(directory::TIFFCountIFD(object), 3);
    EXPECT_EQ(directory::TIFFGetHeader(object).IFDEntryCount, 3);
    EXPECT_EQ(directory::TIFFNextOffset(object, 2), -1);
    EXPECT_TRUE(tags::TIFFGetTag(object, 2).empty());

    // Rewritten in place, same size, the chain now looping back to IFD 0.
    TiffBuilder looped = grown;
    looped.SetNextOffset(third, layout.first);
    file.Rewrite(looped.str());
    EXPECT_EQ(directory::TIFFCountIFD(object), 3);

    // Rewritten so IFD 1 is gone: the chain ends at IFD 0.
    TiffBuilder cut = layout.builder;
    cut.SetNextOffset(layout.first, 0);
    file.Rewrite(cut.str());
    EXPECT_EQ(directory::TIFFCountIFD(object), 1);
    EXPECT_TRUE(tags::TIFFGetTag(object, 1).empty());
    EXPECT_EQ(directory::TIFFNextOffset(object, 1), -1);
    EXPECT_EQ(directory::TIFFTagCount(object, 1), -1);

    // Values moved past the new end: the entry's list read fails the call.
    TiffBuilder far = layout.builder;
    const std::uint32_t entry = layout.second + 2;  // the LONG list entry of IFD 1
    far.Put32(entry + 8, 0x00FFFFF0u);
    file.Rewrite(far.str());
    EXPECT_EQ(FailureOf([&] { tags::TIFFGetTag(object, 1); }), FailureKind::ReadPastEnd);

    // And a reopen by name takes the file as it now is.
    file.Rewrite(grown.str());
    ASSERT_TRUE(directory::TIFFOpen(object, u""));
    EXPECT_EQ(object.mIFDCount, 3);
    EXPECT_EQ(tags::TIFFGetTag(object, 2).size(), 2u);
  }
}

// A small file grown past what is copied per call, and a large one shrunk below it: the
// reader changes means between calls and still reads the file as it now is.
TEST(ChangingFile, SmallAndLargeTakeEachOthersPlace) {
  const TwoIfds small(Order::Big, 64);
  const TwoIfds large(Order::Big, 200'000);
  const TempFile file(small.builder);
  TiffObject object;
  ASSERT_TRUE(Open(object, file.str()));
  const std::vector<tags::TIFFTagInfo> smallIfd1 = tags::TIFFGetTag(object, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    file.Rewrite(large.builder.str());
    EXPECT_EQ(directory::TIFFNextOffset(object, 1), static_cast<std::int32_t>(large.second));
    const std::vector<tags::TIFFTagInfo> largeIfd1 = tags::TIFFGetTag(object, 1);
    ASSERT_EQ(largeIfd1.size(), 3u);
    EXPECT_EQ(largeIfd1[0].TagsOffSet, static_cast<std::int32_t>(large.second));
    EXPECT_EQ(largeIfd1[0].TagData, "100,200,300");
    file.Rewrite(small.builder.str());
    EXPECT_EQ(tags::TIFFGetTag(object, 1), smallIfd1);
  }
}

TEST(ChangingFile, ReplacedOrRemovedFileKeepsBeingReadAsOpened) {
  TwoIfds layout;
  const TempFile file(layout.builder);
  TiffObject object;
  ASSERT_TRUE(Open(object, file.str()));
  const std::vector<tags::TIFFTagInfo> original = tags::TIFFGetTag(object, 0);

  // Another file renamed over the name.
  TiffBuilder other;
  other.AddIfd({other.Short(259, {1})});
  const std::filesystem::path replacement = file.path().string() + ".new";
  {
    std::ofstream out(replacement, std::ios::binary);
    out << other.str();
  }
  std::filesystem::rename(replacement, file.path());
  EXPECT_EQ(tags::TIFFGetTag(object, 0), original);
  EXPECT_EQ(directory::TIFFCountIFD(object), 2);

  // The name removed altogether.
  std::filesystem::remove(file.path());
  EXPECT_EQ(tags::TIFFGetTag(object, 1).size(), 3u);
  EXPECT_EQ(directory::TIFFGetHeader(object).IFDEntryCount, 2);

  // Reopening by the same name now finds nothing: False, and no file left open.
  EXPECT_FALSE(directory::TIFFOpen(object, u""));
  EXPECT_EQ(object.mFileNumber, -1);
  EXPECT_EQ(FailureOf([&] { directory::TIFFCountIFD(object); }), FailureKind::FileNotOpen);
}

TEST(ChangingFile, SpecialFilesAreRefusedWithoutBlocking) {
  const TempDir dir;
  const std::filesystem::path fifo = dir.path() / "pipe.tif";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {1})});
  const std::filesystem::path regular = dir.path() / "real.tif";
  {
    std::ofstream out(regular, std::ios::binary);
    out << builder.str();
  }
  std::filesystem::create_directory(dir.path() / "folder.tif");
  std::filesystem::create_symlink(regular, dir.path() / "link.tif");
  std::filesystem::create_symlink(dir.path() / "folder.tif", dir.path() / "link-to-folder.tif");
  std::filesystem::create_symlink(fifo, dir.path() / "link-to-pipe.tif");
  std::filesystem::create_symlink(dir.path() / "gone.tif", dir.path() / "dangling.tif");

  struct Case {
    const char* name;
    std::filesystem::path path;
    bool opens;
  };
  const Case cases[] = {
      {"FIFO", fifo, false},
      {"link to a FIFO", dir.path() / "link-to-pipe.tif", false},
      {"directory", dir.path() / "folder.tif", false},
      {"link to a directory", dir.path() / "link-to-folder.tif", false},
      {"character device", "/dev/null", false},
      {"dangling link", dir.path() / "dangling.tif", false},
      {"link to a regular file", dir.path() / "link.tif", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An open that blocked would hang here: the call runs aside, and a writer is attached to
    // the FIFO if it has not come back, so the test ends either way.
    auto opened = std::async(std::launch::async, [&] {
      TiffObject object;
      const bool result = Open(object, c.path.string());
      return result && object.mIFDCount == 1;
    });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "open blocked";
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    EXPECT_EQ(opened.get(), c.opens);
  }
}

}  // namespace
}  // namespace morvane::reliability
