#include "access/fault_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "access/tiff_object.h"
#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;
using morvane::testing::TempFile;

// Another process cutting the file between the start of a call and a read: the read sees
// zeros instead of killing the process, the call learns of it, and the next call sees the
// file's new end.
// Larger files are read by blocks until one call has needed many of them; from then on they
// are mapped. This call reads 16 KiB blocks all over the file, far more than a few.
void ReadUntilMapped(TiffObject& object, std::int64_t size) {
  const auto call = object.BeginCall();
  for (int i = 0; i < 200; ++i) {
    static_cast<void>(object.ReadLong(1, (i * 16384) % size));
  }
}

TEST(FaultGuardTest, PageCutAwayMidCallReadsZerosAndIsReported) {
  // Large enough to be mapped: smaller files are copied, and a copy loses no pages.
  std::string bytes(32 * 4096, '\x11');
  bytes.replace(0, 2, "II");
  const TempFile file(bytes);
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  ReadUntilMapped(object, static_cast<std::int64_t>(bytes.size()));
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(2, 0), 0x4949);
    ASSERT_EQ(::truncate(file.str().c_str(), 0), 0);
    EXPECT_EQ(object.ReadLong(4, 8192), 0);
    EXPECT_TRUE(TakeRegionFault());
    EXPECT_FALSE(TakeRegionFault());
  }
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(FailureOf([&] { object.ReadLong(4, 8192); }), FailureKind::ReadPastEnd);
  }
  // Regrown to its old size: the zero page is gone and the file's bytes are read again.
  file.Rewrite(bytes);
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 8192), 0x11);
    EXPECT_FALSE(TakeRegionFault());
  }
}

// Read by blocks, a file cut during a call ends where a read comes back short.
TEST(FaultGuardTest, FileReadByBlocksCutMidCallFailsPastItsNewEnd) {
  std::string bytes(32 * 4096, '\x11');
  const TempFile file(bytes);
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  {
    const auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(2, 0), 0x1111);
    ASSERT_EQ(::truncate(file.str().c_str(), 40000), 0);
    EXPECT_EQ(object.ReadLong(1, 39999), 0x11);
    EXPECT_EQ(FailureOf([&] { object.ReadLong(1, 40000); }), FailureKind::ReadPastEnd);
    EXPECT_EQ(FailureOf([&] { object.ReadLong(4, 100000); }), FailureKind::ReadPastEnd);
    EXPECT_FALSE(TakeRegionFault());
  }
  file.Rewrite(bytes);
  const auto call = object.BeginCall();
  EXPECT_EQ(object.ReadLong(1, 100000), 0x11);
}

TEST(FaultGuardTest, CallWithoutFaultReportsNothing) {
  const TempFile file(std::string(64, 'I'));
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  const auto call = object.BeginCall();
  EXPECT_EQ(object.ReadLong(1, 10), 'I');
  EXPECT_FALSE(TakeRegionFault());
  EXPECT_NO_THROW(ThrowIfRegionFaulted());
}

}  // namespace
}  // namespace morvane::access
