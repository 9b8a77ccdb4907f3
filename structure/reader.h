// The entry points of the structure reader: its own bounds-checked walk over the file's bytes,
// sharing nothing with the component's layers. It never throws for what the file holds; every
// fault in the file becomes a Problem and the rest is still read, within the Budget.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "structure/model.h"

namespace morvane::structure {

// The structure of a TIFF file held in memory.
[[nodiscard]] TiffStructure Read(std::span<const std::uint8_t> bytes, const Budget& budget = {});

// The same for a file, read piece by piece (only the header, the tables and the values are
// read, never the image data). Throws std::system_error when the file cannot be opened or read.
[[nodiscard]] TiffStructure ReadFile(const std::filesystem::path& path, const Budget& budget = {});

}  // namespace morvane::structure
