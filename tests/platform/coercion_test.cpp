// The standard argument coercions: every numeric type, by value and by reference, to the
// parameter types of the published interfaces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/variant.h"

namespace morvane::platform {
namespace {

// A plain variant of any numeric type, built field by field.
Variant Of(VARTYPE type, const std::function<void(VARIANT&)>& fill) {
  Variant value;
  // The tag and the union member written by the fill must belong together; nothing here checks
  // that they do.
  value.get()->vt = type;
  fill(*value.get());
  return value;
}
Variant I1(std::int8_t v) {
  return Of(VT_I1, [v](VARIANT& x) { x.cVal = v; });
}
Variant UI1(std::uint8_t v) {
  return Of(VT_UI1, [v](VARIANT& x) { x.bVal = v; });
}
Variant UI2(std::uint16_t v) {
  return Of(VT_UI2, [v](VARIANT& x) { x.uiVal = v; });
}
Variant UI4(std::uint32_t v) {
  return Of(VT_UI4, [v](VARIANT& x) { x.ulVal = v; });
}
Variant I8(std::int64_t v) {
  return Of(VT_I8, [v](VARIANT& x) { x.llVal = v; });
}
Variant UI8(std::uint64_t v) {
  return Of(VT_UI8, [v](VARIANT& x) { x.ullVal = v; });
}
Variant Int(std::int32_t v) {
  return Of(VT_INT, [v](VARIANT& x) { x.intVal = v; });
}
Variant UInt(std::uint32_t v) {
  return Of(VT_UINT, [v](VARIANT& x) { x.uintVal = v; });
}
Variant R4(float v) {
  return Of(VT_R4, [v](VARIANT& x) { x.fltVal = v; });
}
// Currency is a 64-bit integer counting ten-thousandths, so 25000 stands for 2.5 and -1 for
// -0.0001.
Variant Cy(std::int64_t tenThousandths) {
  return Of(VT_CY, [tenThousandths](VARIANT& x) { x.cyVal.int64 = tenThousandths; });
}
// The value is (high * 2^64 + low) / 10^scale with the sign kept apart: 12345 with scale 3 and
// negative is -12.345, and high = 1 alone is 2^64. A negative zero can therefore be built too.
Variant Dec(std::uint64_t low, std::uint8_t scale, bool negative, std::uint32_t high = 0) {
  Variant value;
  SetDecimal(value.get(), DECIMAL{0, scale, negative ? DECIMAL_NEG : std::uint8_t{0}, high, low});
  return value;
}
Variant Text(std::u16string_view t) { return Variant::String(t); }

struct Case {
  // A factory instead of a finished variant, so each row builds its own source when it runs.
  std::function<Variant()> source;
  VARTYPE to;
  HRESULT status;
  // Rows that expect a failure leave this and the text at their defaults, since Check returns
  // before comparing them.
  std::int64_t number = 0;   // for I2, I4, BOOL
  std::u16string text = {};  // for BSTR
};

std::string Describe(const VARIANT& value) {
  Variant text;
  // This uses the conversion under test, so a source that cannot become text is described by its
  // type number alone instead of failing the test.
  if (FAILED(VariantChangeType(text.get(), &value, VT_BSTR)))
    return "vt " + std::to_string(value.vt);
  std::string narrow;
  // Keeps one byte of each UTF-16 unit, which is exact for ASCII; the result is used only in the
  // failure trace.
  for (const char16_t c : BstrView(text->bstrVal)) narrow += static_cast<char>(c);
  return "vt " + std::to_string(value.vt) + " \"" + narrow + "\"";
}

void Check(const Case& c, const Variant& source) {
  SCOPED_TRACE(Describe(*source) + " to vt " + std::to_string(c.to));
  // The target starts with a recognisable value, so a failed conversion can be shown to have left
  // both its type and its number alone.
  Variant result = Variant::I4(12345);
  ASSERT_EQ(VariantChangeType(result.get(), source.get(), c.to), c.status);
  if (FAILED(c.status)) {
    EXPECT_EQ(result.type(), VT_I4);  // untouched
    EXPECT_EQ(result->lVal, 12345);
    return;
  }
  // The type is asserted first because the switch below reads the union member that goes with it.
  ASSERT_EQ(result.type(), c.to);
  switch (c.to) {
    case VT_I2:
      EXPECT_EQ(result->iVal, c.number);
      break;
    case VT_I4:
      EXPECT_EQ(result->lVal, c.number);
      break;
    case VT_BOOL:
      // True is stored as -1, so rows expecting it carry VARIANT_TRUE and not 1.
      EXPECT_EQ(result->boolVal, c.number);
      break;
    case VT_BSTR:
      EXPECT_EQ(BstrView(result->bstrVal), c.text);
      break;
    default:
      // A row with a target type not handled above fails here instead of passing without a
      // comparison.
      FAIL();
  }
}

// The byref form of a plain numeric variant, pointing at storage that outlives the check.
struct Held {
  // A plain copy of the fields that owns nothing. For text it shares the string with the original
  // variant, which must stay alive until the check is done.
  VARIANT value;
  DECIMAL decimal;
};
using Storage = std::vector<std::unique_ptr<Held>>;

Variant ByReference(const Variant& plain, Storage& storage) {
  // Each entry has its own heap block, so pointers handed out earlier stay valid when the vector
  // grows. The decimal is extracted for every type but is pointed at only for VT_DECIMAL.
  storage.push_back(std::make_unique<Held>(Held{*plain.get(), DecimalOf(*plain.get())}));
  VARIANT& held = storage.back()->value;
  Variant reference;
  VARIANT& r = *reference.get();
  // The flag says that the union holds a pointer to the type, so the case chosen below must set
  // the pointer member matching the plain type.
  r.vt = static_cast<VARTYPE>(plain.type() | VT_BYREF);
  switch (plain.type()) {
    case VT_DECIMAL:
      // Decimals point at the separate DECIMAL copy, not into the held variant as the other types
      // do.
      r.pdecVal = &storage.back()->decimal;
      break;
    case VT_I1:
      r.pcVal = &held.cVal;
      break;
    case VT_UI1:
      r.pbVal = &held.bVal;
      break;
    case VT_I2:
      r.piVal = &held.iVal;
      break;
    case VT_UI2:
      r.puiVal = &held.uiVal;
      break;
    case VT_I4:
      r.plVal = &held.lVal;
      break;
    case VT_UI4:
      r.pulVal = &held.ulVal;
      break;
    case VT_I8:
      r.pllVal = &held.llVal;
      break;
    case VT_UI8:
      r.pullVal = &held.ullVal;
      break;
    case VT_INT:
      r.pintVal = &held.intVal;
      break;
    case VT_UINT:
      r.puintVal = &held.uintVal;
      break;
    case VT_R4:
      r.pfltVal = &held.fltVal;
      break;
    case VT_R8:
      r.pdblVal = &held.dblVal;
      break;
    case VT_CY:
      r.pcyVal = &held.cyVal;
      break;
    case VT_BOOL:
      r.pboolVal = &held.boolVal;
      break;
    case VT_BSTR:
      r.pbstrVal = &held.bstrVal;
      break;
    default:
      // A type without a case loses the by-reference flag as well, so no unset pointer is ever
      // followed.
      r.vt = VT_EMPTY;
  }
  return reference;
}

// Each row runs twice with the same expectation, by value and through a pointer. Rounding comes
// before the range check, and ties go to the even neighbour: 32767.4 becomes 32767 and fits a
// 16-bit integer, 32767.5 becomes 32768 and overflows, while -32768.5 becomes -32768 and fits.
TEST(Coercion, EveryNumericTypeByValueAndByReference) {
  // Returns a factory that captures the number by value, since it is called long after this lambda
  // has returned.
  const auto r8 = [](double v) { return [v] { return Variant::R8(v); }; };
  const double inf = std::numeric_limits<double>::infinity();
  // Decimals are rounded from their exact digits: 250000000000000001 with scale 17 lies just above
  // 2.5 and gives 3, where a double would lose the last digit and give 2. Text takes the shorter
  // notation, so 1e5 prints as "1e+05" but 260 stays "260". A float is printed at its own
  // precision, as "0.1"; widened to double first, it would show extra digits. Decimal text drops
  // trailing zeros, so 12.00 prints as "12", and drops the sign of zero, which a double keeps.
  const std::vector<Case> cases{
      // Half to even, from every fractional type.
      {r8(2.5), VT_I4, S_OK, 2},
      {r8(3.5), VT_I4, S_OK, 4},
      {r8(-2.5), VT_I4, S_OK, -2},
      {r8(-3.5), VT_I2, S_OK, -4},
      {r8(2.4999999), VT_I4, S_OK, 2},
      {r8(0.5), VT_I2, S_OK, 0},
      {r8(-0.0), VT_I4, S_OK, 0},
      {[] { return R4(1.5f); }, VT_I2, S_OK, 2},
      {[] { return Cy(25000); }, VT_I4, S_OK, 2},  // 2.5
      {[] { return Cy(35000); }, VT_I4, S_OK, 4},
      {[] { return Cy(-25001); }, VT_I4, S_OK, -3},
      {[] { return Dec(25, 1, false); }, VT_I4, S_OK, 2},
      {[] { return Dec(35, 1, true); }, VT_I2, S_OK, -4},
      {[] { return Dec(250000000000000001, 17, false); }, VT_I4, S_OK, 3},
      // Range after rounding; NaN and infinities.
      {r8(32767.4), VT_I2, S_OK, 32767},
      {r8(32767.5), VT_I2, DISP_E_OVERFLOW},
      {r8(-32768.5), VT_I2, S_OK, -32768},
      {r8(2147483647.5), VT_I4, DISP_E_OVERFLOW},
      {r8(-2147483648.5), VT_I4, S_OK, INT32_MIN},
      {r8(1e300), VT_I4, DISP_E_OVERFLOW},
      {r8(std::nan("")), VT_I4, DISP_E_OVERFLOW},
      {r8(inf), VT_I2, DISP_E_OVERFLOW},
      {r8(-inf), VT_I4, DISP_E_OVERFLOW},
      {[] { return Dec(0, 0, false, 1); }, VT_I4, DISP_E_OVERFLOW},  // 2^64
      {[] { return Dec(1, 29, false); }, VT_I4, E_INVALIDARG},       // no such scale
      {[] { return Cy(INT64_MIN); }, VT_I4, DISP_E_OVERFLOW},
      // Integer types at their edges.
      {[] { return I1(-128); }, VT_I2, S_OK, -128},
      {[] { return UI1(255); }, VT_I2, S_OK, 255},
      {[] { return UI2(65535); }, VT_I2, DISP_E_OVERFLOW},
      {[] { return UI2(65535); }, VT_I4, S_OK, 65535},
      {[] { return UI4(2147483648u); }, VT_I4, DISP_E_OVERFLOW},
      {[] { return UI4(2147483647u); }, VT_I4, S_OK, INT32_MAX},
      {[] { return I8(INT64_MIN); }, VT_I4, DISP_E_OVERFLOW},
      {[] { return I8(-2147483648); }, VT_I4, S_OK, INT32_MIN},
      {[] { return UI8(UINT64_MAX); }, VT_I4, DISP_E_OVERFLOW},
      {[] { return UI8(259); }, VT_I2, S_OK, 259},
      {[] { return Int(-7); }, VT_I2, S_OK, -7},
      {[] { return UInt(40000); }, VT_I2, DISP_E_OVERFLOW},
      // Booleans: nonzero is True, whatever its type; True is -1.
      {r8(0.25), VT_BOOL, S_OK, VARIANT_TRUE},
      {r8(std::nan("")), VT_BOOL, S_OK, VARIANT_TRUE},
      {[] { return Dec(0, 5, true); }, VT_BOOL, S_OK, VARIANT_FALSE},
      {[] { return UI8(1ull << 40); }, VT_BOOL, S_OK, VARIANT_TRUE},
      {[] { return Variant::Bool(true); }, VT_I2, S_OK, -1},
      // To text: decimal integers, shortest doubles, exact currency and decimals.
      {[] { return UI8(UINT64_MAX); }, VT_BSTR, S_OK, 0, u"18446744073709551615"},
      {[] { return I1(-5); }, VT_BSTR, S_OK, 0, u"-5"},
      {[] { return UI1(200); }, VT_BSTR, S_OK, 0, u"200"},
      {r8(2.5), VT_BSTR, S_OK, 0, u"2.5"},
      {r8(260), VT_BSTR, S_OK, 0, u"260"},
      {r8(1e5), VT_BSTR, S_OK, 0, u"1e+05"},
      {r8(-0.0), VT_BSTR, S_OK, 0, u"-0"},
      {r8(0.1), VT_BSTR, S_OK, 0, u"0.1"},
      {[] { return R4(0.1f); }, VT_BSTR, S_OK, 0, u"0.1"},
      {[] { return Cy(15000); }, VT_BSTR, S_OK, 0, u"1.5"},
      {[] { return Cy(-1); }, VT_BSTR, S_OK, 0, u"-0.0001"},
      {[] { return Cy(30000); }, VT_BSTR, S_OK, 0, u"3"},
      {[] { return Dec(12345, 3, true); }, VT_BSTR, S_OK, 0, u"-12.345"},
      {[] { return Dec(1200, 2, false); }, VT_BSTR, S_OK, 0, u"12"},
      {[] { return Dec(5, 4, false); }, VT_BSTR, S_OK, 0, u"0.0005"},
      {[] { return Dec(0, 2, true); }, VT_BSTR, S_OK, 0, u"0"},
      {[] { return Dec(0, 0, false, 1); }, VT_BSTR, S_OK, 0, u"18446744073709551616"},
      {[] { return Variant::Bool(false); }, VT_BSTR, S_OK, 0, u"False"},
  };
  // Declared outside the loop, so the storage behind each reference outlives the check that reads
  // it.
  Storage storage;
  for (const Case& c : cases) {
    // Must live through both checks, because the by-reference form may still use a string it owns.
    const Variant plain = c.source();
    Check(c, plain);
    Check(c, ByReference(plain, storage));
  }
}

// Bit patterns take the width of the target: &HFFFF fills a 16-bit integer and reads as -1, but
// leaves the upper half of a 32-bit one zero and reads as 65535. The digit limit is separate from
// the value. Eight hexadecimal or eleven octal digits are accepted for a 32-bit target, and one
// more is a mismatch even when the extra digits are zeros. &O40000000000 keeps to eleven digits
// but equals 2^32, so it overflows instead.
TEST(Coercion, TextToNumbers) {
  struct TextCase {
    // A view is enough because the rows use string literals, which live as long as the program.
    std::u16string_view text;
    VARTYPE to;
    // The two failures mean different things: overflow is for well-formed text whose value does
    // not fit, type mismatch for text that is not accepted as a number at all.
    HRESULT status;
    std::int64_t number = 0;
  };
  // Decimal text is also rounded from its exact value: 2.5000000000000001 gives 3 although the
  // nearest double is 2.5, and 0.0000035e6 is 3.5 and gives 4. Some exponents are too large for a
  // signed 64-bit integer, yet they must still end in 0 for a tiny value, in 0 for a zero
  // mantissa, and in overflow for a huge one. For Boolean only being nonzero counts, so 1e400 is
  // True although no double can hold it.
  const std::vector<TextCase> cases{
      {u" \t 42\t ", VT_I4, S_OK, 42},
      {u"-7", VT_I2, S_OK, -7},
      {u"+7", VT_I4, S_OK, 7},
      // Bit patterns, as wide as the target.
      {u"&HFFFF", VT_I2, S_OK, -1},
      {u"&hffff", VT_I4, S_OK, 65535},
      {u"&H10000", VT_I2, DISP_E_OVERFLOW},
      {u"&HFFFFFFFF", VT_I4, S_OK, -1},
      {u"&H80000000", VT_I4, S_OK, INT32_MIN},
      {u"&H8000", VT_I2, S_OK, -32768},
      {u"&H00000001", VT_I4, S_OK, 1},
      {u"&H000000001", VT_I4, DISP_E_TYPEMISMATCH},  // nine digits, leading zeros counted
      {u"&O177777", VT_I2, S_OK, -1},
      {u"&o17", VT_I4, S_OK, 15},
      {u"&O37777777777", VT_I4, S_OK, -1},
      {u"&O40000000000", VT_I4, DISP_E_OVERFLOW},  // 11 digits, but 33 bits
      {u"&O000000000017", VT_I4, DISP_E_TYPEMISMATCH},
      {u"&O8", VT_I4, DISP_E_TYPEMISMATCH},
      {u"&H", VT_I4, DISP_E_TYPEMISMATCH},
      {u"&H-1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"-&H1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"&H 1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"& H1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"&B1", VT_I4, DISP_E_TYPEMISMATCH},
      {u"  &HA  ", VT_I2, S_OK, 10},
      // Fractions and exponents, half to even from the exact decimal value.
      {u"2.5", VT_I4, S_OK, 2},
      {u"3.5", VT_I4, S_OK, 4},
      {u"-2.5", VT_I4, S_OK, -2},
      {u"1.5", VT_I2, S_OK, 2},
      {u"2.5000000000000001", VT_I4, S_OK, 3},
      {u"2.4999999999999999999999", VT_I4, S_OK, 2},
      {u"5.", VT_I4, S_OK, 5},
      {u".5", VT_I4, S_OK, 0},
      {u".51", VT_I4, S_OK, 1},
      {u"-.5", VT_I4, S_OK, 0},
      {u"1e3", VT_I4, S_OK, 1000},
      {u"1E+3", VT_I2, S_OK, 1000},
      {u"25e-1", VT_I4, S_OK, 2},
      {u"0.0000035e6", VT_I4, S_OK, 4},
      {u"123456789e-8", VT_I4, S_OK, 1},
      {u"1e-99999999999999999999", VT_I4, S_OK, 0},
      {u"0e99999999999999999999", VT_I4, S_OK, 0},
      {u"000000000000000000000000012", VT_I2, S_OK, 12},
      {u"32767.5", VT_I2, DISP_E_OVERFLOW},
      {u"32767.49", VT_I2, S_OK, 32767},
      {u"-32768.5", VT_I2, S_OK, -32768},
      {u"2147483647.5", VT_I4, DISP_E_OVERFLOW},
      {u"-2147483648", VT_I4, S_OK, INT32_MIN},
      {u"2147483648", VT_I4, DISP_E_OVERFLOW},
      {u"9999999999", VT_I4, DISP_E_OVERFLOW},
      {u"1e10", VT_I4, DISP_E_OVERFLOW},
      {u"1e99999999999999999999", VT_I4, DISP_E_OVERFLOW},
      {u"99999999999999999999999", VT_I4, DISP_E_OVERFLOW},
      // Nothing else is a number.
      {u"", VT_I4, DISP_E_TYPEMISMATCH},
      {u"   ", VT_I4, DISP_E_TYPEMISMATCH},
      {u".", VT_I4, DISP_E_TYPEMISMATCH},
      {u"-", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1e", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1e+", VT_I4, DISP_E_TYPEMISMATCH},
      {u"e3", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1.2.3", VT_I4, DISP_E_TYPEMISMATCH},
      {u"- 5", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1 000", VT_I4, DISP_E_TYPEMISMATCH},
      {u"1,000", VT_I4, DISP_E_TYPEMISMATCH},
      {u"(5)", VT_I4, DISP_E_TYPEMISMATCH},
      {u"$5", VT_I4, DISP_E_TYPEMISMATCH},
      {u"0x10", VT_I4, DISP_E_TYPEMISMATCH},
      {u"True", VT_I4, DISP_E_TYPEMISMATCH},
      {u"12x", VT_I4, DISP_E_TYPEMISMATCH},
      {u"\u00a05", VT_I4, DISP_E_TYPEMISMATCH},  // only space and tab are blanks
      {u"\uff15", VT_I4, DISP_E_TYPEMISMATCH},   // digits are ASCII
      // To Boolean: the words, or any number text.
      {u"TRUE", VT_BOOL, S_OK, VARIANT_TRUE},
      {u" false ", VT_BOOL, S_OK, VARIANT_FALSE},
      {u"0.25", VT_BOOL, S_OK, VARIANT_TRUE},
      {u"&H0", VT_BOOL, S_OK, VARIANT_FALSE},
      {u"1e400", VT_BOOL, S_OK, VARIANT_TRUE},
      {u"0.0e5", VT_BOOL, S_OK, VARIANT_FALSE},
      {u"yes", VT_BOOL, DISP_E_TYPEMISMATCH},
  };
  Storage storage;
  for (const TextCase& c : cases) {
    // The source factory stays null because Check never calls it; the variant to convert is passed
    // separately.
    const Case asCase{nullptr, c.to, c.status, c.number};
    const Variant plain = Text(c.text);
    Check(asCase, plain);
    // Here the reference points at a string pointer in the storage, while the characters still
    // belong to the plain variant above.
    Check(asCase, ByReference(plain, storage));
  }
}

}  // namespace
}  // namespace morvane::platform
