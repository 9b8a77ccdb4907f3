// Short descriptions of the platform's own codes.
#include "platform/hresult.h"

#include <algorithm>
#include <array>
#include <utility>

namespace morvane::platform {
namespace {

// Maps a status code to a fixed English sentence through one constant table, which
// HResultDescription scans from the front. The table is checked while compiling, so a repeated
// code or an empty text stops the build. The texts are string literals, so a lookup allocates
// nothing and the caller has nothing to free.
struct CodeText {
  HRESULT code;
  std::string_view text;
};

// The array takes its length from the rows, so a new code needs just one more row, in any
// position. A constant added to hresult.h without a row here still compiles, and its description
// is then empty.
constexpr std::array kCodeTexts{
    CodeText{S_OK, "The operation completed successfully."},
    CodeText{E_NOTIMPL, "Not implemented."},
    CodeText{E_NOINTERFACE, "No such interface supported."},
    CodeText{E_POINTER, "Invalid pointer."},
    CodeText{E_FAIL, "Unspecified error."},
    CodeText{E_UNEXPECTED, "Catastrophic failure."},
    CodeText{E_ACCESSDENIED, "Access is denied."},
    CodeText{E_OUTOFMEMORY,
             "Not enough memory resources are available to complete this operation."},
    CodeText{E_INVALIDARG, "The parameter is incorrect."},
    CodeText{CLASS_E_NOAGGREGATION, "Class does not support aggregation."},
    CodeText{CLASS_E_CLASSNOTAVAILABLE, "Class factory cannot supply requested class."},
    CodeText{REGDB_E_READREGDB, "Could not read key from registry."},
    CodeText{REGDB_E_WRITEREGDB, "Could not write key to registry."},
    CodeText{REGDB_E_INVALIDVALUE, "Invalid value for registry."},
    CodeText{REGDB_E_CLASSNOTREG, "Class not registered."},
    CodeText{CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    CodeText{CO_E_CLASSSTRING, "Invalid class string."},
    CodeText{CO_E_DLLNOTFOUND, "DLL for class not found."},
    CodeText{CO_E_ERRORINDLL, "Error in the DLL."},
    CodeText{SELFREG_E_CLASS, "The server could not register its classes."},
    CodeText{RPC_E_WRONG_THREAD,
             "The application called an interface that was marshalled for a different thread."},
    CodeText{DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    CodeText{DISP_E_MEMBERNOTFOUND, "Member not found."},
    CodeText{DISP_E_PARAMNOTFOUND, "Parameter not found."},
    CodeText{DISP_E_TYPEMISMATCH, "Type mismatch."},
    CodeText{DISP_E_UNKNOWNNAME, "Unknown name."},
    CodeText{DISP_E_NONAMEDARGS, "No named arguments."},
    CodeText{DISP_E_BADVARTYPE, "Bad variable type."},
    CodeText{DISP_E_EXCEPTION, "Exception occurred."},
    CodeText{DISP_E_OVERFLOW, "Out of present range."},
    CodeText{DISP_E_BADINDEX, "Invalid index."},
    CodeText{DISP_E_ARRAYISLOCKED, "Memory is locked."},
    CodeText{DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    CodeText{DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
};

// Compares each row with those after it, so each pair is tested once: three rows give 0-1, 0-2 and
// 1-2. Being consteval, the quadratic scan costs nothing at run time.
consteval bool CodesUnique() {
  for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
    // An empty view is the answer for an unlisted code, so a row with no text would look the same
    // as no row.
    if (kCodeTexts[i].text.empty()) return false;
    for (std::size_t j = i + 1; j < kCodeTexts.size(); ++j) {
      if (kCodeTexts[i].code == kCodeTexts[j].code) return false;
    }
  }
  return true;
}
static_assert(CodesUnique(), "each code has one non-empty text");

}  // namespace

std::string_view HResultDescription(HRESULT hr) noexcept {
  // The whole code must match; there is no fallback to a more general wording.
  const auto* found = std::find_if(kCodeTexts.begin(), kCodeTexts.end(),
                                   [hr](const CodeText& row) { return row.code == hr; });
  return found == kCodeTexts.end() ? std::string_view{} : found->text;
}

}  // namespace morvane::platform
