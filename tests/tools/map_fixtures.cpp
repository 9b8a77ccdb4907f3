// Writes the fixtures the map's browser test renders, and beside each a manifest of the regions
// the page must show (kind, offset, length), known here from where the builder put them.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace {

using morvane::testing::Entry;
using morvane::testing::TiffBuilder;

struct Expected {
  std::string kind;
  std::uint64_t offset;
  std::uint64_t length;
};

std::uint32_t Read32(const TiffBuilder& tiff, std::size_t at) {
  const auto& b = tiff.bytes();
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// The entry table and the out-of-line value blocks of the IFD at `ifd` (little-endian).
void ExpectIfd(const TiffBuilder& tiff, std::uint32_t ifd, const std::vector<Entry>& entries,
               std::vector<Expected>& expected) {
  expected.push_back({"entry table", ifd, 2 + 12 * entries.size() + 4});
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value.size() > 4) {
      expected.push_back({"values", Read32(tiff, ifd + 2 + 12 * i + 8), entries[i].value.size()});
    }
  }
}

void Write(const std::filesystem::path& dir, const std::string& name, const TiffBuilder& tiff,
           const std::vector<Expected>& expected) {
  std::ofstream(dir / name, std::ios::binary) << tiff.str();
  std::ofstream manifest(dir / (name + ".regions"));
  for (const Expected& region : expected) {
    manifest << region.kind << '\t' << region.offset << '\t' << region.length << '\n';
  }
}

std::vector<Entry> Image(const TiffBuilder& tiff, std::uint16_t width, std::uint16_t height,
                         std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> counts,
                         std::uint32_t rowsPerStrip, const std::string& description) {
  std::vector<Entry> entries{tiff.Short(256, {width}), tiff.Short(257, {height}),
                             tiff.Short(258, {8}), tiff.Short(259, {1}), tiff.Short(262, {1})};
  if (!description.empty()) entries.push_back(tiff.Ascii(270, description + '\0'));
  entries.push_back(tiff.Long(273, offsets));
  entries.push_back(tiff.Short(277, {1}));
  entries.push_back(tiff.Long(278, {rowsPerStrip}));
  entries.push_back(tiff.Long(279, counts));
  entries.push_back(tiff.Rational(282, {{72, 1}}));
  entries.push_back(tiff.Rational(283, {{72, 1}}));
  entries.push_back(tiff.Short(296, {2}));
  return entries;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: morvane_map_fixtures OUTDIR PORT\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string port = argv[2];

  {  // Clean: one strip, a description, resolutions out of line.
    TiffBuilder tiff;
    const std::uint32_t strip = tiff.AddFiller(64 * 16, 0x40);
    const auto entries = Image(tiff, 64, 16, {strip}, {64 * 16}, 16, "a clean little picture");
    const std::uint32_t ifd = tiff.AddIfd(entries);
    std::vector<Expected> expected{{"header", 0, 8}, {"strips", strip, 64 * 16}};
    ExpectIfd(tiff, ifd, entries, expected);
    Write(dir, "clean.tif", tiff, expected);
  }
  {  // Hostile: markup, a script and requests in the description, markup in the file name too.
    const std::string payload =
        "</title><script>document.documentElement.setAttribute('data-p'+'wned',6*7)</script>"
        "<img src=x onerror=\"document.documentElement.setAttribute('data-p'+'wned',6*7)\">"
        "<img src=\"http://127.0.0.1:" +
        port +
        "/leak.png\"><link rel=stylesheet href=\"http://"
        "127.0.0.1:" +
        port +
        "/leak.css\"><svg onload=\"document.documentElement.setAttribute("
        "'data-p'+'wned',6*7)\"></svg>\x1b[31m&amp;";
    TiffBuilder tiff;
    const std::uint32_t strip = tiff.AddFiller(32 * 8, 0x10);
    const auto entries = Image(tiff, 32, 8, {strip}, {32 * 8}, 8, payload);
    const std::uint32_t ifd = tiff.AddIfd(entries);
    std::vector<Expected> expected{{"header", 0, 8}, {"strips", strip, 32 * 8}};
    ExpectIfd(tiff, ifd, entries, expected);
    Write(dir, "hostile-\"><img src=x onerror=alert(1)>.tif", tiff, expected);
  }
  {  // Damaged: two strips on the same bytes, one running past the end of the file.
    TiffBuilder tiff;
    const std::uint32_t strip = tiff.AddFiller(32 * 4, 0x22);
    const auto entries = Image(tiff, 32, 8, {strip, strip + 64}, {32 * 4, 100000}, 4, "damaged");
    const std::uint32_t ifd = tiff.AddIfd(entries);
    std::vector<Expected> expected{
        {"header", 0, 8}, {"strips", strip, 32 * 4}, {"strips", strip + 64, 100000}};
    ExpectIfd(tiff, ifd, entries, expected);
    Write(dir, "damaged.tif", tiff, expected);
  }
  {  // Many strips: 5,000 one-row strips side by side become one run.
    TiffBuilder tiff;
    constexpr std::uint32_t kStrips = 5000, kWidth = 16;
    const std::uint32_t first = tiff.AddFiller(kStrips * kWidth, 0x33);
    std::vector<std::uint32_t> offsets, counts;
    for (std::uint32_t i = 0; i < kStrips; ++i) {
      offsets.push_back(first + i * kWidth);
      counts.push_back(kWidth);
    }
    const auto entries = Image(tiff, kWidth, kStrips, offsets, counts, 1, "");
    const std::uint32_t ifd = tiff.AddIfd(entries);
    std::vector<Expected> expected{{"header", 0, 8}, {"strips", first, kStrips * kWidth}};
    ExpectIfd(tiff, ifd, entries, expected);
    Write(dir, "many-strips.tif", tiff, expected);
  }
  {  // Scattered: 30,000 one-byte strips three bytes apart cannot merge, past the table's 4,000.
    TiffBuilder tiff;
    constexpr std::uint32_t kStrips = 30000;
    const std::uint32_t first = tiff.AddFiller(4 * kStrips, 0x44);
    std::vector<std::uint32_t> offsets, counts(kStrips, 1);
    for (std::uint32_t i = 0; i < kStrips; ++i) offsets.push_back(first + 4 * i);
    tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(257, {kStrips}), tiff.Short(262, {1}),
                 tiff.Long(273, offsets), tiff.Long(278, {1}), tiff.Long(279, counts)});
    Write(dir, "scattered.tif", tiff, {{"header", 0, 8}});
  }
  {  // Pages: a first page, then twelve alike ones, which fold into one row.
    TiffBuilder tiff;
    std::vector<Expected> expected{{"header", 0, 8}};
    for (int page = 0; page <= 12; ++page) {
      const std::uint32_t strip = tiff.AddFiller(16 * 4, static_cast<std::uint8_t>(page));
      const auto entries =
          Image(tiff, 16, 4, {strip}, {16 * 4}, 4, page == 0 ? "the first page" : "");
      const std::uint32_t ifd = tiff.AddIfd(entries);
      expected.push_back({"strips", strip, 16 * 4});
      ExpectIfd(tiff, ifd, entries, expected);
    }
    Write(dir, "pages.tif", tiff, expected);
  }
  {  // Loop: the second directory's next pointer leads back to the first.
    TiffBuilder tiff;
    const std::uint32_t strip = tiff.AddFiller(32 * 4, 0x55);
    const auto entries = Image(tiff, 32, 4, {strip}, {32 * 4}, 4, "");
    const std::uint32_t first = tiff.AddIfd(entries);
    const std::uint32_t second = tiff.AddIfd({tiff.Short(256, {8}), tiff.Short(257, {8})});
    tiff.SetNextOffset(second, first);
    std::vector<Expected> expected{{"header", 0, 8}, {"strips", strip, 32 * 4}};
    ExpectIfd(tiff, first, entries, expected);
    expected.push_back({"entry table", second, 2 + 2 * 12 + 4});
    Write(dir, "loop.tif", tiff, expected);
  }
  {  // Tiny: 20 bytes, a header, an empty directory and six bytes nobody references.
    TiffBuilder tiff;
    const std::uint32_t ifd = tiff.AddIfd({});
    tiff.AddFiller(6, 0);
    Write(dir, "tiny.tif", tiff,
          {{"header", 0, 8}, {"entry table", ifd, 6}, {"unreferenced", 14, 6}});
  }
  return 0;
}
