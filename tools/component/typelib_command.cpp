// typelib: the library's published description, read from an object's type information.
#include <fmt/format.h>

#include <cstdio>
#include <string>

#include "platform/guid.h"
#include "platform/type_description.h"
#include "platform/unknown.h"
#include "tools/batch/standard_output.h"
#include "tools/component/commands.h"
#include "tools/component/component.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

using platform::VARTYPE;

// `record` matters only for the two record types and may be null, which gives the plain word:
// VT_RECORD without a description reads "record", and an array of them "array of record".
std::string TypeText(VARTYPE type, const platform::RecordDescription* record) {
  const std::string recordName = record != nullptr ? std::string(record->name) : "record";
  switch (type) {
    case platform::VT_EMPTY:
      return "none";
    case platform::VT_I2:
      return "Integer (16-bit)";
    case platform::VT_I4:
      return "Long (32-bit)";
    case platform::VT_BSTR:
      return "String";
    case platform::VT_BOOL:
      return "Boolean";
    case platform::VT_VARIANT:
      return "Variant";
    case platform::VT_RECORD:
      return recordName;
    // An array type is the array flag combined with its element type, so this label matches arrays
    // of records alone. Arrays of other elements reach the default and are shown by number.
    case platform::VT_ARRAY | platform::VT_RECORD:
      return "array of " + recordName;
    default:
      return fmt::format("type {}", type);
  }
}

std::string_view KindText(platform::MemberKind kind) {
  switch (kind) {
    case platform::MemberKind::Method:
      return "method";
    case platform::MemberKind::PropertyGet:
      return "property get";
    case platform::MemberKind::PropertyPut:
      return "property put";
  }
  // Reached only by a value outside the three enumerators. With no default in the switch, a
  // compiler that checks enum switches can point out a new enumerator that lacks a text.
  return "?";
}

void WriteInterface(Buffer& out, const platform::InterfaceDescription& interface) {
  Put(out, "\nInterface {} {}", interface.name, platform::ToString(interface.id));
  std::string flags;
  // Collects the set flags in this fixed order: dual and oleautomation give " (dual,
  // oleautomation)", and no flag at all leaves out the parentheses too.
  for (const auto& [set, word] :
       {std::pair{interface.dual, "dual"}, std::pair{interface.hidden, "hidden"},
        std::pair{interface.nonextensible, "nonextensible"},
        std::pair{interface.oleautomation, "oleautomation"}}) {
    if (!set) continue;
    flags += flags.empty() ? "" : ", ";
    flags += word;
  }
  if (!flags.empty()) Put(out, " ({})", flags);
  Append(out, ", members in table order:\n");
  // These widths repeat those of the member rows below, so change both together. DispID takes 10
  // columns: "0x" and eight hex digits.
  Put(out, "  {:>2}  {:<15} {:<13} {:<10}  {}\n", "#", "Name", "Kind", "DispID",
      "Parameters -> result");
  std::size_t index = 0;
  for (const platform::MemberDescription& member : interface.members) {
    std::string parameters;
    for (const platform::ParameterDescription& parameter : member.parameters) {
      if (!parameters.empty()) parameters += ", ";
      // No record description is passed for a parameter, so one of record type reads "record",
      // while the member's result below can show the record's own name.
      parameters += fmt::format("{}{} As {}", parameter.optional ? "[optional] " : "",
                                parameter.name, TypeText(parameter.type, nullptr));
    }
    // The index is raised before it is printed, so numbering starts at 1. The cast shows a
    // negative id as its 32-bit pattern: -4 becomes 0xFFFFFFFC.
    Put(out, "  {:>2}  {:<15} {:<13} 0x{:08X}  ({}) -> {}\n", ++index, member.name,
        KindText(member.kind), static_cast<std::uint32_t>(member.id), parameters,
        TypeText(member.resultType, member.resultRecord));
  }
}

void WriteRecord(Buffer& out, const platform::RecordDescription& record) {
  Put(out, "\nRecord {} ({} bytes)", record.name, record.size);
  // The all-zero id stands for a record without one and is left out of the heading.
  if (record.id != platform::IID_NULL) Put(out, " {}", platform::ToString(record.id));
  Append(out, ":\n");
  for (const platform::RecordField& field : record.fields) {
    Put(out, "  {:<15} {:<16} at {}\n", field.name, TypeText(field.type, nullptr), field.offset);
  }
}

}  // namespace

int RunTypelib(const Activation& activation) {
  // Declared first so that it is destroyed last, after `info` and `object` have let go of their
  // interfaces.
  const ThreadScope thread;
  const auto object = Create<platform::IDispatch>(activation, platform::IID_IDispatch);
  platform::ComPtr<platform::ITypeInfo> info;
  const HRESULT status = object->GetTypeInfo(0, platform::LOCALE_USER_DEFAULT, info.put());
  // A success status without a pointer counts as failure as well, because `info` is dereferenced
  // next.
  if (platform::FAILED(status) || !info) {
    throw FatalError(fmt::format("GetTypeInfo failed: {}", CodeText(status)));
  }
  // A plain pointer that is not freed here. It is read only while `info` is still held.
  const platform::LibraryDescription* library = info->GetDescription();
  if (library == nullptr) throw FatalError("the object published no type description");

  Buffer out;
  Put(out, "Library {} {}\n  version {}.{}, locale {}\n", library->name,
      platform::ToString(library->id), library->versionMajor, library->versionMinor, library->lcid);
  if (!library->helpString.empty()) Put(out, "  \"{}\"\n", library->helpString);
  for (const platform::ClassDescription* creatable : library->classes) {
    Put(out, "\nClass {} {}, default interface {}\n", creatable->name,
        platform::ToString(creatable->id),
        creatable->defaultInterface != nullptr ? creatable->defaultInterface->name : "none");
  }
  for (const platform::InterfaceDescription* interface : library->interfaces) {
    WriteInterface(out, *interface);
  }
  for (const platform::RecordDescription* record : library->records) WriteRecord(out, *record);
  for (const platform::EnumDescription* enumeration : library->enumerations) {
    Put(out, "\nEnumeration {}:\n", enumeration->name);
    for (const platform::EnumMember& member : enumeration->members) {
      Put(out, "  {:<15} = {}\n", member.name, member.value);
    }
  }
  // The only output of the command. A throw further up therefore leaves no half-written
  // description on standard output.
  PutResult(out);
  return 0;
}

}  // namespace morvane::tools
