// Tagged automation values, their ownership rules and the coercions late binding relies on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/bstr.h"
#include "platform/hresult.h"
#include "platform/record_info.h"
#include "platform/safe_array.h"
#include "platform/vartype.h"

namespace morvane::platform {

class IUnknown;
class IDispatch;

// Currency: a signed count of ten-thousandths.
struct CY {
  std::int64_t int64;
};

// A 96-bit unsigned integer scaled by 10^-scale (0 to 28), negative when sign is 0x80. Stored in
// a variant it takes the whole slot, its first two bytes being the variant's type.
struct DECIMAL {
  std::uint16_t wReserved;
  std::uint8_t scale;
  std::uint8_t sign;
  std::uint32_t Hi32;
  std::uint64_t Lo64;
};
inline constexpr std::uint8_t DECIMAL_NEG = 0x80;

struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::int8_t cVal;       // VT_I1
    std::uint8_t bVal;      // VT_UI1
    std::int16_t iVal;      // VT_I2
    std::uint16_t uiVal;    // VT_UI2
    std::int32_t lVal;      // VT_I4
    std::uint32_t ulVal;    // VT_UI4
    std::int64_t llVal;     // VT_I8
    std::uint64_t ullVal;   // VT_UI8
    std::int32_t intVal;    // VT_INT
    std::uint32_t uintVal;  // VT_UINT
    float fltVal;           // VT_R4
    double dblVal;          // VT_R8
    CY cyVal;               // VT_CY
    BSTR bstrVal;           // VT_BSTR (owned)
    VARIANT_BOOL boolVal;   // VT_BOOL
    HRESULT scode;          // VT_ERROR
    IUnknown* punkVal;      // VT_UNKNOWN (one reference owned)
    IDispatch* pdispVal;    // VT_DISPATCH (one reference owned)
    SAFEARRAY* parray;      // VT_ARRAY | VT_RECORD (owned)
    struct {
      void* pvRecord;  // made by RecordCreate (owned)
      const RecordDescription* pRecInfo;
    } record;  // VT_RECORD
    // VT_BYREF | X: borrowed pointers, never freed by VariantClear.
    std::int8_t* pcVal;
    std::uint8_t* pbVal;
    std::int16_t* piVal;
    std::uint16_t* puiVal;
    std::int32_t* plVal;
    std::uint32_t* pulVal;
    std::int64_t* pllVal;
    std::uint64_t* pullVal;
    std::int32_t* pintVal;
    std::uint32_t* puintVal;
    float* pfltVal;
    double* pdblVal;
    CY* pcyVal;
    DECIMAL* pdecVal;
    BSTR* pbstrVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;  // VT_BYREF | VT_VARIANT
  };
};
static_assert(sizeof(DECIMAL) <= sizeof(VARIANT) && offsetof(VARIANT, llVal) == 8,
              "a decimal overlays the variant it is stored in");

// VT_DECIMAL values live across the whole variant, so they are read and written whole.
[[nodiscard]] DECIMAL DecimalOf(const VARIANT& value) noexcept;   // the type bytes read as 0
void SetDecimal(VARIANT* value, const DECIMAL& number) noexcept;  // and makes it VT_DECIMAL

void VariantInit(VARIANT* value) noexcept;  // VT_EMPTY
// Frees what the variant owns (string, array, record, interface reference) and leaves VT_EMPTY.
// DISP_E_BADVARTYPE for a type it does not know (then it is left untouched).
HRESULT VariantClear(VARIANT* value) noexcept;
// Deep copy; dst is cleared first. Byref variants copy the pointer, as the convention has it.
[[nodiscard]] HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept;
// Like VariantCopy, but a byref src gives a deep copy of the value it refers to.
[[nodiscard]] HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) noexcept;
// Converts src to `to` (VT_I2, VT_I4, VT_BSTR, VT_BOOL; or src's own type, a plain copy) as
// late-bound callers expect. dst may be src. On failure dst is unchanged. Byref sources are read
// through.
// - Numbers (I1, UI1, I2, UI2, I4, UI4, I8, UI8, INT, UINT, R4, R8, CY, DECIMAL, BOOL) to I2/I4:
//   fractions round half to even, then out of range (NaN and infinities too) is DISP_E_OVERFLOW.
//   A malformed DECIMAL (scale past 28, stray sign bits) is E_INVALIDARG.
// - Text to I2/I4: blanks around; `&H` + 1..8 hex or `&O` + 1..11 octal digits, an unsigned bit
//   pattern as wide as the target (&HFFFF is -1 to I2, 65535 to I4); or a sign, digits with an
//   optional point and fraction, an optional exponent, rounded half to even from the exact
//   value. Anything else is DISP_E_TYPEMISMATCH.
// - To text: integers in decimal, doubles and floats in the shortest form that reads back
//   (std::to_chars), currency and decimals exactly, Booleans as "True"/"False".
// - To Boolean: "True"/"False" text (any case), or any number: nonzero is True (True is -1).
// - VT_EMPTY gives 0, "" or False. Records, arrays, interfaces, errors and VT_NULL to a scalar:
//   DISP_E_TYPEMISMATCH; other known targets too. An unknown type: DISP_E_BADVARTYPE.
[[nodiscard]] HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE to) noexcept;

// Owns one VARIANT. Moves only; copies are explicit.
class Variant {
 public:
  Variant() noexcept { VariantInit(&value_); }
  Variant(Variant&& other) noexcept : value_(other.Release()) {}
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) Attach(other.Release());
    return *this;
  }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { static_cast<void>(VariantClear(&value_)); }

  [[nodiscard]] static Variant I2(std::int16_t value) noexcept;
  [[nodiscard]] static Variant I4(std::int32_t value) noexcept;
  [[nodiscard]] static Variant R8(double value) noexcept;
  [[nodiscard]] static Variant Bool(bool value) noexcept;
  [[nodiscard]] static Variant Error(HRESULT code) noexcept;
  [[nodiscard]] static Variant Missing() noexcept;                // VT_ERROR DISP_E_PARAMNOTFOUND
  [[nodiscard]] static Variant String(std::u16string_view text);  // throws std::bad_alloc
  [[nodiscard]] static Variant Adopt(Bstr text) noexcept;
  [[nodiscard]] static Variant Adopt(SafeArray array) noexcept;  // VT_ARRAY | VT_RECORD

  [[nodiscard]] Variant Copy() const;  // throws std::bad_alloc
  [[nodiscard]] VARTYPE type() const noexcept { return value_.vt; }
  [[nodiscard]] const VARIANT& operator*() const noexcept { return value_; }
  [[nodiscard]] const VARIANT* operator->() const noexcept { return &value_; }
  [[nodiscard]] VARIANT* get() noexcept { return &value_; }
  [[nodiscard]] const VARIANT* get() const noexcept { return &value_; }
  // For out-parameters: clears what was held and lends the slot.
  [[nodiscard]] VARIANT* out() noexcept {
    static_cast<void>(VariantClear(&value_));
    return &value_;
  }
  [[nodiscard]] VARIANT Release() noexcept {  // hands ownership out, leaves VT_EMPTY
    VARIANT taken = value_;
    VariantInit(&value_);
    return taken;
  }
  void Attach(VARIANT value) noexcept {  // takes ownership, clears what was held
    static_cast<void>(VariantClear(&value_));
    value_ = value;
  }

 private:
  VARIANT value_;
};

[[nodiscard]] inline bool IsMissing(const VARIANT& value) noexcept {
  return value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND;
}

}  // namespace morvane::platform
