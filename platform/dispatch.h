// The one generic late-binding dispatcher: IDispatch members of an object forward here, and it
// drives everything from the interface's type description.
#pragma once

#include <cstdint>

#include "platform/hresult.h"
#include "platform/type_description.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace morvane::platform {

// Names compare case-insensitively (ASCII). names[0] resolves to the member's DISPID; names[1..]
// to the positions (0-based, declaration order) of that member's parameters. Any name not found:
// DISP_E_UNKNOWNNAME, with DISPID_UNKNOWN in its slot (the other slots are still filled).
[[nodiscard]] HRESULT DispatchGetIDsOfNames(const InterfaceDescription& description,
                                            const OLECHAR* const* names, std::uint32_t count,
                                            DISPID* ids) noexcept;

// The member with this DISPID and kind, or null.
[[nodiscard]] const MemberDescription* FindMember(const InterfaceDescription& description,
                                                  DISPID id, MemberKind kind) noexcept;

// Invokes a member by DISPID. Checks run in this order: member, parameter names, kind, count,
// then each parameter in declared order.
// - No member of that DISPID at all, or none of the kind asked for: DISP_E_MEMBERNOTFOUND.
//   flags with DISPATCH_METHOD serve a method, with DISPATCH_PROPERTYGET a property get (callers
//   binding by name pass both); DISPATCH_PROPERTYPUT serves a put.
// - Named arguments (rgvarg[0..cNamedArgs), after the positional ones in call order) carry the
//   parameter positions GetIDsOfNames gives, in any order, for every kind of member; a put's new
//   value is the named argument DISPID_PROPERTYPUT. A named id that is no parameter:
//   DISP_E_PARAMNOTFOUND, *argErr its index. A put without DISPID_PROPERTYPUT:
//   DISP_E_PARAMNOTOPTIONAL.
// - Too many or too few arguments, or a parameter given twice (by position and by name, or by
//   name twice): DISP_E_BADPARAMCOUNT. A non-optional parameter left out or passed missing:
//   DISP_E_PARAMNOTOPTIONAL.
// - Byref arguments are read through; each is coerced to its parameter type by VariantChangeType.
//   A failure returns that code with *argErr the argument's index in rgvarg.
// - When the member fails: DISP_E_EXCEPTION, with *exception filled from this thread's error
//   object (taken), or, without one, the code and HResultDescription's wording.
// - An inconsistent DISPPARAMS (more named than all arguments, a null array with a count):
//   E_INVALIDARG.
// params may be null (no arguments). result (overwritten, not cleared first) may be null: the
// member's result is then discarded.
[[nodiscard]] HRESULT DispatchInvoke(const InterfaceDescription& description, IDispatch* self,
                                     DISPID member, std::uint16_t flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception,
                                     std::uint32_t* argErr) noexcept;

}  // namespace morvane::platform
