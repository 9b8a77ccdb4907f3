// Writes the comparison inputs with the project's own TIFF builder; downloads nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace {

using morvane::testing::Entry;
using morvane::testing::TiffBuilder;

// ASCII values carry their terminating NUL, as writers put it.
Entry AsciiValue(const TiffBuilder& builder, std::uint16_t tag, std::string text) {
  // The parameter is a by-value copy, so the NUL added here stays out of the caller's string;
  // "page-1.tif" goes to the builder as 11 bytes.
  text.push_back('\0');
  return builder.Ascii(tag, text);
}

// `pages` IFDs of 17 entries each (ASCII, RATIONAL, SHORT lists among them), each after
// `pixelBytes` of stand-in pixel data, so the IFDs lie apart as in a real multi-page file.
TiffBuilder ManyPages(int pages, std::size_t pixelBytes) {
  TiffBuilder builder;
  constexpr std::uint16_t kSide = 32;
  for (int page = 0; page < pages; ++page) {
    // The filler goes in before the IFD because tag 273 needs the offset it returns. The cast
    // keeps the low eight bits of the page number, so the fill byte repeats every 256 pages: page
    // 256 is filled with 0 again.
    const std::uint32_t pixels = builder.AddFiller(pixelBytes, static_cast<std::uint8_t>(page));
    const std::string number = std::to_string(page + 1);
    // The names in tags 269 and 270 count from 1 but tag 297 counts from 0, so the first page is
    // "page-1.tif" with page number 0. Tag 297 holds 16 bits, which covers the 20000 pages main
    // asks for.
    builder.AddIfd({
        builder.Long(254, {2}),
        builder.Short(256, {kSide}),
        builder.Short(257, {kSide}),
        builder.Short(258, {8, 8, 8}),
        builder.Short(259, {1}),
        builder.Short(262, {2}),
        AsciiValue(builder, 269, "page-" + number + ".tif"),
        AsciiValue(builder, 270, "Stand-in page " + number + " of a long scanned document"),
        builder.Long(273, {pixels}),
        builder.Short(277, {3}),
        builder.Short(278, {kSide}),
        builder.Long(279, {static_cast<std::uint32_t>(pixelBytes)}),
        builder.Rational(282, {{300, 1}}),
        builder.Rational(283, {{300, 1}}),
        builder.Short(296, {2}),
        builder.Short(297, {static_cast<std::uint16_t>(page), 0}),
        AsciiValue(builder, 305, "morvane bench generator"),
    });
  }
  return builder;
}

// One IFD whose strip lists hold `strips` LONGs each.
TiffBuilder ManyStrips(std::uint32_t strips) {
  TiffBuilder builder;
  constexpr std::uint32_t kStripBytes = 16;
  // Widening strips first makes the product a std::size_t; 100000 strips take 1600000 bytes.
  const std::uint32_t pixels = builder.AddFiller(std::size_t{strips} * kStripBytes, 0x5A);
  std::vector<std::uint32_t> offsets;
  std::vector<std::uint32_t> counts;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    // Strips lie back to back in the one filler block: strip 3 starts 48 bytes after pixels.
    offsets.push_back(pixels + strip * kStripBytes);
    counts.push_back(kStripBytes);
  }
  // Width 16 at one 8-bit sample and one row per strip gives the 16 bytes each count states. The
  // height equals the strip count and is a LONG, since 100000 does not fit a SHORT.
  builder.AddIfd({
      builder.Short(256, {static_cast<std::uint16_t>(kStripBytes)}),
      builder.Long(257, {strips}),
      builder.Short(258, {8}),
      builder.Short(259, {1}),
      builder.Short(262, {1}),
      AsciiValue(builder, 270, "Tall strip image"),
      builder.Long(273, offsets),
      builder.Short(277, {1}),
      builder.Short(278, {1}),
      builder.Long(279, counts),
      builder.Rational(282, {{72, 1}}),
      builder.Rational(283, {{72, 1}}),
      builder.Short(296, {2}),
  });
  return builder;
}

void Write(const std::filesystem::path& path, const TiffBuilder& builder) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = builder.str();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also ends up here, because write does nothing on a stream that has already
  // failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // An output stream does not create directories, so this comes before the first Write; a
  // directory that already exists is fine.
  std::filesystem::create_directories(dir);
  constexpr std::size_t kPixelBytes = 4096;
  Write(dir / "pages5000.tif", ManyPages(5000, kPixelBytes));
  Write(dir / "pages20000.tif", ManyPages(20000, kPixelBytes));
  Write(dir / "strips8000.tif", ManyStrips(8000));
  Write(dir / "strips100000.tif", ManyStrips(100000));
  return 0;
}
