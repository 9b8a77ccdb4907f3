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
};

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
  Count = 19,
};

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
