// One error object per thread, held by the shared runtime so module and client see the same one.
#include "platform/error_info.h"

#include <new>
#include <utility>

namespace morvane::platform {
namespace {

thread_local std::optional<ErrorInfo> tCurrentError;

}  // namespace

void SetErrorInfo(HRESULT code, std::u16string_view description,
                  std::u16string_view source) noexcept {
  tCurrentError.reset();
  try {
    tCurrentError = ErrorInfo{code, std::u16string(description), std::u16string(source)};
  } catch (const std::bad_alloc&) {
    tCurrentError.reset();  // no description is better than a wrong one
  }
}

void ClearErrorInfo() noexcept { tCurrentError.reset(); }

std::optional<ErrorInfo> GetErrorInfo() noexcept {
  std::optional<ErrorInfo> taken = std::move(tCurrentError);
  tCurrentError.reset();
  return taken;
}

}  // namespace morvane::platform
