/*
 * Checks the layout and null handling of length-prefixed strings, then the ownership rules of the
 * Bstr wrapper around them. Strings from the raw functions are freed by hand, while a Bstr frees
 * what it still holds.
 */
#include "platform/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace morvane::platform {
namespace {

TEST(Bstr, LengthPrefixCountsBytesAndEmbeddedNulsSurvive) {
  // The explicit length keeps both NULs; without it the string would end after the first letter.
  const std::u16string text(u"a\0b\0", 4);
  const BSTR made = SysAllocStringLen(text.data(), 4);
  ASSERT_NE(made, nullptr);
  std::uint32_t prefix = 0;
  // The byte count sits in the four bytes just before the pointer: 4 characters of 2 bytes give 8.
  std::memcpy(&prefix, reinterpret_cast<const char*>(made) - 4, 4);
  EXPECT_EQ(prefix, 8u);
  EXPECT_EQ(SysStringLen(made), 4u);
  EXPECT_EQ(SysStringByteLen(made), 8u);
  EXPECT_EQ(made[4], u'\0');  // terminated past the counted characters
  EXPECT_EQ(BstrView(made), text);
  SysFreeString(made);
}

TEST(Bstr, NullReadsAsEmptyAndFreesQuietly) {
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(BstrView(nullptr).empty());
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
  const Bstr none;
  EXPECT_TRUE(none.view().empty());
  EXPECT_EQ(none.Copy().get(), nullptr);
}

TEST(Bstr, NullSourceGivesZeroedCharactersOfThatLength) {
  const BSTR made = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(BstrView(made), std::u16string(3, u'\0'));
  SysFreeString(made);
}

TEST(Bstr, AllocStringStopsAtFirstNulAndEmptyIsNotNull) {
  const BSTR made = SysAllocString(u"abc");
  EXPECT_EQ(BstrView(made), u"abc");
  SysFreeString(made);
  const BSTR empty = SysAllocStringView({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(Bstr, LengthBeyondPrefixIsRefusedNotWrapped) {
  // 0x80000000 characters need 2^32 bytes, one more than a 32-bit prefix can hold; wrapped, the
  // length would read as 0.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(Bstr, OwnerMovesReleasesAndAttaches) {
  Bstr first(u"one");
  Bstr second = std::move(first);
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.view(), u"one");
  Bstr copy = second.Copy();
  EXPECT_NE(copy.get(), second.get());
  EXPECT_EQ(copy.view(), u"one");
  // Ownership passes to the raw pointer, and the emptied wrapper no longer frees it.
  const BSTR raw = copy.Release();
  EXPECT_EQ(copy.get(), nullptr);
  second.Attach(raw);  // frees "one" held before
  EXPECT_EQ(second.get(), raw);
  *second.out() = SysAllocString(u"two");
  EXPECT_EQ(second.view(), u"two");
}

}  // namespace
}  // namespace morvane::platform
