// The byte layout the dispatch fuzz target reads, shared with the seed writer so seeds say
// exactly what they mean: [file length: 2 bytes LE][file bytes] then calls until the end.
#pragma once

#include <cstdint>

namespace morvane::fuzzing {

// How one call picks its member.
enum class MemberPick : std::uint8_t {
  KnownId = 0,     // next byte indexes kKnownIds
  KnownName = 1,   // next byte indexes kKnownNames, next byte flips letter case
  RandomId = 2,    // next four bytes
  RandomName = 3,  // length byte, then that many bytes as characters
  // Not a call: other requests between the calls.
  TypeInfo = 4,        // four bytes of index (small when the first byte is even), four of locale
  QueryInterface = 5,  // one byte: below 0x40 a known IID, else 16 bytes of IID follow
  Unload = 6,          // releases the object, unloads what is unused, creates a new object
  Count = 8,           // 7 picks a known id, as 0 does
};

// Bits of the options byte read after a call's arguments.
inline constexpr std::uint8_t kNoResult = 1;
inline constexpr std::uint8_t kNoException = 2;
inline constexpr std::uint8_t kNoArgErr = 4;
inline constexpr std::uint8_t kRandomIid = 8;  // 16 bytes of IID follow
// Bits 4-5: 1 more named than arguments, 2 null named ids, 3 null arguments, each with counts.
inline constexpr std::uint8_t kBrokenParamsShift = 4;

// How one argument is made.
enum class ArgumentKind : std::uint8_t {
  Empty = 0,
  Null = 1,
  I2 = 2,          // two bytes
  I4 = 3,          // four bytes
  Text = 4,        // length byte, then bytes as characters
  FilePath = 5,    // the path of this input's file
  NumberText = 6,  // two bytes, as decimal text
  Bool = 7,        // one byte: zero False, else True
  Missing = 8,     // the missing-argument marker
  Error = 9,       // four bytes, a VT_ERROR code
  NullDispatch = 10,
  NullUnknown = 11,
  ByRefI4 = 12,        // four bytes
  ByRefText = 13,      // length byte, bytes
  ByRefVariant = 14,   // one nested argument
  EarlierResult = 15,  // one byte picks a result kept from an earlier call
  Self = 16,           // the object itself as VT_DISPATCH
  OddType = 17,        // two bytes of VARTYPE without pointers
  I2Byte = 18,         // one byte, sign-extended
  Number = 19,         // one byte picks a numeric type, then 8 bytes (16 for DECIMAL) of value
  ByRefNumber = 20,    // the same, by reference
  NullByRef = 21,      // two bytes of VARTYPE with VT_BYREF set, a null pointer
  AnyType = 22,        // two bytes of VARTYPE as they come (BYREF, ARRAY, anything), null value
  Count = 23,
};

inline constexpr std::uint16_t kNumberTypes[] = {16, 17, 2, 18, 3, 19, 20, 21,
                                                 22, 23, 4, 5,  6, 14, 11};

inline constexpr std::int32_t kKnownIds[] = {
    0x68030002, 0x60030003, 0x60030004, 0x60030005, 0x68030001, 0x68030000,
    0x60030006, 0x60030007, 0x60030009, 0x6003000A, 0x6003000B, 0x60030008,
    0,          -1,         -3,         -4,         0x60030000, 0x68030003};

inline constexpr const char16_t* kKnownNames[] = {u"TIFFFileName",   u"TIFFGetHeader",
                                                  u"TIFFClose",      u"TIFFOpen",
                                                  u"TIFFCountIFD",   u"TIFFTagCount",
                                                  u"TIFFGetTag",     u"TIFFNextOffset",
                                                  u"TIFFTagType",    u"TIFFDataInfo",
                                                  u"TIFFTagName",    u"ReadValue",
                                                  u"QueryInterface", u"vData",
                                                  u"FileName",       u"lIFDEntry",
                                                  u"IFDNumber",      u"IFDEntry",
                                                  u"TagType",        u"TagNumber",
                                                  u"Data",           u"",
                                                  u"TIFFOpen "};

}  // namespace morvane::fuzzing
