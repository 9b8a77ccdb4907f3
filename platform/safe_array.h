// One-dimensional self-describing arrays of records: the only array shape the platform hands out.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/hresult.h"
#include "platform/record_info.h"

namespace morvane::platform {

struct SAFEARRAYBOUND {
  std::uint32_t cElements;
  std::int32_t lLbound;
};

struct SAFEARRAY {
  std::uint16_t cDims;       // 0: the empty array with no bounds; 1 otherwise
  std::uint16_t fFeatures;   // unused, 0
  std::uint32_t cbElements;  // bytes per element (the record size)
  std::uint32_t cLocks;      // SafeArrayAccessData nesting
  void* pvData;              // cElements * cbElements bytes; null when there are none
  const RecordDescription* pRecInfo;
  SAFEARRAYBOUND rgsabound[1];  // meaningful only when cDims == 1
};

// Elements zeroed. Null on allocation failure, null description, or a bound range past int32.
[[nodiscard]] SAFEARRAY* SafeArrayCreateRecordVector(const RecordDescription* description,
                                                     std::int32_t lbound,
                                                     std::uint32_t count) noexcept;
// The array with no dimensions (cDims 0), as an empty result is handed out.
[[nodiscard]] SAFEARRAY* SafeArrayCreateEmpty(const RecordDescription* description) noexcept;
// Frees the strings inside the records, then the array. Null is fine;
// a locked array is refused with DISP_E_ARRAYISLOCKED and left intact.
HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept;
[[nodiscard]] std::uint32_t SafeArrayGetDim(const SAFEARRAY* array) noexcept;
// dimension is 1-based; DISP_E_BADINDEX for the empty array or any other dimension.
[[nodiscard]] HRESULT SafeArrayGetLBound(const SAFEARRAY* array, std::uint32_t dimension,
                                         std::int32_t* lbound) noexcept;
[[nodiscard]] HRESULT SafeArrayGetUBound(const SAFEARRAY* array, std::uint32_t dimension,
                                         std::int32_t* ubound) noexcept;
[[nodiscard]] std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* array) noexcept;
// Element count: 0 for the empty array.
[[nodiscard]] std::uint32_t SafeArrayGetCount(const SAFEARRAY* array) noexcept;
// Locks the array (Destroy refuses while locked) and lends its data.
[[nodiscard]] HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept;
[[nodiscard]] HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept;  // E_UNEXPECTED if unlocked
// Deep copy (strings duplicated); *copy is null on failure.
[[nodiscard]] HRESULT SafeArrayCopy(const SAFEARRAY* array, SAFEARRAY** copy) noexcept;

// Owns one SAFEARRAY. Moves only.
class SafeArray {
 public:
  SafeArray() noexcept = default;
  explicit SafeArray(SAFEARRAY* array) noexcept : array_(array) {}  // adopts
  SafeArray(SafeArray&& other) noexcept : array_(other.Release()) {}
  SafeArray& operator=(SafeArray&& other) noexcept {
    if (this != &other) Attach(other.Release());
    return *this;
  }
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  ~SafeArray() { Attach(nullptr); }

  // Throw std::bad_alloc when allocation fails.
  [[nodiscard]] static SafeArray Records(const RecordDescription& description, std::uint32_t count,
                                         std::int32_t lbound = 0);
  [[nodiscard]] static SafeArray Empty(const RecordDescription& description);

  [[nodiscard]] SAFEARRAY* get() const noexcept { return array_; }
  [[nodiscard]] std::uint32_t size() const noexcept { return SafeArrayGetCount(array_); }
  // Element i, unchecked against locks; i must be below size().
  [[nodiscard]] void* element(std::uint32_t index) const noexcept;
  [[nodiscard]] SAFEARRAY* Release() noexcept { return std::exchange(array_, nullptr); }
  void Attach(SAFEARRAY* array) noexcept {  // takes ownership, destroys what was held
    static_cast<void>(SafeArrayDestroy(std::exchange(array_, array)));
  }
  [[nodiscard]] SAFEARRAY** out() noexcept {
    Attach(nullptr);
    return &array_;
  }

 private:
  SAFEARRAY* array_ = nullptr;
};

}  // namespace morvane::platform
