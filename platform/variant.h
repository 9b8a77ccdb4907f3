// Tagged automation values, their ownership rules and the coercions late binding relies on.
#pragma once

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

struct VARIANT {
  VARTYPE vt;
  std::uint16_t wReserved1;
  std::uint16_t wReserved2;
  std::uint16_t wReserved3;
  union {
    std::int16_t iVal;     // VT_I2
    std::int32_t lVal;     // VT_I4
    BSTR bstrVal;          // VT_BSTR (owned)
    VARIANT_BOOL boolVal;  // VT_BOOL
    HRESULT scode;         // VT_ERROR
    IUnknown* punkVal;     // VT_UNKNOWN (one reference owned)
    IDispatch* pdispVal;   // VT_DISPATCH (one reference owned)
    SAFEARRAY* parray;     // VT_ARRAY | VT_RECORD (owned)
    struct {
      void* pvRecord;  // made by RecordCreate (owned)
      const RecordDescription* pRecInfo;
    } record;  // VT_RECORD
    // VT_BYREF | X: borrowed pointers, never freed by VariantClear.
    std::int16_t* piVal;
    std::int32_t* plVal;
    BSTR* pbstrVal;
    VARIANT_BOOL* pboolVal;
    HRESULT* pscode;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    SAFEARRAY** pparray;
    VARIANT* pvarVal;  // VT_BYREF | VT_VARIANT
  };
};

void VariantInit(VARIANT* value) noexcept;  // VT_EMPTY
// Frees what the variant owns (string, array, record, interface reference) and leaves VT_EMPTY.
// DISP_E_BADVARTYPE for a type it does not know (then it is left untouched).
HRESULT VariantClear(VARIANT* value) noexcept;
// Deep copy; dst is cleared first. Byref variants copy the pointer, as the convention has it.
[[nodiscard]] HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept;
// Like VariantCopy, but a byref src gives a deep copy of the value it refers to.
[[nodiscard]] HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) noexcept;
// Converts src to `to` (VT_I2, VT_I4, VT_BSTR, VT_BOOL; or src's own type, a plain copy).
// dst may be src. On failure dst is unchanged. Byref sources are read through.
// I2/I4 out of range: DISP_E_OVERFLOW. Text to number: a decimal integer, spaces around allowed,
// else DISP_E_TYPEMISMATCH. Text to Boolean: "True"/"False" (any case) or number text.
// Boolean True is -1; any nonzero number is True. VT_EMPTY gives 0, "" or False.
// Records, arrays, interfaces, errors and VT_NULL to a scalar: DISP_E_TYPEMISMATCH.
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
