/*
 * Checks reference counting in ComPtr by pointing it at an object whose count can be read after
 * every step, then the cleanup of EXCEPINFO strings. Copies and successful queries must add one
 * reference, while moving, detaching and adopting pass an existing one along. After the inner
 * scope closes, only the creator's reference may remain.
 */
#include "platform/unknown.h"

#include <gtest/gtest.h>

namespace morvane::platform {
namespace {

// Release never deletes, since the object lives on the test's stack and its count is read after
// the last pointer is gone.
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) noexcept override {
    if (iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  std::uint32_t AddRef() noexcept override { return ++references; }
  std::uint32_t Release() noexcept override { return --references; }
  std::uint32_t references = 1;  // the creator's
};

TEST(ComPtr, EveryReferenceTakenIsReleasedOnce) {
  Counted object;
  {
    ComPtr<IUnknown> held(&object);  // takes its own
    EXPECT_EQ(object.references, 2u);
    ComPtr<IUnknown> copy = held;
    EXPECT_EQ(object.references, 3u);
    ComPtr<IUnknown> moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(object.references, 3u);
    copy = moved;  // copy-assign into an empty one
    // Both already hold the same object, so the count stays at the 4 reached by the assignment
    // before it.
    moved = copy;  // self-equal target: no change
    EXPECT_EQ(object.references, 4u);
    ComPtr<IUnknown> queried;
    EXPECT_EQ(held.As(IID_IUnknown, &queried), S_OK);
    EXPECT_EQ(object.references, 5u);
    ComPtr<IUnknown> none;
    // A failed query must leave the target empty and take no reference.
    EXPECT_EQ(held.As(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_FALSE(none);
    IUnknown* raw = queried.Detach();
    EXPECT_EQ(object.references, 5u);
    const ComPtr<IUnknown> adopted = ComPtr<IUnknown>::Adopt(raw);  // no new reference
    EXPECT_EQ(object.references, 5u);
  }
  // Four pointers held the object at the end of the scope (held, copy, moved and adopted), so the
  // count falls from 5 to 1.
  EXPECT_EQ(object.references, 1u);
}

TEST(ExcepInfo, ClearFreesItsStrings) {
  EXCEPINFO info{};
  info.bstrSource = SysAllocString(u"source");
  info.bstrDescription = SysAllocString(u"description");
  info.scode = E_FAIL;
  ClearExcepInfo(&info);
  EXPECT_EQ(info.bstrSource, nullptr);
  EXPECT_EQ(info.bstrDescription, nullptr);
  EXPECT_EQ(info.scode, S_OK);
  ClearExcepInfo(nullptr);
}

}  // namespace
}  // namespace morvane::platform
