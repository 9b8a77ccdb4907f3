// The one wrapper every interface member body runs through: no exception ever leaves a member,
// and each outcome is reported as a status plus this thread's error object.
#pragma once

#include <new>
#include <string_view>
#include <utility>

#include "access/failure.h"
#include "platform/error_info.h"
#include "platform/hresult.h"

namespace morvane::boundary {

using platform::HRESULT;

// Names this component in every error object it leaves.
inline constexpr std::u16string_view kErrorSource = u"pMorvane";

// A member that calls another member through the interface and sees it fail passes that
// status on unchanged: the inner call has already left its error object, exactly as a client
// calling it directly would have seen it.
struct PassedStatus {
  HRESULT code;
};

// Sets this thread's error object for the kind and returns its code.
[[nodiscard]] HRESULT ReportFailure(access::FailureKind kind) noexcept;
// Anything the core did not foresee: E_FAIL with the platform's wording.
[[nodiscard]] HRESULT ReportUnexpected() noexcept;

// Runs body; S_OK (error object cleared) when it returns, else the failure's status.
template <typename Body>
[[nodiscard]] HRESULT RunGuarded(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const access::Failure& failure) {
    return ReportFailure(failure.kind());
  } catch (const PassedStatus& passed) {
    return passed.code;
  } catch (const std::bad_alloc&) {
    return ReportFailure(access::FailureKind::OutOfMemory);
  } catch (...) {
    return ReportUnexpected();
  }
  platform::ClearErrorInfo();
  return platform::S_OK;
}

}  // namespace morvane::boundary
