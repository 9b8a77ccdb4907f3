// The interface classes objects are reached through, and the one smart pointer that holds them.
// Their virtual tables hold the members in the conventional order and nothing else: no virtual
// destructor slot, so destructors are protected and objects go away only through Release.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/bstr.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/variant.h"

namespace morvane::platform {

struct LibraryDescription;

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

inline constexpr std::uint32_t LOCALE_USER_DEFAULT = 0x0400;

// Arguments of one late-bound call; rgvarg holds them last first, as the convention has it.
struct DISPPARAMS {
  VARIANT* rgvarg;
  DISPID* rgdispidNamedArgs;
  std::uint32_t cArgs;
  std::uint32_t cNamedArgs;
};

// What a failed late-bound call (DISP_E_EXCEPTION) tells its caller. The caller frees the strings
// (ClearExcepInfo).
struct EXCEPINFO {
  std::uint16_t wCode;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  std::uint32_t dwHelpContext;
  HRESULT scode;
};

void ClearExcepInfo(EXCEPINFO* info) noexcept;  // frees the strings and zeroes

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) noexcept = 0;
  virtual std::uint32_t AddRef() noexcept = 0;
  virtual std::uint32_t Release() noexcept = 0;

 protected:
  IUnknown() = default;
  IUnknown(const IUnknown&) = default;
  IUnknown& operator=(const IUnknown&) = default;
  ~IUnknown() = default;
};

// Our own small type-information interface: it hands out the library's type description, which
// lives as long as the module that owns it stays loaded.
class ITypeInfo : public IUnknown {
 public:
  virtual const LibraryDescription* GetDescription() noexcept = 0;

 protected:
  ~ITypeInfo() = default;
};

class IDispatch : public IUnknown {
 public:
  virtual HRESULT GetTypeInfoCount(std::uint32_t* count) noexcept = 0;
  virtual HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t lcid,
                              ITypeInfo** info) noexcept = 0;
  // names[0] is the member, names[1..] its parameters; ids receives one DISPID for each.
  virtual HRESULT GetIDsOfNames(const IID& iid, const OLECHAR** names, std::uint32_t count,
                                std::uint32_t lcid, DISPID* ids) noexcept = 0;
  virtual HRESULT Invoke(DISPID member, const IID& iid, std::uint32_t lcid, std::uint16_t flags,
                         DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                         std::uint32_t* argErr) noexcept = 0;

 protected:
  ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) noexcept = 0;
  virtual HRESULT LockServer(bool lock) noexcept = 0;

 protected:
  ~IClassFactory() = default;
};

// Holds one reference. Copies AddRef, destruction Releases; nothing is paired by hand.
template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  explicit ComPtr(T* object) noexcept : object_(object) {  // takes a new reference
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already owns (an out-parameter's).
  [[nodiscard]] static ComPtr Adopt(T* object) noexcept {
    ComPtr held;
    held.object_ = object;
    return held;
  }

  [[nodiscard]] T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  void reset() noexcept {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  [[nodiscard]] T* Detach() noexcept { return std::exchange(object_, nullptr); }
  // For out-parameters: releases what was held and lends the slot.
  [[nodiscard]] T** put() noexcept {
    reset();
    return &object_;
  }
  [[nodiscard]] void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
  void swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

  // QueryInterface for `iid` into `out`.
  template <typename U>
  [[nodiscard]] HRESULT As(const IID& iid, ComPtr<U>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (object_ == nullptr) return E_POINTER;
    return object_->QueryInterface(iid, out->put_void());
  }

 private:
  T* object_ = nullptr;
};

}  // namespace morvane::platform
