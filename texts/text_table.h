// The numbered texts: field type names, tag names and value descriptions. Read-only;
// nothing else in the component spells these texts out again.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace morvane::texts {

struct TextRow {
  std::int32_t number;
  std::string_view text;
};

// Stands at 50000 + 10 * tag for a known tag whose values are shown without description.
inline constexpr std::string_view kMarker = "_";

// One number space for all three kinds of text, so lookups may land in another kind's range.
inline constexpr auto TextTable = std::to_array<TextRow>({
    // Field type names: number = TIFF field type.
    {1, "{1} - BYTES"},
    {2, "{2} - ASCII"},
    {3, "{3} - SHORT"},
    {4, "{4} - LONG"},
    {5, "{5} - RATIONAL"},
    // Tag names: number = TIFF tag number.
    {254, "NewSubfileType"},
    {255, "SubFileType"},
    {256, "ImageWidth"},
    {257, "ImageLength"},
    {258, "BitsPerSample"},
    {259, "Compression"},
    {262, "PhotometricInterpretation"},
    {263, "Threshholding"},
    {264, "CellWidth"},
    {265, "CellLength"},
    {266, "FillOrder"},
    {269, "DocumentName"},
    {270, "ImageDescription"},
    {271, "Make"},
    {272, "Model"},
    {273, "StripOffsets"},
    {274, "Orientation"},
    {277, "SamplesPerPixel"},
    {278, "RowsPerStrip"},
    {279, "StripByteCounts"},
    {280, "MinSampleValue"},
    {281, "MaxSampleValue"},
    {282, "XResolution"},
    {283, "YResolution"},
    {284, "PlanarConfiguration"},
    {285, "PageName"},
    {286, "XPosition"},
    {287, "YPosition"},
    {288, "FreeOffsets"},
    {289, "FreeByteCounts"},
    {290, "GrayResponseUnit"},
    {291, "GrayResponseCurve"},
    {292, "T4Options"},
    {293, "T6Options"},
    {296, "ResolutionUnit"},
    {297, "PageNumber"},
    {301, "TransferFunction"},
    {305, "Software"},
    {306, "DateTime"},
    {315, "Artist"},
    {316, "HostComputer"},
    {317, "Predictor"},
    {318, "WhitePoint"},
    {319, "PrimaryChromaticities"},
    {320, "ColorMap"},
    {321, "HalftoneHints"},
    {322, "TileWidth"},
    {323, "TileLength"},
    {324, "TileOffsets"},
    {325, "TileByteCounts"},
    {332, "InkSet"},
    {333, "InkNames"},
    {334, "NumberOfInks"},
    {336, "DotRange"},
    {337, "TargetPrinter"},
    {338, "ExtraSamples"},
    {339, "SampleFormat"},
    {340, "SMinSampleValue"},
    {341, "SMaxSampleValue"},
    {342, "TransferRange"},
    {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLngth"},
    {515, "JPEGRestartInterval"},
    {517, "JPEGLosslessPredictors"},
    {518, "JPEGPointTransforms"},
    {519, "JPEGQTables"},
    {520, "JPEGDCTables"},
    {521, "JPEGACTables"},
    {529, "YCbCrCoefficients"},
    {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"},
    {532, "ReferenceBlackWhite"},
    {33432, "Copyright Info"},
    // Value texts: number = 50000 + 10 * tag + value. "_" at value 0 marks a known
    // tag whose values are shown without description.
    {52540, "_"},
    {52550, "_"},
    {52560, "_"},
    {52570, "_"},
    {52580, "_"},
    {52590, "_"},
    {52591, "Uncompressed"},
    {52592, "CCITT 1D"},
    {52593, "Group 3 Fax"},
    {52594, "Group 4 Fax"},
    {52595, "LZW"},
    {52596, "JPEG"},
    {52597, "PackBits"},
    {52620, "WhiteIsZero"},
    {52621, "BlackIsZero"},
    {52622, "RGB"},
    {52623, "RGB Palette"},
    {52624, "Transparency mask"},
    {52625, "CMYK"},
    {52626, "YCbCr"},
    {52627, "CIELab"},
    {52630, "_"},
    {52631, "No dithering/halftoning"},
    {52632, "Ordered dithering/halftoning"},
    {52633, "Randomized process"},
    {52640, "_"},
    {52650, "_"},
    {52660, "_"},
    {52661, "lower column pixels are stored in higher-order bits of the byte"},
    {52662, "lower column pixels are stored in lower-order bits of the byte"},
    {52690, "_"},
    {52700, "_"},
    {52710, "_"},
    {52720, "_"},
    {52730, "_"},
    {52740, "_"},
    {52741, "0th row/column represents the visual top/left of the image"},
    {52742, "0th row/column represents the visual top/right of the image"},
    {52743, "0th row/column represents the visual bottom/right of the image"},
    {52744, "0th row/column represents the visual bottom/left of the image"},
    {52745, "0th row/column represents the visual left/top of the image"},
    {52746, "0th row/column represents the visual right/top of the image"},
    {52747, "0th row/column represents the visual right/bottom of the image"},
    {52748, "0th row/column represents the visual left/bottom of the image"},
    {52770, "_"},
    {52780, "_"},
    {52790, "_"},
    {52800, "_"},
    {52810, "_"},
    {52820, "_"},
    {52840, "_"},
    {52841, "Chunky Format"},
    {52842, "Planar Format"},
    {52850, "_"},
    {52860, "_"},
    {52870, "_"},
    {52880, "_"},
    {52890, "_"},
    {52900, "_"},
    {52910, "_"},
    {52920, "_"},
    {52930, "_"},
    {52960, "_"},
    {52961, "No absolute unit of measurement"},
    {52962, "Inch"},
    {52963, "Centimeter"},
    {52970, "_"},
    {53010, "_"},
    {53050, "_"},
    {53060, "_"},
    {53150, "_"},
    {53160, "_"},
    {53170, "_"},
    {53180, "_"},
    {53190, "_"},
    {53200, "_"},
    {53210, "_"},
    {53220, "_"},
    {53230, "_"},
    {53240, "_"},
    {53250, "_"},
    {53320, "_"},
    {53330, "_"},
    {53340, "_"},
    {53360, "_"},
    {53370, "_"},
    {53380, "Unspecified data"},
    {53381, "Associated alpha data (with pre-multiplied color)"},
    {53383, "Unassociated alpha data"},
    {53390, "_"},
    {53400, "_"},
    {53410, "_"},
    {53420, "_"},
    {55120, "_"},
    {55130, "_"},
    {55140, "_"},
    {55150, "_"},
    {55170, "_"},
    {55180, "_"},
    {55190, "_"},
    {55200, "_"},
    {55210, "_"},
    {55290, "_"},
    {55300, "_"},
    {55310, "_"},
    {55320, "_"},
    {55321, "_"},
});

// Sorted and unique for the binary search, numbers within 1..65535 so that out-of-range
// numbers are absent without a test of their own, and printable ASCII texts, which the
// lookups widen to UTF-16 one char to one character.
consteval bool IsWellFormed(std::span<const TextRow> rows) {
  std::int32_t previous = 0;
  for (const TextRow& row : rows) {
    if (row.number <= previous || row.number > 65535 || row.text.empty()) return false;
    for (const char c : row.text) {
      if (c < ' ' || c > '~') return false;
    }
    previous = row.number;
  }
  return true;
}
static_assert(IsWellFormed(TextTable),
              "TextTable: numbers sorted, unique, in 1..65535; texts non-empty printable ASCII");

// The text stored under `number`; absent for gaps, 0, negatives and numbers above 65535.
[[nodiscard]] constexpr std::optional<std::string_view> LoadText(std::int32_t number) noexcept {
  const auto row = std::lower_bound(
      TextTable.begin(), TextTable.end(), number,
      [](const TextRow& candidate, std::int32_t wanted) { return candidate.number < wanted; });
  if (row == TextTable.end() || row->number != number) return std::nullopt;
  return row->text;
}

}  // namespace morvane::texts
