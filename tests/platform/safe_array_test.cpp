/*
 * Exercises arrays of records through both the SafeArray owner and the flat functions beneath it,
 * using one small record that pairs a number with a string. The record description says which
 * field is a string, so destroying, copying and clearing can be judged by what happens to the
 * string pointers. Tests store strings straight into the elements and from then on leave freeing
 * them to the array, or to RecordClear for the bare records at the end.
 */
#include "platform/safe_array.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "platform/bstr.h"

namespace morvane::platform {
namespace {

struct Pair {
  std::int32_t number;
  BSTR text;
};

constexpr std::array kPairFields{RecordField{"Number", VT_I4, offsetof(Pair, number)},
                                 RecordField{"Text", VT_BSTR, offsetof(Pair, text)}};
constexpr RecordDescription kPair{"Pair", sizeof(Pair), kPairFields};

// The index counts from zero whatever the array's lower bound: the first test's array starts at
// bound 1 yet is reached with 0, 1 and 2.
Pair& At(const SafeArray& array, std::uint32_t index) {
  return *static_cast<Pair*>(array.element(index));
}

// LeakSanitizer fails this suite if destroying the array left a string behind.
TEST(SafeArray, DestroyFreesTheStringsInsideItsRecords) {
  SafeArray array = SafeArray::Records(kPair, 3, 1);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(At(array, i).number, 0);  // created zeroed
    EXPECT_EQ(At(array, i).text, nullptr);
    At(array, i).number = static_cast<std::int32_t>(i);
    At(array, i).text = SysAllocString(u"held by the array");
  }
  // Release gives up the raw array first, so the owner's destructor does not destroy it a second
  // time.
  EXPECT_EQ(SafeArrayDestroy(array.Release()), S_OK);
}

TEST(SafeArray, BoundsOfVectorAndOfTheEmptyArray) {
  const SafeArray array = SafeArray::Records(kPair, 4, 1);
  std::int32_t bound = 0;
  EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
  EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  // The upper bound is lower bound plus count minus one: 1 + 4 - 1 = 4.
  EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &bound), S_OK);
  EXPECT_EQ(bound, 4);
  // Dimensions are numbered from 1, so 2 is already past a vector's only dimension.
  EXPECT_EQ(SafeArrayGetUBound(array.get(), 2, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetElemsize(array.get()), sizeof(Pair));

  const SafeArray empty = SafeArray::Empty(kPair);
  EXPECT_EQ(SafeArrayGetDim(empty.get()), 0u);
  EXPECT_EQ(empty.size(), 0u);
  // With no dimensions at all, even dimension 1 is a bad index.
  EXPECT_EQ(SafeArrayGetLBound(empty.get(), 1, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(empty.get(), 1, &bound), DISP_E_BADINDEX);
}

TEST(SafeArray, BoundRangesPastInt32AreRefused) {
  // Two elements from 0x7FFFFFFF would end at 0x80000000, one more than an int32 bound can hold.
  EXPECT_EQ(SafeArrayCreateRecordVector(&kPair, 0x7FFFFFFF, 2), nullptr);
  // An empty vector's upper bound is one below its lower bound, which does not exist below
  // INT32_MIN.
  EXPECT_EQ(SafeArrayCreateRecordVector(&kPair, INT32_MIN, 0), nullptr);
  EXPECT_EQ(SafeArrayCreateRecordVector(nullptr, 0, 1), nullptr);
  // One element is the least that fits here: INT32_MIN + 1 - 1 leaves both bounds at INT32_MIN.
  SafeArray lowest(SafeArrayCreateRecordVector(&kPair, INT32_MIN, 1));
  ASSERT_NE(lowest.get(), nullptr);
  std::int32_t bound = 0;
  EXPECT_EQ(SafeArrayGetUBound(lowest.get(), 1, &bound), S_OK);
  EXPECT_EQ(bound, INT32_MIN);
}

TEST(SafeArray, LockedArrayIsNotDestroyedUnderItsReader) {
  SafeArray array = SafeArray::Records(kPair, 1);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array.get(), &data), S_OK);
  EXPECT_EQ(data, array.element(0));
  // The refusal must leave the array whole, because the owner still holds it and it is unlocked
  // next.
  EXPECT_EQ(SafeArrayDestroy(array.get()), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);
  // The single lock is already gone, so a second unlock is an error and not a count below zero.
  EXPECT_EQ(SafeArrayUnaccessData(array.get()), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, CopyIsDeep) {
  SafeArray array = SafeArray::Records(kPair, 2);
  At(array, 0) = {7, SysAllocString(u"seven")};
  At(array, 1) = {8, nullptr};
  SafeArray copy;
  ASSERT_EQ(SafeArrayCopy(array.get(), copy.out()), S_OK);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(At(copy, 0).number, 7);
  // Different pointers with equal text show that the string itself was duplicated.
  EXPECT_NE(At(copy, 0).text, At(array, 0).text);
  EXPECT_EQ(BstrView(At(copy, 0).text), u"seven");
  EXPECT_EQ(At(copy, 1).text, nullptr);
  array = SafeArray();  // the copy outlives the original
  EXPECT_EQ(BstrView(At(copy, 0).text), u"seven");

  SafeArray emptyCopy;
  ASSERT_EQ(SafeArrayCopy(SafeArray::Empty(kPair).get(), emptyCopy.out()), S_OK);
  EXPECT_EQ(SafeArrayGetDim(emptyCopy.get()), 0u);
}

TEST(Record, ClearFreesAndZeroesCopyDuplicates) {
  Pair source{5, SysAllocString(u"five")};
  Pair copy{};
  ASSERT_EQ(RecordCopy(kPair, &source, &copy), S_OK);
  EXPECT_EQ(copy.number, 5);
  EXPECT_NE(copy.text, source.text);
  // The source is cleared before the copy's text is read, so a shared string would show up here.
  RecordClear(kPair, &source);
  EXPECT_EQ(source.number, 0);
  EXPECT_EQ(source.text, nullptr);
  EXPECT_EQ(BstrView(copy.text), u"five");
  // Pair has no destructor, so the copy's string has to be freed by hand.
  RecordClear(kPair, &copy);
}

}  // namespace
}  // namespace morvane::platform
