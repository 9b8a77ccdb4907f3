// The tags, values and field types the reader, the layout and the checks act on, by name. The
// vocabulary (vocabulary.cpp) keeps its rows as numbers, data that it checks against these
// names at compile time; this is the one place the code gives those numbers.
#pragma once

#include <cstdint>

namespace morvane::structure {

// Tag numbers of the TIFF name space. Unscoped, so a name stands where Entry::tag does.
namespace tags {
enum Number : std::uint16_t {
  NewSubfileType = 254,
  ImageWidth = 256,
  ImageLength = 257,
  BitsPerSample = 258,
  Compression = 259,
  PhotometricInterpretation = 262,
  StripOffsets = 273,
  SamplesPerPixel = 277,
  RowsPerStrip = 278,
  StripByteCounts = 279,
  XResolution = 282,
  YResolution = 283,
  PlanarConfiguration = 284,
  FreeOffsets = 288,
  FreeByteCounts = 289,
  ResolutionUnit = 296,
  ColorMap = 320,
  TileWidth = 322,
  TileLength = 323,
  TileOffsets = 324,
  TileByteCounts = 325,
  SubIFDs = 330,
  JPEGInterchangeFormat = 513,
  JPEGInterchangeFormatLength = 514,
  ExifIFD = 34665,
  GPSIFD = 34853,
  InteroperabilityIFD = 40965,
};
}  // namespace tags

// PhotometricInterpretation values the checks tell apart.
namespace photometric {
enum Value : std::uint16_t { WhiteIsZero = 0, BlackIsZero = 1, RGB = 2, Palette = 3 };
}  // namespace photometric

// PlanarConfiguration values.
namespace planar {
enum Value : std::uint16_t { Chunky = 1, Planar = 2 };
}  // namespace planar

// Field types by number (Entry::type holds the number as stored; Entry::fieldType() reads it as
// this); any other number is an unknown type, whose values are not read.
enum class FieldType : std::uint16_t {
  Byte = 1,
  Ascii = 2,
  Short = 3,
  Long = 4,
  Rational = 5,
  SByte = 6,
  Undefined = 7,
  SShort = 8,
  SLong = 9,
  SRational = 10,
  Float = 11,
  Double = 12,
  Ifd = 13,
  Long8 = 16,
  SLong8 = 17,
  Ifd8 = 18,
};

}  // namespace morvane::structure
