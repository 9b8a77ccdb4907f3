/*
 * Checks that the error object is a single slot per thread: setting replaces what was there,
 * reading empties it, and another thread neither sees nor disturbs it.
 */
#include "platform/error_info.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane::platform {
namespace {

TEST(ErrorInfo, GetTakesTheObjectAndLeavesNone) {
  SetErrorInfo(E_FAIL, u"first", u"source");
  SetErrorInfo(DISP_E_OVERFLOW, u"second", u"");  // replaces
  const auto taken = GetErrorInfo();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->code, DISP_E_OVERFLOW);
  EXPECT_EQ(taken->description, u"second");
  EXPECT_FALSE(GetErrorInfo().has_value());
  SetErrorInfo(E_FAIL, u"cleared", u"");
  ClearErrorInfo();
  EXPECT_FALSE(GetErrorInfo().has_value());
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  SetErrorInfo(E_FAIL, u"main thread", u"");
  bool otherSawNone = false;
  std::thread other([&otherSawNone] {
    otherSawNone = !GetErrorInfo().has_value();
    SetErrorInfo(E_POINTER, u"other thread", u"");
  });
  // Joining orders the other thread's write to otherSawNone before the read below, so a plain bool
  // is enough.
  other.join();
  EXPECT_TRUE(otherSawNone);
  const auto mine = GetErrorInfo();
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->description, u"main thread");
}

}  // namespace
}  // namespace morvane::platform
