// Writes the bundled sample: a small two-page little-endian TIFF (an RGB image and a grey
// thumbnail) with SHORT, LONG, ASCII and RATIONAL entries, described values and a private tag.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/tiff_builder.h"

namespace {

using morvane::testing::TiffBuilder;

// Pixel bytes with a visible gradient, so the sample is a real image.
std::string Gradient(unsigned width, unsigned height, unsigned samples) {
  std::string pixels;
  pixels.reserve(std::size_t{width} * height * samples);
  for (unsigned y = 0; y < height; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      for (unsigned s = 0; s < samples; ++s) {
        const unsigned level = s == 0   ? x * 255 / (width - 1)
                               : s == 1 ? y * 255 / (height - 1)
                                        : 128;
        pixels.push_back(static_cast<char>(level));
      }
    }
  }
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: morvane_make_sample OUTPUT.tif\n", stderr);
    return 2;
  }
  TiffBuilder tiff;
  constexpr unsigned kWidth = 64, kHeight = 48, kThumbWidth = 16, kThumbHeight = 12;
  const std::string image = Gradient(kWidth, kHeight, 3);
  const std::string thumbnail = Gradient(kThumbWidth, kThumbHeight, 1);
  const std::uint32_t imageAt = tiff.Append(image);
  const std::uint32_t thumbnailAt = tiff.Append(thumbnail);

  tiff.AddIfd({
      tiff.Long(254, {0}),         // NewSubfileType: full image
      tiff.Short(256, {kWidth}),   // ImageWidth
      tiff.Short(257, {kHeight}),  // ImageLength
      tiff.Short(258, {8, 8, 8}),  // BitsPerSample
      tiff.Short(259, {1}),        // Compression: none
      tiff.Short(262, {2}),        // PhotometricInterpretation: RGB
      tiff.Ascii(270, std::string("Bundled sample: gradient with thumbnail") + '\0'),
      tiff.Ascii(271, std::string("morvane") + '\0'),              // Make
      tiff.Long(273, {imageAt}),                                   // StripOffsets
      tiff.Short(274, {1}),                                        // Orientation: top/left
      tiff.Short(277, {3}),                                        // SamplesPerPixel
      tiff.Long(278, {kHeight}),                                   // RowsPerStrip
      tiff.Long(279, {static_cast<std::uint32_t>(image.size())}),  // StripByteCounts
      tiff.Rational(282, {{72, 1}}),                               // XResolution
      tiff.Rational(283, {{72, 1}}),                               // YResolution
      tiff.Short(284, {1}),                                        // PlanarConfiguration: chunky
      tiff.Short(296, {2}),                                        // ResolutionUnit: inch
      tiff.Ascii(305, std::string("morvane make_sample") + '\0'),  // Software
      tiff.Ascii(306, std::string("2024:01:01 12:00:00") + '\0'),  // DateTime
      tiff.Long(40000, {1, 2, 3}),                                 // a private tag
  });
  tiff.AddIfd({
      tiff.Long(254, {1}),  // NewSubfileType: reduced image
      tiff.Short(256, {kThumbWidth}), tiff.Short(257, {kThumbHeight}), tiff.Short(258, {8}),
      tiff.Short(259, {1}), tiff.Short(262, {1}),  // BlackIsZero
      tiff.Long(273, {thumbnailAt}), tiff.Short(274, {1}), tiff.Short(277, {1}),
      tiff.Long(278, {kThumbHeight}),
      tiff.Long(279, {static_cast<std::uint32_t>(thumbnail.size())}),
      tiff.Rational(282, {{28346, 1000}}), tiff.Rational(283, {{28346, 1000}}),
      tiff.Short(296, {3}),  // ResolutionUnit: centimeter
  });

  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(tiff.str().data(), static_cast<std::streamsize>(tiff.str().size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "morvane_make_sample: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
