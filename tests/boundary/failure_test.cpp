// Each failure kind a client can provoke through the module arrives as its code, with the
// description in the error object and in a late-bound call's exception.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/safe_array.h"
#include "tests/boundary/module_client.h"

namespace morvane::boundary_testing {
namespace {

struct Outcome {
  HRESULT code;
  std::u16string description;
};

// Opens `path` early-bound and reports the status with its description.
Outcome Open(_cMorvane& object, const std::u16string& path) {
  const pf::Bstr name(path);
  VARIANT_BOOL opened = 7;
  const HRESULT code = object.TIFFOpen(name.get(), &opened);
  const auto error = pf::GetErrorInfo();
  return {code, error ? error->description : u"(no error object)"};
}

Outcome ListFirstIfd(_cMorvane& object, const std::u16string& path) {
  const Outcome opened = Open(object, path);
  if (opened.code != pf::S_OK) return opened;
  pf::SafeArray tags;
  const HRESULT code = object.TIFFGetTag(0, tags.out());
  const auto error = pf::GetErrorInfo();
  return {code, error ? error->description : u"(no error object)"};
}

// A directory of 2049 ASCII entries of 32767 characters each: the listing would render past
// its 64 Mi character budget, so the call fails as out of memory instead.
testing::TiffBuilder OverBudget() {
  testing::TiffBuilder builder;
  const std::uint32_t text = builder.AddFiller(32767, 'x');
  std::vector<testing::Entry> entries(2049, builder.Raw(270, 2, 32767, text));
  builder.AddIfd(entries);
  return builder;
}

using ClientFailures = ClientTest;

TEST_F(ClientFailures, EachReachableKindArrivesWithItsCodeAndDescription) {
  const testing::TempFile tiny(std::string("II*\0\0", 5));
  testing::TiffBuilder outside;
  outside.AddIfd({outside.Short(256, {1})});
  outside.SetNextOffset(outside.lastIfd(), 0x00100000);  // chain leads outside the file
  const testing::TempFile leaving(outside);
  testing::TiffBuilder huge;
  huge.AddIfd({huge.Raw(270, 1, 40000, 8)});  // a BYTE count beyond 16 bits signed
  const testing::TempFile hugeCount(huge);
  const testing::TempFile overBudget(OverBudget());
  const testing::TempDir loopDir;
  std::filesystem::create_symlink(loopDir.path() / "b", loopDir.path() / "a");
  std::filesystem::create_symlink(loopDir.path() / "a", loopDir.path() / "b");

  struct Case {
    const char* name;
    std::function<Outcome(_cMorvane&)> provoke;
    std::uint32_t code;
    std::u16string description;
  };
  const Case cases[] = {
      {"file not open",
       [](_cMorvane& o) {
         std::int32_t count = 0;
         const HRESULT code = o.get_TIFFCountIFD(&count);
         return Outcome{code, pf::GetErrorInfo()->description};
       },
       0x800A0034u, u"Bad file name or number"},
      {"file shorter than its header", [&](_cMorvane& o) { return Open(o, Utf16(tiny.path())); },
       0x800A003Eu, u"Input past end of file"},
      {"chain leaving the file, met while opening counts IFDs",
       [&](_cMorvane& o) { return Open(o, Utf16(leaving.path())); }, 0x800A003Eu,
       u"Input past end of file"},
      {"count beyond 16 bits",
       [&](_cMorvane& o) { return ListFirstIfd(o, Utf16(hugeCount.path())); }, 0x800A0006u,
       u"Overflow"},
      {"rendering past the budget",
       [&](_cMorvane& o) { return ListFirstIfd(o, Utf16(overBudget.path())); }, 0x800A0007u,
       u"Out of memory"},
      {"embedded NUL", [](_cMorvane& o) { return Open(o, std::u16string(u"a\0b", 3)); },
       0x800A0040u, u"Bad file name"},
      {"name too long", [](_cMorvane& o) { return Open(o, u"/tmp/" + std::u16string(5000, u'n')); },
       0x800A0040u, u"Bad file name"},
      {"link loop", [&](_cMorvane& o) { return Open(o, Utf16(loopDir.path() / "a")); }, 0x800A004Bu,
       u"Path/File access error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = Create();
    const Outcome outcome = c.provoke(*object.get());
    EXPECT_EQ(outcome.code, pf::MakeHResult(c.code));
    EXPECT_EQ(outcome.description, c.description);
  }
}

TEST_F(ClientFailures, TooManyOpenFiles) {
  testing::TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {1})});
  const testing::TempFile file(builder);
  auto object = Create();
  const std::u16string path = Utf16(file.path());

  // Opens with a normal limit, and fails once on purpose. Both also let a sanitizer build
  // check the types involved (the object, the core's failure) now: its first check of a type
  // needs descriptors of its own, which the tight limit would refuse.
  ASSERT_EQ(Open(*object.get(), path).code, pf::S_OK);
  ASSERT_EQ(object->TIFFClose(), pf::S_OK);
  std::int32_t count = 0;
  ASSERT_EQ(object->get_TIFFCountIFD(&count), pf::MakeHResult(0x800A0034u));

  // The lowest free descriptor becomes the limit, so the very next open fails.
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const Outcome outcome = Open(*object.get(), path);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(outcome.code, pf::MakeHResult(0x800A0043u));
  EXPECT_EQ(outcome.description, u"Too many files");
  EXPECT_EQ(Open(*object.get(), path).code, pf::S_OK) << "a later open starts afresh";
}

TEST_F(ClientFailures, PermissionDenied) {
  testing::TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {1})});
  const testing::TempFile file(builder);
  ASSERT_EQ(::chmod(file.str().c_str(), 0), 0);
  const std::u16string path = Utf16(file.path());

  // Root reads anything, so the open is tried in a child that has given its rights up. The
  // object is made first: a build tree inside an owner-only directory (a home, /root, any
  // mktemp -d) is out of reach of the unprivileged user, the module included.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (pf::FAILED(pf::CoInitialize())) ::_exit(11);
    pf::ComPtr<_cMorvane> object;
    if (pf::CreateInstanceFromModule(ModulePath(), CLSID_cMorvane, IID__cMorvane,
                                     object.put_void()) != pf::S_OK) {
      ::_exit(12);
    }
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
    const Outcome outcome = Open(*object.get(), path);
    if (outcome.code != pf::MakeHResult(0x800A0046u)) ::_exit(13);
    if (outcome.description != u"Permission denied") ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10-12: setup failed, 13: wrong code, 14: wrong text";
}

}  // namespace
}  // namespace morvane::boundary_testing
