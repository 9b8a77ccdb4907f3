// Another writer cutting the file while a call is reading it. A plain mapping would raise
// SIGBUS and kill the client; each call must instead give the whole listing or fail with
// read-past-end, never hand out the zeros it read in place of the vanished pages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "tests/reliability/module_client.h"
#include "tests/reliability/worst_cases.h"

namespace morvane::reliability {
namespace {

constexpr pf::HRESULT kReadPastEnd = pf::MakeHResult(0x800A003Eu);

// Exit status of the child: 0 when every call answered soundly.
int ListWhileCut(const std::string& path, const std::string& bytes) {
  const ThreadApartment apartment;
  const pf::ComPtr<_cMorvane> object = CreateObject();
  const pf::Bstr name = Text(path);
  pf::VARIANT_BOOL opened = 0;
  if (!object || object->TIFFOpen(name.get(), &opened) != pf::S_OK || opened == 0) return 2;
  pf::SAFEARRAY* raw = nullptr;
  if (object->TIFFGetTag(0, &raw) != pf::S_OK) return 2;
  const std::string whole = RecordsText(pf::SafeArray(raw));

  // Cut to one page, then the same bytes written back, over and over.
  const int writer = ::open(path.c_str(), O_WRONLY);
  if (writer < 0) return 2;
  std::atomic<bool> stop{false};
  std::thread cutter([&] {
    while (!stop) {
      static_cast<void>(::ftruncate(writer, 4096));
      static_cast<void>(::pwrite(writer, bytes.data() + 4096, bytes.size() - 4096, 4096));
    }
  });
  int wrong = 0;
  int failed = 0;
  for (int call = 0; call < 400; ++call) {
    pf::SAFEARRAY* records = nullptr;
    const pf::HRESULT hr = object->TIFFGetTag(0, &records);
    const pf::SafeArray owned(records);
    if (hr == kReadPastEnd && records == nullptr) {
      ++failed;
    } else if (hr != pf::S_OK || RecordsText(owned) != whole) {
      ++wrong;
    }
  }
  stop = true;
  cutter.join();
  ::close(writer);
  // Once the file stays whole, the same object reads it whole again.
  pf::SAFEARRAY* again = nullptr;
  if (object->TIFFGetTag(0, &again) != pf::S_OK || RecordsText(pf::SafeArray(again)) != whole) {
    ++wrong;
  }
  return wrong == 0 && failed > 0 ? 0 : 3;
}

TEST(CutMidCallDeathTest, EachCallListsWholeOrFailsWithReadPastEnd) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string bytes = ManyEntries();
  const testing::TempFile file(bytes);
  EXPECT_EXIT(std::_Exit(ListWhileCut(file.str(), bytes)), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvane::reliability
