/*
 * Pins the text form and ordering of GUIDs, then the bits and wording of some HRESULT codes.
 * Printing gives one braced uppercase shape, which parsing takes back in either letter case.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include "platform/hresult.h"

namespace morvane::platform {
namespace {

TEST(Guid, PrintsBracedUppercaseAndParsesBack) {
  EXPECT_EQ(ToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  // The leading zeros of 0x0123 and of the byte 0x0F would vanish if a field were printed without
  // padding.
  const GUID id{0x89ABCDEFu, 0x0123u, 0xFEDCu, {0xBA, 0x98, 0x76, 0x54, 0x32, 0x10, 0x0F, 0xF0}};
  EXPECT_EQ(ToString(id), "{89ABCDEF-0123-FEDC-BA98-765432100FF0}");
  EXPECT_EQ(ParseGuid(ToString(id)), id);
  EXPECT_EQ(ParseGuid("{89abcdef-0123-fedc-ba98-765432100ff0}"), id);
  EXPECT_EQ(ParseGuid("{00000000-0000-0000-C000-000000000046}"), IID_IUnknown);
}

TEST(Guid, RejectsEveryOtherShape) {
  // The last text puts a sign where a digit belongs, which the usual string-to-number functions
  // would accept.
  for (const char* text : {
           "",
           "00020400-0000-0000-C000-000000000046",     // no braces
           "{00020400-0000-0000-C000-000000000046",    // unclosed
           "{00020400-0000-0000-C000-0000000000460}",  // one digit too many
           "{0002040-00000-0000-C000-000000000046}",   // hyphen moved
           "{00020400-0000-0000-C000-00000000004G}",   // not hex
           "{00020400-0000-0000-C000-000000000046} ",  // trailing space
           "{+0020400-0000-0000-C000-000000000046}",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseGuid(text).has_value());
  }
}

TEST(Guid, OrdersAndComparesByValue) {
  // These ids differ first in their leading field, which is 0, 1 and 0x20400 in turn.
  EXPECT_LT(IID_IUnknown, IID_IClassFactory);
  EXPECT_LT(IID_IClassFactory, IID_IDispatch);
  EXPECT_NE(IID_ITypeInfo, IID_IDispatch);
  EXPECT_EQ(IID_NULL, GUID{});
}

TEST(HResult, CodesKeepTheirBitsAndWording) {
  EXPECT_TRUE(FAILED(DISP_E_EXCEPTION));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(static_cast<std::uint32_t>(RPC_E_WRONG_THREAD), 0x8001010Eu);
  EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_PARAMNOTOPTIONAL), 0x8002000Fu);
  EXPECT_EQ(HResultDescription(DISP_E_TYPEMISMATCH), "Type mismatch.");
  EXPECT_EQ(HResultDescription(DISP_E_OVERFLOW), "Out of present range.");
  EXPECT_EQ(HResultDescription(DISP_E_BADPARAMCOUNT), "Invalid number of parameters.");
  // A code without known wording gives an empty text, not a failure.
  EXPECT_EQ(HResultDescription(MakeHResult(0x800A003Eu)), "");
}

}  // namespace
}  // namespace morvane::platform
