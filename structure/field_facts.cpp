// The field facts as rows, one table per name space, sorted by tag (checked at compile time).
// Types, counts and values from TIFF 6.0 Section 8 and the technical notes, EXIF 2.3 Section
// 4.6, GeoTIFF 1.1 and BigTIFF (LONG8 and IFD8 wherever LONG and IFD are allowed). The EXIF,
// GPS and Interoperability pointers are LONG (EXIF 2.3 Section 4.6.3), IFD8 in a BigTIFF; the
// IFD type of the SubIFDs technical note is not theirs.
#include "structure/field_facts.h"

#include <algorithm>
#include <iterator>

namespace morvane::structure {
namespace {

// Each constant sets the bit whose number is the TIFF type code, so SHORT, code 3, is 8 and LONG,
// code 4, is 16. A row joins the types it allows with |: kShort | kLong is 24, and a type code t
// is allowed when bit t is set. The numbers must follow the TIFF and BigTIFF codes; a wrong shift
// would still compile and quietly allow another type. TypeSet needs at least 19 bits, or the IFD8
// bit at 18 would be lost.
constexpr TypeSet kByte = 1u << 1, kAscii = 1u << 2, kShort = 1u << 3, kLong = 1u << 4,
                  kRational = 1u << 5, kSByte = 1u << 6, kUndefined = 1u << 7, kSShort = 1u << 8,
                  kSLong = 1u << 9, kSRational = 1u << 10, kFloat = 1u << 11, kDouble = 1u << 12,
                  kIfd = 1u << 13, kIfd8 = 1u << 18;
// The set for fields that may take the type of the samples themselves, here tags 340 and 341.
// ASCII, UNDEFINED and the two directory types are left out because their values are not
// quantities to compare with a sample. The bits add up to 0x1F7A.
constexpr TypeSet kNumber =
    kByte | kShort | kLong | kRational | kSByte | kSShort | kSLong | kSRational | kFloat | kDouble;
// Short names that keep a row on one line. The directory has to stand in the row because the TIFF
// table mixes image and Exif fields, so the tag set alone does not tell where a field belongs.
constexpr std::uint8_t kImage = kImageDirectory, kExif = kExifDirectory, kGps = kGpsDirectory,
                       kInterop = kInteropDirectory;

// How the number after the kind is read. Only kFixed rows give a real count there; the others
// write 0, which means no fixed count and not an empty field. With three samples per pixel, a
// kPerSample field depends on the 3, and a kPairs field has either one pair, 2 values, or a pair
// for each sample, 6 values.
constexpr CountKind kAny = CountKind::Any, kFixed = CountKind::Fixed,
                    kPerSample = CountKind::PerSample, kPairs = CountKind::PairOrPairPerSample;

// Value ranges of the enumerated fields the vocabulary does not name.
constexpr ValueRange kZeroOne[] = {{0, 1}};
// Both ends of a range belong to it, as in all these tables: this one takes 0, 1 and 2. It is
// shared by the fields numbered that way, such as ExposureMode and Contrast, so a change here
// reaches each of them.
constexpr ValueRange kZeroTwo[] = {{0, 2}};
// Shared by SceneCaptureType and SubjectDistanceRange. If one of them needs another limit, give it
// a table of its own instead of widening this one.
constexpr ValueRange kZeroThree[] = {{0, 3}};
// Starts at 1, so a zero in the field falls outside the range.
constexpr ValueRange kOneTwo[] = {{1, 2}};
constexpr ValueRange kOneThree[] = {{1, 3}};
constexpr ValueRange kThreshholding[] = {{1, 3}};
constexpr ValueRange kGrayResponseUnit[] = {{1, 5}};
// Two ranges of one value each, written with equal ends: 1 and 14 are accepted, while 2 to 13 are
// not. A single range from 1 to 14 would let those through.
constexpr ValueRange kJpegProc[] = {{1, 1}, {14, 14}};
// Covers 1, 2 and 4 and leaves out 3. The field holds two values, and these ranges speak of single
// values, not of how the two relate.
constexpr ValueRange kSubSampling[] = {{1, 2}, {4, 4}};
// Zero is inside the range, since the field uses it for "not defined"; a file that writes 0 here
// is giving a legal value.
constexpr ValueRange kExposureProgram[] = {{0, 8}};
constexpr ValueRange kSensitivityType[] = {{0, 7}};
// The lone 255 stands for "other" and lies far from the run 0 to 6, so it needs a range of its
// own; 7 to 254 stay outside.
constexpr ValueRange kMeteringMode[] = {{0, 6}, {255, 255}};
// The gaps are intended: 5 to 8, 16 and 25 to 254 are in no range. For example, 4 matches the
// first range and 9 the second, but 6 falls between them.
constexpr ValueRange kLightSource[] = {{0, 4}, {9, 15}, {17, 24}, {255, 255}};
// Only the two ends of the SHORT range that the field uses, 1 and 65535, are accepted; everything
// between them is outside.
constexpr ValueRange kColorSpace[] = {{1, 1}, {0xFFFF, 0xFFFF}};
constexpr ValueRange kSensingMethod[] = {{1, 8}};
constexpr ValueRange kGainControl[] = {{0, 4}};

// A row gives the tag, the allowed types, the kind of count, the count, the directory and, where
// values are limited, the check with its ranges. A row that stops after the directory leaves the
// rest to the member defaults of FieldFacts. Image and Exif fields are interleaved because order
// goes by tag alone: 33432 is an image field, 33434 an Exif one, 33550 an image one again. A new
// row must go at its place by number. Fixed counts of ASCII fields include the closing NUL, so the
// 33 of tag 42016 is 32 characters and the NUL.
constexpr FieldFacts kTiff[] = {
    {254, kLong, kFixed, 1, kImage, ValueCheck::Named},            // NewSubfileType
    {255, kShort, kFixed, 1, kImage, ValueCheck::Named},           // SubfileType
    {256, kShort | kLong, kFixed, 1, kImage},                      // ImageWidth
    {257, kShort | kLong, kFixed, 1, kImage},                      // ImageLength
    {258, kShort, kAny, 0, kImage},                                // BitsPerSample: bits-per-sample
    {259, kShort, kFixed, 1, kImage, ValueCheck::NamedOrPrivate},  // Compression
    {262, kShort, kFixed, 1, kImage, ValueCheck::NamedOrPrivate},  // PhotometricInterpretation
    {263, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kThreshholding},
    {264, kShort, kFixed, 1, kImage},                     // CellWidth
    {265, kShort, kFixed, 1, kImage},                     // CellLength
    {266, kShort, kFixed, 1, kImage, ValueCheck::Named},  // FillOrder
    {269, kAscii, kAny, 0, kImage},                       // DocumentName
    {270, kAscii, kAny, 0, kImage},                       // ImageDescription
    {271, kAscii, kAny, 0, kImage},                       // Make
    {272, kAscii, kAny, 0, kImage},                       // Model
    {273, kShort | kLong, kAny, 0, kImage},               // StripOffsets: geometry
    {274, kShort, kFixed, 1, kImage, ValueCheck::Named},  // Orientation
    {277, kShort, kFixed, 1, kImage},                     // SamplesPerPixel
    {278, kShort | kLong, kFixed, 1, kImage},             // RowsPerStrip
    {279, kShort | kLong, kAny, 0, kImage},               // StripByteCounts: geometry
    {280, kShort, kPerSample, 0, kImage},                 // MinSampleValue
    {281, kShort, kPerSample, 0, kImage},                 // MaxSampleValue
    {282, kRational, kFixed, 1, kImage},                  // XResolution
    {283, kRational, kFixed, 1, kImage},                  // YResolution
    {284, kShort, kFixed, 1, kImage, ValueCheck::Named},  // PlanarConfiguration
    {285, kAscii, kAny, 0, kImage},                       // PageName
    {286, kRational, kFixed, 1, kImage},                  // XPosition
    {287, kRational, kFixed, 1, kImage},                  // YPosition
    {288, kLong, kAny, 0, kImage},                        // FreeOffsets
    {289, kLong, kAny, 0, kImage},                        // FreeByteCounts
    {290, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kGrayResponseUnit},
    {291, kShort, kAny, 0, kImage},                                   // GrayResponseCurve
    {292, kLong, kFixed, 1, kImage},                                  // T4Options
    {293, kLong, kFixed, 1, kImage},                                  // T6Options
    {296, kShort, kFixed, 1, kImage, ValueCheck::Named},              // ResolutionUnit
    {297, kShort, kFixed, 2, kImage},                                 // PageNumber
    {301, kShort, kAny, 0, kImage},                                   // TransferFunction
    {305, kAscii, kAny, 0, kImage},                                   // Software
    {306, kAscii, kAny, 0, kImage},                                   // DateTime: datetime
    {315, kAscii, kAny, 0, kImage},                                   // Artist
    {316, kAscii, kAny, 0, kImage},                                   // HostComputer
    {317, kShort, kFixed, 1, kImage, ValueCheck::Named},              // Predictor
    {318, kRational, kFixed, 2, kImage},                              // WhitePoint
    {319, kRational, kFixed, 6, kImage},                              // PrimaryChromaticities
    {320, kShort, kAny, 0, kImage},                                   // ColorMap: palette
    {321, kShort, kFixed, 2, kImage},                                 // HalftoneHints
    {322, kShort | kLong, kFixed, 1, kImage},                         // TileWidth
    {323, kShort | kLong, kFixed, 1, kImage},                         // TileLength
    {324, kLong, kAny, 0, kImage},                                    // TileOffsets: geometry
    {325, kShort | kLong, kAny, 0, kImage},                           // TileByteCounts: geometry
    {330, kLong | kIfd, kAny, 0, kImage},                             // SubIFDs
    {332, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kOneTwo},    // InkSet
    {333, kAscii, kAny, 0, kImage},                                   // InkNames
    {334, kShort, kFixed, 1, kImage},                                 // NumberOfInks
    {336, kByte | kShort, kPairs, 0, kImage},                         // DotRange: dot-range
    {337, kAscii, kAny, 0, kImage},                                   // TargetPrinter
    {338, kShort, kAny, 0, kImage, ValueCheck::Named},                // ExtraSamples
    {339, kShort, kAny, 0, kImage, ValueCheck::Named},                // SampleFormat: sample-format
    {340, kNumber, kPerSample, 0, kImage},                            // SMinSampleValue
    {341, kNumber, kPerSample, 0, kImage},                            // SMaxSampleValue
    {342, kShort, kFixed, 6, kImage},                                 // TransferRange
    {346, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kZeroOne},   // Indexed
    {347, kUndefined, kAny, 0, kImage},                               // JPEGTables
    {351, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kZeroOne},   // OPIProxy
    {512, kShort, kFixed, 1, kImage, ValueCheck::Ranges, kJpegProc},  // JPEGProc
    {513, kLong, kFixed, 1, kImage},                                  // JPEGInterchangeFormat
    {514, kLong, kFixed, 1, kImage},                                  // JPEGInterchangeFormatLength
    {515, kShort, kFixed, 1, kImage},                                 // JPEGRestartInterval
    {529, kRational, kFixed, 3, kImage},                              // YCbCrCoefficients
    {530, kShort, kFixed, 2, kImage, ValueCheck::Ranges, kSubSampling},  // YCbCrSubSampling
    {531, kShort, kFixed, 1, kImage, ValueCheck::Named},                 // YCbCrPositioning
    {532, kRational, kAny, 0, kImage},                                   // ReferenceBlackWhite
    {700, kByte | kUndefined, kAny, 0, kImage},                          // XMP: xmp
    {33432, kAscii, kAny, 0, kImage},                                    // Copyright
    {33434, kRational, kFixed, 1, kExif},                                // ExposureTime
    {33437, kRational, kFixed, 1, kExif},                                // FNumber
    {33550, kDouble, kFixed, 3, kImage},                                 // ModelPixelScaleTag
    {33922, kDouble, kAny, 0, kImage},             // ModelTiepointTag: geo-model
    {34264, kDouble, kFixed, 16, kImage},          // ModelTransformationTag
    {34665, kLong | kIfd8, kFixed, 1, kImage},     // ExifIFD: LONG, not IFD
    {34675, kUndefined | kByte, kAny, 0, kImage},  // ICCProfile: icc
    {34735, kShort, kAny, 0, kImage},              // GeoKeyDirectoryTag: geokeys
    {34736, kDouble, kAny, 0, kImage},             // GeoDoubleParamsTag
    {34737, kAscii, kAny, 0, kImage},              // GeoAsciiParamsTag
    {34850, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kExposureProgram},
    {34852, kAscii, kAny, 0, kExif},            // SpectralSensitivity
    {34853, kLong | kIfd8, kFixed, 1, kImage},  // GPSIFD
    {34855, kShort, kAny, 0, kExif},            // PhotographicSensitivity
    {34856, kUndefined, kAny, 0, kExif},        // OECF
    {34864, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kSensitivityType},
    {34865, kLong, kFixed, 1, kExif},       // StandardOutputSensitivity
    {34866, kLong, kFixed, 1, kExif},       // RecommendedExposureIndex
    {34867, kLong, kFixed, 1, kExif},       // ISOSpeed
    {34868, kLong, kFixed, 1, kExif},       // ISOSpeedLatitudeyyy
    {34869, kLong, kFixed, 1, kExif},       // ISOSpeedLatitudezzz
    {36864, kUndefined, kFixed, 4, kExif},  // ExifVersion: version
    {36867, kAscii, kAny, 0, kExif},        // DateTimeOriginal: datetime
    {36868, kAscii, kAny, 0, kExif},        // DateTimeDigitized: datetime
    {37121, kUndefined, kFixed, 4, kExif},  // ComponentsConfiguration
    {37122, kRational, kFixed, 1, kExif},   // CompressedBitsPerPixel
    {37377, kSRational, kFixed, 1, kExif},  // ShutterSpeedValue
    {37378, kRational, kFixed, 1, kExif},   // ApertureValue
    {37379, kSRational, kFixed, 1, kExif},  // BrightnessValue
    {37380, kSRational, kFixed, 1, kExif},  // ExposureBiasValue
    {37381, kRational, kFixed, 1, kExif},   // MaxApertureValue
    {37382, kRational, kFixed, 1, kExif},   // SubjectDistance
    {37383, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kMeteringMode},
    {37384, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kLightSource},
    {37385, kShort, kFixed, 1, kExif},      // Flash
    {37386, kRational, kFixed, 1, kExif},   // FocalLength
    {37396, kShort, kAny, 0, kExif},        // SubjectArea
    {37500, kUndefined, kAny, 0, kExif},    // MakerNote
    {37510, kUndefined, kAny, 0, kExif},    // UserComment
    {37520, kAscii, kAny, 0, kExif},        // SubSecTime
    {37521, kAscii, kAny, 0, kExif},        // SubSecTimeOriginal
    {37522, kAscii, kAny, 0, kExif},        // SubSecTimeDigitized
    {40960, kUndefined, kFixed, 4, kExif},  // FlashpixVersion: version
    {40961, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kColorSpace},
    {40962, kShort | kLong, kFixed, 1, kExif},  // PixelXDimension
    {40963, kShort | kLong, kFixed, 1, kExif},  // PixelYDimension
    {40964, kAscii, kAny, 0, kExif},            // RelatedSoundFile
    {40965, kLong | kIfd8, kFixed, 1, kExif},   // InteroperabilityIFD
    {41483, kRational, kFixed, 1, kExif},       // FlashEnergy
    {41484, kUndefined, kAny, 0, kExif},        // SpatialFrequencyResponse
    {41486, kRational, kFixed, 1, kExif},       // FocalPlaneXResolution
    {41487, kRational, kFixed, 1, kExif},       // FocalPlaneYResolution
    {41488, kShort, kFixed, 1, kExif},          // FocalPlaneResolutionUnit
    {41492, kShort, kFixed, 2, kExif},          // SubjectLocation
    {41493, kRational, kFixed, 1, kExif},       // ExposureIndex
    {41495, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kSensingMethod},
    {41728, kUndefined, kFixed, 1, kExif},                              // FileSource
    {41729, kUndefined, kFixed, 1, kExif},                              // SceneType
    {41730, kUndefined, kAny, 0, kExif},                                // CFAPattern
    {41985, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroOne},    // CustomRendered
    {41986, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroTwo},    // ExposureMode
    {41987, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroOne},    // WhiteBalance
    {41988, kRational, kFixed, 1, kExif},                               // DigitalZoomRatio
    {41989, kShort, kFixed, 1, kExif},                                  // FocalLengthIn35mmFilm
    {41990, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroThree},  // SceneCaptureType
    {41991, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kGainControl},
    {41992, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroTwo},    // Contrast
    {41993, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroTwo},    // Saturation
    {41994, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroTwo},    // Sharpness
    {41995, kUndefined, kAny, 0, kExif},                                // DeviceSettingDescription
    {41996, kShort, kFixed, 1, kExif, ValueCheck::Ranges, kZeroThree},  // SubjectDistanceRange
    {42016, kAscii, kFixed, 33, kExif},                                 // ImageUniqueID
    {42032, kAscii, kAny, 0, kExif},                                    // CameraOwnerName
    {42033, kAscii, kAny, 0, kExif},                                    // BodySerialNumber
    {42034, kRational, kFixed, 4, kExif},  // the lens's focal lengths, f-numbers
    {42035, kAscii, kAny, 0, kExif},       // LensMake
    {42036, kAscii, kAny, 0, kExif},       // LensModel
    {42037, kAscii, kAny, 0, kExif},       // LensSerialNumber
};

// GPS tags restart at 0 and would clash with other name spaces, so they have their own table. Tag
// 0 is a real field here, which is why a missing row has to be reported by a null pointer and not
// by a zero tag. The reference fields count 2 because they hold one letter and its closing NUL,
// such as "N"; the positions count 3 for degrees, minutes and seconds.
constexpr FieldFacts kGpsFacts[] = {
    {0, kByte, kFixed, 4, kGps},                                  // GPSVersionID: version
    {1, kAscii, kFixed, 2, kGps},                                 // GPSLatitudeRef
    {2, kRational, kFixed, 3, kGps},                              // GPSLatitude
    {3, kAscii, kFixed, 2, kGps},                                 // GPSLongitudeRef
    {4, kRational, kFixed, 3, kGps},                              // GPSLongitude
    {5, kByte, kFixed, 1, kGps, ValueCheck::Ranges, kZeroOne},    // GPSAltitudeRef
    {6, kRational, kFixed, 1, kGps},                              // GPSAltitude
    {7, kRational, kFixed, 3, kGps},                              // GPSTimeStamp
    {8, kAscii, kAny, 0, kGps},                                   // GPSSatellites
    {9, kAscii, kFixed, 2, kGps},                                 // GPSStatus
    {10, kAscii, kFixed, 2, kGps},                                // GPSMeasureMode
    {11, kRational, kFixed, 1, kGps},                             // GPSDOP
    {12, kAscii, kFixed, 2, kGps},                                // GPSSpeedRef
    {13, kRational, kFixed, 1, kGps},                             // GPSSpeed
    {14, kAscii, kFixed, 2, kGps},                                // GPSTrackRef
    {15, kRational, kFixed, 1, kGps},                             // GPSTrack
    {16, kAscii, kFixed, 2, kGps},                                // GPSImgDirectionRef
    {17, kRational, kFixed, 1, kGps},                             // GPSImgDirection
    {18, kAscii, kAny, 0, kGps},                                  // GPSMapDatum
    {19, kAscii, kFixed, 2, kGps},                                // GPSDestLatitudeRef
    {20, kRational, kFixed, 3, kGps},                             // GPSDestLatitude
    {21, kAscii, kFixed, 2, kGps},                                // GPSDestLongitudeRef
    {22, kRational, kFixed, 3, kGps},                             // GPSDestLongitude
    {23, kAscii, kFixed, 2, kGps},                                // GPSDestBearingRef
    {24, kRational, kFixed, 1, kGps},                             // GPSDestBearing
    {25, kAscii, kFixed, 2, kGps},                                // GPSDestDistanceRef
    {26, kRational, kFixed, 1, kGps},                             // GPSDestDistance
    {27, kUndefined, kAny, 0, kGps},                              // GPSProcessingMethod
    {28, kUndefined, kAny, 0, kGps},                              // GPSAreaInformation
    {29, kAscii, kAny, 0, kGps},                                  // GPSDateStamp: datetime
    {30, kShort, kFixed, 1, kGps, ValueCheck::Ranges, kZeroOne},  // GPSDifferential
    {31, kRational, kFixed, 1, kGps},                             // GPSHPositioningError
};

// Tag 1 is InteroperabilityIndex here but GPSLatitudeRef in the GPS table, so a lookup in the
// wrong table would return a plausible row for another field. The jump from 2 to 4096 does no
// harm, as the search needs order and not consecutive tags.
constexpr FieldFacts kInteropFacts[] = {
    {1, kAscii, kAny, 0, kInterop},               // InteroperabilityIndex
    {2, kUndefined, kFixed, 4, kInterop},         // InteroperabilityVersion: version
    {4096, kAscii, kAny, 0, kInterop},            // RelatedImageFileFormat
    {4097, kShort | kLong, kFixed, 1, kInterop},  // RelatedImageWidth
    {4098, kShort | kLong, kFixed, 1, kInterop},  // RelatedImageLength
};

// Proves the order that Find depends on. Being consteval, it runs only in the compiler and costs
// nothing at run time; taking the array by reference keeps its length N, so no row count has to be
// kept up by hand.
template <std::size_t N>
consteval bool Sorted(const FieldFacts (&rows)[N]) {
  // Starts at 1 because each row is compared with the one before it; a table of a single row skips
  // the loop and counts as sorted.
  for (std::size_t i = 1; i < N; ++i) {
    // The comparison is >= and not >, so a repeated tag fails as well as a misplaced one. With
    // tags 305, 306, 306 the third row gives 306 >= 306 and the result is false. Without this,
    // Find would return the first of two equal rows and the second would never be seen.
    if (rows[i - 1].tag >= rows[i].tag) return false;
  }
  return true;
}
// A row added out of place or twice stops the build here, instead of making lookups miss tags at
// run time. A new table needs its own assertion, since Find does not check the order itself.
static_assert(Sorted(kTiff));
static_assert(Sorted(kGpsFacts));
static_assert(Sorted(kInteropFacts));

// Binary search for the row of a tag, null when the table has none. The table must be sorted by
// tag without duplicates. The pointer leads into a constant table that lives as long as the
// program, so callers may keep it and must not free it.
template <std::size_t N>
const FieldFacts* Find(const FieldFacts (&rows)[N], std::uint16_t tag) noexcept {
  // Gives the first row whose tag is not below the key, which need not be a match: in the TIFF
  // table, 260 leads to the row of 262. The comparison takes the row first and the key second, the
  // order in which lower_bound passes them.
  const auto* found =
      std::lower_bound(std::begin(rows), std::end(rows), tag,
                       [](const FieldFacts& row, std::uint16_t key) { return row.tag < key; });
  // The end test must come first. A tag above the last row, such as 50000 in the TIFF table, gives
  // the end of the array, and reading a tag there would be out of bounds. The second test turns
  // the near miss of 260 and 262 into null.
  if (found == std::end(rows) || found->tag != tag) return nullptr;
  return found;
}

}  // namespace

// Chooses the table by name space and leaves the search to Find. Null means only that the table
// has no row for this tag, so callers must test the result before using it. The same number can
// give different rows: tag 2 is GPSLatitude in one set and InteroperabilityVersion in another.
const FieldFacts* FactsOf(TagSet set, std::uint16_t tag) noexcept {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when TagSet gains one.
  switch (set) {
    case TagSet::Gps:
      return Find(kGpsFacts, tag);
    case TagSet::Interop:
      return Find(kInteropFacts, tag);
    // Leaves the switch for the return below it, so that every path through the function ends in a
    // return.
    case TagSet::Tiff:
      break;
  }
  // Serves both image and Exif tags, which share this table; the directory in the row found tells
  // them apart. A set value that matches no case also ends up here.
  return Find(kTiff, tag);
}

}  // namespace morvane::structure
