/*
 * Exercises reads from a file object: bytes at an offset become a number, text or hex digits, or
 * the read throws a failure of a definite kind. Three pieces of state shape a result: the byte
 * order mark, the position left by the previous read, and the view of the file taken when a call
 * begins. The fixture tests read one fixed run of bytes, so their expected values can be worked
 * out by hand. The others make their own file or use none, and cover opening, rewriting on disk
 * and closing.
 */
#include "access/tiff_object.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "tests/access/failure_expect.h"
#include "tests/support/tiff_builder.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using std::string_literals::operator""s;

constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// 31 bytes; the comments give each run's offset.
const std::string kBytes =
    "II\x2A\x00"s        // 0
    "\x08\x00\x00\x00"s  // 4
    "\xFF\xFF\xFF\xFF"s  // 8
    "\x00\x80"s          // 12
    "A\x00"
    "B\x00"s                  // 14
    "\x12\x34\x56"s           // 18
    "\x00\xFF\xFF\xFF\xFF"s   // 21
    "\x01\x02\x03\x04\x05"s;  // 26

class ReadValueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected values depend on exact offsets, so a changed byte string fails here first; a fatal
    // failure in SetUp keeps the test body from running.
    ASSERT_EQ(kBytes.size(), 31u);
    ASSERT_EQ(object_.OpenFile(file_.str()), FileView::OpenResult::Opened);
  }
  // Members are destroyed in reverse order, so the object goes before the file it has open.
  TempFile file_{kBytes};
  TiffObject object_;
};

// Type 1 gives text, 2 hex and 3 a number; 0 and 7 match none of these but still read, so they can
// run past the end. Byte order affects numbers and hex: 2A 00 at offset 2 is "002A" under II and
// "2A00" under MM. A number may use 32 significant bits, the top one being the sign: 00 FF FF FF
// FF read big is 0xFFFFFFFF, hence -1, while 01 02 03 04 05 needs a fifth byte and overflows.
TEST_F(ReadValueTest, ReadsByTypeAndByteOrder) {
  using Expected = std::variant<std::int32_t, std::string, FailureKind>;
  struct Case {
    const char* name;
    const char* mark;
    int byteCount;
    std::int32_t offset;
    std::int32_t type;
    Expected expected;
  };
  const Case cases[] = {
      {"mark as text", "II", 2, 0, 1, "II"s},
      {"little long", "II", 4, 4, 3, 8},
      {"big long", "MM", 4, 4, 3, 0x08000000},
      {"blank mark reads big", "  ", 4, 4, 3, 0x08000000},
      {"top bit set is negative", "II", 4, 8, 3, -1},
      {"two bytes from 0x8000 stay positive", "II", 2, 12, 3, 32768},
      {"two bytes big", "MM", 2, 12, 3, 128},
      {"one byte", "MM", 1, 9, 3, 255},
      {"three bytes little", "II", 3, 18, 3, 0x563412},
      {"three bytes big", "MM", 3, 18, 3, 0x123456},
      {"five bytes with a leading zero", "MM", 5, 21, 3, -1},
      {"five significant bytes overflow", "MM", 5, 26, 3, FailureKind::Overflow},
      {"empty read is -1", "II", 0, 5, 3, -1},
      {"negative count reads nothing", "II", -3, 0, 3, -1},
      {"NULs removed anywhere", "II", 4, 14, 1, "AB"s},
      {"only NULs", "II", 1, 3, 1, ""s},
      {"hex little", "II", 2, 2, 2, "002A"s},
      {"hex big", "MM", 2, 2, 2, "2A00"s},
      {"hex keeps byte values", "MM", 3, 11, 2, "FF0080"s},
      {"other type reads, gives empty text", "II", 2, 0, 7, ""s},
      {"other type still fails past end", "II", 2, 30, 0, FailureKind::ReadPastEnd},
      {"last byte", "II", 1, 30, 3, 5},
      {"past end", "II", 4, 28, 3, FailureKind::ReadPastEnd},
      {"text past end", "II", 1, 31, 1, FailureKind::ReadPastEnd},
      {"empty read at the end", "II", 0, 31, 1, ""s},
      {"empty read beyond the end", "II", 0, 32, 1, FailureKind::ReadPastEnd},
      {"largest offset overflows", "II", 4, kMax32, 3, FailureKind::Overflow},
      {"largest offset overflows for text", "II", 1, kMax32, 1, FailureKind::Overflow},
      {"one below is past end", "II", 4, kMax32 - 1, 3, FailureKind::ReadPastEnd},
  };
  // Held for the whole table, so the rows share one view of the file. The position carries over
  // between rows too, but every row gives an offset of zero or more and so sets its own.
  auto call = object_.BeginCall();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    object_.mByteOrder = c.mark;
    const auto type = static_cast<eReturnType>(c.type);
    ReaderValue got;
    const auto failure = FailureOf(
        [&] { got = object_.ReadValue(static_cast<std::int16_t>(c.byteCount), c.offset, type); });
    if (const auto* kind = std::get_if<FailureKind>(&c.expected)) {
      EXPECT_EQ(failure, *kind);
    } else if (const auto* number = std::get_if<std::int32_t>(&c.expected)) {
      ASSERT_EQ(failure, std::nullopt);
      EXPECT_EQ(got, ReaderValue(*number));
    } else {
      ASSERT_EQ(failure, std::nullopt);
      EXPECT_EQ(got, ReaderValue(std::get<std::string>(c.expected)));
    }
  }
}

TEST_F(ReadValueTest, NegativeOffsetContinuesAfterThePreviousRead) {
  object_.mByteOrder = "II";
  auto call = object_.BeginCall();
  EXPECT_EQ(object_.ReadValue(2, -1, eReturnType::etString).Text(), "II");  // from the start
  EXPECT_EQ(object_.ReadValue(2, -1, eReturnType::etLong).ToLong(), 42);
  EXPECT_EQ(object_.ReadValue(4, 14, eReturnType::etString).Text(), "AB");
  // The value of a negative offset is no distance: -5 continues just as -1 does. The text read
  // ended at 14 + 4 = 18, where 12 34 56 starts, and little-endian hex puts the last byte first.
  EXPECT_EQ(object_.ReadValue(3, -5, eReturnType::etHex).Text(), "563412");
  // The numeric fast paths move the same position.
  EXPECT_EQ(object_.ReadLong(4, 4), 8);
  // Reading bytes 4 to 7 left the position at 8, the start of the four FF bytes.
  EXPECT_EQ(object_.ReadValue(4, -1, eReturnType::etLong).ToLong(), -1);
  // A failed read leaves the position where the offset put it.
  EXPECT_EQ(FailureOf([&] { (void)object_.ReadValue(4, 28, eReturnType::etLong); }),
            FailureKind::ReadPastEnd);
  // Starts at 28, where the failed read was aimed, and takes 03 04 05. The position is then 31,
  // the end of the file, so one more byte fails.
  EXPECT_EQ(object_.ReadValue(3, -1, eReturnType::etHex).Text(), "050403");
  EXPECT_EQ(FailureOf([&] { (void)object_.ReadValue(1, -1, eReturnType::etLong); }),
            FailureKind::ReadPastEnd);
}

// For ReadLong and ReadText a negative offset is simply out of range, even right after a read that
// left a position to continue from.
TEST_F(ReadValueTest, FastPathsNeverContinueFromNegativeOffsets) {
  object_.mByteOrder = "MM";
  auto call = object_.BeginCall();
  EXPECT_EQ(object_.ReadLong(2, 12), 128);
  EXPECT_EQ(object_.ReadLong(1, 10), 255);
  EXPECT_EQ(object_.ReadLong(0, 10), -1);
  EXPECT_EQ(object_.ReadText(4, 14), "AB");
  struct Case {
    const char* name;
    std::int64_t offset;
    FailureKind kind;
  };
  // Offsets are 64 bits wide here, so kMax32 is widened before 14 is added; a 32-bit sum would
  // itself overflow. Offset 30 is the last byte, so two bytes from there run past the end.
  const Case cases[] = {
      {"minus one", -1, FailureKind::ReadPastEnd},
      {"most negative", std::numeric_limits<std::int32_t>::min(), FailureKind::ReadPastEnd},
      {"largest position", kMax32, FailureKind::Overflow},
      {"beyond 32 bits", std::int64_t{kMax32} + 14, FailureKind::Overflow},
      {"past end", 30, FailureKind::ReadPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf([&] { (void)object_.ReadLong(2, c.offset); }), c.kind);
    EXPECT_EQ(FailureOf([&] { (void)object_.ReadText(2, c.offset); }), c.kind);
  }
}

TEST(TiffObjectTest, ReadsWithoutAFileFailAfterTheOverflowCheck) {
  TiffObject object;
  auto call = object.BeginCall();
  EXPECT_FALSE(object.IsOpen());
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(2, 0, eReturnType::etLong); }),
            FailureKind::FileNotOpen);
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(2, -1, eReturnType::etString); }),
            FailureKind::FileNotOpen);
  // Even an empty read needs an open file.
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(0, 0, eReturnType::etString); }),
            FailureKind::FileNotOpen);
  // Too large an offset is reported as Overflow although no file is open, so that check has to
  // stay ahead of the open check.
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(2, kMax32, eReturnType::etLong); }),
            FailureKind::Overflow);
  // With a file open the same offset gives ReadPastEnd, so the open check comes before the range
  // check.
  EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(2, -1); }), FailureKind::FileNotOpen);
  EXPECT_EQ(FailureOf([&] { (void)object.ReadText(2, 0); }), FailureKind::FileNotOpen);
  EXPECT_EQ(FailureOf([&] { object.RequireOpen(); }), FailureKind::FileNotOpen);
}

// A file of no bytes counts as open: an empty read at offset 0 succeeds because 0 is also the end,
// and one byte more fails.
TEST(TiffObjectTest, EmptyFileIsAnEmptyView) {
  TempFile file{""};
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  auto call = object.BeginCall();
  EXPECT_EQ(object.ReadValue(0, 0, eReturnType::etString).Text(), "");
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(1, 0, eReturnType::etString); }),
            FailureKind::ReadPastEnd);
  EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(4, 0); }), FailureKind::ReadPastEnd);
}

// Refusals come in two forms: a directory or device is a returned result, a missing path is a
// thrown failure. Neither leaves the object open.
TEST(TiffObjectTest, OpensOnlyRegularFiles) {
  TempDir dir;
  TiffObject object;
  EXPECT_EQ(object.OpenFile(dir.path().string()), FileView::OpenResult::NotRegularFile);
  EXPECT_FALSE(object.IsOpen());
  EXPECT_EQ(object.OpenFile("/dev/null"), FileView::OpenResult::NotRegularFile);
  EXPECT_FALSE(object.IsOpen());
  EXPECT_EQ(FailureOf([&] { (void)object.OpenFile((dir.path() / "missing").string()); }),
            FailureKind::FileVanished);
  EXPECT_FALSE(object.IsOpen());
}

TEST(TiffObjectTest, EachCallSeesTheFileAsItIsWhenTheCallStarts) {
  TempFile file{std::string(100, 'a')};
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  {
    auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 99), 'a');
    file.Rewrite(std::string(200, 'b'));
    // Same call, same view: the new bytes beyond the old end are not there yet.
    EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(1, 150); }), FailureKind::ReadPastEnd);
  }
  {
    auto call = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 199), 'b');
    // A call begun inside another must leave the outer one's reads working.
    auto nested = object.BeginCall();
    EXPECT_EQ(object.ReadLong(1, 150), 'b');
  }
  file.Rewrite(std::string(10, 'c'));
  {
    // Shrunk: reads past the new end fail instead of touching unmapped pages.
    auto call = object.BeginCall();
    EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(1, 99); }), FailureKind::ReadPastEnd);
    // Four bytes from offset 6 end exactly at the new size of 10.
    EXPECT_EQ(object.ReadText(4, 6), "cccc");
  }
  file.Rewrite("");
  {
    auto call = object.BeginCall();
    EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(1, 0); }), FailureKind::ReadPastEnd);
  }
  // Outside any call every read checks again.
  file.Rewrite(std::string(5, 'd'));
  EXPECT_EQ(object.ReadLong(1, 4), 'd');
  file.Rewrite(std::string(2, 'e'));
  EXPECT_EQ(FailureOf([&] { (void)object.ReadLong(1, 4); }), FailureKind::ReadPastEnd);
  EXPECT_EQ(object.ReadValue(1, 1, eReturnType::etString).Text(), "e");
}

// Had the position survived, the last read would continue at 5 + 2 = 7 and give "78" instead of
// "01".
TEST(TiffObjectTest, CloseFileForgetsThePosition) {
  TempFile file{"0123456789"};
  TiffObject object;
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  EXPECT_EQ(object.ReadValue(2, 5, eReturnType::etString).Text(), "56");
  object.CloseFile();
  EXPECT_FALSE(object.IsOpen());
  EXPECT_EQ(FailureOf([&] { (void)object.ReadValue(1, -1, eReturnType::etString); }),
            FailureKind::FileNotOpen);
  ASSERT_EQ(object.OpenFile(file.str()), FileView::OpenResult::Opened);
  EXPECT_EQ(object.ReadValue(2, -1, eReturnType::etString).Text(), "01");
}

}  // namespace
}  // namespace morvane::access
