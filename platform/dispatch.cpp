// Late binding from the type description alone: names to DISPIDs, DISPPARAMS to thunk arguments.
#include "platform/dispatch.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/bstr.h"
#include "platform/error_info.h"

namespace morvane::platform {
namespace {

// Late binding by name is case-insensitive in ASCII only, as automation names are ASCII.
bool NameEquals(const OLECHAR* name, std::string_view published) noexcept {
  if (name == nullptr) return false;
  std::size_t i = 0;
  for (; i < published.size(); ++i) {
    char16_t c = name[i];
    if (c == u'\0') return false;
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char p = published[i];
    if (p >= 'A' && p <= 'Z') p = static_cast<char>(p - 'A' + 'a');
    if (c != static_cast<unsigned char>(p)) return false;
  }
  return name[i] == u'\0';
}

bool ServesKind(std::uint16_t flags, MemberKind kind) noexcept {
  switch (kind) {
    case MemberKind::Method:
      return (flags & DISPATCH_METHOD) != 0;
    case MemberKind::PropertyGet:
      return (flags & DISPATCH_PROPERTYGET) != 0;
    case MemberKind::PropertyPut:
      return (flags & DISPATCH_PROPERTYPUT) != 0;
  }
  return false;
}

// The member to run: a put when the caller asked for one, else a method or a get.
const MemberDescription* Resolve(const InterfaceDescription& description, DISPID id,
                                 std::uint16_t flags) noexcept {
  const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  for (const MemberDescription& member : description.members) {
    if (member.id != id) continue;
    if (put ? member.kind == MemberKind::PropertyPut
            : member.kind != MemberKind::PropertyPut && ServesKind(flags, member.kind)) {
      return &member;
    }
  }
  return nullptr;
}

// The coerced arguments of one call, cleared however the call ends.
class Arguments {
 public:
  explicit Arguments(std::size_t count) noexcept : count_(count) {
    for (VARIANT& value : values_) VariantInit(&value);
  }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
  ~Arguments() {
    for (std::size_t i = 0; i < count_; ++i) static_cast<void>(VariantClear(&values_[i]));
  }
  VARIANT* data() noexcept { return values_.data(); }
  VARIANT& operator[](std::size_t i) noexcept { return values_[i]; }

  // No published member takes more; a description with more is refused rather than overrun.
  static constexpr std::size_t kCapacity = 16;

 private:
  std::array<VARIANT, kCapacity> values_;
  std::size_t count_;
};

void FillException(EXCEPINFO* exception, HRESULT failure) noexcept {
  *exception = EXCEPINFO{};
  exception->scode = failure;
  if (std::optional<ErrorInfo> error = GetErrorInfo()) {
    exception->bstrDescription = SysAllocStringView(error->description);
    exception->bstrSource = SysAllocStringView(error->source);
    return;
  }
  const std::string_view text = HResultDescription(failure);
  std::u16string wide;
  try {
    wide.assign(text.begin(), text.end());
  } catch (...) {
    return;  // the code alone still tells the caller what failed
  }
  exception->bstrDescription = SysAllocStringView(wide);
}

}  // namespace

HRESULT DispatchGetIDsOfNames(const InterfaceDescription& description, const OLECHAR* const* names,
                              std::uint32_t count, DISPID* ids) noexcept {
  if (count == 0) return S_OK;
  if (names == nullptr || ids == nullptr) return E_INVALIDARG;
  HRESULT result = S_OK;
  const MemberDescription* named = nullptr;
  for (const MemberDescription& member : description.members) {
    if (NameEquals(names[0], member.name)) {
      named = &member;
      break;
    }
  }
  ids[0] = named != nullptr ? named->id : DISPID_UNKNOWN;
  if (named == nullptr) result = DISP_E_UNKNOWNNAME;
  for (std::uint32_t i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    // A property's get and put share the name; either may carry the parameter.
    for (const MemberDescription& member : description.members) {
      if (named == nullptr || member.id != named->id) continue;
      for (std::size_t position = 0; position < member.parameters.size(); ++position) {
        if (NameEquals(names[i], member.parameters[position].name)) {
          ids[i] = static_cast<DISPID>(position);
          break;
        }
      }
      if (ids[i] != DISPID_UNKNOWN) break;
    }
    if (ids[i] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

const MemberDescription* FindMember(const InterfaceDescription& description, DISPID id,
                                    MemberKind kind) noexcept {
  for (const MemberDescription& member : description.members) {
    if (member.id == id && member.kind == kind) return &member;
  }
  return nullptr;
}

HRESULT DispatchInvoke(const InterfaceDescription& description, IDispatch* self, DISPID member,
                       std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, std::uint32_t* argErr) noexcept {
  DISPPARAMS noArguments{nullptr, nullptr, 0, 0};
  if (params == nullptr) params = &noArguments;
  if (params->cArgs > 0 && params->rgvarg == nullptr) return E_INVALIDARG;
  if (params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
    return E_INVALIDARG;
  }
  if (result != nullptr) VariantInit(result);

  // Checks run in a fixed order: member, parameter names, kind, count, then each parameter.
  const MemberDescription* target = Resolve(description, member, flags);
  const MemberDescription* named = target;
  for (const MemberDescription& candidate : description.members) {
    if (named == nullptr && candidate.id == member) named = &candidate;
  }
  if (named == nullptr) return DISP_E_MEMBERNOTFOUND;

  const bool putFlag = (flags & DISPATCH_PROPERTYPUT) != 0;
  const std::uint32_t namedCount = params->cNamedArgs;
  for (std::uint32_t i = 0; i < namedCount; ++i) {
    const DISPID id = params->rgdispidNamedArgs[i];
    const bool known = (putFlag && id == DISPID_PROPERTYPUT) ||
                       (id >= 0 && static_cast<std::size_t>(id) < named->parameters.size());
    if (!known) {
      if (argErr != nullptr) *argErr = i;  // named argument i stands at rgvarg[i]
      return DISP_E_PARAMNOTFOUND;
    }
  }

  if (target == nullptr || target->call == nullptr) return DISP_E_MEMBERNOTFOUND;
  const bool put = target->kind == MemberKind::PropertyPut;
  const std::span<const ParameterDescription> parameters = target->parameters;
  if (parameters.size() > Arguments::kCapacity || (put && parameters.empty())) return E_UNEXPECTED;
  // A put's new value, its last parameter, comes as the named argument DISPID_PROPERTYPUT.
  bool hasPutValue = false;
  for (std::uint32_t i = 0; i < namedCount && put; ++i) {
    hasPutValue = hasPutValue || params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT;
  }
  if (put && !hasPutValue) return DISP_E_PARAMNOTOPTIONAL;

  // Where each declared parameter comes from in rgvarg: positional ones last first, then the
  // named ones; kNotGiven for a parameter left out.
  constexpr std::size_t kNotGiven = SIZE_MAX;
  std::array<std::size_t, Arguments::kCapacity> source;
  source.fill(kNotGiven);
  const std::size_t given = params->cArgs;
  const std::size_t positional = given - namedCount;
  if (given > parameters.size() || positional > parameters.size()) return DISP_E_BADPARAMCOUNT;
  for (std::size_t position = 0; position < positional; ++position) {
    source[position] = given - 1 - position;
  }
  for (std::uint32_t i = 0; i < namedCount; ++i) {
    const DISPID id = params->rgdispidNamedArgs[i];
    const std::size_t position =
        id == DISPID_PROPERTYPUT ? parameters.size() - 1 : static_cast<std::size_t>(id);
    // Given twice (by position and by name, or by name twice), or naming a parameter the put
    // itself does not have.
    if (position >= parameters.size() || source[position] != kNotGiven) {
      return DISP_E_BADPARAMCOUNT;
    }
    source[position] = i;
  }
  std::size_t required = 0;
  for (const ParameterDescription& parameter : parameters) {
    if (!parameter.optional) ++required;
  }
  if (given < required) return DISP_E_BADPARAMCOUNT;

  Arguments args(parameters.size());
  for (std::size_t position = 0; position < parameters.size(); ++position) {
    const ParameterDescription& parameter = parameters[position];
    const std::size_t index = source[position];
    if (index == kNotGiven) {
      if (!parameter.optional) return DISP_E_PARAMNOTOPTIONAL;
      args[position].vt = VT_ERROR;
      args[position].scode = DISP_E_PARAMNOTFOUND;
      continue;
    }
    // Read through a byref first: a missing marker may come by reference too.
    VARIANT plain;
    VariantInit(&plain);
    HRESULT hr = VariantCopyInd(&plain, &params->rgvarg[index]);
    if (SUCCEEDED(hr) && IsMissing(plain)) {
      if (!parameter.optional) hr = DISP_E_PARAMNOTOPTIONAL;
      args[position] = plain;
    } else if (SUCCEEDED(hr)) {
      hr = parameter.type == VT_VARIANT
               ? VariantCopy(&args[position], &plain)
               : VariantChangeType(&args[position], &plain, parameter.type);
      static_cast<void>(VariantClear(&plain));
    }
    if (FAILED(hr)) {
      if (argErr != nullptr) *argErr = static_cast<std::uint32_t>(index);
      return hr;
    }
  }

  // A stale error object from an earlier call must not describe this one's failure.
  ClearErrorInfo();
  VARIANT returned;
  VariantInit(&returned);
  const HRESULT hr = target->call(self, args.data(), &returned);
  if (FAILED(hr)) {
    static_cast<void>(VariantClear(&returned));
    if (exception != nullptr) FillException(exception, hr);
    return DISP_E_EXCEPTION;
  }
  // A record the member described itself must not point into a module that may be unloaded
  // while the caller still holds it.
  if (returned.vt == VT_RECORD && returned.record.pRecInfo != nullptr) {
    const RecordDescription* owned = OwnedRecordDescription(*returned.record.pRecInfo);
    if (owned == nullptr) {
      static_cast<void>(VariantClear(&returned));
      if (exception != nullptr) FillException(exception, E_OUTOFMEMORY);
      return DISP_E_EXCEPTION;
    }
    returned.record.pRecInfo = owned;
  }
  if (result != nullptr) {
    *result = returned;
  } else {
    static_cast<void>(VariantClear(&returned));
  }
  return S_OK;
}

}  // namespace morvane::platform
