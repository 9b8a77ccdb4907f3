/*
 * Tests the registry as a text file on disk, covering lookups by class, ProgID, interface and type
 * library and what registering and unregistering do to the file's bytes. Most tests hold a
 * ScopedRegistry that supplies the path, fill the file through RegisterServer or by writing it
 * directly, and then check lookups, the raw text or both. The later ones look at concurrent
 * writers, files of another format, paths that are not regular files, and the environment
 * variables that choose the path.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/error_info.h"
#include "scoped_registry.h"

namespace morvane::platform {
namespace {

using testing::ScopedEnvironment;
using testing::ScopedRegistry;

// Only the first field varies, so different numbers give different ids, and the fixed rest keeps
// even Numbered(0) from being the null id.
GUID Numbered(std::uint32_t n) { return GUID{n, 0x1234u, 0x5678u, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// For n = 1 the class, interface and type library get the ids 1, 1001 and 2001, which do not
// collide as long as n stays below 1000. The ProgID is the same for every n, so registering two
// samples moves it from one class to the other.
ServerRegistration Sample(std::uint32_t n = 1) {
  ServerRegistration entry;
  entry.classId = Numbered(n);
  entry.className = "cSample";
  entry.modulePath = "/opt/sample/lib/libsample.so";
  entry.progId = "pSample.cSample";
  entry.interfaceId = Numbered(n + 1000);
  entry.interfaceName = "_cSample";
  entry.typeLibraryId = Numbered(n + 2000);
  entry.typeLibraryMajor = 2;
  entry.typeLibraryMinor = 0;
  entry.typeLibraryPath = entry.modulePath;
  return entry;
}

// Returns an empty string if the file cannot be opened.
std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(Registry, RoundTripThenUnregisterRemovesEveryEntry) {
  const ScopedRegistry scope;
  EXPECT_EQ(RegistryPath(), scope.file());
  ASSERT_EQ(RegisterServer(Sample()), S_OK);

  ClassRegistration found;
  ASSERT_EQ(LookupClass(Numbered(1), &found), S_OK);
  EXPECT_EQ(found.modulePath, "/opt/sample/lib/libsample.so");
  // Sample sets no threading model, so this value comes from a default.
  EXPECT_EQ(found.threadingModel, "Apartment");
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("pSample.cSample", &byName), S_OK);
  EXPECT_EQ(byName, Numbered(1));
  InterfaceRegistration interfaceEntry;
  ASSERT_EQ(LookupInterface(Numbered(1001), &interfaceEntry), S_OK);
  EXPECT_EQ(interfaceEntry.name, "_cSample");
  EXPECT_EQ(interfaceEntry.typeLibraryId, Numbered(2001));
  TypeLibraryRegistration library;
  ASSERT_EQ(LookupTypeLibrary(Numbered(2001), &library), S_OK);
  EXPECT_EQ(library.major, 2);
  EXPECT_EQ(library.minor, 0);
  EXPECT_EQ(library.path, "/opt/sample/lib/libsample.so");

  ASSERT_EQ(UnregisterServer(Numbered(1)), S_OK);
  // What "not there" looks like depends on the lookup. Classes and ProgIDs give failure codes, but
  // interfaces and type libraries give S_FALSE, which counts as success, so a FAILED test alone
  // would not notice it.
  EXPECT_EQ(LookupClass(Numbered(1), &found), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID("pSample.cSample", &byName), CO_E_CLASSSTRING);
  EXPECT_EQ(LookupInterface(Numbered(1001), &interfaceEntry), S_FALSE);
  EXPECT_EQ(LookupTypeLibrary(Numbered(2001), &library), S_FALSE);
  EXPECT_EQ(UnregisterServer(Numbered(1)), S_FALSE);
}

TEST(Registry, ReRegisteringReplacesAndAProgIdMovesToItsNewClass) {
  const ScopedRegistry scope;
  ASSERT_EQ(RegisterServer(Sample(1)), S_OK);
  // Same class id with a new module path: the second registration has to replace the first.
  ServerRegistration moved = Sample(1);
  moved.modulePath = "/opt/other/libsample.so";
  ASSERT_EQ(RegisterServer(moved), S_OK);
  ClassRegistration found;
  ASSERT_EQ(LookupClass(Numbered(1), &found), S_OK);
  EXPECT_EQ(found.modulePath, "/opt/other/libsample.so");

  ASSERT_EQ(RegisterServer(Sample(2)), S_OK);  // same ProgID, another class
  CLSID byName{};
  ASSERT_EQ(CLSIDFromProgID("pSample.cSample", &byName), S_OK);
  EXPECT_EQ(byName, Numbered(2));
  // The ProgID does not fall back to class 1, which held it earlier; it goes away with the class
  // that held it last.
  ASSERT_EQ(UnregisterServer(Numbered(2)), S_OK);
  EXPECT_EQ(CLSIDFromProgID("pSample.cSample", &byName), CO_E_CLASSSTRING);
  EXPECT_EQ(LookupClass(Numbered(1), &found), S_OK);  // the other class stays
}

TEST(Registry, RefusesTextsThatCouldForgeOrMisdirectEntries) {
  const ScopedRegistry scope;
  struct Case {
    const char* name;
    // Changes one field of an otherwise valid sample, so that this field alone can be the reason
    // for the refusal.
    void (*spoil)(ServerRegistration&);
  };
  // The file keeps one key, a tab and a value per line, so a newline inside a value would begin a
  // field of its own: the first row would add a second module line. The overlong ProgID has 40
  // characters, one more than COM's limit of 39.
  const Case cases[] = {
      {"newline in a name", [](ServerRegistration& e) { e.className = "c\nmodule\t/evil.so"; }},
      {"tab in a module path", [](ServerRegistration& e) { e.modulePath = "/opt/a\tb.so"; }},
      {"relative module path", [](ServerRegistration& e) { e.modulePath = "lib/libsample.so"; }},
      {"empty module path", [](ServerRegistration& e) { e.modulePath.clear(); }},
      {"ProgID with a space", [](ServerRegistration& e) { e.progId = "pSample cSample"; }},
      {"ProgID led by a digit", [](ServerRegistration& e) { e.progId = "1Sample.c"; }},
      {"ProgID too long", [](ServerRegistration& e) { e.progId = std::string(40, 'p'); }},
      {"null class id", [](ServerRegistration& e) { e.classId = IID_NULL; }},
      {"carriage return in interface name",
       [](ServerRegistration& e) { e.interfaceName = "_c\rSample"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerRegistration entry = Sample();
    c.spoil(entry);
    EXPECT_EQ(RegisterServer(entry), E_INVALIDARG);
  }
  // The refusal must come before anything is written, so not even an empty file may appear.
  EXPECT_FALSE(std::filesystem::exists(scope.file()));
  CLSID byName{};
  EXPECT_EQ(CLSIDFromProgID("not a name\n", &byName), CO_E_CLASSSTRING);
}

TEST(Registry, ConcurrentWritersLoseNoEntries) {
  const ScopedRegistry scope;
  constexpr std::uint32_t kWriters = 8;
  constexpr std::uint32_t kEach = 12;
  std::vector<std::thread> writers;
  // One slot per thread, so the writers share no element and need no lock.
  std::vector<HRESULT> failures(kWriters, S_OK);
  for (std::uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &failures] {
      for (std::uint32_t i = 0; i < kEach; ++i) {
        // The ids run from 100 to 100 + 7 * 12 + 11 = 195 without repeats. The ProgID is made
        // unique as well, since a shared one would keep moving between classes.
        ServerRegistration entry = Sample(100 + w * kEach + i);
        entry.progId = "pSample.c" + std::to_string(w) + "_" + std::to_string(i);
        if (const HRESULT hr = RegisterServer(entry); FAILED(hr)) failures[w] = hr;
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (const HRESULT hr : failures) EXPECT_EQ(hr, S_OK);
  // Each registration rewrites a shared file, so a writer working from an outdated copy would drop
  // another's class, which would show here as a failed lookup.
  for (std::uint32_t n = 100; n < 100 + kWriters * kEach; ++n) {
    ClassRegistration found;
    EXPECT_EQ(LookupClass(Numbered(n), &found), S_OK) << n;
  }
  // Only the store and its lock remain: every temporary file was renamed into place.
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(scope.file().parent_path())) {
    static_cast<void>(item);
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

TEST(Registry, UnreadableRecordsAreNotUsedOthersAre) {
  const ScopedRegistry scope;
  ASSERT_EQ(RegisterServer(Sample(1)), S_OK);
  ASSERT_EQ(RegisterServer(Sample(2)), S_OK);
  std::string text = Contents(scope.file());
  const std::string second = ToString(Numbered(2));
  // Spoils the id of class 2, so that its record can no longer be matched while the record of
  // class 1 stays intact.
  text.replace(text.find(second), second.size(), "{not-a-guid}");
  text += "garbage line\nclass\t" + ToString(Numbered(3)) + "\nmodule\t/x.so\n";  // never closed
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // lookups read it.
  std::ofstream(scope.file(), std::ios::trunc) << text;

  ClassRegistration found;
  EXPECT_EQ(LookupClass(Numbered(1), &found), S_OK);
  EXPECT_EQ(LookupClass(Numbered(2), &found), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(LookupClass(Numbered(3), &found), REGDB_E_CLASSNOTREG);

  // Without the expected first line, a lookup finds nothing, as if the class had never been
  // registered.
  std::ofstream(scope.file(), std::ios::trunc) << "some other format\n";
  EXPECT_EQ(LookupClass(Numbered(1), &found), REGDB_E_CLASSNOTREG);
}

// Creates the directory first, because a test may write the file before any registration has done
// so. Binary mode keeps CRLF line ends as given.
void Write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc | std::ios::binary) << text;
}

// Records of other components, in shapes this version does not write: CRLF line ends, a field
// it does not know, a ProgID of another shape, a record it cannot validate, a comment.
const std::string kForeign =
    "morvane-registry 1 \n"
    "# written by hand\n"
    "class\t" +
    ToString(Numbered(70)) +
    "\r\n"
    "name\tcOther\r\nmodule\t/opt/other/libother.so\r\nthreading\tApartment\r\n"
    "progid\tpOther.cOther\r\nend\r\n"
    "class\t" +
    ToString(Numbered(71)) +
    "\n"
    "name\tcNewer\nmodule\t/opt/newer/libnewer.so\nthreading\tBoth\n"
    "progid\tNewer-Thing.2\ncolour\tblue\nend\n"
    "class\t" +
    ToString(Numbered(72)) +
    "\n"
    "name\tcRelative\nmodule\trelative/lib.so\nthreading\tApartment\nend\n";

TEST(Registry, ForeignRecordsSurviveByteForByte) {
  const ScopedRegistry scope;
  Write(scope.file(), kForeign);
  ClassRegistration found;
  ASSERT_EQ(LookupClass(Numbered(70), &found), S_OK);  // CRLF read
  EXPECT_EQ(found.modulePath, "/opt/other/libother.so");
  EXPECT_EQ(found.threadingModel, "Apartment");

  ASSERT_EQ(RegisterServer(Sample(1)), S_OK);
  // A new record goes behind the existing bytes, and removing it again must give back exactly the
  // original text, CRLF and unknown fields included.
  const std::string registered = Contents(scope.file());
  EXPECT_EQ(registered.substr(0, kForeign.size()), kForeign);
  EXPECT_EQ(LookupClass(Numbered(1), &found), S_OK);
  ASSERT_EQ(UnregisterServer(Sample(1).classId), S_OK);
  EXPECT_EQ(Contents(scope.file()), kForeign);

  // A ProgID moving away takes only its own line out of the other record.
  ServerRegistration taker = Sample(2);
  taker.progId = "pOther.cOther";
  ASSERT_EQ(RegisterServer(taker), S_OK);
  std::string expected = kForeign;
  // The erased line is 22 characters long: 6 for the key, a tab, 13 for the ProgID and 2 for the
  // line end.
  expected.erase(expected.find("progid\tpOther.cOther\r\n"), 22);
  EXPECT_EQ(Contents(scope.file()).substr(0, expected.size()), expected);
  CLSID holder{};
  EXPECT_EQ(CLSIDFromProgID("pOther.cOther", &holder), S_OK);
  EXPECT_EQ(holder, Numbered(2));
  // Losing its ProgID does not unregister the class.
  EXPECT_EQ(LookupClass(Numbered(70), &found), S_OK);

  // A last line without its line end does not run into the next record.
  Write(scope.file(), "morvane-registry 1\n# no line end");
  ASSERT_EQ(RegisterServer(Sample(3)), S_OK);
  EXPECT_TRUE(Contents(scope.file()).starts_with("morvane-registry 1\n# no line end\nclass\t"));
  EXPECT_EQ(LookupClass(Numbered(3), &found), S_OK);
}

TEST(Registry, AFileOfAnotherFormatIsNeverRewritten) {
  const ScopedRegistry scope;
  // A higher version number in the first line is treated like a wholly unknown format. The text
  // contains class 9, so unregistering it has something to find and must still refuse.
  for (const std::string header : {"morvane-registry 2\n", "some other format\n"}) {
    SCOPED_TRACE(header);
    const std::string text = header + "class\t" + ToString(Numbered(9)) + "\nend\n";
    Write(scope.file(), text);
    // Emptied first, so that the error read below can only come from these two calls.
    ClearErrorInfo();
    EXPECT_EQ(RegisterServer(Sample(1)), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(UnregisterServer(Numbered(9)), REGDB_E_INVALIDVALUE);
    EXPECT_EQ(Contents(scope.file()), text);
    const auto error = GetErrorInfo();
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->description.find(u"cannot write"), std::u16string::npos);
    // The slash right after the word shows that the message gives the file's absolute path.
    EXPECT_NE(error->description.find(u"registry /"), std::u16string::npos);
  }
}

// A FIFO (or any other non-file) at the registry's path or its lock's fails at once.
TEST(Registry, ANonRegularPathFailsAtOnce) {
  const ScopedRegistry scope;
  std::filesystem::create_directories(scope.file().parent_path());
  const std::string lock = scope.file().string() + ".lock";
  struct Case {
    const char* name;
    std::function<void()> make;
    // With only the lock spoiled there is no registry file, so a lookup reports the class as
    // unregistered instead of a read error. The two writing calls fail in either case.
    bool lockOnly;
  };
  const std::vector<Case> cases{
      {"fifo", [&] { ASSERT_EQ(::mkfifo(scope.file().c_str(), 0600), 0); }, false},
      {"directory", [&] { std::filesystem::create_directory(scope.file()); }, false},
      {"fifo lock", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both paths are cleared between rows, because mkfifo fails if something already exists there;
    // remove_all also copes with the directory.
    std::filesystem::remove_all(scope.file());
    std::filesystem::remove_all(lock);
    c.make();
    // Opening a FIFO can block until its other end is opened, so the calls run on a thread of
    // their own and get two seconds.
    auto calls = std::async(std::launch::async, [&] {
      ClassRegistration found;
      return std::vector<HRESULT>{RegisterServer(Sample(1)), UnregisterServer(Numbered(1)),
                                  LookupClass(Numbered(1), &found)};
    });
    if (calls.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      // Unblock the hung open so the test can end, then fail.
      const int writer = ::open(scope.file().c_str(), O_WRONLY | O_NONBLOCK);
      const int lockWriter = ::open(lock.c_str(), O_WRONLY | O_NONBLOCK);
      calls.wait();
      if (writer >= 0) ::close(writer);
      if (lockWriter >= 0) ::close(lockWriter);
      FAIL() << "the registry calls hung";
    }
    const std::vector<HRESULT> statuses = calls.get();
    EXPECT_EQ(statuses[0], REGDB_E_WRITEREGDB);
    EXPECT_EQ(statuses[1], REGDB_E_WRITEREGDB);
    EXPECT_EQ(statuses[2], c.lockOnly ? REGDB_E_CLASSNOTREG : REGDB_E_READREGDB);
  }
  std::filesystem::remove_all(scope.file());
  std::filesystem::remove_all(lock);
}

TEST(Registry, PathFollowsTheEnvironment) {
  // Held for the whole test so that the other two variables decide the path. The inner blocks end
  // one XDG_DATA_HOME setting before the next is made.
  const ScopedEnvironment noOverride("MORVANE_REGISTRY", nullptr);
  {
    const ScopedEnvironment data("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(RegistryPath(), "/data/home/morvane/registry");
  }
  const ScopedEnvironment home("HOME", "/home/someone");
  {
    const ScopedEnvironment relative("XDG_DATA_HOME", "relative/dir");  // invalid, ignored
    EXPECT_EQ(RegistryPath(), "/home/someone/.local/share/morvane/registry");
  }
  // With no XDG_DATA_HOME at all the path falls back to .local/share under HOME, the same as for a
  // relative one.
  const ScopedEnvironment noData("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(RegistryPath(), "/home/someone/.local/share/morvane/registry");
}

}  // namespace
}  // namespace morvane::platform
