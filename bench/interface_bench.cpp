// Per-IFD cost through the interface, apart from the chain walk: the listing of IFD 0 as a
// client receives it, and the descriptions a dump asks for. The walk is measured in core_bench.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "access/tiff_object.h"
#include "boundary/morvane_interface.h"
#include "directory/open_file.h"
#include "platform/activation.h"
#include "platform/bstr.h"
#include "platform/safe_array.h"
#include "tags/tag_listing.h"
#include "tests/support/tiff_builder.h"

namespace {

using morvane::_cMorvane;
using morvane::TIFFTagInfo;
using morvane::platform::Bstr;
using morvane::platform::ComPtr;
using morvane::platform::SafeArray;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;

// One page as bench/make_inputs.cpp writes them: its pixels, then its IFD.
void AddPage(TiffBuilder& b) {
  const std::uint32_t pixels = b.AddFiller(4096);
  b.AddIfd({b.Long(254, {2}), b.Short(256, {32}), b.Short(257, {32}), b.Short(258, {8, 8, 8}),
            b.Short(259, {1}), b.Short(262, {2}), b.Ascii(269, std::string("page-1.tif\0", 11)),
            b.Ascii(270, std::string("Stand-in page 1 of a long scanned document\0", 43)),
            b.Long(273, {pixels}), b.Short(277, {3}), b.Short(278, {32}), b.Long(279, {4096}),
            b.Rational(282, {{300, 1}}), b.Rational(283, {{300, 1}}), b.Short(296, {2}),
            b.Short(297, {0, 0}), b.Ascii(305, std::string("morvane bench generator\0", 24))});
}

TiffBuilder OnePage() {
  TiffBuilder b;
  AddPage(b);
  return b;
}

// `pages` such pages in one file: opening walks all of them, so the file is mapped (as a long
// listing reads it) rather than read by blocks.
TiffBuilder ManyPages(int pages) {
  TiffBuilder b;
  for (int page = 0; page < pages; ++page) AddPage(b);
  return b;
}

struct OpenObject {
  explicit OpenObject(TiffBuilder builder = OnePage()) : file(builder) {
    if (morvane::platform::FAILED(morvane::platform::CoInitialize())) return;
    initialised = true;
    if (morvane::platform::FAILED(morvane::platform::CreateInstanceFromModule(
            MORVANE_MODULE_PATH, morvane::CLSID_cMorvane, morvane::IID__cMorvane,
            object.put_void()))) {
      return;
    }
    const Bstr name(file.path().u16string());
    morvane::VARIANT_BOOL opened = 0;
    ok = !morvane::platform::FAILED(object->TIFFOpen(name.get(), &opened)) && opened != 0;
  }
  ~OpenObject() {
    object = {};
    if (initialised) morvane::platform::CoUninitialize();
  }
  TempFile file;
  ComPtr<_cMorvane> object;
  bool initialised = false;
  bool ok = false;
};

void BM_GetTagThroughInterface(benchmark::State& state) {
  OpenObject open;
  if (!open.ok) return state.SkipWithError("cannot open through the module");
  for (auto _ : state) {
    SafeArray entries;
    benchmark::DoNotOptimize(open.object->TIFFGetTag(0, entries.out()));
  }
}
BENCHMARK(BM_GetTagThroughInterface);

// The same listing from a file that is mapped.
void BM_GetTagThroughInterfaceMapped(benchmark::State& state) {
  OpenObject open(ManyPages(400));
  if (!open.ok) return state.SkipWithError("cannot open through the module");
  for (auto _ : state) {
    SafeArray entries;
    benchmark::DoNotOptimize(open.object->TIFFGetTag(0, entries.out()));
  }
}
BENCHMARK(BM_GetTagThroughInterfaceMapped);

// What a dump asks per IFD: the listing, then a description for every entry.
void BM_GetTagAndDescriptions(benchmark::State& state) {
  OpenObject open;
  if (!open.ok) return state.SkipWithError("cannot open through the module");
  for (auto _ : state) {
    SafeArray entries;
    benchmark::DoNotOptimize(open.object->TIFFGetTag(0, entries.out()));
    for (std::uint32_t i = 0; i + 1 < entries.size(); ++i) {
      const auto* entry = static_cast<const TIFFTagInfo*>(entries.element(i));
      Bstr description;
      benchmark::DoNotOptimize(
          open.object->TIFFDataInfo(entry->TagNumber, entry->TagData, description.out()));
    }
  }
}
BENCHMARK(BM_GetTagAndDescriptions);

// The same listing from the core alone, without the automation types.
void BM_CoreGetTag(benchmark::State& state) {
  const TempFile file{OnePage()};
  morvane::access::TiffObject object;
  if (!morvane::directory::TIFFOpen(object, file.path().u16string())) {
    return state.SkipWithError("cannot open");
  }
  for (auto _ : state) benchmark::DoNotOptimize(morvane::tags::TIFFGetTag(object, 0));
}
BENCHMARK(BM_CoreGetTag);

}  // namespace
