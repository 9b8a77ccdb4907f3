#include "access/path_name.h"

#include <gtest/gtest.h>

#include "tests/access/failure_expect.h"

namespace morvane::access {
namespace {

using morvane::testing::FailureOf;

TEST(PathFromNameTest, EncodesUtf8) {
  EXPECT_EQ(PathFromName(u"/tmp/a b*?.tif"), "/tmp/a b*?.tif");  // no wildcards, taken literally
  EXPECT_EQ(PathFromName(u"\u00E9"), "\xC3\xA9");
  EXPECT_EQ(PathFromName(u"\u20AC"), "\xE2\x82\xAC");
  EXPECT_EQ(PathFromName(u"\U0001F600"), "\xF0\x9F\x98\x80");  // surrogate pair
  EXPECT_EQ(PathFromName(u"\u007F\u0080\u07FF\u0800\uFFFF"),
            "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

TEST(PathFromNameTest, EscapedBytesOfNamesThatAreNotUtf8ComeBack) {
  EXPECT_EQ(PathFromName(u"/tmp/a\xDCFF\xDC80"
                         u"b"),
            "/tmp/a\xFF\x80"
            "b");
  // A pair is a character even when a lone unit of it would be an escape.
  EXPECT_EQ(PathFromName(u"\xDBFF\xDCFF"), "\xF4\x8F\xB3\xBF");  // U+10FCFF
}

TEST(PathFromNameTest, RejectsNamesWithoutAPath) {
  const std::u16string cases[] = {
      std::u16string(u"a\0b", 3),             // embedded NUL
      std::u16string(1, char16_t{0xD800}),    // high surrogate at the end
      std::u16string(u"\xD800x"),             // high surrogate, no low one
      std::u16string(1, char16_t{0xDC00}),    // low surrogate alone
      std::u16string(1, char16_t{0xDC7F}),    // an escape of a byte below 0x80: none exists
      std::u16string(1, char16_t{0xDD00}),    // past the escapes
      std::u16string(u"\xDBFF\xDBFF\xDC00"),  // two highs
  };
  for (const auto& name : cases) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(FailureOf([&] { (void)PathFromName(name); }), FailureKind::MalformedName);
  }
}

}  // namespace
}  // namespace morvane::access
