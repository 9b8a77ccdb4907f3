// Late binding from the type description alone: names to DISPIDs, DISPPARAMS to thunk arguments.
#include "platform/dispatch.h"

#include <array>
#include <cstddef>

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

  const MemberDescription* target = Resolve(description, member, flags);
  if (target == nullptr || target->call == nullptr) return DISP_E_MEMBERNOTFOUND;

  const bool put = target->kind == MemberKind::PropertyPut;
  // A put's new value is its one named argument, DISPID_PROPERTYPUT, which stands at rgvarg[0];
  // no other named argument is taken.
  if (put) {
    if (params->cNamedArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params->cNamedArgs > 1) return DISP_E_BADPARAMCOUNT;
    if (params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_NONAMEDARGS;
  } else if (params->cNamedArgs > 0) {
    return DISP_E_NONAMEDARGS;
  }

  const std::span<const ParameterDescription> parameters = target->parameters;
  if (parameters.size() > Arguments::kCapacity || (put && parameters.empty())) return E_UNEXPECTED;
  std::size_t required = 0;
  for (const ParameterDescription& parameter : parameters) {
    if (!parameter.optional) ++required;
  }
  if (params->cArgs > parameters.size() || params->cArgs < required) return DISP_E_BADPARAMCOUNT;

  // Declaration position i comes from rgvarg[cArgs - 1 - i] (last first); a put's value, its last
  // parameter, from rgvarg[0]. Positions past the arguments given are missing.
  const std::size_t given = params->cArgs;
  const std::size_t positional = put ? given - 1 : given;
  Arguments args(parameters.size());
  for (std::size_t position = 0; position < parameters.size(); ++position) {
    std::size_t index = 0;
    if (put && position + 1 == parameters.size()) {
      index = 0;
    } else if (position < positional) {
      index = given - 1 - position;
    } else {
      args[position].vt = VT_ERROR;
      args[position].scode = DISP_E_PARAMNOTFOUND;
      continue;
    }
    const ParameterDescription& parameter = parameters[position];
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
  if (result != nullptr) {
    *result = returned;
  } else {
    static_cast<void>(VariantClear(&returned));
  }
  return S_OK;
}

}  // namespace morvane::platform
