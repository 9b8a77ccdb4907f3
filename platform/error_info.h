// The per-thread error object: the description that travels beside a failed call's code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hresult.h"

namespace morvane::platform {

struct ErrorInfo {
  HRESULT code = S_OK;
  std::u16string description;
  std::u16string source;
};

// Replaces this thread's error object. If memory runs out the thread is left with none.
void SetErrorInfo(HRESULT code, std::u16string_view description,
                  std::u16string_view source) noexcept;
void ClearErrorInfo() noexcept;
// Takes this thread's error object and leaves none behind.
[[nodiscard]] std::optional<ErrorInfo> GetErrorInfo() noexcept;

}  // namespace morvane::platform
