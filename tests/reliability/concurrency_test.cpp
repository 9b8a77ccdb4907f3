// Objects on many threads at once, each created from the module on its own initialised
// thread, give exactly the single-threaded results; a call from any other thread is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hresult.h"
#include "tests/reliability/module_client.h"
#include "tests/support/corpus.h"
#include "tests/support/tiff_builder.h"

namespace morvane::reliability {
namespace {

// A baseline listing of sampled corpus files is taken through one object on one thread, then 16
// threads repeat it 25 times each and compare their results with it. The baseline map is complete
// before the threads start and is only read afterwards, while mismatches are gathered under a
// mutex and judged after the joins. A second test keeps a file open on its own thread and calls
// the same object from other threads, expecting a refusal. In both tests the ThreadApartment is
// declared before the objects, so they are released while their thread is still initialised.
constexpr int kThreads = 16;
constexpr int kRounds = 25;

// Every few files of the corpus, damaged ones included, skipping the very large.
std::vector<std::string> CorpusSample() {
  std::vector<std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(testing::CorpusDir())) {
    if (item.is_regular_file() && item.file_size() < (std::uintmax_t{2} << 20)) {
      files.push_back(item.path().string());
    }
  }
  // Directory iteration has no defined order; sorting first makes the stride below pick the same
  // files for the same corpus.
  std::sort(files.begin(), files.end());
  std::vector<std::string> sample;
  for (std::size_t index = 0; index < files.size(); index += 9) sample.push_back(files[index]);
  return sample;
}

TEST(Concurrency, SixteenThreadsListLikeOne) {
  if (!testing::HaveCorpus()) GTEST_SKIP() << testing::kNoCorpus;
  const std::vector<std::string> sample = CorpusSample();
  // One file in nine, rounded up: 261 eligible files give 29 samples and fail here, 262 give 30
  // and pass.
  ASSERT_GE(sample.size(), 30u);
  std::map<std::string, std::string> expected;
  {
    const ThreadApartment apartment;
    ASSERT_TRUE(pf::SUCCEEDED(apartment.result()));
    const pf::ComPtr<_cMorvane> object = CreateObject();
    ASSERT_TRUE(object);
    for (const std::string& path : sample) expected[path] = ListFile(*object.get(), path);
  }
  // With its last object gone the module is unloaded, so the threads below race to load it.
  {
    const ThreadApartment apartment;
    pf::CoFreeUnusedLibraries();
    EXPECT_EQ(pf::LoadedModuleCount(), 0u);
  }

  std::latch start(kThreads);
  std::atomic<int> listed{0};
  std::mutex mismatchMutex;
  std::vector<std::string> mismatches;
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    // The thread number is captured by value because the loop goes on changing it; everything else
    // is shared by reference and must outlive the joins.
    threads.emplace_back([&, thread] {
      const ThreadApartment apartment;
      pf::HRESULT created = pf::E_FAIL;
      // Two objects per thread, used in turn: each keeps its own file.
      const pf::ComPtr<_cMorvane> objects[2] = {CreateObject(&created), CreateObject()};
      // A thread whose object could not be created must arrive too, which is why the check
      // follows: a return before this line would leave the other threads waiting for ever and hang
      // the joins.
      start.arrive_and_wait();
      if (pf::FAILED(apartment.result()) || !objects[0] || !objects[1]) {
        const std::lock_guard lock(mismatchMutex);
        mismatches.push_back("thread " + std::to_string(thread) + ": no object, " + Code(created));
        return;
      }
      for (int round = 0; round < kRounds; ++round) {
        for (std::size_t index = 0; index < sample.size(); ++index) {
          // Threads walk the sample from different starting points, so the same file is
          // listed by several of them at once.
          const std::string& path =
              sample[(index + static_cast<std::size_t>(thread)) % sample.size()];
          // The round number shifts the choice of object, so a file listed through objects[0] in
          // one round goes through objects[1] in the next. At index 4, round 0 picks (4 + 0) % 2 =
          // 0 and round 1 picks (4 + 1) % 2 = 1.
          const std::string got =
              ListFile(*objects[(index + static_cast<std::size_t>(round)) % 2].get(), path);
          ++listed;
          // at() never inserts, so the threads can search the map together without a lock;
          // operator[] could change it.
          if (got != expected.at(path)) {
            const std::lock_guard lock(mismatchMutex);
            mismatches.push_back("thread " + std::to_string(thread) + ": " + path);
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(mismatches.empty()) << mismatches.size()
                                  << " mismatches, first: " << mismatches.front();
  // Wrong listings are counted as well, so a lower total points to a thread that left early. With
  // 30 samples the total is 16 * 25 * 30 = 12000.
  EXPECT_EQ(listed.load(), kThreads * kRounds * static_cast<int>(sample.size()));
  // Objects made and released on 16 threads at once are all counted out: the module may go.
  const ThreadApartment apartment;
  pf::CoFreeUnusedLibraries();
  EXPECT_EQ(pf::LoadedModuleCount(), 0u);
}

// Runs `call` on a fresh thread, initialised or not, and returns its status.
template <class Call>
pf::HRESULT FromOtherThread(bool initialise, Call&& call) {
  // Written on the other thread and read here only after join, which orders the two accesses
  // without a lock.
  pf::HRESULT status = pf::S_OK;
  std::thread other([&] {
    if (initialise) {
      const ThreadApartment apartment;
      status = call();
    } else {
      status = call();
    }
  });
  other.join();
  return status;
}

TEST(Concurrency, CallsFromAnotherThreadAreRefused) {
  const ThreadApartment apartment;
  const pf::ComPtr<_cMorvane> object = CreateObject();
  ASSERT_TRUE(object);
  testing::TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {640}), builder.Short(259, {5})});
  const testing::TempFile file(builder);
  const pf::Bstr path = Text(file.str());
  pf::VARIANT_BOOL opened = 0;
  ASSERT_EQ(object->TIFFOpen(path.get(), &opened), pf::S_OK);
  ASSERT_EQ(opened, pf::VARIANT_TRUE);

  _cMorvane* raw = object.get();
  struct Case {
    const char* name;
    std::function<pf::HRESULT()> call;
  };
  const Case cases[] = {
      {"TIFFFileName put", [&] { return raw->put_TIFFFileName(path.get()); }},
      {"TIFFFileName get",
       [&] {
         pf::Bstr out;
         return raw->get_TIFFFileName(out.out());
       }},
      {"TIFFGetHeader",
       [&] {
         TIFFHeaderInfo header{};
         // The status is kept while the string is freed; header starts zeroed, so ByteOrder is
         // null if the call fills nothing in.
         const pf::HRESULT hr = raw->TIFFGetHeader(&header);
         pf::SysFreeString(header.ByteOrder);
         return hr;
       }},
      {"TIFFClose", [&] { return raw->TIFFClose(); }},
      {"TIFFOpen",
       [&] {
         pf::VARIANT_BOOL result = 0;
         return raw->TIFFOpen(path.get(), &result);
       }},
      {"TIFFCountIFD",
       [&] {
         std::int32_t count = 0;
         return raw->get_TIFFCountIFD(&count);
       }},
      {"TIFFTagCount",
       [&] {
         std::int32_t count = 0;
         return raw->get_TIFFTagCount(0, &count);
       }},
      {"TIFFGetTag",
       [&] {
         pf::SAFEARRAY* array = nullptr;
         const pf::HRESULT hr = raw->TIFFGetTag(0, &array);
         static_cast<void>(pf::SafeArrayDestroy(array));
         return hr;
       }},
      {"TIFFNextOffset",
       [&] {
         std::int32_t offset = 0;
         return raw->TIFFNextOffset(0, &offset);
       }},
      {"TIFFTagType",
       [&] {
         pf::Bstr out;
         return raw->TIFFTagType(3, out.out());
       }},
      {"TIFFDataInfo",
       [&] {
         pf::Bstr out;
         return raw->TIFFDataInfo(259, path.get(), out.out());
       }},
      {"TIFFTagName",
       [&] {
         pf::Bstr out;
         return raw->TIFFTagName(256, out.out());
       }},
      {"GetTypeInfoCount",
       [&] {
         std::uint32_t count = 0;
         return raw->GetTypeInfoCount(&count);
       }},
      {"GetIDsOfNames",
       [&] {
         const pf::OLECHAR* names[] = {u"TIFFCountIFD"};
         pf::DISPID id = 0;
         return raw->GetIDsOfNames(pf::IID_NULL, names, 1, pf::LOCALE_USER_DEFAULT, &id);
       }},
      {"Invoke",
       [&] {
         pf::DISPPARAMS none{nullptr, nullptr, 0, 0};
         pf::VARIANT result;
         // Gives result a valid empty state, so it can be cleared even when Invoke is refused and
         // writes nothing.
         pf::VariantInit(&result);
         const pf::HRESULT hr =
             raw->Invoke(0x68030001, pf::IID_NULL, pf::LOCALE_USER_DEFAULT,
                         pf::DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
         static_cast<void>(pf::VariantClear(&result));
         return hr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FromOtherThread(true, c.call), pf::RPC_E_WRONG_THREAD);
    EXPECT_EQ(FromOtherThread(false, c.call), pf::RPC_E_WRONG_THREAD);
  }
  // Nothing refused reached the object: the file is still open and reads as before.
  std::int32_t count = 0;
  // The expected numbers come from the file built above, one IFD holding two SHORT entries, and
  // are read on the thread that created the object.
  EXPECT_EQ(object->get_TIFFCountIFD(&count), pf::S_OK);
  EXPECT_EQ(count, 1);
  std::int32_t entries = 0;
  EXPECT_EQ(object->get_TIFFTagCount(0, &entries), pf::S_OK);
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace morvane::reliability
