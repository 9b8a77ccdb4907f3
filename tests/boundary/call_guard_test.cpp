// The member wrapper: every failure kind becomes its code and description, memory and
// unforeseen failures have their own, and a success leaves no error object.
#include "boundary/call_guard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "boundary/status_mapping.h"

namespace morvane::boundary {
namespace {

using access::Failure;
using access::FailureKind;

// Throws each kind inside the guard, then checks both channels a caller sees: the returned code
// and the error object with its description and source.
TEST(CallGuard, EveryFailureKindBecomesItsCodeAndDescription) {
  struct Case {
    FailureKind kind;
    std::uint32_t code;
    std::u16string_view description;
  };
  const Case cases[] = {
      {FailureKind::Overflow, 0x800A0006u, u"Overflow"},
      {FailureKind::OutOfMemory, 0x800A0007u, u"Out of memory"},
      {FailureKind::FileNotOpen, 0x800A0034u, u"Bad file name or number"},
      {FailureKind::FileVanished, 0x800A0035u, u"File not found"},
      {FailureKind::ReadPastEnd, 0x800A003Eu, u"Input past end of file"},
      {FailureKind::MalformedName, 0x800A0040u, u"Bad file name"},
      {FailureKind::TooManyFiles, 0x800A0043u, u"Too many files"},
      {FailureKind::PermissionDenied, 0x800A0046u, u"Permission denied"},
      {FailureKind::FileSystem, 0x800A004Bu, u"Path/File access error"},
  };
  // A kind added to the status table without a row here changes the table's size and stops the
  // test before the loop.
  ASSERT_EQ(std::size(cases), kFailureStatuses.size()) << "a kind without a case here";
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const HRESULT code = RunGuarded([&] { throw Failure(c.kind); });
    EXPECT_EQ(code, platform::MakeHResult(c.code));
    const auto error = platform::GetErrorInfo();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, code);
    EXPECT_EQ(error->description, c.description);
    EXPECT_EQ(error->source, u"pMorvane");
  }
}

// Covers exceptions that are not a Failure, a status passed on from an inner member, and success.
// An allocation failure gets the same code and text as FailureKind::OutOfMemory.
TEST(CallGuard, OtherOutcomes) {
  EXPECT_EQ(RunGuarded([] { throw std::bad_alloc(); }), platform::MakeHResult(0x800A0007u));
  EXPECT_EQ(platform::GetErrorInfo()->description, u"Out of memory");

  EXPECT_EQ(RunGuarded([] { throw std::runtime_error("unforeseen"); }), platform::E_FAIL);
  const auto unexpected = platform::GetErrorInfo();
  ASSERT_TRUE(unexpected.has_value());
  // Only the presence of a description is required, so its wording may change.
  EXPECT_FALSE(unexpected->description.empty());
  EXPECT_EQ(unexpected->source, u"pMorvane");

  // A nested member's status passes through with the error object it left.
  platform::SetErrorInfo(platform::MakeHResult(0x800A003Eu), u"inner", u"pMorvane");
  // The code is the one for ReadPastEnd, whose own text is "Input past end of file"; finding
  // "inner" afterwards shows that the guard did not write a new error object.
  EXPECT_EQ(RunGuarded([] { throw PassedStatus{platform::MakeHResult(0x800A003Eu)}; }),
            platform::MakeHResult(0x800A003Eu));
  EXPECT_EQ(platform::GetErrorInfo()->description, u"inner");

  // Planted so that the empty error object at the end must come from the guard clearing it.
  platform::SetErrorInfo(platform::E_FAIL, u"stale", u"elsewhere");
  int ran = 0;
  EXPECT_EQ(RunGuarded([&] { ++ran; }), platform::S_OK);
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(platform::GetErrorInfo().has_value()) << "a success clears the error object";
}

}  // namespace
}  // namespace morvane::boundary
