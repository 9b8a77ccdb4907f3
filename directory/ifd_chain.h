// The IFD chain: entry counts, the n-th IFD's offset and the number of IFDs, from one walk.
#pragma once

#include <cstdint>
#include <optional>

#include "access/tiff_object.h"

namespace morvane::directory {

using access::TiffObject;

// How a walk of the chain ended.
enum class ChainStop {
  Target,     // reached the IFD asked for
  EndMarker,  // a next pointer of 0
  MinusOne,   // a next pointer of -1, which also ends the chain
  Repeat,     // a next pointer back to an IFD already walked
};

struct ChainWalk {
  std::int32_t ifdOffset;  // offset of the last IFD reached
  std::int32_t index;      // its number in the chain
  ChainStop stop;
};

// Walks from IFD 0 towards IFD `target`, two reads per step (entry count, next pointer).
// The one walk behind counting, locating and listing; a repeat ends it, so a looping chain
// cannot hang the caller.
ChainWalk WalkChain(TiffObject& object, std::int32_t target);

// Offset of IFD `IFDEntry`, or nothing when the number is negative, past the last IFD
// counted at open time, or no longer on the chain. A next pointer of -1 met on the way
// gives offset 0.
std::optional<std::int32_t> LocateIfd(TiffObject& object, std::int32_t IFDEntry);

// Public calls; each runs in its own call scope.
std::int32_t TIFFTagCount(TiffObject& object, std::int32_t lIFDEntry);
std::int32_t TIFFNextOffset(TiffObject& object, std::int32_t IFDEntry);
std::int32_t TIFFCountIFD(TiffObject& object);

}  // namespace morvane::directory
