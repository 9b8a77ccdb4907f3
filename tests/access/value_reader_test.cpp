/*
 * Checks a value that holds either text or a 32-bit number: how it is appended to a string, and
 * how text is parsed when a number is asked for.
 */
#include "access/value_reader.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/access/failure_expect.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;

TEST(ReaderValueTest, AppendsTextOrDecimal) {
  struct Case {
    ReaderValue value;
    const char* appended;
  };
  const Case cases[] = {
      {ReaderValue(), ""},
      {ReaderValue(std::string("a\xE9")), "a\xE9"},
      {ReaderValue(0), "0"},
      {ReaderValue(640), "640"},
      {ReaderValue(-1), "-1"},
      {ReaderValue(std::numeric_limits<std::int32_t>::min()), "-2147483648"},
      {ReaderValue(std::numeric_limits<std::int32_t>::max()), "2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appended);
    // Starts non-empty to show that appending keeps what is already there.
    std::string out = "x,";
    c.value.AppendTo(out);
    EXPECT_EQ(out, std::string("x,") + c.appended);
  }
}

TEST(ReaderValueTest, ConvertsToLong) {
  EXPECT_TRUE(ReaderValue(-7).IsLong());
  EXPECT_TRUE(ReaderValue().IsText());
  EXPECT_EQ(ReaderValue(-7).ToLong(), -7);
  EXPECT_EQ(ReaderValue(std::string(" 42 ")).ToLong(), 42);
  EXPECT_EQ(ReaderValue(std::string("-2147483648")).ToLong(), -2147483648LL);
  EXPECT_EQ(ReaderValue(std::string("+5")).ToLong(), 5);
  // Blank, partly numeric and out-of-range text all fail as Overflow, with no separate kind for
  // bad syntax; 2147483648 is one above the largest 32-bit value.
  for (const char* text : {"", "2147483648", "12ab", "0x10", "  "}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FailureOf([&] { (void)ReaderValue(std::string(text)).ToLong(); }),
              FailureKind::Overflow);
  }
}

}  // namespace
}  // namespace morvane::access
