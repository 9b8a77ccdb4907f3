// Speed of the reading core: one numeric read, and listing every IFD of a 5,000-IFD file
// against the floor of doing exactly the same reads in a bare loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "directory/ifd_chain.h"
#include "directory/open_file.h"
#include "tags/tag_listing.h"
#include "tests/support/tiff_builder.h"

namespace {

using morvane::access::eReturnType;
using morvane::access::TiffObject;
using morvane::testing::Order;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;

constexpr std::int32_t kIfds = 5000;

TiffBuilder ManyIfds(std::int32_t count) {
  TiffBuilder b(Order::Little);
  for (std::int32_t i = 0; i < count; ++i) {
    b.AddIfd({b.Long(254, {1}), b.Short(256, {640}), b.Short(257, {480}), b.Short(258, {8, 8, 8}),
              b.Short(259, {1}), b.Short(262, {2}), b.Long(273, {1000, 2000, 3000, 4000}),
              b.Short(277, {3}), b.Rational(282, {{72, 1}}), b.Rational(283, {{72, 1}}),
              b.Ascii(305, "bench writer 1.0")});
    b.AddFiller(64);
  }
  return b;
}

// A small file of numbers; offsets cycle through it so nothing folds away.
struct SmallFile {
  SmallFile() {
    object.OpenFile(file.str());
    object.mByteOrder = "II";
  }
  TempFile file{std::string(4096, '\x5A')};
  TiffObject object;
};

void BM_ReadValueLong(benchmark::State& state) {
  SmallFile small;
  auto call = small.object.BeginCall();
  std::int32_t offset = 0;
  for (auto _ : state) {
    const std::int32_t value = small.object.ReadValue(4, offset, eReturnType::etLong).ToLong();
    benchmark::DoNotOptimize(value);
    offset = (offset + 4) & 4091;
  }
}
BENCHMARK(BM_ReadValueLong);

void BM_ReadLong(benchmark::State& state) {
  SmallFile small;
  auto call = small.object.BeginCall();
  std::int64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(small.object.ReadLong(4, offset));
    offset = (offset + 4) & 4091;
  }
}
BENCHMARK(BM_ReadLong);

void BM_ListEveryIfd(benchmark::State& state) {
  const TempFile file{ManyIfds(kIfds)};
  TiffObject object;
  if (!morvane::directory::TIFFOpen(object, file.path().u16string()) || object.mIFDCount != kIfds) {
    state.SkipWithError("open failed");
    return;
  }
  std::size_t records = 0;
  for (auto _ : state) {
    for (std::int32_t n = 0; n < object.mIFDCount; ++n) {
      records += morvane::tags::TIFFGetTag(object, n).size();
    }
  }
  benchmark::DoNotOptimize(records);
  state.counters["IFDs"] = kIfds;
}
BENCHMARK(BM_ListEveryIfd)->Unit(benchmark::kMillisecond);

// The floor: the same chain walks and entry reads as the listing, over the bytes in memory,
// with no checks, no records and no text.
std::uint32_t Load16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t Load32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return Load16(bytes, at) | (Load16(bytes, at + 2) << 16);
}

void BM_FloorListEveryIfd(benchmark::State& state) {
  const TiffBuilder builder = ManyIfds(kIfds);
  const std::vector<std::uint8_t>& bytes = builder.bytes();
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::int32_t n = 0; n < kIfds; ++n) {
      std::size_t ifd = Load32(bytes, 4);
      for (std::int32_t step = 0; step < n; ++step) {
        ifd = Load32(bytes, ifd + 2 + 12 * Load16(bytes, ifd));
      }
      const std::uint32_t entries = Load16(bytes, ifd);
      for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + 12 * i;
        sum += Load16(bytes, entry) + Load16(bytes, entry + 2) + Load32(bytes, entry + 4) +
               Load32(bytes, entry + 8);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_FloorListEveryIfd)->Unit(benchmark::kMillisecond);

}  // namespace
