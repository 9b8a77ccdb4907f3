// The map page: one self-contained HTML document drawing a file's layout to scale. It loads
// nothing, and its Content-Security-Policy allows only its own inline script and style, by hash.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// What the page says about one region beyond the layout itself, all taken from the file.
struct RegionDetail {
  std::string directory;   // the path of the region's directory ("0/exif"), or what stands for one
  std::string label;       // "ImageDescription", "tag 40000", "IFD 0/exif", ...
  std::string firstBytes;  // raw bytes from the start of the region (in the file)
  std::string text;        // for ASCII values: the text itself, raw bytes
};

struct MapPage {
  std::string fileName;
  std::string format;  // "classic TIFF, little-endian", ...
  const structure::Layout* layout = nullptr;
  std::vector<RegionDetail> details;  // one per layout->regions entry
  std::vector<std::string> problems;  // what the reader found wrong, as text
};

// Regions listed in the table at most (about 250 bytes each), so the page stays a few megabytes.
inline constexpr std::size_t kMaxTableRows = 4000;

void WriteMapPage(Buffer& out, const MapPage& page);

}  // namespace morvane::tools
