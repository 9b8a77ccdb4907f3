// Variant ownership and the scalar coercions late-bound arguments go through.
#include "platform/variant.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>

#include "platform/unknown.h"

namespace morvane::platform {
namespace {

bool IsKnownBaseType(VARTYPE type) noexcept {
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_RECORD:
      return true;
    default:
      return false;
  }
}

bool IsKnownType(VARTYPE vt) noexcept {
  if ((vt & VT_BYREF) != 0) {
    const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    return base == VT_VARIANT || base == (VT_ARRAY | VT_RECORD) ||
           (IsKnownBaseType(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return vt == (VT_ARRAY | VT_RECORD) || IsKnownBaseType(vt);
}

// The value a byref variant points at, as a borrowed plain variant (never cleared).
// Null when the reference itself is unusable.
std::optional<VARIANT> ReadThrough(const VARIANT& value) noexcept {
  if ((value.vt & VT_BYREF) == 0) return value;
  VARIANT plain;
  VariantInit(&plain);
  plain.vt = static_cast<VARTYPE>(value.vt & ~VT_BYREF);
  switch (plain.vt) {
    case VT_VARIANT:
      // One level only: a reference to a reference is not a value.
      if (value.pvarVal == nullptr || (value.pvarVal->vt & VT_BYREF) != 0) return std::nullopt;
      return *value.pvarVal;
    case VT_I2:
      if (value.piVal == nullptr) return std::nullopt;
      plain.iVal = *value.piVal;
      break;
    case VT_I4:
      if (value.plVal == nullptr) return std::nullopt;
      plain.lVal = *value.plVal;
      break;
    case VT_BSTR:
      if (value.pbstrVal == nullptr) return std::nullopt;
      plain.bstrVal = *value.pbstrVal;
      break;
    case VT_BOOL:
      if (value.pboolVal == nullptr) return std::nullopt;
      plain.boolVal = *value.pboolVal;
      break;
    case VT_ERROR:
      if (value.pscode == nullptr) return std::nullopt;
      plain.scode = *value.pscode;
      break;
    case VT_UNKNOWN:
      if (value.ppunkVal == nullptr) return std::nullopt;
      plain.punkVal = *value.ppunkVal;
      break;
    case VT_DISPATCH:
      if (value.ppdispVal == nullptr) return std::nullopt;
      plain.pdispVal = *value.ppdispVal;
      break;
    case VT_ARRAY | VT_RECORD:
      if (value.pparray == nullptr) return std::nullopt;
      plain.parray = *value.pparray;
      break;
    default:
      return std::nullopt;  // a borrowed record has no single pointer to read through
  }
  return plain;
}

bool IsSpace(char16_t c) noexcept { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) noexcept {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

struct ParsedNumber {
  std::int64_t value = 0;
  bool tooLarge = false;  // beyond any 32-bit target; value is then meaningless
};

// A decimal integer with an optional sign, spaces around allowed; nothing else.
std::optional<ParsedNumber> ParseInteger(std::u16string_view text) noexcept {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
    negative = text.front() == u'-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  ParsedNumber parsed;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    // Past this every 32-bit target overflows anyway, so stop growing the value.
    if (parsed.value < (std::int64_t{1} << 40)) {
      parsed.value = parsed.value * 10 + (c - u'0');
    } else {
      parsed.tooLarge = true;
    }
  }
  if (negative) parsed.value = -parsed.value;
  return parsed;
}

bool EqualsIgnoringCase(std::u16string_view text, std::string_view word) noexcept {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(word[i])) return false;
  }
  return true;
}

// The source as a number, for the numeric and Boolean targets.
HRESULT NumberOf(const VARIANT& source, ParsedNumber* number) noexcept {
  switch (source.vt) {
    case VT_EMPTY:
      number->value = 0;
      return S_OK;
    case VT_I2:
      number->value = source.iVal;
      return S_OK;
    case VT_I4:
      number->value = source.lVal;
      return S_OK;
    case VT_BOOL:
      number->value = source.boolVal != 0 ? -1 : 0;
      return S_OK;
    case VT_BSTR: {
      const auto parsed = ParseInteger(BstrView(source.bstrVal));
      if (!parsed) return DISP_E_TYPEMISMATCH;
      *number = *parsed;
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

HRESULT ToInteger(const VARIANT& source, std::int64_t low, std::int64_t high,
                  std::int64_t* value) noexcept {
  ParsedNumber number;
  if (const HRESULT hr = NumberOf(source, &number); FAILED(hr)) return hr;
  if (number.tooLarge || number.value < low || number.value > high) return DISP_E_OVERFLOW;
  *value = number.value;
  return S_OK;
}

HRESULT ToBool(const VARIANT& source, VARIANT_BOOL* value) noexcept {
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
  ParsedNumber number;
  if (const HRESULT hr = NumberOf(source, &number); FAILED(hr)) return hr;
  *value = number.tooLarge || number.value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

BSTR DecimalText(std::int32_t number) noexcept {
  char digits[16];
  const auto written = std::to_chars(digits, digits + sizeof digits, number);
  const auto length = static_cast<std::size_t>(written.ptr - digits);
  char16_t wide[16];
  for (std::size_t i = 0; i < length; ++i) wide[i] = static_cast<char16_t>(digits[i]);
  return SysAllocStringView(std::u16string_view(wide, length));
}

HRESULT ToText(const VARIANT& source, BSTR* text) noexcept {
  switch (source.vt) {
    case VT_EMPTY:
      *text = SysAllocStringView(u"");
      break;
    case VT_BOOL:
      // Read back by the Boolean parser, and what a person expects to see.
      *text = SysAllocStringView(source.boolVal != 0 ? u"True" : u"False");
      break;
    case VT_I2:
      *text = DecimalText(source.iVal);
      break;
    case VT_I4:
      *text = DecimalText(source.lVal);
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  return *text == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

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
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) noexcept {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  if (dst == src) return S_OK;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal != nullptr) {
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
    if ((src->vt & VT_BYREF) == 0) return S_OK;  // already a value of its own
    // In place: copy out first; the byref being replaced owns nothing.
    VARIANT copy;
    VariantInit(&copy);
    if (const HRESULT hr = VariantCopy(&copy, &*source); FAILED(hr)) return hr;
    *dst = copy;
    return S_OK;
  }
  return VariantCopy(dst, &*source);
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, VARTYPE to) noexcept {
  if (dst == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  const std::optional<VARIANT> source = ReadThrough(*src);
  if (!source) return DISP_E_TYPEMISMATCH;

  VARIANT converted;
  VariantInit(&converted);
  if (source->vt == to) {
    if (const HRESULT hr = VariantCopy(&converted, &*source); FAILED(hr)) return hr;
  } else {
    std::int64_t number = 0;
    switch (to) {
      case VT_I2:
        if (const HRESULT hr = ToInteger(*source, std::numeric_limits<std::int16_t>::min(),
                                         std::numeric_limits<std::int16_t>::max(), &number);
            FAILED(hr)) {
          return hr;
        }
        converted.iVal = static_cast<std::int16_t>(number);
        break;
      case VT_I4:
        if (const HRESULT hr = ToInteger(*source, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max(), &number);
            FAILED(hr)) {
          return hr;
        }
        converted.lVal = static_cast<std::int32_t>(number);
        break;
      case VT_BOOL:
        if (const HRESULT hr = ToBool(*source, &converted.boolVal); FAILED(hr)) return hr;
        break;
      case VT_BSTR:
        if (const HRESULT hr = ToText(*source, &converted.bstrVal); FAILED(hr)) return hr;
        break;
      default:
        return IsKnownType(to) ? DISP_E_TYPEMISMATCH : DISP_E_BADVARTYPE;
    }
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

Variant Variant::Missing() noexcept { return Error(DISP_E_PARAMNOTFOUND); }

Variant Variant::String(std::u16string_view text) { return Adopt(Bstr(text)); }

Variant Variant::Adopt(Bstr text) noexcept {
  Variant made;
  made.value_.vt = VT_BSTR;
  made.value_.bstrVal = text.Release();
  return made;
}

Variant Variant::Adopt(SafeArray array) noexcept {
  Variant made;
  made.value_.vt = VT_ARRAY | VT_RECORD;
  made.value_.parray = array.Release();
  return made;
}

Variant Variant::Copy() const {
  Variant copy;
  const HRESULT hr = VariantCopy(&copy.value_, &value_);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  return copy;
}

}  // namespace morvane::platform
