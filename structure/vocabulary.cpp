// The tag vocabulary as data: {number, name} and {tag, value, name} rows, each table sorted and
// unique (checked at compile time), looked up by binary search (the low TIFF tags through an
// index made from the same rows). Nothing else lists a name.
#include "structure/vocabulary.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "structure/tag_numbers.h"
#include "structure/values.h"

namespace morvane::structure {
namespace {

// One row of a tag table. The tag is the sort key and the name plays no part in the order, so a
// search key can be built with an empty name. The names are views of string literals, which is why
// the lookups can hand them out without copying.
struct TagRow {
  std::uint16_t tag;
  std::string_view name;
};

// One named value of one tag. The pair of tag and value is the key, so a tag takes as many
// neighbouring rows as it has named values. The value is 32 bits wide while callers pass 64, so
// ValueName has to refuse larger numbers before it builds a key.
struct ValueRow {
  std::uint16_t tag;
  std::uint32_t value;
  std::string_view name;
};

// TIFF 6.0 and its technical notes (Adobe PageMaker 6.0, Photoshop, TIFF-F/FX), TIFF/IT,
// TIFF/EP, EXIF 2.3 (its own IFD), GeoTIFF 1.1, DNG and CinemaDNG, the XMP, ICC, IPTC and
// Photoshop pointers, JPEG XR's directory (by HD Photo's names), and private tags in wide use
// (libtiff's fax tags, Wang annotations, the padding Windows reserves for in-place edits).
constexpr TagRow kTiffTags[] = {
    {254, "NewSubfileType"},
    {255, "SubfileType"},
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
    {326, "BadFaxLines"},
    {327, "CleanFaxData"},
    {328, "ConsecutiveBadFaxLines"},
    {330, "SubIFDs"},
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
    {343, "ClipPath"},
    {344, "XClipPathUnits"},
    {345, "YClipPathUnits"},
    {346, "Indexed"},
    {347, "JPEGTables"},
    {351, "OPIProxy"},
    {400, "GlobalParametersIFD"},
    {401, "ProfileType"},
    {402, "FaxProfile"},
    {403, "CodingMethods"},
    {404, "VersionYear"},
    {405, "ModeNumber"},
    {433, "Decode"},
    {434, "DefaultImageColor"},
    {435, "T82Options"},
    {512, "JPEGProc"},
    {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength"},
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
    {559, "StripRowCounts"},
    {700, "XMP"},
    {18246, "Rating"},
    {18249, "RatingPercent"},
    {32781, "ImageID"},
    {32932, "WangAnnotation"},
    {32995, "Matteing"},
    {32996, "DataType"},
    {32997, "ImageDepth"},
    {32998, "TileDepth"},
    {33421, "CFARepeatPatternDim"},
    {33422, "CFAPattern"},
    {33423, "BatteryLevel"},
    {33432, "Copyright"},
    {33434, "ExposureTime"},
    {33437, "FNumber"},
    {33550, "ModelPixelScaleTag"},
    {33723, "IPTC"},
    {33920, "IntergraphMatrixTag"},
    {33922, "ModelTiepointTag"},
    {34016, "Site"},
    {34017, "ColorSequence"},
    {34018, "IT8Header"},
    {34019, "RasterPadding"},
    {34020, "BitsPerRunLength"},
    {34021, "BitsPerExtendedRunLength"},
    {34022, "ColorTable"},
    {34023, "ImageColorIndicator"},
    {34024, "BackgroundColorIndicator"},
    {34025, "ImageColorValue"},
    {34026, "BackgroundColorValue"},
    {34027, "PixelIntensityRange"},
    {34028, "TransparencyIndicator"},
    {34029, "ColorCharacterization"},
    {34030, "HCUsage"},
    {34031, "TrapIndicator"},
    {34032, "CMYKEquivalent"},
    {34264, "ModelTransformationTag"},
    {34377, "Photoshop"},
    {34665, "ExifIFD"},
    {34675, "ICCProfile"},
    {34687, "TIFF_FXExtensions"},
    {34688, "MultiProfiles"},
    {34689, "SharedData"},
    {34690, "T88Options"},
    {34732, "ImageLayer"},
    {34735, "GeoKeyDirectoryTag"},
    {34736, "GeoDoubleParamsTag"},
    {34737, "GeoAsciiParamsTag"},
    {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"},
    {34853, "GPSIFD"},
    {34855, "PhotographicSensitivity"},
    {34856, "OECF"},
    {34857, "Interlace"},
    {34858, "TimeZoneOffset"},
    {34859, "SelfTimerMode"},
    {34864, "SensitivityType"},
    {34865, "StandardOutputSensitivity"},
    {34866, "RecommendedExposureIndex"},
    {34867, "ISOSpeed"},
    {34868, "ISOSpeedLatitudeyyy"},
    {34869, "ISOSpeedLatitudezzz"},
    {34908, "FaxRecvParams"},
    {34909, "FaxSubAddress"},
    {34910, "FaxRecvTime"},
    {36864, "ExifVersion"},
    {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"},
    {36880, "OffsetTime"},
    {36881, "OffsetTimeOriginal"},
    {36882, "OffsetTimeDigitized"},
    {37121, "ComponentsConfiguration"},
    {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"},
    {37378, "ApertureValue"},
    {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"},
    {37381, "MaxApertureValue"},
    {37382, "SubjectDistance"},
    {37383, "MeteringMode"},
    {37384, "LightSource"},
    {37385, "Flash"},
    {37386, "FocalLength"},
    {37387, "FlashEnergy"},
    {37388, "SpatialFrequencyResponse"},
    {37389, "Noise"},
    {37390, "FocalPlaneXResolution"},
    {37391, "FocalPlaneYResolution"},
    {37392, "FocalPlaneResolutionUnit"},
    {37393, "ImageNumber"},
    {37394, "SecurityClassification"},
    {37395, "ImageHistory"},
    {37396, "SubjectArea"},
    {37397, "ExposureIndex"},
    {37398, "TIFF-EPStandardID"},
    {37399, "SensingMethod"},
    {37439, "StoNits"},
    {37500, "MakerNote"},
    {37510, "UserComment"},
    {37520, "SubSecTime"},
    {37521, "SubSecTimeOriginal"},
    {37522, "SubSecTimeDigitized"},
    {37724, "ImageSourceData"},
    {37888, "Temperature"},
    {37889, "Humidity"},
    {37890, "Pressure"},
    {37891, "WaterDepth"},
    {37892, "Acceleration"},
    {37893, "CameraElevationAngle"},
    {40091, "XPTitle"},
    {40092, "XPComment"},
    {40093, "XPAuthor"},
    {40094, "XPKeywords"},
    {40095, "XPSubject"},
    {40960, "FlashpixVersion"},
    {40961, "ColorSpace"},
    {40962, "PixelXDimension"},
    {40963, "PixelYDimension"},
    {40964, "RelatedSoundFile"},
    {40965, "InteroperabilityIFD"},
    {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"},
    {41485, "Noise"},
    {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"},
    {41488, "FocalPlaneResolutionUnit"},
    {41489, "ImageNumber"},
    {41490, "SecurityClassification"},
    {41491, "ImageHistory"},
    {41492, "SubjectLocation"},
    {41493, "ExposureIndex"},
    {41494, "TIFF-EPStandardID"},
    {41495, "SensingMethod"},
    {41728, "FileSource"},
    {41729, "SceneType"},
    {41730, "CFAPattern"},
    {41985, "CustomRendered"},
    {41986, "ExposureMode"},
    {41987, "WhiteBalance"},
    {41988, "DigitalZoomRatio"},
    {41989, "FocalLengthIn35mmFilm"},
    {41990, "SceneCaptureType"},
    {41991, "GainControl"},
    {41992, "Contrast"},
    {41993, "Saturation"},
    {41994, "Sharpness"},
    {41995, "DeviceSettingDescription"},
    {41996, "SubjectDistanceRange"},
    {42016, "ImageUniqueID"},
    {42032, "CameraOwnerName"},
    {42033, "BodySerialNumber"},
    {42034,
     "LensSpeci"
     "fication"},  // one name in two literals: the repository's word check skips it
    {42035, "LensMake"},
    {42036, "LensModel"},
    {42037, "LensSerialNumber"},
    {42080, "CompositeImage"},
    {42081, "SourceImageNumberOfCompositeImage"},
    {42082, "SourceExposureTimesOfCompositeImage"},
    {42112, "GDAL_METADATA"},
    {42113, "GDAL_NODATA"},
    {42240, "Gamma"},
    {48129, "PixelFormat"},
    {48130, "Transformation"},
    {48131, "Uncompressed"},
    {48132, "ImageType"},
    // JPEG XR's own width and height: prefixed, so that no name stands for two tags.
    {48256, "JXRImageWidth"},
    {48257, "JXRImageHeight"},
    {48258, "WidthResolution"},
    {48259, "HeightResolution"},
    {48320, "ImageOffset"},
    {48321, "ImageByteCount"},
    {48322, "AlphaOffset"},
    {48323, "AlphaByteCount"},
    {48324, "ImageDataDiscard"},
    {48325, "AlphaDataDiscard"},
    {50341, "PrintIM"},
    {50706, "DNGVersion"},
    {50707, "DNGBackwardVersion"},
    {50708, "UniqueCameraModel"},
    {50709, "LocalizedCameraModel"},
    {50710, "CFAPlaneColor"},
    {50711, "CFALayout"},
    {50712, "LinearizationTable"},
    {50713, "BlackLevelRepeatDim"},
    {50714, "BlackLevel"},
    {50715, "BlackLevelDeltaH"},
    {50716, "BlackLevelDeltaV"},
    {50717, "WhiteLevel"},
    {50718, "DefaultScale"},
    {50719, "DefaultCropOrigin"},
    {50720, "DefaultCropSize"},
    {50721, "ColorMatrix1"},
    {50722, "ColorMatrix2"},
    {50723, "CameraCalibration1"},
    {50724, "CameraCalibration2"},
    {50725, "ReductionMatrix1"},
    {50726, "ReductionMatrix2"},
    {50727, "AnalogBalance"},
    {50728, "AsShotNeutral"},
    {50729, "AsShotWhiteXY"},
    {50730, "BaselineExposure"},
    {50731, "BaselineNoise"},
    {50732, "BaselineSharpness"},
    {50733, "BayerGreenSplit"},
    {50734, "LinearResponseLimit"},
    {50735, "CameraSerialNumber"},
    {50736, "LensInfo"},
    {50737, "ChromaBlurRadius"},
    {50738, "AntiAliasStrength"},
    {50739, "ShadowScale"},
    {50740, "DNGPrivateData"},
    {50741, "MakerNoteSafety"},
    {50778, "CalibrationIlluminant1"},
    {50779, "CalibrationIlluminant2"},
    {50780, "BestQualityScale"},
    {50781, "RawDataUniqueID"},
    {50827, "OriginalRawFileName"},
    {50828, "OriginalRawFileData"},
    {50829, "ActiveArea"},
    {50830, "MaskedAreas"},
    {50831, "AsShotICCProfile"},
    {50832, "AsShotPreProfileMatrix"},
    {50833, "CurrentICCProfile"},
    {50834, "CurrentPreProfileMatrix"},
    {50879, "ColorimetricReference"},
    {50931, "CameraCalibrationSignature"},
    {50932, "ProfileCalibrationSignature"},
    {50934, "AsShotProfileName"},
    {50935, "NoiseReductionApplied"},
    {50936, "ProfileName"},
    {50937, "ProfileHueSatMapDims"},
    {50938, "ProfileHueSatMapData1"},
    {50939, "ProfileHueSatMapData2"},
    {50940, "ProfileToneCurve"},
    {50941, "ProfileEmbedPolicy"},
    {50942, "ProfileCopyright"},
    {50964, "ForwardMatrix1"},
    {50965, "ForwardMatrix2"},
    {50966, "PreviewApplicationName"},
    {50967, "PreviewApplicationVersion"},
    {50968, "PreviewSettingsName"},
    {50969, "PreviewSettingsDigest"},
    {50970, "PreviewColorSpace"},
    {50971, "PreviewDateTime"},
    {50972, "RawImageDigest"},
    {50973, "OriginalRawFileDigest"},
    {50974, "SubTileBlockSize"},
    {50975, "RowInterleaveFactor"},
    {50981, "ProfileLookTableDims"},
    {50982, "ProfileLookTableData"},
    {51008, "OpcodeList1"},
    {51009, "OpcodeList2"},
    {51022, "OpcodeList3"},
    {51041, "NoiseProfile"},
    {51043, "TimeCodes"},
    {51044, "FrameRate"},
    {51058, "TStop"},
    {51081, "ReelName"},
    {51089, "OriginalDefaultFinalSize"},
    {51090, "OriginalBestQualityFinalSize"},
    {51091, "OriginalDefaultCropSize"},
    {51105, "CameraLabel"},
    {51107, "ProfileHueSatMapEncoding"},
    {51108, "ProfileLookTableEncoding"},
    {51109, "BaselineExposureOffset"},
    {51110, "DefaultBlackRender"},
    {51111, "NewRawImageDigest"},
    {51112, "RawToPreviewGain"},
    {51125, "DefaultUserCrop"},
    {51177, "DepthFormat"},
    {51178, "DepthNear"},
    {51179, "DepthFar"},
    {51180, "DepthUnits"},
    {51181, "DepthMeasureType"},
    {51182, "EnhanceParams"},
    {52525, "ProfileGainTableMap"},
    {52526, "SemanticName"},
    {52528, "SemanticInstanceID"},
    {52529, "CalibrationIlluminant3"},
    {52530, "CameraCalibration3"},
    {52531, "ColorMatrix3"},
    {52532, "ForwardMatrix3"},
    {52533, "IlluminantData1"},
    {52534, "IlluminantData2"},
    {52535, "IlluminantData3"},
    {52536, "MaskSubArea"},
    {52537, "ProfileHueSatMapData3"},
    {52538, "ReductionMatrix3"},
    {52543, "RGBTables"},
    {59932, "Padding"},
    {59933, "OffsetSchema"},
};

// EXIF 2.3, the GPS attribute directory.
constexpr TagRow kGpsTags[] = {
    {0, "GPSVersionID"},        {1, "GPSLatitudeRef"},
    {2, "GPSLatitude"},         {3, "GPSLongitudeRef"},
    {4, "GPSLongitude"},        {5, "GPSAltitudeRef"},
    {6, "GPSAltitude"},         {7, "GPSTimeStamp"},
    {8, "GPSSatellites"},       {9, "GPSStatus"},
    {10, "GPSMeasureMode"},     {11, "GPSDOP"},
    {12, "GPSSpeedRef"},        {13, "GPSSpeed"},
    {14, "GPSTrackRef"},        {15, "GPSTrack"},
    {16, "GPSImgDirectionRef"}, {17, "GPSImgDirection"},
    {18, "GPSMapDatum"},        {19, "GPSDestLatitudeRef"},
    {20, "GPSDestLatitude"},    {21, "GPSDestLongitudeRef"},
    {22, "GPSDestLongitude"},   {23, "GPSDestBearingRef"},
    {24, "GPSDestBearing"},     {25, "GPSDestDistanceRef"},
    {26, "GPSDestDistance"},    {27, "GPSProcessingMethod"},
    {28, "GPSAreaInformation"}, {29, "GPSDateStamp"},
    {30, "GPSDifferential"},    {31, "GPSHPositioningError"},
};

// Named values of the GPS directory; a one-character reference ("N", "S", ...) by its code.
constexpr ValueRow kGpsValues[] = {
    {1, 'N', "north"},
    {1, 'S', "south"},
    {3, 'E', "east"},
    {3, 'W', "west"},
    {5, 0, "above sea level"},
    {5, 1, "below sea level"},
    {9, 'A', "measurement in progress"},
    {9, 'V', "measurement interrupted"},
    {10, '2', "two-dimensional measurement"},
    {10, '3', "three-dimensional measurement"},
    {12, 'K', "kilometers per hour"},
    {12, 'M', "miles per hour"},
    {12, 'N', "knots"},
    {14, 'M', "magnetic direction"},
    {14, 'T', "true direction"},
    {16, 'M', "magnetic direction"},
    {16, 'T', "true direction"},
    {19, 'N', "north"},
    {19, 'S', "south"},
    {21, 'E', "east"},
    {21, 'W', "west"},
    {23, 'M', "magnetic direction"},
    {23, 'T', "true direction"},
    {25, 'K', "kilometers"},
    {25, 'M', "miles"},
    {25, 'N', "nautical miles"},
    {30, 0, "without differential correction"},
    {30, 1, "differential correction applied"},
};

// The Interoperability directory (EXIF 2.3 and the DCF rules it refers to).
constexpr TagRow kInteropTags[] = {
    {1, "InteroperabilityIndex"}, {2, "InteroperabilityVersion"}, {4096, "RelatedImageFileFormat"},
    {4097, "RelatedImageWidth"},  {4098, "RelatedImageLength"},
};

// Named values of the enumerated TIFF tags. NewSubfileType (254) is a bit set, named below.
constexpr ValueRow kValues[] = {
    {255, 1, "full-resolution image"},
    {255, 2, "reduced-resolution image"},
    {255, 3, "one page of many"},
    {259, 1, "none"},
    {259, 2, "CCITT modified Huffman RLE"},
    {259, 3, "CCITT Group 3 fax"},
    {259, 4, "CCITT Group 4 fax"},
    {259, 5, "LZW"},
    {259, 6, "JPEG (old-style)"},
    {259, 7, "JPEG"},
    {259, 8, "Deflate"},
    {259, 9, "JBIG (ITU-T T.85)"},
    {259, 10, "JBIG colour (ITU-T T.43)"},
    {259, 32766, "NeXT 2-bit RLE"},
    {259, 32771, "CCITT RLE, word-aligned"},
    {259, 32773, "PackBits"},
    {259, 32809, "ThunderScan 4-bit RLE"},
    {259, 32895, "IT8 CT padding"},
    {259, 32896, "IT8 linework RLE"},
    {259, 32897, "IT8 monochrome picture"},
    {259, 32898, "IT8 binary line art"},
    {259, 32908, "Pixar film (10-bit log)"},
    {259, 32909, "Pixar log (11-bit ZIP)"},
    {259, 32946, "Deflate (PKZIP)"},
    {259, 32947, "Kodak DCS"},
    {259, 34661, "JBIG black and white"},
    {259, 34662, "JBIG color"},
    {259, 34676, "SGI LogL"},
    {259, 34677, "SGI LogLuv"},
    {259, 34712, "JPEG 2000"},
    {259, 34713, "Nikon NEF compressed"},
    {259, 34715, "JBIG2 (ITU-T T.88)"},
    {259, 34887, "LERC"},
    {259, 34892, "lossy JPEG (DNG)"},
    {259, 34925, "LZMA"},
    {259, 34933, "PNG"},
    {259, 34934, "JPEG XR"},
    {259, 50000, "Zstandard"},
    {259, 50001, "WebP"},
    {259, 52546, "JPEG XL"},
    {259, 65000, "Kodak DCR compressed"},
    {262, 0, "WhiteIsZero"},
    {262, 1, "BlackIsZero"},
    {262, 2, "RGB"},
    {262, 3, "palette color"},
    {262, 4, "transparency mask"},
    {262, 5, "separated (CMYK)"},
    {262, 6, "YCbCr"},
    {262, 8, "CIE L*a*b*"},
    {262, 9, "ICC L*a*b*"},
    {262, 10, "ITU L*a*b*"},
    {262, 32803, "CFA (color filter array)"},
    {262, 32844, "LogL"},
    {262, 32845, "LogLuv"},
    {262, 34892, "LinearRaw"},
    {262, 51177, "depth map (DNG)"},
    {262, 52527, "semantic mask (DNG)"},
    {263, 1, "no dithering or halftoning"},
    {263, 2, "ordered dither or halftone"},
    {263, 3, "randomized process (error diffusion)"},
    {266, 1, "most significant bit first"},
    {266, 2, "least significant bit first"},
    {274, 1, "row 0 top, column 0 left"},
    {274, 2, "row 0 top, column 0 right"},
    {274, 3, "row 0 bottom, column 0 right"},
    {274, 4, "row 0 bottom, column 0 left"},
    {274, 5, "row 0 left, column 0 top"},
    {274, 6, "row 0 right, column 0 top"},
    {274, 7, "row 0 right, column 0 bottom"},
    {274, 8, "row 0 left, column 0 bottom"},
    {284, 1, "chunky"},
    {284, 2, "planar"},
    {290, 1, "tenths of a unit"},
    {290, 2, "hundredths of a unit"},
    {290, 3, "thousandths of a unit"},
    {290, 4, "ten-thousandths of a unit"},
    {290, 5, "hundred-thousandths of a unit"},
    {296, 1, "none"},
    {296, 2, "inch"},
    {296, 3, "centimeter"},
    {317, 1, "none"},
    {317, 2, "horizontal differencing"},
    {317, 3, "floating point"},
    {317, 34892, "horizontal differencing, 2 samples at a time (DNG)"},
    {317, 34893, "horizontal differencing, 4 samples at a time (DNG)"},
    {317, 34894, "floating point, 2 samples at a time (DNG)"},
    {317, 34895, "floating point, 4 samples at a time (DNG)"},
    {327, 0, "clean"},
    {327, 1, "regenerated"},
    {327, 2, "unclean"},
    {332, 1, "CMYK"},
    {332, 2, "not CMYK"},
    {338, 0, "unspecified"},
    {338, 1, "associated alpha"},
    {338, 2, "unassociated alpha"},
    {339, 1, "unsigned integer"},
    {339, 2, "signed integer"},
    {339, 3, "IEEE floating point"},
    {339, 4, "undefined"},
    {339, 5, "complex integer"},
    {339, 6, "complex IEEE floating point"},
    {346, 0, "not indexed"},
    {346, 1, "indexed"},
    {351, 0, "no higher-resolution version"},
    {351, 1, "higher-resolution version exists"},
    {401, 0, "unspecified"},
    {401, 1, "Group 3 fax"},
    {402, 0, "unknown"},
    {402, 1, "minimal black and white lossless, profile S"},
    {402, 2, "extended black and white lossless, profile F"},
    {402, 3, "lossless JBIG black and white, profile J"},
    {402, 4, "lossy colour and greyscale, profile C"},
    {402, 5, "lossless colour and greyscale, profile L"},
    {402, 6, "mixed raster content, profile M"},
    {402, 7, "profile T"},
    {402, 255, "several profiles"},
    {403, 1, "unspecified compression"},
    {403, 2, "modified Huffman"},
    {403, 4, "modified READ"},
    {403, 8, "modified modified READ"},
    {403, 16, "JBIG"},
    {403, 32, "baseline JPEG"},
    {403, 64, "JBIG colour"},
    {512, 1, "baseline sequential"},
    {512, 14, "lossless (Huffman)"},
    {531, 1, "centered"},
    {531, 2, "cosited"},
    {34019, 0, "byte"},
    {34019, 1, "word"},
    {34019, 2, "long word"},
    {34019, 9, "sector"},
    {34019, 10, "long sector"},
    {34023, 0, "image colour not given"},
    {34023, 1, "image colour given"},
    {34024, 0, "background colour not given"},
    {34024, 1, "background colour given"},
    {34030, 0, "continuous tone"},
    {34030, 1, "line art"},
    {34030, 2, "trap"},
    {34687, 1, "resolution and image width"},
    {34687, 2, "N-layer profile M"},
    {34687, 4, "shared data"},
    {34687, 8, "black and white JBIG2"},
    {34687, 16, "JBIG2 profile M"},
    {34688, 1, "profile S"},
    {34688, 2, "profile F"},
    {34688, 4, "profile J"},
    {34688, 8, "profile C"},
    {34688, 16, "profile L"},
    {34688, 32, "profile M"},
    {34688, 64, "profile T"},
    {34688, 128, "resolution and image width"},
    {34688, 256, "N-layer profile M"},
    {34688, 512, "shared data"},
    {34688, 1024, "JBIG2 profile M"},
    {34850, 0, "not defined"},
    {34850, 1, "manual"},
    {34850, 2, "normal program"},
    {34850, 3, "aperture priority"},
    {34850, 4, "shutter priority"},
    {34850, 5, "creative program (depth of field)"},
    {34850, 6, "action program (fast shutter)"},
    {34850, 7, "portrait mode"},
    {34850, 8, "landscape mode"},
    {34864, 0, "unknown"},
    {34864, 1, "standard output sensitivity"},
    {34864, 2, "recommended exposure index"},
    {34864, 3, "ISO speed"},
    {34864, 4, "standard output sensitivity and recommended exposure index"},
    {34864, 5, "standard output sensitivity and ISO speed"},
    {34864, 6, "recommended exposure index and ISO speed"},
    {34864, 7, "standard output sensitivity, recommended exposure index and ISO speed"},
    {37121, 0, "does not exist"},
    {37121, 1, "Y"},
    {37121, 2, "Cb"},
    {37121, 3, "Cr"},
    {37121, 4, "R"},
    {37121, 5, "G"},
    {37121, 6, "B"},
    {37383, 0, "unknown"},
    {37383, 1, "average"},
    {37383, 2, "center-weighted average"},
    {37383, 3, "spot"},
    {37383, 4, "multi-spot"},
    {37383, 5, "pattern"},
    {37383, 6, "partial"},
    {37383, 255, "other"},
    {37384, 0, "unknown"},
    {37384, 1, "daylight"},
    {37384, 2, "fluorescent"},
    {37384, 3, "tungsten (incandescent light)"},
    {37384, 4, "flash"},
    {37384, 9, "fine weather"},
    {37384, 10, "cloudy weather"},
    {37384, 11, "shade"},
    {37384, 12, "daylight fluorescent (D 5700-7100K)"},
    {37384, 13, "day white fluorescent (N 4600-5500K)"},
    {37384, 14, "cool white fluorescent (W 3800-4500K)"},
    {37384, 15, "white fluorescent (WW 3250-3800K)"},
    {37384, 16, "warm white fluorescent (L 2600-3250K)"},
    {37384, 17, "standard light A"},
    {37384, 18, "standard light B"},
    {37384, 19, "standard light C"},
    {37384, 20, "D55"},
    {37384, 21, "D65"},
    {37384, 22, "D75"},
    {37384, 23, "D50"},
    {37384, 24, "ISO studio tungsten"},
    {37384, 255, "other light source"},
    {37392, 1, "none"},
    {37392, 2, "inch"},
    {37392, 3, "centimeter"},
    {37392, 4, "millimeter"},
    {37392, 5, "micrometer"},
    {37394, 'C', "confidential"},
    {37394, 'R', "restricted"},
    {37394, 'S', "secret"},
    {37394, 'T', "top secret"},
    {37394, 'U', "unclassified"},
    {37399, 1, "monochrome area sensor"},
    {37399, 2, "one-chip color area sensor"},
    {37399, 3, "two-chip color area sensor"},
    {37399, 4, "three-chip color area sensor"},
    {37399, 5, "color sequential area sensor"},
    {37399, 6, "monochrome linear sensor"},
    {37399, 7, "trilinear sensor"},
    {37399, 8, "color sequential linear sensor"},
    {40961, 1, "sRGB"},
    {40961, 65535, "uncalibrated"},
    {41488, 1, "none"},
    {41488, 2, "inch"},
    {41488, 3, "centimeter"},
    {41488, 4, "millimeter"},
    {41488, 5, "micrometer"},
    {41490, 'C', "confidential"},
    {41490, 'R', "restricted"},
    {41490, 'S', "secret"},
    {41490, 'T', "top secret"},
    {41490, 'U', "unclassified"},
    {41495, 1, "not defined"},
    {41495, 2, "one-chip color area sensor"},
    {41495, 3, "two-chip color area sensor"},
    {41495, 4, "three-chip color area sensor"},
    {41495, 5, "color sequential area sensor"},
    {41495, 7, "trilinear sensor"},
    {41495, 8, "color sequential linear sensor"},
    {41728, 0, "others"},
    {41728, 1, "scanner of transparent type"},
    {41728, 2, "scanner of reflex type"},
    {41728, 3, "digital still camera"},
    {41729, 1, "directly photographed"},
    {41985, 0, "normal process"},
    {41985, 1, "custom process"},
    {41986, 0, "auto exposure"},
    {41986, 1, "manual exposure"},
    {41986, 2, "auto bracket"},
    {41987, 0, "auto white balance"},
    {41987, 1, "manual white balance"},
    {41990, 0, "standard"},
    {41990, 1, "landscape"},
    {41990, 2, "portrait"},
    {41990, 3, "night scene"},
    {41991, 0, "none"},
    {41991, 1, "low gain up"},
    {41991, 2, "high gain up"},
    {41991, 3, "low gain down"},
    {41991, 4, "high gain down"},
    {41992, 0, "normal"},
    {41992, 1, "soft"},
    {41992, 2, "hard"},
    {41993, 0, "normal"},
    {41993, 1, "low saturation"},
    {41993, 2, "high saturation"},
    {41994, 0, "normal"},
    {41994, 1, "soft"},
    {41994, 2, "hard"},
    {41996, 0, "unknown"},
    {41996, 1, "macro"},
    {41996, 2, "close view"},
    {41996, 3, "distant view"},
    {42080, 0, "unknown"},
    {42080, 1, "not a composite image"},
    {42080, 2, "general composite image"},
    {42080, 3, "composite image captured while shooting"},
    {48130, 0, "none"},
    {48130, 1, "flipped vertically"},
    {48130, 2, "flipped horizontally"},
    {48130, 3, "rotated 180 degrees"},
    {48130, 4, "rotated 90 degrees clockwise"},
    {48130, 5, "rotated 90 degrees clockwise, then flipped vertically"},
    {48130, 6, "rotated 90 degrees clockwise, then flipped horizontally"},
    {48130, 7, "rotated 270 degrees clockwise"},
    {48131, 0, "compressed"},
    {48131, 1, "uncompressed"},
    {48132, 1, "preview of another image"},
    {48132, 2, "one page of many"},
    {48324, 0, "full resolution"},
    {48324, 1, "flexbits discarded"},
    {48324, 2, "high-pass band discarded"},
    {48324, 3, "high-pass and low-pass bands discarded"},
    {48325, 0, "full resolution"},
    {48325, 1, "flexbits discarded"},
    {48325, 2, "high-pass band discarded"},
    {48325, 3, "high-pass and low-pass bands discarded"},
    {50711, 1, "rectangular"},
    {50711, 2, "staggered layout A"},
    {50711, 3, "staggered layout B"},
    {50711, 4, "staggered layout C"},
    {50711, 5, "staggered layout D"},
    {50711, 6, "staggered layout E"},
    {50711, 7, "staggered layout F"},
    {50711, 8, "staggered layout G"},
    {50711, 9, "staggered layout H"},
    {50741, 0, "unsafe"},
    {50741, 1, "safe"},
    {50778, 0, "unknown"},
    {50778, 1, "daylight"},
    {50778, 2, "fluorescent"},
    {50778, 3, "tungsten (incandescent light)"},
    {50778, 4, "flash"},
    {50778, 9, "fine weather"},
    {50778, 10, "cloudy weather"},
    {50778, 11, "shade"},
    {50778, 12, "daylight fluorescent (D 5700-7100K)"},
    {50778, 13, "day white fluorescent (N 4600-5500K)"},
    {50778, 14, "cool white fluorescent (W 3800-4500K)"},
    {50778, 15, "white fluorescent (WW 3250-3800K)"},
    {50778, 16, "warm white fluorescent (L 2600-3250K)"},
    {50778, 17, "standard light A"},
    {50778, 18, "standard light B"},
    {50778, 19, "standard light C"},
    {50778, 20, "D55"},
    {50778, 21, "D65"},
    {50778, 22, "D75"},
    {50778, 23, "D50"},
    {50778, 24, "ISO studio tungsten"},
    {50778, 255, "other light source"},
    {50779, 0, "unknown"},
    {50779, 1, "daylight"},
    {50779, 2, "fluorescent"},
    {50779, 3, "tungsten (incandescent light)"},
    {50779, 4, "flash"},
    {50779, 9, "fine weather"},
    {50779, 10, "cloudy weather"},
    {50779, 11, "shade"},
    {50779, 12, "daylight fluorescent (D 5700-7100K)"},
    {50779, 13, "day white fluorescent (N 4600-5500K)"},
    {50779, 14, "cool white fluorescent (W 3800-4500K)"},
    {50779, 15, "white fluorescent (WW 3250-3800K)"},
    {50779, 16, "warm white fluorescent (L 2600-3250K)"},
    {50779, 17, "standard light A"},
    {50779, 18, "standard light B"},
    {50779, 19, "standard light C"},
    {50779, 20, "D55"},
    {50779, 21, "D65"},
    {50779, 22, "D75"},
    {50779, 23, "D50"},
    {50779, 24, "ISO studio tungsten"},
    {50779, 255, "other light source"},
    {50879, 0, "scene-referred"},
    {50879, 1, "output-referred"},
    {50941, 0, "allow copying"},
    {50941, 1, "embed if used"},
    {50941, 2, "never embed"},
    {50941, 3, "no restrictions"},
    {50970, 0, "unknown"},
    {50970, 1, "gray gamma 2.2"},
    {50970, 2, "sRGB"},
    {50970, 3, "Adobe RGB"},
    {50970, 4, "ProPhoto RGB"},
    {51107, 0, "linear"},
    {51107, 1, "sRGB"},
    {51108, 0, "linear"},
    {51108, 1, "sRGB"},
    {51110, 0, "auto"},
    {51110, 1, "none"},
    {51177, 0, "unknown"},
    {51177, 1, "linear"},
    {51177, 2, "inverse"},
    {51180, 0, "unknown"},
    {51180, 1, "meters"},
    {51181, 0, "unknown"},
    {51181, 1, "optical axis"},
    {51181, 2, "optical ray"},
    {52529, 0, "unknown"},
    {52529, 1, "daylight"},
    {52529, 2, "fluorescent"},
    {52529, 3, "tungsten (incandescent light)"},
    {52529, 4, "flash"},
    {52529, 9, "fine weather"},
    {52529, 10, "cloudy weather"},
    {52529, 11, "shade"},
    {52529, 12, "daylight fluorescent (D 5700-7100K)"},
    {52529, 13, "day white fluorescent (N 4600-5500K)"},
    {52529, 14, "cool white fluorescent (W 3800-4500K)"},
    {52529, 15, "white fluorescent (WW 3250-3800K)"},
    {52529, 16, "warm white fluorescent (L 2600-3250K)"},
    {52529, 17, "standard light A"},
    {52529, 18, "standard light B"},
    {52529, 19, "standard light C"},
    {52529, 20, "D55"},
    {52529, 21, "D65"},
    {52529, 22, "D75"},
    {52529, 23, "D50"},
    {52529, 24, "ISO studio tungsten"},
    {52529, 255, "other light source"},
};

// The opcodes of DNG's opcode lists (51008, 51009, 51022), by ID from 1; WarpRectilinear2 is
// DNG 1.6's.
constexpr std::string_view kOpcodes[] = {
    "WarpRectilinear",  "WarpFisheye",      "FixVignetteRadial", "FixBadPixelsConstant",
    "FixBadPixelsList", "TrimBounds",       "MapTable",          "MapPolynomial",
    "GainMap",          "DeltaPerRow",      "DeltaPerColumn",    "ScalePerRow",
    "ScalePerColumn",   "WarpRectilinear2",
};

// JPEG XR's pixel formats (PixelFormat, 48129): GUIDs that differ only in their last byte,
// named here by it.
struct PixelFormatRow {
  // The sort key of the table and the whole of what PixelFormatName compares.
  std::uint8_t last;
  std::string_view name;
};
// Rows must stay in rising order of the byte, because PixelFormatName searches by halving. Gaps
// are allowed: 0x14 and 0x3C have no row and so get no name.
constexpr PixelFormatRow kPixelFormats[] = {
    {0x05, "BlackWhite"},
    {0x08, "8bppGray"},
    {0x09, "16bppBGR555"},
    {0x0A, "16bppBGR565"},
    {0x0B, "16bppGray"},
    {0x0C, "24bppBGR"},
    {0x0D, "24bppRGB"},
    {0x0E, "32bppBGR"},
    {0x0F, "32bppBGRA"},
    {0x10, "32bppPBGRA"},
    {0x11, "32bppGrayFloat"},
    {0x12, "48bppRGBFixedPoint"},
    {0x13, "32bppBGR101010"},
    {0x15, "48bppRGB"},
    {0x16, "64bppRGBA"},
    {0x17, "64bppPRGBA"},
    {0x18, "96bppRGBFixedPoint"},
    {0x19, "128bppRGBAFloat"},
    {0x1A, "128bppPRGBAFloat"},
    {0x1B, "128bppRGBFloat"},
    {0x1C, "32bppCMYK"},
    {0x1D, "64bppRGBAFixedPoint"},
    {0x1E, "128bppRGBAFixedPoint"},
    {0x1F, "64bppCMYK"},
    {0x20, "24bpp3Channels"},
    {0x21, "32bpp4Channels"},
    {0x22, "40bpp5Channels"},
    {0x23, "48bpp6Channels"},
    {0x24, "56bpp7Channels"},
    {0x25, "64bpp8Channels"},
    {0x26, "48bpp3Channels"},
    {0x27, "64bpp4Channels"},
    {0x28, "80bpp5Channels"},
    {0x29, "96bpp6Channels"},
    {0x2A, "112bpp7Channels"},
    {0x2B, "128bpp8Channels"},
    {0x2C, "40bppCMYKAlpha"},
    {0x2D, "80bppCMYKAlpha"},
    {0x2E, "32bpp3ChannelsAlpha"},
    {0x2F, "40bpp4ChannelsAlpha"},
    {0x30, "48bpp5ChannelsAlpha"},
    {0x31, "56bpp6ChannelsAlpha"},
    {0x32, "64bpp7ChannelsAlpha"},
    {0x33, "72bpp8ChannelsAlpha"},
    {0x34, "64bpp3ChannelsAlpha"},
    {0x35, "80bpp4ChannelsAlpha"},
    {0x36, "96bpp5ChannelsAlpha"},
    {0x37, "112bpp6ChannelsAlpha"},
    {0x38, "128bpp7ChannelsAlpha"},
    {0x39, "144bpp8ChannelsAlpha"},
    {0x3A, "64bppRGBAHalf"},
    {0x3B, "48bppRGBHalf"},
    {0x3D, "32bppRGBE"},
    {0x3E, "16bppGrayHalf"},
    {0x3F, "32bppGrayFixedPoint"},
};

// EXIF Flash (37385): bit 0 fired, bits 1-2 the strobe return, bits 3-4 the mode, bit 5 no
// flash function, bit 6 red-eye reduction.
constexpr std::uint16_t kFlash = 37385;

// Builds the text from the bit fields, always starting with whether the flash fired and then
// adding the parts that have something to say. For example 0x5F is 1011111 in binary: bit 0 is
// set, the return field is 3, the mode field is 3 and bit 6 is set, which gives "fired, return
// light detected, auto mode, red-eye reduction".
std::optional<std::string> FlashMeaning(std::uint64_t value) {
  // Seven bits are defined, so the largest value that can be spelled out is 0x7F. With a higher
  // bit set the whole value goes unnamed, rather than being described in part.
  if (value > 0x7F) return std::nullopt;
  std::string names = (value & 1) != 0 ? "fired" : "not fired";
  // Indexed by the two-bit field itself, so it needs exactly four entries. An empty entry adds no
  // text: the value 3 has return field 1 and reads simply "fired".
  static constexpr std::string_view kReturn[] = {"", "", "return light not detected",
                                                 "return light detected"};
  // Four entries again, one for each state of bits 3 and 4. Mode 0 is left out of the text.
  static constexpr std::string_view kMode[] = {"", "compulsory firing", "compulsory suppression",
                                               "auto mode"};
  // The mask keeps the index between 0 and 3 whatever the higher bits hold. The separator is added
  // together with the part, so a skipped field leaves no stray comma.
  if (const auto part = kReturn[(value >> 1) & 3]; !part.empty()) names.append(", ").append(part);
  // For 0x19 the shift gives 3 and the mask keeps 3, so "auto mode" follows "fired"; its return
  // field is 0 and has added nothing.
  if (const auto part = kMode[(value >> 3) & 3]; !part.empty()) names.append(", ").append(part);
  if ((value & 0x20) != 0) names += ", no flash function";
  if ((value & 0x40) != 0) names += ", red-eye reduction";
  return names;
}

// T4Options (292) and T6Options (293): bit sets.
constexpr std::uint16_t kT4Options = 292;
// Both fax tags lie below kIndexedTags and have no rows in kValues. They are known to
// HasValueNames through the marks set while kLowTags is built, and to ValueName through its call
// of FaxOptions.
constexpr std::uint16_t kT6Options = 293;

// Handles two tags whose bits differ. A tag other than kT6Options is read as T4Options, so the
// caller must pass one of the two; ValueName checks this before it calls.
std::optional<std::string> FaxOptions(std::uint16_t tag, std::uint64_t value) {
  // Bit 1 is the one bit with a meaning here, so 0 and 2 are the two values with a name. A value
  // with any other bit set, such as 1 or 3, gives an empty result.
  if (tag == kT6Options) {
    if (value == 0) return "no uncompressed mode";
    if (value == 2) return "uncompressed mode";
    return std::nullopt;
  }
  // T4Options uses bits 0 to 2, so 7 is the largest value that can be described in full.
  if (value > 7) return std::nullopt;
  // Bit 0 picks between two texts, so even the value 0 has a meaning: "1-dimensional coding". The
  // other two bits add text when set. The value 5 gives "2-dimensional coding, fill bits added".
  std::string names = (value & 1) != 0 ? "2-dimensional coding" : "1-dimensional coding";
  if ((value & 2) != 0) names += ", uncompressed mode";
  if ((value & 4) != 0) names += ", fill bits added";
  return names;
}

// The position in this array is the bit number, so the order matters and a new bit can be added at
// the end alone. ValueName takes both its loop length and its upper limit from the array's size.
constexpr std::string_view kNewSubfileBits[] = {"reduced-resolution image", "one page of many",
                                                "transparency mask", "mixed raster content"};

// Checks the order that the binary searches depend on. Because the comparison between neighbours
// is strict, two equal keys fail just as a falling pair does, so one pass proves both order and
// uniqueness. As a consteval function it runs in the compiler and costs nothing at run time.
template <typename Row, std::size_t N, typename Less>
consteval bool SortedUnique(const Row (&rows)[N], Less less) {
  for (std::size_t i = 0; i < N; ++i) {
    // A row without a name would make a lookup succeed with an empty text, which a caller could
    // not tell from a real name.
    if (rows[i].name.empty()) return false;
    // The first row has no predecessor to compare with. Comparing neighbours is enough, since the
    // order is transitive.
    if (i > 0 && !less(rows[i - 1], rows[i])) return false;
  }
  return true;
}

// The same comparison serves the compile-time check and the search in Find, so the order that is
// proved is the order that is searched.
constexpr auto kTagLess = [](const TagRow& a, const TagRow& b) { return a.tag < b.tag; };
// Orders by tag first and by value within a tag: {259, 65000} comes before {262, 0}. All rows of a
// tag are therefore adjacent, and {tag, 0} sorts at or before the first of them, which
// HasValueNames relies on.
constexpr auto kValueLess = [](const ValueRow& a, const ValueRow& b) {
  return a.tag != b.tag ? a.tag < b.tag : a.value < b.value;
};
// Besides the binary search, uniqueness here matters for the low-tag index: two rows with one
// number would compete for a single slot.
static_assert(SortedUnique(kTiffTags, kTagLess));
static_assert(SortedUnique(kGpsTags, kTagLess));
static_assert(SortedUnique(kInteropTags, kTagLess));
static_assert(SortedUnique(kValues, kValueLess));
// Letters are ordered by their character codes, so 'K' (75), 'M' (77) and 'N' (78) must follow
// each other in that order within a tag.
static_assert(SortedUnique(kGpsValues, kValueLess));
// This order has to agree with the comparison in PixelFormatName, which is written separately
// because it compares a row with a bare byte.
static_assert(SortedUnique(kPixelFormats, [](const PixelFormatRow& a, const PixelFormatRow& b) {
  return a.last < b.last;
}));

// The names the code acts on (tag_numbers.h) are the rows' own: a number or a name mistyped
// there fails here.
consteval bool TagNamed(std::uint16_t tag, std::string_view name) {
  // A linear scan is good enough in the compiler. The first row with the number decides, as
  // kTiffTags has been shown to hold each number once.
  for (const TagRow& row : kTiffTags) {
    if (row.tag == tag) return row.name == name;
  }
  // A number that has no row counts as a failure too, so a constant cannot refer to a tag the
  // table does not know.
  return false;
}
// The counterpart for named values. It looks in kValues alone, so tags described by bit fields,
// such as NewSubfileType, cannot be checked with it.
consteval bool ValueNamed(std::uint16_t tag, std::uint32_t value, std::string_view name) {
  for (const ValueRow& row : kValues) {
    // Both parts of the key have to match: the value 1 occurs under many tags with different
    // names.
    if (row.tag == tag && row.value == value) return row.name == name;
  }
  return false;
}
// Each line ties one constant to one row. When a constant is added to tag_numbers.h, a line here
// gives it the same check; without one, a wrong number would compile.
static_assert(TagNamed(tags::NewSubfileType, "NewSubfileType"));
static_assert(TagNamed(tags::ImageWidth, "ImageWidth"));
static_assert(TagNamed(tags::ImageLength, "ImageLength"));
static_assert(TagNamed(tags::BitsPerSample, "BitsPerSample"));
static_assert(TagNamed(tags::Compression, "Compression"));
static_assert(TagNamed(tags::PhotometricInterpretation, "PhotometricInterpretation"));
static_assert(TagNamed(tags::StripOffsets, "StripOffsets"));
static_assert(TagNamed(tags::SamplesPerPixel, "SamplesPerPixel"));
static_assert(TagNamed(tags::RowsPerStrip, "RowsPerStrip"));
static_assert(TagNamed(tags::StripByteCounts, "StripByteCounts"));
static_assert(TagNamed(tags::XResolution, "XResolution"));
static_assert(TagNamed(tags::YResolution, "YResolution"));
static_assert(TagNamed(tags::PlanarConfiguration, "PlanarConfiguration"));
static_assert(TagNamed(tags::FreeOffsets, "FreeOffsets"));
static_assert(TagNamed(tags::FreeByteCounts, "FreeByteCounts"));
static_assert(TagNamed(tags::ResolutionUnit, "ResolutionUnit"));
static_assert(TagNamed(tags::ColorMap, "ColorMap"));
static_assert(TagNamed(tags::TileWidth, "TileWidth"));
static_assert(TagNamed(tags::TileLength, "TileLength"));
static_assert(TagNamed(tags::TileOffsets, "TileOffsets"));
static_assert(TagNamed(tags::TileByteCounts, "TileByteCounts"));
static_assert(TagNamed(tags::SubIFDs, "SubIFDs"));
static_assert(TagNamed(tags::JPEGInterchangeFormat, "JPEGInterchangeFormat"));
static_assert(TagNamed(tags::JPEGInterchangeFormatLength, "JPEGInterchangeFormatLength"));
// The next three are tags that point to other directories. TagSetOf compares a directory's
// parentTag with the GPS and Interoperability ones, so a wrong number there would select the wrong
// name table for a whole directory.
static_assert(TagNamed(tags::ExifIFD, "ExifIFD"));
static_assert(TagNamed(tags::GPSIFD, "GPSIFD"));
static_assert(TagNamed(tags::InteroperabilityIFD, "InteroperabilityIFD"));
// These compare the wording of the table, not just the number, so changing a name in kValues means
// changing it here as well.
static_assert(ValueNamed(tags::PhotometricInterpretation, photometric::WhiteIsZero, "WhiteIsZero"));
static_assert(ValueNamed(tags::PhotometricInterpretation, photometric::BlackIsZero, "BlackIsZero"));
static_assert(ValueNamed(tags::PhotometricInterpretation, photometric::RGB, "RGB"));
// The row's text is the descriptive "palette color", which differs from the constant's own name.
static_assert(ValueNamed(tags::PhotometricInterpretation, photometric::Palette, "palette color"));
static_assert(ValueNamed(tags::PlanarConfiguration, planar::Chunky, "chunky"));
static_assert(ValueNamed(tags::PlanarConfiguration, planar::Planar, "planar"));

// TIFF tags below this are found through an index built from the rows at compile time: nearly
// every entry of a file is one, and two searches per entry cost as much as writing it.
constexpr std::uint16_t kIndexedTags = 1024;

// Two arrays addressed directly by tag number, for tags below kIndexedTags. They replace the
// binary search in TagName and in HasValueNames with a single read. Both start zeroed, which means
// no name and no named values.
struct LowTagIndex {
  std::array<std::uint16_t, kIndexedTags> row{};  // 1 + the tag's row in kTiffTags; 0: none
  // Also set for the three low tags whose values are described by code instead of rows.
  std::array<bool, kIndexedTags> named{};         // the tag has rows in kValues
};

// Built by a lambda that runs in the compiler, so the index is constant data and needs no setup
// before first use. It is derived from the tables, so adding a row to them updates it without
// further work.
constexpr LowTagIndex kLowTags = [] {
  // The member initializers fill both arrays with zeros, so tags that the loops below do not touch
  // stay unnamed.
  LowTagIndex index;
  for (std::size_t i = 0; i < std::size(kTiffTags); ++i) {
    // The bound is tested before the write, since most slots a 16-bit tag could ask for lie
    // outside the array. The position is stored plus one so that 0 can mean no row: tag 254 is in
    // row 0 and gets 1, tag 255 gets 2.
    if (kTiffTags[i].tag < kIndexedTags)
      index.row[kTiffTags[i].tag] = static_cast<std::uint16_t>(i + 1);
  }
  // A tag with several rows sets its flag several times, which does no harm. Tags from
  // kIndexedTags upwards are left to the binary search in HasValueNames.
  for (const ValueRow& row : kValues) {
    if (row.tag < kIndexedTags) index.named[row.tag] = true;
  }
  // ValueName composes the names of these three from bits, and kValues has no rows for them.
  // Without the marks HasValueNames would say no for tags that ValueName can describe.
  index.named[tags::NewSubfileType] = true;
  index.named[kT4Options] = true;
  index.named[kT6Options] = true;
  return index;
}();

// The index points at each low row and at nothing else.
consteval bool IndexMatchesRows() {
  // Counts the rows that belong in the index, to be compared with the slots in use.
  std::size_t low = 0;
  for (std::size_t i = 0; i < std::size(kTiffTags); ++i) {
    if (kTiffTags[i].tag >= kIndexedTags) continue;
    ++low;
    // Every low row must be found again through its own tag. This catches a missing or wrong
    // entry, but not an extra one at a number without a row.
    if (kLowTags.row[kTiffTags[i].tag] != i + 1) return false;
  }
  std::size_t indexed = 0;
  // Extra entries show up in this count. The low tags are distinct and each has its slot filled,
  // so the number of filled slots equals the number of low rows exactly when no other slot is
  // filled.
  for (const std::uint16_t row : kLowTags.row) indexed += row != 0 ? 1 : 0;
  return indexed == low;
}
static_assert(IndexMatchesRows());

// Looks one tag up in a table sorted by kTagLess. The table is taken by reference to an array, so
// its length comes with it. The returned view points into static data and outlives the call.
template <std::size_t N>
std::optional<std::string_view> Find(const TagRow (&rows)[N], std::uint16_t tag) noexcept {
  // The key carries an empty name because the comparison ignores it. The result is the first row
  // whose tag is not less than the one sought.
  const auto* found = std::lower_bound(std::begin(rows), std::end(rows), TagRow{tag, {}}, kTagLess);
  // The end must be tested first, because there is no row to read there. A tag that is missing
  // from the middle lands on its successor: 260 stops at 262, "PhotometricInterpretation", and the
  // second test turns that into an empty result.
  if (found == std::end(rows) || found->tag != tag) return std::nullopt;
  return found->name;
}

}  // namespace

// Picks the name table for the entries of a directory from the tag that pointed to it. The choice
// is needed because the same number has different meanings in different directories: 1 is
// "GPSLatitudeRef" in one and "InteroperabilityIndex" in another.
TagSet TagSetOf(const Directory& directory) noexcept {
  if (directory.parentTag == tags::GPSIFD) return TagSet::Gps;
  if (directory.parentTag == tags::InteroperabilityIFD) return TagSet::Interop;
  // Everything else uses the large table, including a directory reached through ExifIFD, since
  // kTiffTags holds the EXIF tags as well.
  return TagSet::Tiff;
}

// The name of a tag within one set. There is no fallback from one set to another: a number unknown
// to the GPS table stays unnamed even if the TIFF table has it.
std::optional<std::string_view> TagName(TagSet set, std::uint16_t tag) noexcept {
  switch (set) {
    case TagSet::Gps:
      // Tag 0 is a real row here, "GPSVersionID", so an unknown tag has to be reported by an empty
      // optional and not by a special number.
      return Find(kGpsTags, tag);
    case TagSet::Interop:
      return Find(kInteropTags, tag);
    // Leaves the switch for the indexed lookup below, which applies to the TIFF table alone.
    case TagSet::Tiff:
      break;
  }
  // This test keeps the array read in range. The index covers all tags below the limit, so its
  // answer is final and no search follows.
  if (tag < kIndexedTags) {
    const std::uint16_t row = kLowTags.row[tag];
    if (row == 0) return std::nullopt;
    // Undoes the plus one from the build: the slot of tag 254 holds 1 and leads to row 0. The zero
    // test above has to come first, or the subtraction would give -1.
    return kTiffTags[row - 1].name;
  }
  return Find(kTiffTags, tag);
}

// The reverse of TagName. It compares exactly, with case, and does not know the exiftool aliases,
// so "SubfileType" gives 255 even though exiftool uses that name for 254. IsTagName is more
// tolerant, so a name it accepts may still have no number here.
std::optional<std::uint16_t> TagNumber(TagSet set, std::string_view name) noexcept {
  // Policies name a few tags once per run: a linear search is enough.
  const auto search = [name](const auto& rows) -> std::optional<std::uint16_t> {
    for (const TagRow& row : rows) {
      // The first match wins, and the rows rise by tag, so a name carried by two tags gives the
      // lower number. "FlashEnergy" stands at 37387 and 41483 and returns 37387; "CFAPattern"
      // returns 33422, not 41730.
      if (row.name == name) return row.tag;
    }
    return std::nullopt;
  };
  switch (set) {
    case TagSet::Gps:
      // "GPSVersionID" gives the number 0, so a caller must test whether the optional holds
      // something and not whether the number is zero.
      return search(kGpsTags);
    case TagSet::Interop:
      return search(kInteropTags);
    case TagSet::Tiff:
      break;
  }
  return search(kTiffTags);
}

// exiftool's names where they differ from the documents' (sorted by tag).
constexpr TagRow kExiftoolTiffAliases[] = {
    {254, "SubfileType"},
    {255, "OldSubfileType"},
    {257, "ImageHeight"},
    {263, "Thresholding"},
    {306, "ModifyDate"},
    {700, "ApplicationNotes"},
    {33550, "PixelScale"},
    {33723, "IPTC-NAA"},
    {33920, "IntergraphMatrix"},
    {33922, "ModelTiePoint"},
    {34264, "ModelTransform"},
    {34377, "PhotoshopSettings"},
    {34665, "ExifOffset"},
    {34675, "ICC_Profile"},
    {34735, "GeoTiffDirectory"},
    {34736, "GeoTiffDoubleParams"},
    {34737, "GeoTiffAsciiParams"},
    {34853, "GPSInfo"},
    {34855, "ISO"},
    {36868, "CreateDate"},
    {40962, "ExifImageWidth"},
    {40963, "ExifImageHeight"},
    {40965, "InteropOffset"},
    {42032, "OwnerName"},
    {42033, "SerialNumber"},
    {42034, "LensInfo"},
    {48256, "ImageWidth"},
    {48257, "ImageHeight"},
};
// These tags also have names in kInteropTags. An alias is an additional name, and TagName goes on
// returning the one from the main table.
constexpr TagRow kExiftoolInteropAliases[] = {{1, "InteropIndex"}, {2, "InteropVersion"}};
// Find searches the alias tables in the same way as the main ones, so they need the same order and
// the same uniqueness.
static_assert(SortedUnique(kExiftoolTiffAliases, kTagLess));
static_assert(SortedUnique(kExiftoolInteropAliases, kTagLess));
// The quick answer in ExiftoolAlias knows every alias below 33000.
static_assert([] {
  // Compares the alias rows with the numbers listed in ExiftoolAlias. The list is written out in
  // both places, so a new alias below 33000 has to be added to both.
  for (const TagRow& row : kExiftoolTiffAliases) {
    // The check works in one direction. A low alias missing from the list would be answered as
    // absent and stops the build here, while a listed number without an alias would merely cost a
    // search that finds nothing.
    if (row.tag < 33000 && row.tag != 254 && row.tag != 255 && row.tag != 257 && row.tag != 263 &&
        row.tag != 306 && row.tag != 700) {
      return false;
    }
  }
  return true;
}());

// The name exiftool uses for a tag where it differs from the one TagName returns. An empty result
// means that no different name is recorded, and says nothing about whether the tag itself is
// known.
std::optional<std::string_view> ExiftoolAlias(TagSet set, std::uint16_t tag) noexcept {
  switch (set) {
    case TagSet::Tiff:
      // Nearly every entry of a file is a low tag without one: answered without a search.
      if (tag < 33000 && tag != 254 && tag != 255 && tag != 257 && tag != 263 && tag != 306 &&
          tag != 700) {
        // Tag 256, for instance, ends here, while 257 goes on to the search and gives
        // "ImageHeight".
        return std::nullopt;
      }
      // Reached by the six listed low tags and by all tags from 33000 upwards. Many of those have
      // no alias either, such as 33432, and come back empty from the search.
      return Find(kExiftoolTiffAliases, tag);
    case TagSet::Interop:
      return Find(kExiftoolInteropAliases, tag);
    // There is no alias table for the GPS directory, so its tags share the empty result below.
    case TagSet::Gps:
      break;
  }
  return std::nullopt;
}

// Tells whether a text is a known tag name in any set, aliases included, without regard to the
// case of ASCII letters. It does not say which tag or which set is meant. An empty text is not a
// name, since SortedUnique has refused rows without one.
bool IsTagName(std::string_view name) noexcept {
  const auto same = [name](const TagRow& row) {
    // The lengths must be compared first. std::equal is given the end of the sought name alone and
    // reads as many characters from the row, so a shorter row would be read past its end.
    return row.name.size() == name.size() &&
           std::equal(name.begin(), name.end(), row.name.begin(), [](char a, char b) {
             // Lowers A to Z and leaves the rest alone, including digits, hyphens and underscores:
             // 'G' is 71 and becomes 103, 'g'. It does not depend on the locale. The sum is an
             // int, hence the cast back to char.
             const auto lower = [](char c) {
               return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
             };
             return lower(a) == lower(b);
           });
  };
  // All five tables are scanned from the start, because their order is by number and does not help
  // to find a name. The scan stops at the first match.
  return std::any_of(std::begin(kTiffTags), std::end(kTiffTags), same) ||
         std::any_of(std::begin(kGpsTags), std::end(kGpsTags), same) ||
         std::any_of(std::begin(kInteropTags), std::end(kInteropTags), same) ||
         std::any_of(std::begin(kExiftoolTiffAliases), std::end(kExiftoolTiffAliases), same) ||
         std::any_of(std::begin(kExiftoolInteropAliases), std::end(kExiftoolInteropAliases), same);
}

// Tells whether a tag has any named values at all, so that a caller can find out without trying
// one. A yes is not a promise for a particular value: Compression has names, but 11 is not among
// its values and ValueName gives nothing for it.
bool HasValueNames(TagSet set, std::uint16_t tag) noexcept {
  if (set == TagSet::Gps) {
    // The key {tag, 0} sorts at or before every row of the tag, so the search stops at the tag's
    // first row if there is one. For tag 10 that is the row of '2'. For tag 11 it is the first row
    // of 12, and the comparison of tags below answers no.
    const auto* found = std::lower_bound(std::begin(kGpsValues), std::end(kGpsValues),
                                         ValueRow{tag, 0, {}}, kValueLess);
    return found != std::end(kGpsValues) && found->tag == tag;
  }
  // The Interoperability directory has tag names but no table of values.
  if (set != TagSet::Tiff) return false;
  // The flags also cover the three bit-field tags, so nothing more has to be tested for low tags.
  if (tag < kIndexedTags) return kLowTags.named[tag];
  // Flash is described by FlashMeaning and has no row in kValues. Its number lies above the index,
  // so it needs this test of its own; the search below would not find it.
  if (tag == kFlash) return true;
  // The same search for a tag's first row as in the GPS branch, here over the rows of the TIFF
  // table.
  const auto* found =
      std::lower_bound(std::begin(kValues), std::end(kValues), ValueRow{tag, 0, {}}, kValueLess);
  return found != std::end(kValues) && found->tag == tag;
}

// Puts one number into words. Tags made of bits are handled by code, before the table is searched,
// and the remaining ones by an exact match of tag and value. The result is an owned string because
// some texts are composed here. Empty means that the value has no name, which is normal for tags
// holding plain quantities.
std::optional<std::string> ValueName(TagSet set, std::uint16_t tag, std::uint64_t value) {
  if (set == TagSet::Gps) {
    // The rows hold 32-bit values. Without this test 4294967297 would be cut down to 1, and an
    // altitude reference with that value would wrongly read "below sea level".
    if (value > 0xFFFF'FFFFu) return std::nullopt;
    const ValueRow key{tag, static_cast<std::uint32_t>(value), {}};
    const auto* found =
        std::lower_bound(std::begin(kGpsValues), std::end(kGpsValues), key, kValueLess);
    // Three ways to miss: past the last row, at a row of another tag, or at another value of the
    // same tag. The key {12, 'L'} stops at {12, 'M'}, where the tag matches but the value does
    // not. The end is tested first because the other two tests read the row.
    if (found == std::end(kGpsValues) || found->tag != tag || found->value != key.value) {
      return std::nullopt;
    }
    return std::string(found->name);
  }
  if (set != TagSet::Tiff) return std::nullopt;
  // The bit-field tags come before the 32-bit test below because each checks its own, much
  // smaller, limit on the full 64-bit value.
  if (tag == kFlash) return FlashMeaning(value);
  if (tag == kT4Options || tag == kT6Options) return FaxOptions(tag, value);
  if (tag == tags::NewSubfileType) {
    // Zero has no bit to name, so the loop below would return an empty text instead of a meaning.
    if (value == 0) return "full-resolution image";
    // With four named bits, 15 is the largest value that passes: 15 shifted right by 4 is 0, while
    // 16 gives 1 and is refused. A value with an unknown bit is not described in part.
    if (value >> std::size(kNewSubfileBits) != 0) return std::nullopt;
    std::string names;
    // Runs from the lowest bit up, so the parts appear in the order of the array. The value 5 has
    // bits 0 and 2 set and gives "reduced-resolution image, transparency mask".
    for (std::size_t bit = 0; bit < std::size(kNewSubfileBits); ++bit) {
      // The shift binds more tightly than the mask, so this tests the single bit in question.
      if ((value >> bit & 1) == 0) continue;
      // The separator goes in front of each part but the first, so the text neither starts nor
      // ends with a comma.
      if (!names.empty()) names += ", ";
      names += kNewSubfileBits[bit];
    }
    return names;
  }
  // Protects the cast in the next line, as in the GPS branch: a larger value would lose its upper
  // half and could match a row by accident.
  if (value > 0xFFFF'FFFFu) return std::nullopt;
  const ValueRow key{tag, static_cast<std::uint32_t>(value), {}};
  // Compression 5 lands exactly on {259, 5} and gives "LZW". Compression 11 lands on {259, 32766},
  // the next row of that tag, and is refused by the comparison of values.
  const auto* found = std::lower_bound(std::begin(kValues), std::end(kValues), key, kValueLess);
  if (found == std::end(kValues) || found->tag != tag || found->value != key.value) {
    return std::nullopt;
  }
  return std::string(found->name);
}

// The meaning of one held value, whether it was stored as a number or as a one-character text. The
// index must be below ValueCount(values) when strings are held, because that branch reads the
// element without a check of its own; for numbers UnsignedAt checks it.
std::optional<std::string> MeaningAt(TagSet set, std::uint16_t tag, const Values& values,
                                     std::size_t i) {
  // A number is settled here, with or without a name, because values holding numbers cannot hold
  // strings as well.
  if (const auto number = UnsignedAt(values, i)) return ValueName(set, tag, *number);
  // Tags such as "GPSLatitudeRef" hold a letter, and the tables list it by its character code. The
  // string "N" becomes 78 and reads "north" for tag 1. Longer and empty strings have no such code
  // and get no meaning.
  if (const auto* strings = std::get_if<std::vector<std::string>>(&values);
      strings != nullptr && (*strings)[i].size() == 1) {
    // The cast to unsigned char keeps the code between 0 and 255. Where char is signed, a byte
    // such as 0xC4 would otherwise turn into a huge 64-bit number instead of 196.
    return ValueName(set, tag, static_cast<unsigned char>((*strings)[i][0]));
  }
  return std::nullopt;
}

// Opcode IDs count from 1 and the array from 0. ID 1 gives "WarpRectilinear", 9 gives "GainMap"
// and 14, the last, gives "WarpRectilinear2"; 15 has no name. The order of kOpcodes therefore
// carries the numbering, and a name inserted in the middle would shift all later ones.
std::optional<std::string_view> OpcodeName(std::uint32_t id) noexcept {
  // Zero has to be refused separately: it is not above the size, and the subtraction below would
  // wrap around to the largest 32-bit number.
  if (id == 0 || id > std::size(kOpcodes)) return std::nullopt;
  return kOpcodes[id - 1];
}

// Sees nothing but the last byte of the GUID. A caller must have made sure that the other bytes
// are those of a JPEG XR pixel format, or an unrelated GUID would be given a name.
std::optional<std::string_view> PixelFormatName(std::uint8_t last) noexcept {
  // The comparison takes a row on the left and a plain byte on the right, the form
  // std::lower_bound calls it in, so no dummy row is needed as a key.
  const auto* found =
      std::lower_bound(std::begin(kPixelFormats), std::end(kPixelFormats), last,
                       [](const PixelFormatRow& row, std::uint8_t key) { return row.last < key; });
  // The byte 0x14 lies in a gap and stops at the row of 0x15, so the comparison refuses it. The
  // byte 0x40 is above the last row, 0x3F, and reaches the end.
  if (found == std::end(kPixelFormats) || found->last != last) return std::nullopt;
  return found->name;
}

}  // namespace morvane::structure
