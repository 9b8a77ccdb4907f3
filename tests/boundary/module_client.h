// What the client tests share: the module file, an initialised thread per test, objects made
// from the module without registration, and late-bound calls by name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "boundary/morvane_interface.h"
#include "platform/activation.h"
#include "platform/bstr.h"
#include "platform/error_info.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "tests/support/tiff_builder.h"

namespace morvane::boundary_testing {

namespace pf = morvane::platform;
using pf::HRESULT;

inline std::string ModulePath() { return MORVANE_BINARY_DIR "/lib/libmorvane.so"; }

// Each test runs on an initialised thread, as every client of the component must.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pf::SUCCEEDED(pf::CoInitialize())); }
  void TearDown() override { pf::CoUninitialize(); }

  static pf::ComPtr<_cMorvane> Create() {
    pf::ComPtr<_cMorvane> object;
    const HRESULT status = pf::CreateInstanceFromModule(ModulePath(), CLSID_cMorvane, IID__cMorvane,
                                                        object.put_void());
    EXPECT_EQ(status, pf::S_OK);
    return object;
  }
};

// Bytes as the component hands them out: one character per byte.
inline std::u16string Latin1(std::string_view bytes) {
  std::u16string text;
  for (const char byte : bytes)
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(byte)));
  return text;
}

inline std::u16string Utf16(const std::filesystem::path& path) { return Latin1(path.string()); }

inline std::u16string View(BSTR text) { return std::u16string(pf::BstrView(text)); }

// Takes an early-bound string result and frees it.
inline std::u16string Take(BSTR text) {
  pf::Bstr owned;
  owned.Attach(text);
  return std::u16string(owned.view());
}

// Open descriptors of this process that name `path`.
inline int DescriptorsOn(const std::filesystem::path& path) {
  const std::filesystem::path target = std::filesystem::canonical(path);
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path named = std::filesystem::read_symlink(entry.path(), error);
    if (!error && named == target) ++count;
  }
  return count;
}

struct Exception {
  pf::EXCEPINFO info{};
  Exception() = default;
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;
  ~Exception() { pf::ClearExcepInfo(&info); }
};

// One late-bound call: arguments in declaration order, as a caller writes them.
struct LateCall {
  HRESULT status = pf::S_OK;
  pf::Variant result;
  Exception exception;
  std::uint32_t argErr = 0xFFFFFFFFu;
};

inline HRESULT IdOf(pf::IDispatch* object, std::u16string_view name, pf::DISPID* id) {
  const std::u16string text(name);
  const pf::OLECHAR* names[] = {text.c_str()};
  return object->GetIDsOfNames(pf::IID_NULL, names, 1, pf::LOCALE_USER_DEFAULT, id);
}

inline void InvokeById(pf::IDispatch* object, pf::DISPID id, std::uint16_t flags,
                       std::vector<pf::Variant>& args, LateCall& call) {
  std::vector<pf::VARIANT> reversed;
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) reversed.push_back(**arg);
  pf::DISPID putId = pf::DISPID_PROPERTYPUT;
  const bool put = (flags & pf::DISPATCH_PROPERTYPUT) != 0;
  pf::DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), put ? &putId : nullptr,
                        static_cast<std::uint32_t>(reversed.size()), put ? 1u : 0u};
  call.status = object->Invoke(id, pf::IID_NULL, pf::LOCALE_USER_DEFAULT, flags, &params,
                               call.result.out(), &call.exception.info, &call.argErr);
}

// By name, as a script calls: a put is a put, anything else may be a method or a get.
inline void InvokeByName(pf::IDispatch* object, std::u16string_view name,
                         std::vector<pf::Variant> args, LateCall& call,
                         std::uint16_t flags = pf::DISPATCH_METHOD | pf::DISPATCH_PROPERTYGET) {
  pf::DISPID id = pf::DISPID_UNKNOWN;
  call.status = IdOf(object, name, &id);
  if (pf::FAILED(call.status)) return;
  InvokeById(object, id, flags, args, call);
}

inline std::vector<pf::Variant> Args() { return {}; }
template <typename... Rest>
std::vector<pf::Variant> Args(pf::Variant first, Rest... rest) {
  std::vector<pf::Variant> args;
  args.push_back(std::move(first));
  (args.push_back(std::move(rest)), ...);
  return args;
}

inline pf::Variant Text(std::u16string_view text) { return pf::Variant::String(text); }

}  // namespace morvane::boundary_testing
