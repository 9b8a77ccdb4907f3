// Giving an object its file and taking it back; the only code that changes the object state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "access/tiff_object.h"

namespace morvane::access {

// How opening asks the directory layer for the number of IFDs (access cannot know the chain).
using IfdCounter = std::int32_t (*)(TiffObject&);

// True when the file was opened; false when there was nothing to open (no name, no such
// regular file). Other problems throw Failure, with whatever state was set so far kept.
bool TIFFOpen(TiffObject& object, std::u16string_view FileName, IfdCounter countIfds);

// Never fails; leaves mFileName as it is.
void TIFFClose(TiffObject& object) noexcept;

// The TIFFFileName property: the put stores the text and nothing else.
[[nodiscard]] const std::u16string& TIFFFileName(const TiffObject& object) noexcept;
void TIFFFileName(TiffObject& object, std::u16string_view vData);

}  // namespace morvane::access
