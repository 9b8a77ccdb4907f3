// Exception information handed back by failed late-bound calls.
#include "platform/unknown.h"

namespace morvane::platform {

void ClearExcepInfo(EXCEPINFO* info) noexcept {
  if (info == nullptr) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

}  // namespace morvane::platform
