// Variant ownership and the scalar coercions late-bound arguments go through.
#include "platform/variant.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/unknown.h"

namespace morvane::platform {
namespace {

// Owns, copies, frees and converts tagged VARIANT values, with a table of known types deciding
// what is accepted. A conversion first resolves a byref source to a borrowed plain value, then
// takes it through a sign-and-magnitude Numeric for integer and Boolean targets, or straight to
// text for strings. Results are built in a local variant and the destination is replaced last, so
// an earlier failure leaves its old value in place. The Variant factories tag a value and hand it
// to a wrapper whose destructor calls VariantClear. No state is shared between calls.
bool IsNumberType(VARTYPE type) noexcept {
  switch (type) {
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// Types that can stand on their own in a variant. VT_VARIANT and VT_ARRAY are absent because
// IsKnownType accepts them only in particular combinations.
bool IsKnownBaseType(VARTYPE type) noexcept {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_RECORD:
      return true;
    default:
      return IsNumberType(type);
  }
}

// VT_VARIANT is valid only behind VT_BYREF, and an array only as VT_ARRAY | VT_RECORD. A reference
// to VT_EMPTY or VT_NULL is refused, so VT_BYREF with no other bits, whose base is VT_EMPTY, is
// unknown too.
bool IsKnownType(VARTYPE vt) noexcept {
  if ((vt & VT_BYREF) != 0) {
    const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    return base == VT_VARIANT || base == (VT_ARRAY | VT_RECORD) ||
           (IsKnownBaseType(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return vt == (VT_ARRAY | VT_RECORD) || IsKnownBaseType(vt);
}

template <typename T>
bool Load(const T* from, T* to) noexcept {
  if (from == nullptr) return false;
  *to = *from;
  return true;
}

// The value a byref variant points at, as a borrowed plain variant (never cleared).
// Null when the reference itself is unusable.
std::optional<VARIANT> ReadThrough(const VARIANT& value) noexcept {
  // The result shares any string, array, record or interface pointer with value, so it must not be
  // used after the source is cleared.
  if ((value.vt & VT_BYREF) == 0) return value;
  VARIANT plain;
  VariantInit(&plain);
  const auto base = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
  bool read = false;
  switch (base) {
    case VT_VARIANT:
      // One level only: a reference to a reference is not a value.
      if (value.pvarVal == nullptr || (value.pvarVal->vt & VT_BYREF) != 0) return std::nullopt;
      // The inner type is not checked here: VariantCopy tests it, and the converters reject types
      // they do not handle.
      return *value.pvarVal;
    case VT_DECIMAL:
      if (value.pdecVal == nullptr) return std::nullopt;
      // A decimal covers the type bytes as well, so this case returns before the common tagging at
      // the end.
      SetDecimal(&plain, *value.pdecVal);
      return plain;
    case VT_I1:
      read = Load(value.pcVal, &plain.cVal);
      break;
    case VT_UI1:
      read = Load(value.pbVal, &plain.bVal);
      break;
    case VT_I2:
      read = Load(value.piVal, &plain.iVal);
      break;
    case VT_UI2:
      read = Load(value.puiVal, &plain.uiVal);
      break;
    case VT_I4:
      read = Load(value.plVal, &plain.lVal);
      break;
    case VT_UI4:
      read = Load(value.pulVal, &plain.ulVal);
      break;
    case VT_I8:
      read = Load(value.pllVal, &plain.llVal);
      break;
    case VT_UI8:
      read = Load(value.pullVal, &plain.ullVal);
      break;
    case VT_INT:
      read = Load(value.pintVal, &plain.intVal);
      break;
    case VT_UINT:
      read = Load(value.puintVal, &plain.uintVal);
      break;
    case VT_R4:
      read = Load(value.pfltVal, &plain.fltVal);
      break;
    case VT_R8:
      read = Load(value.pdblVal, &plain.dblVal);
      break;
    case VT_CY:
      read = Load(value.pcyVal, &plain.cyVal);
      break;
    case VT_BSTR:
      read = Load(value.pbstrVal, &plain.bstrVal);
      break;
    case VT_BOOL:
      read = Load(value.pboolVal, &plain.boolVal);
      break;
    case VT_ERROR:
      read = Load(value.pscode, &plain.scode);
      break;
    case VT_UNKNOWN:
      read = Load(value.ppunkVal, &plain.punkVal);
      break;
    case VT_DISPATCH:
      read = Load(value.ppdispVal, &plain.pdispVal);
      break;
    case VT_ARRAY | VT_RECORD:
      read = Load(value.pparray, &plain.parray);
      break;
    default:
      return std::nullopt;  // a borrowed record has no single pointer to read through
  }
  if (!read) return std::nullopt;
  // base has lost VT_BYREF, so callers that switch on the type now read the value member of the
  // union and not the pointer member.
  plain.vt = base;
  return plain;
}

// Only blank and tab count. A line break around a number stays in the text and makes the parse
// fail.
bool IsSpace(char16_t c) noexcept { return c == u' ' || c == u'\t'; }

// The returned view still points into the caller's buffer, so it is valid only as long as that
// text is.
std::u16string_view Trim(std::u16string_view text) noexcept {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Only text is folded, and only A to Z, so word must be passed in lower-case ASCII.
bool EqualsIgnoringCase(std::u16string_view text, std::string_view word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// A source value on its way to an integer or Boolean target.
struct Numeric {
  bool pattern = false;  // &H/&O text: `magnitude` is an unsigned bit pattern
  bool negative = false;
  bool huge = false;            // beyond every target (NaN and infinities too); magnitude unset
  // Kept apart from magnitude because 0.4 rounds to 0 for an integer target yet is True for a
  // Boolean one.
  bool nonzero = false;         // the exact value, before any rounding
  std::uint64_t magnitude = 0;  // rounded half to even
};

// Half to even: up past the half, or at the half when the kept part is odd.
std::uint64_t RoundHalfEven(std::uint64_t kept, int firstDropped, bool moreDropped) noexcept {
  // Kept 2 with a dropped 5 stays 2, kept 3 with a dropped 5 becomes 4, and kept 2 with a dropped
  // 5 and a later nonzero digit becomes 3.
  if (firstDropped > 5 || (firstDropped == 5 && (moreDropped || (kept & 1u) != 0))) ++kept;
  return kept;
}

// Staying below this bound also leaves room for the extra 1 that rounding may add.
constexpr std::uint64_t kHugeMagnitude = std::uint64_t{1} << 63;  // past every 32-bit target

void FromSigned(std::int64_t value, Numeric* number) noexcept {
  number->negative = value < 0;
  number->nonzero = value != 0;
  // Negating in unsigned arithmetic keeps the most negative 64-bit value defined: it gives 2^63,
  // which no positive int64_t can hold.
  number->magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                : static_cast<std::uint64_t>(value);
}

// negative is left at its default of false, so number must arrive freshly constructed.
void FromUnsigned(std::uint64_t value, Numeric* number) noexcept {
  number->nonzero = value != 0;
  number->magnitude = value;
}

void FromDouble(double value, Numeric* number) noexcept {
  number->nonzero = value != 0;  // NaN included
  // The bound must be tested before the cast below, because converting an out-of-range double to
  // an integer is undefined. nonzero is already set, so huge values still convert to True.
  if (!std::isfinite(value) || std::fabs(value) >= 0x1p62) {
    number->huge = true;
    return;
  }
  number->negative = value < 0;
  const double whole = std::floor(std::fabs(value));
  const double fraction = std::fabs(value) - whole;  // exact for doubles
  auto kept = static_cast<std::uint64_t>(whole);
  // Rounding works on the absolute value, so it is symmetric: 2.5 and -2.5 both give magnitude 2,
  // while 3.5 gives 4.
  if (fraction > 0.5 || (fraction == 0.5 && (kept & 1u) != 0)) ++kept;
  number->magnitude = kept;
}

void FromCurrency(CY value, Numeric* number) noexcept {
  // Sign and nonzero come from the unrounded units, so a single unit (0.0001) still counts as
  // nonzero after its magnitude rounds to 0.
  FromSigned(value.int64, number);
  const std::uint64_t units = number->magnitude;
  // 25000 units are 2.5: kept is 2, dropped is 5000, and the even 2 stays. 35000 units keep 3,
  // which is odd, and become 4.
  const std::uint64_t dropped = units % 10000;
  std::uint64_t kept = units / 10000;
  if (dropped > 5000 || (dropped == 5000 && (kept & 1u) != 0)) ++kept;
  number->magnitude = kept;
}

// Both readers of decimals check this first. It bounds the division loop in FromDecimal and the
// length of the text built by ScaledText.
bool IsValidDecimal(const DECIMAL& value) noexcept {
  return value.scale <= 28 && (value.sign & ~DECIMAL_NEG) == 0;
}

// Divides the 96-bit value held in three 32-bit words (most significant first) by ten.
unsigned DivideByTen(std::uint32_t (&words)[3]) noexcept {
  std::uint64_t remainder = 0;
  for (std::uint32_t& word : words) {
    // The remainder carried from the higher word is below 10, so part / 10 always fits in 32 bits
    // and the narrowing loses nothing.
    const std::uint64_t part = (remainder << 32) | word;
    word = static_cast<std::uint32_t>(part / 10);
    remainder = part % 10;
  }
  return static_cast<unsigned>(remainder);
}

HRESULT FromDecimal(const DECIMAL& value, Numeric* number) noexcept {
  if (!IsValidDecimal(value)) return E_INVALIDARG;
  std::uint32_t words[3] = {value.Hi32, static_cast<std::uint32_t>(value.Lo64 >> 32),
                            static_cast<std::uint32_t>(value.Lo64)};
  // This must be read before the loop below, which divides the words down in place.
  number->nonzero = (words[0] | words[1] | words[2]) != 0;
  number->negative = (value.sign & DECIMAL_NEG) != 0;
  int firstDropped = 0;
  bool moreDropped = false;
  for (unsigned i = 0; i < value.scale; ++i) {
    // Digits leave from the least significant end, so the last one removed is the first after the
    // point. For 251 with scale 2, the 1 goes first and sets moreDropped when the 5 follows; kept
    // 2 then rounds up to 3.
    moreDropped = moreDropped || firstDropped != 0;
    firstDropped = static_cast<int>(DivideByTen(words));
  }
  const std::uint64_t kept = (std::uint64_t{words[1]} << 32) | words[2];
  // After scaling, a value that still needs the top word is at least 2^64, so kept alone would be
  // a truncated number.
  if (words[0] != 0 || kept >= kHugeMagnitude) {
    number->huge = true;
    return S_OK;
  }
  number->magnitude = RoundHalfEven(kept, firstDropped, moreDropped);
  return S_OK;
}

// The base test rejects digits that are valid only in a larger base: 9 gives 9 in base 16 but -1
// in base 8.
int DigitValue(char16_t c, unsigned base) noexcept {
  int digit = -1;
  if (c >= u'0' && c <= u'9') digit = c - u'0';
  if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
  if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
  return digit >= 0 && static_cast<unsigned>(digit) < base ? digit : -1;
}

// `&H` + 1..8 hex digits or `&O` + 1..11 octal digits, leading zeros counted.
bool ParsePattern(std::u16string_view text, Numeric* number) noexcept {
  if (text.size() < 2 || text[0] != u'&') return false;
  const char16_t letter = text[1];
  unsigned base = 0;
  std::size_t most = 0;
  if (letter == u'H' || letter == u'h') {
    base = 16;
    most = 8;
  } else if (letter == u'O' || letter == u'o') {
    base = 8;
    most = 11;
  } else {
    return false;
  }
  const std::u16string_view digits = text.substr(2);
  // Counting characters before the loop bounds bits: 8 hex digits fill 32 bits and 11 octal digits
  // at most 33, so the accumulation cannot overflow.
  if (digits.empty() || digits.size() > most) return false;
  std::uint64_t bits = 0;
  for (const char16_t c : digits) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    bits = bits * base + static_cast<unsigned>(digit);
  }
  // number is written only after every digit has passed, so a rejected text reaches ParseDecimal
  // with the fields still at their defaults.
  number->pattern = true;
  number->magnitude = bits;
  number->nonzero = bits != 0;
  return true;
}

// [sign] digits [. digits] [e [sign] digits], at least one mantissa digit, evaluated exactly:
// the value is rounded half to even from all its digits, never through a double.
bool ParseDecimal(std::u16string_view text, Numeric* number) noexcept {
  std::size_t at = 0;
  const auto isDigit = [&](std::size_t i) {
    return i < text.size() && text[i] >= u'0' && text[i] <= u'9';
  };
  bool negative = false;
  if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) negative = text[at++] == u'-';
  const std::size_t wholeStart = at;
  while (isDigit(at)) ++at;
  const std::size_t wholeEnd = at;
  std::size_t fractionStart = at;
  std::size_t fractionEnd = at;
  if (at < text.size() && text[at] == u'.') {
    fractionStart = ++at;
    while (isDigit(at)) ++at;
    fractionEnd = at;
  }
  const std::size_t wholeDigits = wholeEnd - wholeStart;
  const std::size_t count = wholeDigits + (fractionEnd - fractionStart);
  // Either side of the point may be empty, as in "5." or ".5", but a lone sign or point is not a
  // number.
  if (count == 0) return false;
  // The exponent saturates: far past the range test either way.
  constexpr std::int64_t kExponentCap = std::int64_t{1} << 40;
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == u'e' || text[at] == u'E')) {
    ++at;
    bool exponentNegative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
      exponentNegative = text[at++] == u'-';
    }
    if (!isDigit(at)) return false;
    while (isDigit(at)) {
      // Capping at each step keeps exponent * 10 within 64 bits, however many exponent digits
      // follow.
      exponent = std::min(exponent * 10 + (text[at] - u'0'), kExponentCap);
      ++at;
    }
    if (exponentNegative) exponent = -exponent;
  }
  // Trailing characters reject the whole text, so "12x" is not read as 12.
  if (at != text.size()) return false;

  // Digit k of the mantissa, the point removed; its place value is 10^(point - 1 - k).
  const auto digit = [&](std::int64_t k) -> int {
    // Positions outside the mantissa read as 0. That supplies the trailing zeros of "3e2" (300)
    // and the zeros after the point in "5e-3".
    if (k < 0 || k >= static_cast<std::int64_t>(count)) return 0;
    const auto index = static_cast<std::size_t>(k);
    const char16_t c =
        index < wholeDigits ? text[wholeStart + index] : text[fractionStart + index - wholeDigits];
    return c - u'0';
  };
  const auto total = static_cast<std::int64_t>(count);
  std::int64_t first = 0;
  while (first < total && digit(first) == 0) ++first;
  number->negative = negative;
  if (first == total) return true;  // zero, in any form
  number->nonzero = true;
  // Index of the first digit after the point once the exponent has moved it. For "12.5e-1" it is 2
  // - 1 = 1, so digit 1 is kept and 2 is the first dropped.
  const std::int64_t point = static_cast<std::int64_t>(wholeDigits) + exponent;
  if (point - 1 - first >= 10) {  // at or past 10^10: overflow, not worth computing
    number->huge = true;
    return true;
  }
  std::uint64_t kept = 0;
  // The range test leaves at most ten digits here, so kept fits easily in 64 bits. For a value
  // below 1 the loop does not run and kept stays 0.
  for (std::int64_t k = first; k < point; ++k) kept = kept * 10 + static_cast<unsigned>(digit(k));
  bool moreDropped = false;
  // Starting no earlier than first skips known zeros, which also avoids a very long walk when a
  // large negative exponent puts point far below 0.
  for (std::int64_t k = std::max<std::int64_t>(point + 1, first); k < total; ++k) {
    if (digit(k) != 0) {
      moreDropped = true;
      break;
    }
  }
  number->magnitude = RoundHalfEven(kept, digit(point), moreDropped);
  return true;
}

HRESULT ParseNumberText(std::u16string_view text, Numeric* number) noexcept {
  text = Trim(text);
  // The order does not affect the result: a pattern must start with &, which ParseDecimal never
  // accepts.
  if (ParsePattern(text, number) || ParseDecimal(text, number)) return S_OK;
  *number = Numeric{};
  return DISP_E_TYPEMISMATCH;
}

// The source as a number, for the integer and Boolean targets.
HRESULT NumberOf(const VARIANT& source, Numeric* number) noexcept {
  switch (source.vt) {
    case VT_EMPTY:
      // Numeric's defaults already describe zero, so an empty source becomes 0 or False.
      return S_OK;
    case VT_I1:
      FromSigned(source.cVal, number);
      return S_OK;
    case VT_UI1:
      FromUnsigned(source.bVal, number);
      return S_OK;
    case VT_I2:
      FromSigned(source.iVal, number);
      return S_OK;
    case VT_UI2:
      FromUnsigned(source.uiVal, number);
      return S_OK;
    case VT_I4:
      FromSigned(source.lVal, number);
      return S_OK;
    case VT_UI4:
      FromUnsigned(source.ulVal, number);
      return S_OK;
    case VT_I8:
      FromSigned(source.llVal, number);
      return S_OK;
    case VT_UI8:
      FromUnsigned(source.ullVal, number);
      return S_OK;
    case VT_INT:
      FromSigned(source.intVal, number);
      return S_OK;
    case VT_UINT:
      FromUnsigned(source.uintVal, number);
      return S_OK;
    case VT_R4:
      FromDouble(source.fltVal, number);
      return S_OK;
    case VT_R8:
      FromDouble(source.dblVal, number);
      return S_OK;
    case VT_CY:
      FromCurrency(source.cyVal, number);
      return S_OK;
    case VT_DECIMAL:
      return FromDecimal(DecimalOf(source), number);
    case VT_BOOL:
      // Any nonzero boolVal is normalised to -1, so a stored 1 converts to the same integer as
      // VARIANT_TRUE.
      FromSigned(source.boolVal != 0 ? -1 : 0, number);
      return S_OK;
    case VT_BSTR:
      return ParseNumberText(BstrView(source.bstrVal), number);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// To a signed integer of `bits` (16 or 32) bits.
HRESULT ToInteger(const VARIANT& source, unsigned bits, std::int64_t* value) noexcept {
  Numeric number;
  if (const HRESULT hr = NumberOf(source, &number); FAILED(hr)) return hr;
  const std::uint64_t span = std::uint64_t{1} << bits;  // 2^bits
  if (number.pattern) {
    // A pattern wider than the target is refused, not cut down: &H10000 overflows a 16-bit target
    // even though its low bits are zero.
    if (number.magnitude >= span) return DISP_E_OVERFLOW;
    // The top half of the patterns stands for negatives. With 16 bits, &HFFFF is 65535 - 65536 =
    // -1 and &H8000 is -32768, while &H7FFF stays 32767.
    const bool top = number.magnitude >= span / 2;
    *value =
        static_cast<std::int64_t>(number.magnitude) - (top ? static_cast<std::int64_t>(span) : 0);
    return S_OK;
  }
  // The negative side reaches one further. The test uses the rounded magnitude, so for 16 bits
  // -32768.5 rounds to 32768 and passes, while 32767.5 also rounds to 32768 and overflows.
  const std::uint64_t limit = number.negative ? span / 2 : span / 2 - 1;
  if (number.huge || number.magnitude > limit) return DISP_E_OVERFLOW;
  const auto magnitude = static_cast<std::int64_t>(number.magnitude);
  *value = number.negative ? -magnitude : magnitude;
  return S_OK;
}

HRESULT ToBool(const VARIANT& source, VARIANT_BOOL* value) noexcept {
  // The two words are tried first; other text falls through to the number parser, so "0.4" and
  // "&H1" are True and "0" is False.
  if (source.vt == VT_BSTR) {
    const std::u16string_view text = Trim(BstrView(source.bstrVal));
    if (EqualsIgnoringCase(text, "true")) {
      *value = VARIANT_TRUE;
      return S_OK;
    }
    if (EqualsIgnoringCase(text, "false")) {
      *value = VARIANT_FALSE;
      return S_OK;
    }
  }
  Numeric number;
  // The magnitude and huge flag are ignored here, so a number too big for any integer target is
  // True and does not overflow.
  if (const HRESULT hr = NumberOf(source, &number); FAILED(hr)) return hr;
  *value = number.nonzero ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

BSTR WidenedText(std::string_view narrow) noexcept {
  char16_t wide[64];
  // Longer input would be cut at 64 characters, so callers must stay below that. Casting one char
  // to one unit is right only for ASCII, which is what they pass.
  const std::size_t length = std::min(narrow.size(), std::size(wide));
  for (std::size_t i = 0; i < length; ++i) wide[i] = static_cast<char16_t>(narrow[i]);
  return SysAllocStringView(std::u16string_view(wide, length));
}

template <typename T>
BSTR ShortestText(T number) noexcept {
  char digits[48];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  return WidenedText(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
}

// digits (decimal, most significant first) scaled by 10^-scale, trailing fraction zeros dropped.
BSTR ScaledText(std::string digits, unsigned scale, bool negative) {
  // Padding guarantees a digit before the point. Currency of 5 units with scale 4 goes from "5" to
  // "00005" and then "0.0005".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  // Zeros may be trimmed only when there is a fraction; with scale 0 the same loop would turn 100
  // into 1. Here "2.0000" shrinks to "2." and then "2".
  if (scale > 0) {
    digits.insert(digits.size() - scale, 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  // Tested after trimming, so a zero with its sign bit set prints as "0" and not "-0".
  if (negative && digits != "0") digits.insert(0, 1, '-');
  return WidenedText(digits);
}

BSTR CurrencyText(CY value) {
  Numeric number;
  FromSigned(value.int64, &number);
  return ScaledText(std::to_string(number.magnitude), 4, number.negative);
}

BSTR DecimalText(const DECIMAL& value) {
  std::uint32_t words[3] = {value.Hi32, static_cast<std::uint32_t>(value.Lo64 >> 32),
                            static_cast<std::uint32_t>(value.Lo64)};
  std::string digits;
  // Division yields the lowest digit first, hence the insertion at the front. The body runs at
  // least once, so zero gives "0" and not an empty string.
  do {
    digits.insert(0, 1, static_cast<char>('0' + DivideByTen(words)));
  } while ((words[0] | words[1] | words[2]) != 0);
  return ScaledText(std::move(digits), value.scale, (value.sign & DECIMAL_NEG) != 0);
}

HRESULT ToText(const VARIANT& source, BSTR* text) noexcept {
  try {
    switch (source.vt) {
      case VT_EMPTY:
        *text = SysAllocStringView(u"");
        break;
      // Read back by the Boolean parser, and what a person expects to see.
      case VT_BOOL:
        *text = SysAllocStringView(source.boolVal != 0 ? u"True" : u"False");
        break;
      case VT_I1:
        *text = ShortestText(std::int32_t{source.cVal});
        break;
      case VT_UI1:
        *text = ShortestText(std::uint32_t{source.bVal});
        break;
      case VT_I2:
        *text = ShortestText(source.iVal);
        break;
      case VT_UI2:
        *text = ShortestText(source.uiVal);
        break;
      case VT_I4:
        *text = ShortestText(source.lVal);
        break;
      case VT_UI4:
        *text = ShortestText(source.ulVal);
        break;
      case VT_I8:
        *text = ShortestText(source.llVal);
        break;
      case VT_UI8:
        *text = ShortestText(source.ullVal);
        break;
      case VT_INT:
        *text = ShortestText(source.intVal);
        break;
      case VT_UINT:
        *text = ShortestText(source.uintVal);
        break;
      case VT_R4:
        *text = ShortestText(source.fltVal);
        break;
      case VT_R8:
        *text = ShortestText(source.dblVal);
        break;
      case VT_CY:
        *text = CurrencyText(source.cyVal);
        break;
      case VT_DECIMAL: {
        const DECIMAL value = DecimalOf(source);
        // With scale at most 28 and at most 29 digits, the text needs no more than 31 characters,
        // sign and point included.
        if (!IsValidDecimal(value)) return E_INVALIDARG;
        *text = DecimalText(value);
        break;
      }
      default:
        return DISP_E_TYPEMISMATCH;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // A null string is taken as a failed allocation, including for an empty source, so success
  // always comes with a non-null string.
  return *text == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

DECIMAL DecimalOf(const VARIANT& value) noexcept {
  DECIMAL number;
  std::memcpy(&number, &value, sizeof number);
  // These two bytes hold the variant's type tag, VT_DECIMAL, and would otherwise leak into the
  // number.
  number.wReserved = 0;
  return number;
}

void SetDecimal(VARIANT* value, const DECIMAL& number) noexcept {
  std::memcpy(value, &number, sizeof number);
  // The copy has just overwritten the tag with number.wReserved, so this must come after it.
  // Whatever value owned before is not freed here.
  value->vt = VT_DECIMAL;
}

void VariantInit(VARIANT* value) noexcept {
  if (value == nullptr) return;
  std::memset(value, 0, sizeof *value);  // VT_EMPTY is 0, and no stale pointer survives
}

HRESULT VariantClear(VARIANT* value) noexcept {
  if (value == nullptr) return E_INVALIDARG;
  if (!IsKnownType(value->vt)) return DISP_E_BADVARTYPE;
  switch (value->vt) {
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_UNKNOWN:
      if (value->punkVal != nullptr) value->punkVal->Release();
      break;
    case VT_DISPATCH:
      if (value->pdispVal != nullptr) value->pdispVal->Release();
      break;
    case VT_RECORD:
      // The description is needed to destroy what the record's fields hold; without one, only the
      // memory block itself can be freed.
      if (value->record.pRecInfo != nullptr) {
        RecordDestroy(*value->record.pRecInfo, value->record.pvRecord);
      } else {
        std::free(value->record.pvRecord);
      }
      break;
    case VT_ARRAY | VT_RECORD:
      // A locked array belongs to someone still reading it; it must not be freed under them.
      if (const HRESULT hr = SafeArrayDestroy(value->parray); FAILED(hr)) return hr;
      break;
    default:
      break;  // scalars, and byref values, which the variant only borrows
  }
  // Resetting the slot means a second clear finds VT_EMPTY and does not free the same pointer
  // again.
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  if (dst == src) return S_OK;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  // The bitwise copy already completes scalars and byref pointers. The cases below replace each
  // owned pointer or add a reference, so that both variants can be cleared independently.
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal != nullptr) {
        // The length is taken from the string and not from a terminator, so embedded nulls are
        // copied too. A null string stays null.
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      if (copy.punkVal != nullptr) copy.punkVal->AddRef();
      break;
    case VT_DISPATCH:
      if (copy.pdispVal != nullptr) copy.pdispVal->AddRef();
      break;
    case VT_RECORD:
      if (src->record.pvRecord != nullptr) {
        // Without the description the record cannot be recreated, so it is refused. A null record
        // needs no copy and keeps its description pointer.
        if (src->record.pRecInfo == nullptr) return E_INVALIDARG;
        copy.record.pvRecord = RecordCreate(*src->record.pRecInfo);
        if (copy.record.pvRecord == nullptr) return E_OUTOFMEMORY;
        if (FAILED(RecordCopy(*src->record.pRecInfo, src->record.pvRecord, copy.record.pvRecord))) {
          std::free(copy.record.pvRecord);
          return E_OUTOFMEMORY;
        }
      }
      break;
    case VT_ARRAY | VT_RECORD:
      if (const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray); FAILED(hr)) return hr;
      break;
    default:
      break;
  }
  // dst is cleared only once the copy is complete. Clearing can still fail, on a locked array or
  // an unknown type in dst, and then the new copy is freed so that it does not leak.
  if (const HRESULT hr = VariantClear(dst); FAILED(hr)) {
    static_cast<void>(VariantClear(&copy));
    return hr;
  }
  *dst = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) noexcept {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  const std::optional<VARIANT> source = ReadThrough(*src);
  if (!source) return E_INVALIDARG;
  if (dst == src) {
    // Only a byref needs work when source and destination are the same slot.
    if ((src->vt & VT_BYREF) == 0) return S_OK;  // already a value of its own
    // In place: copy out first; the byref being replaced owns nothing.
    VARIANT copy;
    VariantInit(&copy);
    if (const HRESULT hr = VariantCopy(&copy, &*source); FAILED(hr)) return hr;
    *dst = copy;
    return S_OK;
  }
  // source is a local snapshot, so this works even when src refers to dst itself: VariantCopy
  // finishes the duplicate before clearing dst.
  return VariantCopy(dst, &*source);
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE to) noexcept {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  const std::optional<VARIANT> source = ReadThrough(*src);
  if (!source) return DISP_E_TYPEMISMATCH;

  VARIANT converted;
  VariantInit(&converted);
  // Compared after reading through, so a byref VT_I4 going to VT_I4 is a plain copy. This branch
  // also lets types without a converter, such as VT_R8 or records, convert to themselves.
  if (source->vt == to) {
    if (const HRESULT hr = VariantCopy(&converted, &*source); FAILED(hr)) return hr;
  } else {
    std::int64_t number = 0;
    switch (to) {
      case VT_I2:
        if (const HRESULT hr = ToInteger(*source, 16, &number); FAILED(hr)) return hr;
        converted.iVal = static_cast<std::int16_t>(number);
        break;
      case VT_I4:
        if (const HRESULT hr = ToInteger(*source, 32, &number); FAILED(hr)) return hr;
        converted.lVal = static_cast<std::int32_t>(number);
        break;
      case VT_BOOL:
        if (const HRESULT hr = ToBool(*source, &converted.boolVal); FAILED(hr)) return hr;
        break;
      case VT_BSTR:
        if (const HRESULT hr = ToText(*source, &converted.bstrVal); FAILED(hr)) return hr;
        break;
      default:
        // A known type without a conversion here, such as VT_R8 from VT_I4, is a mismatch; a tag
        // IsKnownType rejects is a bad type.
        return IsKnownType(to) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
    // Tagged only after success. Until then converted is VT_EMPTY, so the early returns above have
    // nothing to free.
    converted.vt = to;
  }
  // Only now is dst touched, so a failed conversion leaves it (and an aliased src) as it was.
  if (const HRESULT hr = VariantClear(dst); FAILED(hr)) {
    static_cast<void>(VariantClear(&converted));
    return hr;
  }
  *dst = converted;
  return S_OK;
}

Variant Variant::I2(std::int16_t value) noexcept {
  Variant made;
  made.value_.vt = VT_I2;
  made.value_.iVal = value;
  return made;
}

Variant Variant::I4(std::int32_t value) noexcept {
  Variant made;
  made.value_.vt = VT_I4;
  made.value_.lVal = value;
  return made;
}

Variant Variant::R8(double value) noexcept {
  Variant made;
  made.value_.vt = VT_R8;
  made.value_.dblVal = value;
  return made;
}

Variant Variant::Bool(bool value) noexcept {
  Variant made;
  made.value_.vt = VT_BOOL;
  made.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return made;
}

Variant Variant::Error(HRESULT code) noexcept {
  Variant made;
  made.value_.vt = VT_ERROR;
  made.value_.scode = code;
  return made;
}

// An omitted argument is encoded as an error value, which IsMissing recognises by both type and
// code.
Variant Variant::Missing() noexcept { return Error(DISP_E_PARAMNOTFOUND); }

// Bstr makes its own string from text, so the caller's buffer need not outlive the call.
Variant Variant::String(std::u16string_view text) { return Adopt(Bstr(text)); }

Variant Variant::Adopt(Bstr text) noexcept {
  Variant made;
  made.value_.vt = VT_BSTR;
  // Release passes the raw string on without copying it. From here the Variant owns it, and
  // VariantClear frees it with SysFreeString.
  made.value_.bstrVal = text.Release();
  return made;
}

Variant Variant::Adopt(SafeArray array) noexcept {
  Variant made;
  made.value_.vt = VT_ARRAY | VT_RECORD;
  // As with strings, ownership moves and the elements are not copied; VariantClear later passes
  // the array to SafeArrayDestroy.
  made.value_.parray = array.Release();
  return made;
}

// Strings, arrays and records are duplicated, while an interface pointer is shared with one more
// reference. A byref value copies only its pointer, so it still depends on the original target.
Variant Variant::Copy() const {
  Variant copy;
  const HRESULT hr = VariantCopy(&copy.value_, &value_);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return copy;
}

}  // namespace morvane::platform
