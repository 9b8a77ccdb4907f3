// call: one object, statements in order, each bound late by name; one JSON line per statement.
// The line format is a contract scripts parse, so it is written here by hand, exactly.
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dispatch.h"
#include "platform/record_info.h"
#include "platform/safe_array.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "tools/batch/standard_output.h"
#include "tools/component/call_statement.h"
#include "tools/component/commands.h"
#include "tools/component/component.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {
namespace {

using platform::DISPID;
using platform::DISPPARAMS;
using platform::EXCEPINFO;
using platform::FAILED;
using platform::IDispatch;
using platform::Variant;
using platform::VARIANT;

// Writes the record as a JSON object, finding each field by its offset in the raw bytes. Fields
// other than VT_I4 and VT_BSTR are written as null, so the key still shows that the field exists.
void WriteRecord(Buffer& out, const platform::RecordDescription& description, const void* record) {
  const auto* bytes = static_cast<const unsigned char*>(record);
  out.push_back('{');
  bool first = true;
  for (const platform::RecordField& field : description.fields) {
    if (!first) Append(out, ", ");
    first = false;
    AppendJsonString(out, Widen(field.name));
    Append(out, ": ");
    if (field.type == platform::VT_I4) {
      std::int32_t value = 0;
      // Copied out rather than read through a cast pointer, so the field's alignment does not
      // matter.
      std::memcpy(&value, bytes + field.offset, sizeof value);
      Put(out, "{}", value);
    } else if (field.type == platform::VT_BSTR) {
      platform::BSTR text = nullptr;
      // Copies the pointer only. The string still belongs to the record and must not be freed
      // here.
      std::memcpy(&text, bytes + field.offset, sizeof text);
      AppendJsonString(out, platform::BstrView(text));
    } else {
      Append(out, "null");
    }
  }
  out.push_back('}');
}

// A result value as JSON; false when its type has no JSON form here.
bool WriteValue(Buffer& out, const VARIANT& value) {
  switch (value.vt) {
    case platform::VT_EMPTY:
      Append(out, "null");
      return true;
    case platform::VT_I2:
      Put(out, "{}", value.iVal);
      return true;
    case platform::VT_I4:
      Put(out, "{}", value.lVal);
      return true;
    case platform::VT_BOOL:
      Append(out, value.boolVal != 0 ? "true" : "false");
      return true;
    case platform::VT_BSTR:
      AppendJsonString(out, platform::BstrView(value.bstrVal));
      return true;
    case platform::VT_RECORD:
      if (value.record.pRecInfo == nullptr || value.record.pvRecord == nullptr) return false;
      WriteRecord(out, *value.record.pRecInfo, value.record.pvRecord);
      return true;
    case platform::VT_ARRAY | platform::VT_RECORD: {
      const platform::SAFEARRAY* array = value.parray;
      if (array == nullptr) return false;
      const std::uint32_t count = platform::SafeArrayGetCount(array);
      // An empty array needs no record description and is written as []; one with elements cannot
      // be read without it.
      if (count > 0 && array->pRecInfo == nullptr) return false;
      out.push_back('[');
      const auto* data = static_cast<const unsigned char*>(array->pvData);
      for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0) Append(out, ", ");
        // Elements lie cbElements apart, so with 24 bytes each, element 3 starts at byte 72.
        // Widening `i` first keeps the product from wrapping at 32 bits.
        WriteRecord(out, *array->pRecInfo, data + std::size_t{i} * array->cbElements);
      }
      out.push_back(']');
      return true;
    }
    default:
      return false;
  }
}

// Writes the complete line, braces and newline included, so `out` must hold no half-finished line
// when this is called.
void WriteError(Buffer& out, HRESULT code, std::u16string_view description) {
  Put(out, "{{\"error\": {{\"code\": \"{}\", \"description\": ", CodeText(code));
  AppendJsonString(out, description);
  Append(out, "}}\n");
}

// Runs one statement and writes its line; true on success.
bool Run(IDispatch* object, const CallStatement& statement, Buffer& out) {
  // The member's name, then the names of the arguments passed by name (ASCII by grammar).
  std::vector<std::u16string> names{Widen(statement.name)};
  // The member stays at index 0 and the named arguments follow in call order; the argument loop
  // below counts on this to find their ids.
  for (const CallArgument& argument : statement.arguments) {
    if (!argument.parameter.empty()) {
      names.push_back(Widen(argument.parameter));
    }
  }
  std::vector<const platform::OLECHAR*> pointers;
  // Taken only once `names` is complete, since adding a string can move the others and leave these
  // pointers dangling.
  for (const std::u16string& text : names) pointers.push_back(text.c_str());
  std::vector<DISPID> ids(names.size(), platform::DISPID_UNKNOWN);
  HRESULT status = object->GetIDsOfNames(platform::IID_NULL, pointers.data(),
                                         static_cast<std::uint32_t>(pointers.size()),
                                         platform::LOCALE_USER_DEFAULT, ids.data());
  // All names are looked up in one call, so an unknown parameter name fails the statement before
  // the member is invoked.
  if (FAILED(status)) {
    WriteError(out, status, PlatformWording(status));
    return false;
  }
  const DISPID member = ids[0];

  // The convention passes arguments last first: named ones (a put's value is named
  // DISPID_PROPERTYPUT) at the front, then the positional ones.
  std::vector<Variant> arguments;
  std::vector<DISPID> namedIds;
  arguments.reserve(statement.arguments.size());
  // Walks backwards through the ids along with the arguments. F(1, a:=2, b:=3) has the names F, a,
  // b; the values become 3, 2, 1 and namedIds becomes ids[2], ids[1]. This works because the
  // parser refuses a positional argument after a named one, so the named values end up at the
  // front.
  std::size_t nameIndex = ids.size();
  for (auto it = statement.arguments.rbegin(); it != statement.arguments.rend(); ++it) {
    switch (it->kind) {
      case CallArgument::Kind::Integer:
        arguments.push_back(Variant::I4(it->integer));
        break;
      case CallArgument::Kind::Double:
        arguments.push_back(Variant::R8(it->number));
        break;
      case CallArgument::Kind::Boolean:
        arguments.push_back(Variant::Bool(it->boolean));
        break;
      case CallArgument::Kind::String:
        arguments.push_back(Variant::String(it->text));
        break;
      case CallArgument::Kind::Missing:
        // A placeholder is passed, so the arguments after an empty position keep their places.
        arguments.push_back(Variant::Missing());
        break;
    }
    if (!it->parameter.empty()) namedIds.push_back(ids[--nameIndex]);
  }
  // A put has exactly one argument and never a parameter name, so this is its only named id and
  // belongs to the only value.
  if (statement.put) namedIds.push_back(platform::DISPID_PROPERTYPUT);
  std::vector<VARIANT> raw;
  raw.reserve(arguments.size());
  for (Variant& argument : arguments) raw.push_back(*argument.get());  // borrowed, not owned
  DISPPARAMS params{raw.data(), namedIds.empty() ? nullptr : namedIds.data(),
                    static_cast<std::uint32_t>(raw.size()),
                    static_cast<std::uint32_t>(namedIds.size())};
  // The statement "Name" does not tell a method from a property, so both flags are passed and the
  // object decides.
  const std::uint16_t flags =
      statement.put
          ? platform::DISPATCH_PROPERTYPUT
          : static_cast<std::uint16_t>(platform::DISPATCH_METHOD | platform::DISPATCH_PROPERTYGET);
  Variant result;
  EXCEPINFO exception{};
  std::uint32_t argError = 0;
  status = object->Invoke(member, platform::IID_NULL, platform::LOCALE_USER_DEFAULT, flags, &params,
                          result.out(), &exception, &argError);
  if (status == platform::DISP_E_EXCEPTION) {
    // The object may leave scode at 0; the line then reports DISP_E_EXCEPTION itself.
    const HRESULT code = exception.scode != 0 ? exception.scode : status;
    // Copied before ClearExcepInfo, which releases the string it is read from.
    std::u16string description(platform::BstrView(exception.bstrDescription));
    platform::ClearExcepInfo(&exception);
    if (description.empty()) description = PlatformWording(code);
    WriteError(out, code, description);
    return false;
  }
  platform::ClearExcepInfo(&exception);
  if (FAILED(status)) {
    WriteError(out, status, PlatformWording(status));
    return false;
  }
  // Remembered so that a value without a JSON form can be undone: the "{\"result\": " already
  // appended is cut off, and the error line stands alone.
  const std::size_t start = out.size();
  Append(out, "{\"result\": ");
  if (!WriteValue(out, *result)) {
    out.resize(start);
    WriteError(out, platform::DISP_E_BADVARTYPE, PlatformWording(platform::DISP_E_BADVARTYPE));
    return false;
  }
  Append(out, "}\n");
  return true;
}

}  // namespace

int RunCall(const std::vector<std::string>& statements, const Activation& activation) {
  if (statements.empty()) throw UsageError("call needs at least one statement");
  // Everything is parsed before the object is created, so a mistake in the last statement keeps
  // the first from running.
  std::vector<CallStatement> parsed;
  parsed.reserve(statements.size());
  for (const std::string& text : statements) parsed.push_back(ParseStatement(text));

  // Declared before the object, so it is destroyed after it: the object is released while the
  // thread scope still holds.
  const ThreadScope thread;
  const auto object = Create<IDispatch>(activation, platform::IID_IDispatch);
  bool failed = false;
  Buffer out;
  for (const CallStatement& statement : parsed) {
    out.clear();
    // Run stands first so that it is called even after a failure. Later statements still run, on
    // the same object, and one failure is enough for status 1.
    failed = !Run(object.get(), statement, out) || failed;
    // Line by line, so a script reading the pipe sees each result as it comes.
    PutResult(out);
    // The results of both calls can be ignored here, because the first failed write is remembered
    // and FinishResults throws for it.
    FlushResults();
  }
  FinishResults();
  return failed ? 1 : 0;
}

}  // namespace morvane::tools
