// The published description of library pMorvane 2.0: interface, members, records, enumeration
// and class, one constant table. Late binding, the member thunks and type listings all read
// it; nothing else describes these types again.
#pragma once

#include "platform/record_info.h"
#include "platform/type_description.h"

namespace morvane::boundary {

inline constexpr platform::DISPID kDispidTIFFFileName = 0x68030002;
inline constexpr platform::DISPID kDispidTIFFGetHeader = 0x60030003;
inline constexpr platform::DISPID kDispidTIFFClose = 0x60030004;
inline constexpr platform::DISPID kDispidTIFFOpen = 0x60030005;
inline constexpr platform::DISPID kDispidTIFFCountIFD = 0x68030001;
inline constexpr platform::DISPID kDispidTIFFTagCount = 0x68030000;
inline constexpr platform::DISPID kDispidTIFFGetTag = 0x60030006;
inline constexpr platform::DISPID kDispidTIFFNextOffset = 0x60030007;
inline constexpr platform::DISPID kDispidTIFFTagType = 0x60030009;
inline constexpr platform::DISPID kDispidTIFFDataInfo = 0x6003000A;
inline constexpr platform::DISPID kDispidTIFFTagName = 0x6003000B;

extern const platform::RecordDescription kTIFFHeaderInfoRecord;
extern const platform::RecordDescription kTIFFTagInfoRecord;
extern const platform::EnumDescription keReturnTypeEnum;
extern const platform::InterfaceDescription k_cMorvaneInterface;
extern const platform::ClassDescription kcMorvaneClass;
extern const platform::LibraryDescription kpMorvaneLibrary;

}  // namespace morvane::boundary
