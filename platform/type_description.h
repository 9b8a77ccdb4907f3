// The published description of a component's types, one constant table filled in by the component.
// Everything here is plain data with static lifetime; the dispatcher and clients only read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/record_info.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "platform/vartype.h"

namespace morvane::platform {

enum class MemberKind : std::uint8_t { Method, PropertyGet, PropertyPut };

struct ParameterDescription {
  std::string_view name;
  VARTYPE type;  // VT_I2, VT_I4, VT_BSTR, VT_BOOL, or VT_VARIANT (passed through uncoerced)
  bool optional = false;
};

// Calls the component's own table member. args are in declaration order, already coerced to the
// parameter types; a missing optional one is VT_ERROR DISP_E_PARAMNOTFOUND. result starts as
// VT_EMPTY and receives the member's result. A failure should leave an error object behind.
using MemberThunk = HRESULT (*)(IDispatch* self, VARIANT* args, VARIANT* result);

struct MemberDescription {
  std::string_view name;
  MemberKind kind;
  DISPID id;
  std::span<const ParameterDescription> parameters;  // a put's new value is its last parameter
  VARTYPE resultType = VT_EMPTY;                     // VT_EMPTY: none
  const RecordDescription* resultRecord = nullptr;   // for VT_RECORD, VT_ARRAY | VT_RECORD
  MemberThunk call = nullptr;
};

struct InterfaceDescription {
  std::string_view name;
  IID id;
  bool dual = false;
  bool hidden = false;
  bool nonextensible = false;
  bool oleautomation = false;
  std::span<const MemberDescription> members;  // in table order
};

struct EnumMember {
  std::string_view name;
  std::int32_t value;
};

struct EnumDescription {
  std::string_view name;
  std::span<const EnumMember> members;
};

struct ClassDescription {
  std::string_view name;
  CLSID id;
  const InterfaceDescription* defaultInterface;
};

struct LibraryDescription {
  std::string_view name;
  GUID id;
  std::uint16_t versionMajor;
  std::uint16_t versionMinor;
  std::uint32_t lcid;
  std::string_view helpString;
  std::span<const InterfaceDescription* const> interfaces;
  std::span<const RecordDescription* const> records;
  std::span<const EnumDescription* const> enumerations;
  std::span<const ClassDescription* const> classes;
};

}  // namespace morvane::platform
