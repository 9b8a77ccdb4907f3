// Record vectors: the array owns its element block and, through the description, the strings.
#include "platform/safe_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/bstr.h"

namespace morvane::platform {
namespace {

// The index is widened to size_t before the multiplication, so a large array does not wrap at 32
// bits: index 3 of 24-byte records lies 72 bytes into the block. Nothing is checked here; callers
// keep index below the element count.
std::byte* ElementAt(const SAFEARRAY* array, std::uint32_t index) noexcept {
  return static_cast<std::byte*>(array->pvData) + std::size_t{index} * array->cbElements;
}

SAFEARRAY* NewHeader(const RecordDescription* description) noexcept {
  // The size must fit the 32-bit cbElements, and refusing zero keeps the later division by
  // cbElements valid.
  if (description == nullptr || description->size == 0 ||
      description->size > std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;
  }
  // The array may outlive the module whose description it was made from.
  const RecordDescription* owned = OwnedRecordDescription(*description);
  if (owned == nullptr) return nullptr;
  // Zeroed memory is already a complete empty array: no dimensions, no locks and a null pvData.
  // The vector path fills in the rest.
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->cbElements = static_cast<std::uint32_t>(owned->size);
  array->pRecInfo = owned;
  return array;
}

HRESULT CheckDimension(const SAFEARRAY* array, std::uint32_t dimension) noexcept {
  if (array == nullptr) return E_INVALIDARG;
  if (array->cDims != 1 || dimension != 1) return DISP_E_BADINDEX;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreateRecordVector(const RecordDescription* description, std::int32_t lbound,
                                       std::uint32_t count) noexcept {
  // The upper bound lbound + count - 1 must be an int32 too (an empty vector's is lbound - 1).
  const std::int64_t ubound = std::int64_t{lbound} + std::int64_t{count} - 1;
  // The sum is done in 64 bits so it cannot overflow. With lbound 2147483647, a count of 1 passes
  // and 2 is refused; the lowest int32 with a count of 0 is refused too, as its upper bound would
  // fall below the range.
  if (ubound > std::numeric_limits<std::int32_t>::max() ||
      ubound < std::numeric_limits<std::int32_t>::min()) {
    return nullptr;
  }
  SAFEARRAY* array = NewHeader(description);
  if (array == nullptr) return nullptr;
  array->cDims = 1;
  array->rgsabound[0] = {count, lbound};
  if (count > 0) {
    // Dividing the limit tests the product count * cbElements without computing it, so the test
    // itself cannot wrap.
    if (std::size_t{count} > std::numeric_limits<std::size_t>::max() / array->cbElements) {
      std::free(array);
      return nullptr;
    }
    // Zeroed records hold null string pointers, so SafeArrayDestroy never reads an indeterminate
    // pointer from an element that was not filled.
    array->pvData = std::calloc(count, array->cbElements);
    if (array->pvData == nullptr) {
      std::free(array);
      return nullptr;
    }
  }
  return array;
}

SAFEARRAY* SafeArrayCreateEmpty(const RecordDescription* description) noexcept {
  return NewHeader(description);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept {
  if (array == nullptr) return S_OK;
  // The lock test comes before anything is freed, so a refused array keeps its strings and its
  // block.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  const std::uint32_t count = SafeArrayGetCount(array);
  // The block goes away whole: free each element's strings without clearing its bytes first.
  const RecordDescription& description = *array->pRecInfo;
  for (const RecordField& field : description.fields) {
    if (field.type != VT_BSTR) continue;
    for (std::uint32_t i = 0; i < count; ++i) {
      BSTR text;
      // The block is raw bytes, so the pointer is copied out of its field rather than read through
      // a cast.
      std::memcpy(&text, ElementAt(array, i) + field.offset, sizeof text);
      SysFreeString(text);
    }
  }
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* array) noexcept {
  return array == nullptr ? 0 : array->cDims;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dimension,
                           std::int32_t* lbound) noexcept {
  if (lbound == nullptr) return E_POINTER;
  if (const HRESULT hr = CheckDimension(array, dimension); FAILED(hr)) return hr;
  *lbound = array->rgsabound[0].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dimension,
                           std::int32_t* ubound) noexcept {
  if (ubound == nullptr) return E_POINTER;
  // The dimension is checked first because an empty array has no bounds to read. A lower bound of
  // 5 with 3 elements gives 7; 0 with none gives -1.
  if (const HRESULT hr = CheckDimension(array, dimension); FAILED(hr)) return hr;
  // Creation keeps this within int32, even for an empty vector at the lowest bound.
  *ubound = static_cast<std::int32_t>(std::int64_t{array->rgsabound[0].lLbound} +
                                      std::int64_t{array->rgsabound[0].cElements} - 1);
  return S_OK;
}

std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array) noexcept {
  return array == nullptr ? 0 : array->cbElements;
}

std::uint32_t SafeArrayGetCount(const SAFEARRAY* array) noexcept {
  return array == nullptr || array->cDims == 0 ? 0 : array->rgsabound[0].cElements;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  // An array without elements is locked as well and lends a null pointer with S_OK, so it still
  // needs its SafeArrayUnaccessData.
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept {
  if (array == nullptr) return E_INVALIDARG;
  // Without this test the unsigned count would wrap to its maximum and SafeArrayDestroy would
  // refuse the array.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) noexcept {
  if (copy == nullptr) return E_POINTER;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  // A zero-dimension source needs its own branch: a vector of count 0 has cDims 1 and would report
  // bounds the source lacks.
  SAFEARRAY* made = array->cDims == 0
                        ? SafeArrayCreateEmpty(array->pRecInfo)
                        : SafeArrayCreateRecordVector(array->pRecInfo, array->rgsabound[0].lLbound,
                                                      array->rgsabound[0].cElements);
  if (made == nullptr) return E_OUTOFMEMORY;
  const std::uint32_t count = SafeArrayGetCount(array);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (FAILED(RecordCopy(*array->pRecInfo, ElementAt(array, i), ElementAt(made, i)))) {
      // The new array was never locked, so this destroy cannot be refused; it frees the strings
      // duplicated so far.
      static_cast<void>(SafeArrayDestroy(made));
      return E_OUTOFMEMORY;
    }
  }
  *copy = made;
  return S_OK;
}

SafeArray SafeArray::Records(const RecordDescription& description, std::uint32_t count,
                             std::int32_t lbound) {
  SAFEARRAY* array = SafeArrayCreateRecordVector(&description, lbound, count);
  // Null also covers a refused bound range or description, so those surface as std::bad_alloc too.
  if (array == nullptr) throw std::bad_alloc();
  return SafeArray(array);
}

SafeArray SafeArray::Empty(const RecordDescription& description) {
  SAFEARRAY* array = SafeArrayCreateEmpty(&description);
  if (array == nullptr) throw std::bad_alloc();
  return SafeArray(array);
}

// The holder must own an array, since array_ is dereferenced without a null test.
void* SafeArray::element(std::uint32_t index) const noexcept { return ElementAt(array_, index); }

}  // namespace morvane::platform
