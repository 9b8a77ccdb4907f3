// Error objects for failed members: description from the status table, source this component.
#include "boundary/call_guard.h"

#include <array>

#include "boundary/status_mapping.h"

namespace morvane::boundary {

HRESULT ReportFailure(access::FailureKind kind) noexcept {
  const FailureStatus& status = StatusFor(kind);
  platform::SetErrorInfo(status.code, status.description, kErrorSource);
  return status.code;
}

HRESULT ReportUnexpected() noexcept {
  // The platform's wording is ASCII; widened into a fixed buffer so nothing can fail here.
  const std::string_view wording = platform::HResultDescription(platform::E_FAIL);
  std::array<char16_t, 128> wide{};
  std::size_t length = 0;
  for (; length < wording.size() && length < wide.size(); ++length) {
    wide[length] = static_cast<unsigned char>(wording[length]);
  }
  platform::SetErrorInfo(platform::E_FAIL, std::u16string_view(wide.data(), length), kErrorSource);
  return platform::E_FAIL;
}

}  // namespace morvane::boundary
