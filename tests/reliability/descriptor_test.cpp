// Thousands of opens that fail, or that are given up in every way a client can, leave the
// process with exactly the descriptors it had before.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/hresult.h"
#include "tests/reliability/module_client.h"
#include "tests/support/tiff_builder.h"

namespace morvane::reliability {
namespace {

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

constexpr int kRounds = 500;

TEST(Descriptors, FailedAndAbandonedOpensLeaveNoneBehind) {
  const ThreadApartment apartment;
  ASSERT_TRUE(pf::SUCCEEDED(apartment.result()));
  const testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = (dir.path() / name).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    return path;
  };
  testing::TiffBuilder good;
  good.AddIfd({good.Short(256, {640})});
  good.AddIfd({good.Long(273, {1, 2, 3})});
  testing::TiffBuilder damaged = good;
  damaged.SetNextOffset(damaged.lastIfd(), 0x00100000u);  // the chain leads out of the file
  testing::TiffBuilder badValues;
  badValues.AddIfd({badValues.Raw(273, 4, 3, 0x00FFFFFFu)});  // values out of the file

  const std::string goodPath = write("good.tif", good.str());
  const std::string shortPath = write("short.tif", std::string("II*\0\x08", 5));
  const std::string emptyPath = write("empty.tif", "");
  const std::string damagedPath = write("damaged.tif", damaged.str());
  const std::string badValuesPath = write("bad-values.tif", badValues.str());
  const std::string missingPath = (dir.path() / "missing.tif").string();
  const std::string folderPath = dir.path().string();
  const std::string fifoPath = (dir.path() / "pipe.tif").string();
  ASSERT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);

  // The module is loaded and one object made before counting, so only what the calls
  // themselves hold is measured.
  { ASSERT_TRUE(CreateObject()); }
  const std::size_t before = OpenDescriptors();

  struct Attempt {
    const char* name;
    std::string path;
    pf::HRESULT status;
    pf::VARIANT_BOOL opened;
  };
  const Attempt attempts[] = {
      {"missing", missingPath, pf::S_OK, pf::VARIANT_FALSE},
      {"directory", folderPath, pf::S_OK, pf::VARIANT_FALSE},
      {"FIFO", fifoPath, pf::S_OK, pf::VARIANT_FALSE},
      {"short", shortPath, pf::DISP_E_EXCEPTION, 0},
      {"empty", emptyPath, pf::DISP_E_EXCEPTION, 0},
      {"chain out of the file", damagedPath, pf::DISP_E_EXCEPTION, 0},
      {"good", goodPath, pf::S_OK, pf::VARIANT_TRUE},
  };
  const pf::HRESULT kReadPastEnd = pf::MakeHResult(0x800A003Eu);

  for (int round = 0; round < kRounds; ++round) {
    const pf::ComPtr<_cMorvane> object = CreateObject();
    ASSERT_TRUE(object);
    for (const Attempt& attempt : attempts) {
      SCOPED_TRACE(attempt.name);
      pf::VARIANT_BOOL opened = 0;
      const pf::Bstr path = Text(attempt.path);
      const pf::HRESULT hr = object->TIFFOpen(path.get(), &opened);
      // Early-bound failures report the code itself.
      if (attempt.status == pf::DISP_E_EXCEPTION) {
        ASSERT_EQ(hr, kReadPastEnd);
      } else {
        ASSERT_EQ(hr, attempt.status);
        ASSERT_EQ(opened, attempt.opened);
      }
    }
    // Reopen while open, by name and by the stored name; a listing that fails midway.
    pf::VARIANT_BOOL opened = 0;
    const pf::Bstr bad = Text(badValuesPath);
    ASSERT_EQ(object->TIFFOpen(bad.get(), &opened), pf::S_OK);
    pf::SAFEARRAY* records = nullptr;
    ASSERT_EQ(object->TIFFGetTag(0, &records), kReadPastEnd);
    ASSERT_EQ(object->TIFFOpen(nullptr, &opened), pf::S_OK);
    const pf::Bstr goodName = Text(goodPath);
    ASSERT_EQ(object->TIFFOpen(goodName.get(), &opened), pf::S_OK);
    ASSERT_EQ(opened, pf::VARIANT_TRUE);
    // Every other round the object goes with its file still open; else it is closed first,
    // twice.
    if (round % 2 == 0) {
      ASSERT_EQ(object->TIFFClose(), pf::S_OK);
      ASSERT_EQ(object->TIFFClose(), pf::S_OK);
    }
  }
  // A second object on the thread with the same file open, released in either order.
  for (int round = 0; round < kRounds; ++round) {
    pf::ComPtr<_cMorvane> first = CreateObject();
    pf::ComPtr<_cMorvane> second = CreateObject();
    const pf::Bstr goodName = Text(goodPath);
    pf::VARIANT_BOOL opened = 0;
    ASSERT_EQ(first->TIFFOpen(goodName.get(), &opened), pf::S_OK);
    ASSERT_EQ(second->TIFFOpen(goodName.get(), &opened), pf::S_OK);
    if (round % 2 == 0) first.reset();
    std::int32_t count = 0;
    ASSERT_EQ(second->get_TIFFCountIFD(&count), pf::S_OK);
    ASSERT_EQ(count, 2);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// The module loaded and unloaded again and again, with a file open each time it goes:
// nothing of it stays behind.
TEST(Descriptors, ModuleLoadedAndUnloadedRepeatedly) {
  const ThreadApartment apartment;
  testing::TiffBuilder good;
  good.AddIfd({good.Short(256, {640})});
  const testing::TempFile file(good);
  const pf::Bstr path = Text(file.str());
  pf::CoFreeUnusedLibraries();
  const std::size_t before = OpenDescriptors();
  for (int round = 0; round < 100; ++round) {
    {
      const pf::ComPtr<_cMorvane> object = CreateObject();
      ASSERT_TRUE(object);
      pf::VARIANT_BOOL opened = 0;
      ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);
      ASSERT_EQ(opened, pf::VARIANT_TRUE);
      ASSERT_EQ(pf::LoadedModuleCount(), 1u);
    }
    pf::CoFreeUnusedLibraries();
    ASSERT_EQ(pf::LoadedModuleCount(), 0u);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// Out of descriptors: the open fails with too-many-files, the object keeps no file it could
// read (file-not-open), and once descriptors are back the same object opens normally.
// The undefined-behaviour checker's type check needs descriptors of its own (it probes memory
// through a pipe): the calls made with none left skip it here, and the module's are settled
// beforehand by the same failing paths.
__attribute__((no_sanitize("vptr"))) std::pair<pf::HRESULT, pf::HRESULT> OpenAndCount(
    _cMorvane& object, pf::BSTR path, pf::VARIANT_BOOL* opened, std::int32_t* count) {
  const pf::HRESULT open = object.TIFFOpen(path, opened);
  return {open, object.get_TIFFCountIFD(count)};
}

TEST(Descriptors, RunningOutFailsTheOpenCleanly) {
  const ThreadApartment apartment;
  testing::TiffBuilder good;
  good.AddIfd({good.Short(256, {640})});
  const testing::TempFile file(good);
  const pf::Bstr path = Text(file.str());
  const pf::ComPtr<_cMorvane> object = CreateObject();
  ASSERT_TRUE(object);
  // The same failing paths once with descriptors to spare, so the sanitizer's type checks
  // inside the module are settled before none are left.
  {
    const pf::Bstr shortFile = Text((file.path().parent_path() / "short.tif").string());
    std::FILE* out = std::fopen((file.path().parent_path() / "short.tif").c_str(), "wb");
    std::fputs("II*", out);
    std::fclose(out);
    pf::VARIANT_BOOL ignored = 0;
    std::int32_t none = 0;
    static_cast<void>(OpenAndCount(*object.get(), shortFile.get(), &ignored, &none));
    static_cast<void>(object->TIFFClose());
  }
  const std::size_t before = OpenDescriptors();

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A low limit, and every descriptor below it taken, holes included.
  rlimit tight = saved;
  tight.rlim_cur = before + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  for (int filler = ::dup(0); filler >= 0; filler = ::dup(0)) fillers.push_back(filler);
  pf::VARIANT_BOOL opened = 0;
  std::int32_t count = 0;
  const auto [refused, unreadable] = OpenAndCount(*object.get(), path.get(), &opened, &count);
  for (const int filler : fillers) ::close(filler);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  EXPECT_EQ(refused, pf::MakeHResult(0x800A0043u));
  EXPECT_EQ(unreadable, pf::MakeHResult(0x800A0034u));
  EXPECT_EQ(object->TIFFClose(), pf::S_OK);
  EXPECT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);
  EXPECT_EQ(opened, pf::VARIANT_TRUE);
  EXPECT_EQ(object->get_TIFFCountIFD(&count), pf::S_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(object->TIFFClose(), pf::S_OK);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace morvane::reliability
