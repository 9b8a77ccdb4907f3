/*
 * Exercises TIFFOpen, TIFFClose and TIFFFileName on real temporary files, with CountIfds standing
 * in for the IFD count. The tests pin down the order in which an open works: close the previous
 * file, set the file number, store the name, read the mark, read the first offset, ask for the
 * count. A failure leaves the fields of the steps already done, so each test tells from the
 * object's state how far the open got. The shared counterLog is reset before each test.
 */
#include "access/open_close.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;
using morvane::testing::Order;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using std::string_literals::operator""s;

// Stands in for the directory layer: records what opening had set when it asked for the count.
struct CounterLog {
  int calls = 0;
  std::int32_t firstOffsetSeen = 0;
  // Starts at 0 so that the -1 expected later can only have come from the object.
  std::int32_t countSeen = 0;
  bool fail = false;
};
// CountIfds is handed nothing but the object, so what it records has to live outside it.
CounterLog counterLog;

std::int32_t CountIfds(TiffObject& object) {
  ++counterLog.calls;
  counterLog.firstOffsetSeen = object.mFirstOffset;
  counterLog.countSeen = object.mIFDCount;
  // Thrown after logging and before any count is returned, so mIFDCount keeps its -1.
  if (counterLog.fail) Fail(FailureKind::ReadPastEnd);
  // Differs from the single IFD in LittleFile, so an mIFDCount of 3 must have come from this
  // function.
  return 3;
}

std::u16string Name(const std::filesystem::path& path) { return path.u16string(); }

// Listing the directory takes a descriptor of its own, which is counted too. It adds the same to
// each result, so only differences between two calls mean anything.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The state of a new object and of a closed one. The name is left out because closing keeps it.
void ExpectNoFile(const TiffObject& object) {
  EXPECT_EQ(object.mFileNumber, -1);
  EXPECT_EQ(object.mByteOrder.view(), "  ");
  EXPECT_EQ(object.mFirstOffset, -1);
  EXPECT_EQ(object.mIFDCount, -1);
  EXPECT_FALSE(object.IsOpen());
}

class OpenCloseTest : public ::testing::Test {
 protected:
  void SetUp() override { counterLog = {}; }

  static std::string LittleFile() {
    TiffBuilder builder(Order::Little);
    builder.AddIfd({builder.Short(256, {640})});
    return builder.str();
  }
  TempFile little_{LittleFile(), "little.tif"};
  // A bare header whose first offset, 16, is also the file's size. No IFD lies there, which does
  // not matter because CountIfds never reads the file. The s suffix keeps the NUL bytes in the
  // string.
  TempFile big_{"MM\x00\x2A\x00\x00\x00\x10"s + std::string(8, '\0'), "big.tif"};
};

TEST_F(OpenCloseTest, NewObjectHasNoFileAndEmptyNameOpensNothing) {
  TiffObject object;
  ExpectNoFile(object);
  EXPECT_EQ(TIFFFileName(object), u"");
  EXPECT_FALSE(TIFFOpen(object, u"", &CountIfds));
  ExpectNoFile(object);
  EXPECT_EQ(counterLog.calls, 0);
  // Closing with no file open, even twice, changes nothing.
  TIFFClose(object);
  TIFFClose(object);
  ExpectNoFile(object);
}

TEST_F(OpenCloseTest, OpenReadsMarkAndFirstOffsetThenCounts) {
  TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
  EXPECT_EQ(object.mFileNumber, 1);
  EXPECT_TRUE(object.IsOpen());
  EXPECT_EQ(TIFFFileName(object), Name(little_.path()));
  EXPECT_EQ(object.mByteOrder.view(), "II");
  EXPECT_EQ(object.mFirstOffset, 8);
  EXPECT_EQ(object.mIFDCount, 3);
  // The count is asked for with the first offset in place and the count still unknown.
  EXPECT_EQ(counterLog.calls, 1);
  EXPECT_EQ(counterLog.firstOffsetSeen, 8);
  EXPECT_EQ(counterLog.countSeen, -1);

  // Opened without a close in between: mark, offset and name must all be replaced.
  ASSERT_TRUE(TIFFOpen(object, Name(big_.path()), &CountIfds));
  EXPECT_EQ(object.mByteOrder.view(), "MM");
  EXPECT_EQ(object.mFirstOffset, 16);
  EXPECT_EQ(TIFFFileName(object), Name(big_.path()));

  TIFFClose(object);
  ExpectNoFile(object);
  EXPECT_EQ(TIFFFileName(object), Name(big_.path()));  // close keeps the name
}

TEST_F(OpenCloseTest, EmptyArgumentUsesTheStoredName) {
  TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
  // Reopens the same file.
  ASSERT_TRUE(TIFFOpen(object, u"", &CountIfds));
  EXPECT_EQ(counterLog.calls, 2);
  EXPECT_EQ(object.mFirstOffset, 8);

  // The put only stores: the open file stays as it is.
  TIFFFileName(object, Name(big_.path()));
  EXPECT_EQ(object.mByteOrder.view(), "II");
  ASSERT_TRUE(TIFFOpen(object, u"", &CountIfds));
  EXPECT_EQ(object.mByteOrder.view(), "MM");

  // With no name at all nothing happens, and the open file stays open.
  TIFFFileName(object, u"");
  EXPECT_FALSE(TIFFOpen(object, u"", &CountIfds));
  EXPECT_TRUE(object.IsOpen());
  EXPECT_EQ(object.mByteOrder.view(), "MM");

  // The name is stored while the other file is still open, and it has to outlast the close for the
  // empty argument to find it.
  TIFFFileName(object, Name(little_.path()));
  TIFFClose(object);
  ASSERT_TRUE(TIFFOpen(object, u"", &CountIfds));
  EXPECT_EQ(object.mByteOrder.view(), "II");
}

TEST_F(OpenCloseTest, NoSuchRegularFileIsFalseAfterClosingThePrevious) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  // A plain open for reading blocks on a FIFO that has no writer, so the kind of file matters
  // before the open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(little_.path(), dir.path() / "link.tif");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  std::filesystem::create_directory(dir.path() / "sub");
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"missing", dir.path() / "missing.tif"},
      {"directory", dir.path() / "sub"},
      {"fifo", fifo},
      {"device", "/dev/null"},
      {"dangling link", dir.path() / "dangling"},
      {"file used as directory", little_.path() / "x"},
      {"wildcard taken literally", dir.path() / "*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffObject object;
    // A file is open beforehand, so the blank state checked below proves that the failed open
    // closed it.
    ASSERT_TRUE(TIFFOpen(object, Name(big_.path()), &CountIfds));
    EXPECT_FALSE(TIFFOpen(object, Name(c.path), &CountIfds));
    ExpectNoFile(object);
    EXPECT_EQ(TIFFFileName(object), Name(big_.path()));  // never reached the name step
  }
  // Links are followed: one that leads to a regular file opens, unlike the dangling one above.
  TiffObject object;
  EXPECT_TRUE(TIFFOpen(object, Name(dir.path() / "link.tif"), &CountIfds));
}

TEST_F(OpenCloseTest, MalformedNameFailsAfterClosingThePrevious) {
  // An embedded NUL would end a C path early, a lone surrogate has no UTF-8 form, and 4097
  // characters is one more than Linux's PATH_MAX. The explicit length 3 keeps the text after the
  // NUL.
  const std::u16string names[] = {std::u16string(u"a\0b", 3), std::u16string(u"/tmp/\xD800"),
                                  std::u16string(4097, u'a')};
  for (const auto& name : names) {
    SCOPED_TRACE(name.size());
    TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
    EXPECT_EQ(FailureOf([&] { TIFFOpen(object, name, &CountIfds); }), FailureKind::MalformedName);
    ExpectNoFile(object);
  }
}

TEST_F(OpenCloseTest, NameRoundTripsExactly) {
  TempDir dir;
  // One accented letter and one character that takes a surrogate pair in UTF-16, so both widths
  // pass through the conversion.
  const std::u16string fileName = u"caf\u00E9 \U0001F600.tif";
  const auto path = dir.path() / std::filesystem::path(fileName);
  {
    TempFile copy{LittleFile()};
    std::filesystem::copy_file(copy.path(), path);
  }
  TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(path), &CountIfds));
  EXPECT_EQ(TIFFFileName(object), Name(path));
  // Storing a name does not check it: this one comes back unchanged, though TIFFOpen would reject
  // it.
  TIFFFileName(object, std::u16string(u"x\0\xD800", 3));
  EXPECT_EQ(TIFFFileName(object), std::u16string(u"x\0\xD800", 3));
}

TEST_F(OpenCloseTest, FailuresAfterTheOpenKeepWhatWasSet) {
  // Long enough for the mark at bytes 0 and 1, but the first offset needs bytes 4 to 7 and only
  // byte 4 exists.
  TempFile fiveBytes{"II\x2A\x00\x08"s};
  TempFile oneByte{"I"};
  TempFile nulMark{"\x00\x00\x00\x2A\x00\x00\x00\x08"s};
  {
    TiffObject object;
    EXPECT_EQ(FailureOf([&] { TIFFOpen(object, Name(fiveBytes.path()), &CountIfds); }),
              FailureKind::ReadPastEnd);
    EXPECT_EQ(object.mFileNumber, 1);
    EXPECT_TRUE(object.IsOpen());
    EXPECT_EQ(TIFFFileName(object), Name(fiveBytes.path()));
    EXPECT_EQ(object.mByteOrder.view(), "II");
    EXPECT_EQ(object.mFirstOffset, -1);
    EXPECT_EQ(object.mIFDCount, -1);
  }
  {
    TiffObject object;
    EXPECT_EQ(FailureOf([&] { TIFFOpen(object, Name(oneByte.path()), &CountIfds); }),
              FailureKind::ReadPastEnd);
    // The read of the mark itself failed, so the blanks of the closed state remain although the
    // file is open.
    EXPECT_EQ(object.mByteOrder.view(), "  ");
    EXPECT_EQ(object.mFileNumber, 1);
  }
  {
    TiffObject object;
    counterLog.fail = true;
    EXPECT_EQ(FailureOf([&] { TIFFOpen(object, Name(nulMark.path()), &CountIfds); }),
              FailureKind::ReadPastEnd);
    // Two NULs leave the blank mark, which reads big-endian.
    EXPECT_EQ(object.mByteOrder.view(), "  ");
    // Bytes 00 00 00 08 read big-endian; little-endian they would give 0x08000000.
    EXPECT_EQ(object.mFirstOffset, 8);
    EXPECT_EQ(object.mIFDCount, -1);
    EXPECT_TRUE(object.IsOpen());
    TIFFClose(object);
    ExpectNoFile(object);
  }
}

TEST_F(OpenCloseTest, RefusedOpenLeavesTheHandleWithReadsFailingNotOpen) {
  // Out of descriptors: the existence test passes, the open itself is refused.
  // One open beforehand, so that the sanitizer's type checks (which need descriptors of their
  // own the first time they see a type) are done before none are left.
  {
    TiffObject warm;
    ASSERT_TRUE(TIFFOpen(warm, Name(little_.path()), &CountIfds));
    ASSERT_EQ(FailureOf([] { Fail(FailureKind::TooManyFiles); }), FailureKind::TooManyFiles);
  }
  TiffObject object;
  // dup returns the lowest free descriptor. As the soft limit is one above the highest number
  // allowed, setting it to this value leaves none free: with 0 to 4 in use, spare is 5 and a limit
  // of 5 permits only 0 to 4.
  const int spare = ::dup(0);
  ASSERT_GE(spare, 0);
  ::close(spare);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(spare);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const auto failure = FailureOf([&] { TIFFOpen(object, Name(little_.path()), &CountIfds); });
  // Restored before the outcome is checked, so that a failed check cannot leave the later tests
  // without descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(failure, FailureKind::TooManyFiles);
  // The number is set before the system open and the name only after it, so a refused open shows 1
  // with an empty name.
  EXPECT_EQ(object.mFileNumber, 1);
  EXPECT_FALSE(object.IsOpen());
  EXPECT_EQ(TIFFFileName(object), u"");
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(2, 0, eReturnType::etString); }),
            FailureKind::FileNotOpen);
  // A later open closes that handle first and works.
  EXPECT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
}

TEST_F(OpenCloseTest, PermissionDeniedFailsTheCall) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempFile locked{LittleFile()};
  // Only the file's own permissions go. Its directory can still be searched, so the file is found
  // and the refusal comes from the open.
  std::filesystem::permissions(locked.path(), std::filesystem::perms::none);
  TiffObject object;
  EXPECT_EQ(FailureOf([&] { TIFFOpen(object, Name(locked.path()), &CountIfds); }),
            FailureKind::PermissionDenied);
  EXPECT_EQ(object.mFileNumber, 1);
  EXPECT_FALSE(object.IsOpen());
}

TEST_F(OpenCloseTest, DestructionAndCloseGiveTheFileBack) {
  const int before = OpenDescriptors();
  {
    TiffObject object;
    ASSERT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
    EXPECT_EQ(OpenDescriptors(), before + 1);
  }
  EXPECT_EQ(OpenDescriptors(), before);
  TiffObject object;
  ASSERT_TRUE(TIFFOpen(object, Name(little_.path()), &CountIfds));
  ASSERT_TRUE(TIFFOpen(object, Name(big_.path()), &CountIfds));
  // Still one more than before: the second open gave back the first file's descriptor.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  TIFFClose(object);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(OpenCloseTest, ObjectsHoldTheirOwnFiles) {
  auto first = std::make_unique<TiffObject>();
  TiffObject second;
  ASSERT_TRUE(TIFFOpen(*first, Name(little_.path()), &CountIfds));
  ASSERT_TRUE(TIFFOpen(second, Name(big_.path()), &CountIfds));
  EXPECT_EQ(first->mFileNumber, second.mFileNumber);  // numbers are per object
  TIFFClose(*first);
  // Held by pointer so that it can be destroyed while the second object is still in use; the reads
  // below must still reach big_.
  first.reset();
  auto call = second.BeginCall();
  EXPECT_EQ(second.ReadValue(2, 0, eReturnType::etString).Text(), "MM");
  EXPECT_EQ(second.ReadLong(4, 4), 16);
}

}  // namespace
}  // namespace morvane::access
