/*
 * Checks how VARIANT values are converted, copied and cleared, mostly through the Variant owner. A
 * table drives the conversions: each row builds a source, converts it into a result that already
 * holds a number, then compares the status and the value. The other tests cover what such a table
 * cannot show: reading through a reference, converting a value into itself, and who owns strings,
 * records, arrays and interface pointers after a copy or a clear.
 */
#include "platform/variant.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <functional>

#include "platform/unknown.h"

namespace morvane::platform {
namespace {

// The types must match before any value is compared, because the values share storage: an I2 of 5
// and an I4 of 5 are different. A type without a case counts as unequal, so a test that meets one
// fails instead of passing unnoticed.
bool SameValue(const VARIANT& left, const VARIANT& right) {
  if (left.vt != right.vt) return false;
  switch (left.vt) {
    case VT_EMPTY:
      return true;
    case VT_I2:
      return left.iVal == right.iVal;
    case VT_I4:
      return left.lVal == right.lVal;
    case VT_BOOL:
      return left.boolVal == right.boolVal;
    case VT_ERROR:
      return left.scode == right.scode;
    case VT_BSTR:
      // Compared by text and not by pointer, since a conversion allocates a string of its own.
      return BstrView(left.bstrVal) == BstrView(right.bstrVal);
    default:
      return false;
  }
}

struct Pair {
  std::int32_t number;
  BSTR text;
};
constexpr std::array kPairFields{RecordField{"Number", VT_I4, offsetof(Pair, number)},
                                 RecordField{"Text", VT_BSTR, offsetof(Pair, text)}};
constexpr RecordDescription kPair{"Pair", sizeof(Pair), kPairFields};

// Builds a variant that owns a record which in turn owns a string, so copying and clearing have
// two levels to get right. The fields are filled in by hand, and the returned variant is
// responsible for both allocations.
Variant RecordValue() {
  Variant value;
  value.get()->vt = VT_RECORD;
  value.get()->record.pRecInfo = &kPair;
  value.get()->record.pvRecord = RecordCreate(kPair);
  static_cast<Pair*>(value.get()->record.pvRecord)->text = SysAllocString(u"inside");
  return value;
}

// One row of the conversion table. Source and expected are functions, so the values are built when
// the row runs and each row gets fresh ones.
struct Case {
  const char* name;
  std::function<Variant()> source;
  VARTYPE to;
  HRESULT status;
  std::function<Variant()> expected;  // only for successes
};

TEST(Variant, ChangeTypeTable) {
  // These helpers turn a literal into a function that makes the value. The inner lambda captures
  // by copy because the outer parameter is gone by the time it runs; the captured view stays valid
  // because the rows pass string literals.
  const auto text = [](std::u16string_view t) { return [t] { return Variant::String(t); }; };
  const auto i2 = [](std::int16_t v) { return [v] { return Variant::I2(v); }; };
  const auto i4 = [](std::int32_t v) { return [v] { return Variant::I4(v); }; };
  const auto boolean = [](bool v) { return [v] { return Variant::Bool(v); }; };
  const auto none = [] { return Variant(); };
  // Rows sit on the edges: -32768 still fits an I2 and -32769 does not, and 2147483648 is one past
  // the largest I4. Text that is no number is a type mismatch, while a number too large for the
  // target is an overflow. The text "1.5" lies halfway between 1 and 2 and goes to the even one,
  // 2.
  const std::vector<Case> cases{
      {"I4 in range to I2", i4(-32768), VT_I2, S_OK, i2(-32768)},
      {"I4 70000 to I2 overflows", i4(70000), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"I4 -32769 to I2 overflows", i4(-32769), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"I2 to I4", i2(-5), VT_I4, S_OK, i4(-5)},
      {"text with spaces to I4", text(u"  -42 "), VT_I4, S_OK, i4(-42)},
      {"text plus sign to I4", text(u"+7"), VT_I4, S_OK, i4(7)},
      {"abc to I4 mismatches", text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"empty text to I4 mismatches", text(u""), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"fraction rounds half to even", text(u"1.5"), VT_I4, S_OK, i4(2)},
      {"digits then junk mismatch", text(u"12x"), VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"int32 max text", text(u"2147483647"), VT_I4, S_OK, i4(2147483647)},
      {"int32 min text", text(u"-2147483648"), VT_I4, S_OK, i4(INT32_MIN)},
      {"past int32 text overflows", text(u"2147483648"), VT_I4, DISP_E_OVERFLOW, nullptr},
      {"huge text overflows", text(u"99999999999999999999999"), VT_I4, DISP_E_OVERFLOW, nullptr},
      {"text to I2 overflows", text(u"40000"), VT_I2, DISP_E_OVERFLOW, nullptr},
      {"I4 to text", i4(-123), VT_BSTR, S_OK, text(u"-123")},
      {"I2 to text", i2(32767), VT_BSTR, S_OK, text(u"32767")},
      {"lowest I4 to text", i4(INT32_MIN), VT_BSTR, S_OK, text(u"-2147483648")},
      {"true is -1", boolean(true), VT_I4, S_OK, i4(-1)},
      {"false is 0", boolean(false), VT_I2, S_OK, i2(0)},
      {"nonzero is true", i4(2), VT_BOOL, S_OK, boolean(true)},
      {"zero is false", i4(0), VT_BOOL, S_OK, boolean(false)},
      {"TRUE text", text(u"TRUE"), VT_BOOL, S_OK, boolean(true)},
      {"false text", text(u" false "), VT_BOOL, S_OK, boolean(false)},
      {"number text to bool", text(u"-3"), VT_BOOL, S_OK, boolean(true)},
      {"yes to bool mismatches", text(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
      {"bool to text", boolean(true), VT_BSTR, S_OK, text(u"True")},
      {"empty to I4", none, VT_I4, S_OK, i4(0)},
      {"empty to text", none, VT_BSTR, S_OK, text(u"")},
      {"empty to bool", none, VT_BOOL, S_OK, boolean(false)},
      {"missing to I4 mismatches", [] { return Variant::Missing(); }, VT_I4, DISP_E_TYPEMISMATCH,
       nullptr},
      {"null to I4 mismatches",
       [] {
         Variant value;
         // Null is not the same as empty: an empty variant converts to 0, while null has no number
         // to give.
         value.get()->vt = VT_NULL;
         return value;
       },
       VT_I4, DISP_E_TYPEMISMATCH, nullptr},
      {"record to text mismatches", RecordValue, VT_BSTR, DISP_E_TYPEMISMATCH, nullptr},
      {"unknown target type", i4(1), 99, DISP_E_BADVARTYPE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Variant source = c.source();
    Variant result = Variant::I4(12345);  // must survive a failure untouched
    EXPECT_EQ(VariantChangeType(result.get(), source.get(), c.to), c.status);
    // Failing rows have no expected function, and calling an empty std::function throws, so
    // expected is called only on this branch.
    if (SUCCEEDED(c.status)) {
      EXPECT_TRUE(SameValue(*result, *c.expected()));
    } else {
      EXPECT_TRUE(SameValue(*result, *Variant::I4(12345)));
    }
  }
}

TEST(Variant, ChangeTypeReadsThroughByrefAndWorksInPlace) {
  std::int32_t number = 70000;
  // A plain VARIANT is enough because it only points at number and owns nothing that needs
  // clearing.
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  Variant result;
  // 70000 is beyond the I2 maximum of 32767, so the range check must apply to the value behind the
  // pointer.
  EXPECT_EQ(VariantChangeType(result.get(), &reference, VT_I2), DISP_E_OVERFLOW);
  // Only the variable changes, not the variant, so the next conversion gives "12" only if it
  // follows the pointer at the time of the call.
  number = 12;
  ASSERT_EQ(VariantChangeType(result.get(), &reference, VT_BSTR), S_OK);
  EXPECT_EQ(BstrView(result->bstrVal), u"12");

  Variant inPlace = Variant::String(u"77");
  // Source and target are the same variant, so the text must be read before it is freed and
  // replaced by the number 77.
  ASSERT_EQ(VariantChangeType(inPlace.get(), inPlace.get(), VT_I4), S_OK);  // text freed
  EXPECT_TRUE(SameValue(*inPlace, *Variant::I4(77)));
}

TEST(Variant, CopyIsDeepAndClearFreesRecordsAndArrays) {
  const Variant record = RecordValue();
  const Variant copy = record.Copy();
  ASSERT_EQ(copy.type(), VT_RECORD);
  // A new record alone is not enough; the string inside must also survive with the same text.
  EXPECT_NE(copy->record.pvRecord, record->record.pvRecord);
  EXPECT_EQ(BstrView(static_cast<Pair*>(copy->record.pvRecord)->text), u"inside");

  SafeArray array = SafeArray::Records(kPair, 2);
  static_cast<Pair*>(array.element(1))->text = SysAllocString(u"element");
  // The holder takes over the array, and with it the duty to free the records and their strings.
  Variant holder = Variant::Adopt(std::move(array));
  const Variant arrayCopy = holder.Copy();
  EXPECT_NE(arrayCopy->parray, holder->parray);
  // The original goes first, so a copy that shared its records would now be reading freed memory.
  EXPECT_EQ(VariantClear(holder.get()), S_OK);
  EXPECT_EQ(holder.type(), VT_EMPTY);
  EXPECT_EQ(BstrView(static_cast<Pair*>(arrayCopy->parray->pvData)[1].text), u"element");
}

TEST(Variant, ClearRefusesUnknownTypesAndLeavesThemAlone) {
  VARIANT odd;
  VariantInit(&odd);
  // Set on a plain VARIANT, so no owner tries to clear the unknown type when the test ends.
  odd.vt = 77;
  EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
  EXPECT_EQ(odd.vt, 77);
}

// A counted object, to see that variants hold exactly one reference.
class Counted final : public IUnknown {
 public:
  // Refuses every interface, itself included; these tests need only the counting.
  HRESULT QueryInterface(const IID&, void** object) noexcept override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() noexcept override { return ++references; }
  std::uint32_t Release() noexcept override { return --references; }
  std::uint32_t references = 1;
};

TEST(Variant, InterfacesAreAddRefedOnCopyAndReleasedOnClear) {
  Counted object;
  {
    Variant held;
    // Filled in by hand, so the reference that held will release has to be added separately by the
    // AddRef below. The count is then 2, and the copy makes it 3.
    held.get()->vt = VT_UNKNOWN;
    held.get()->punkVal = &object;
    object.AddRef();
    const Variant copy = held.Copy();
    EXPECT_EQ(object.references, 3u);
    Variant converted;
    // A refused conversion must neither take a reference nor drop one from the source.
    EXPECT_EQ(VariantChangeType(converted.get(), held.get(), VT_I4), DISP_E_TYPEMISMATCH);
  }
  // The scope's end releases one reference for held and one for the copy, bringing 3 down to 1. A
  // leak in the refused conversion would leave it higher.
  EXPECT_EQ(object.references, 1u);
}

}  // namespace
}  // namespace morvane::platform
