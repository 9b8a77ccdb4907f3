// The map page: one self-contained HTML document drawing a file's layout to scale. It loads
// nothing, and its Content-Security-Policy allows only its own inline script and style, by hash.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "structure/layout.h"
#include "tools/structure/map_folds.h"
#include "tools/text/text_encoding.h"

namespace morvane::tools {

// One entry of a directory's table, as the bytes view lists it.
struct EntryLine {
  std::uint64_t offset = 0;  // of the 12- or 20-byte entry
  std::string name;          // "ImageWidth (256)", "tag 40000"
  std::string type;          // "SHORT", "type 99"
  std::uint64_t count = 0;
  std::string value;  // inline values as text; raw file bytes when `valueFromFile`
  bool valueFromFile = false;
  bool pointer = false;  // `target` is where the values lie
  std::uint64_t target = 0;
};

// What the page says about one region beyond the layout itself, all taken from the file.
struct RegionDetail {
  std::string directory;   // the path of the region's directory ("0/exif"), or what stands for one
  std::string label;       // "ImageDescription", "tag 40000", "IFD 0/exif", ...
  std::string firstBytes;  // raw bytes from the start of the region (in the file)
  std::string text;        // for ASCII values: the text itself, raw bytes
  std::string bytes;  // the bytes the view shows, from the start; may be fewer than the region's
  bool bytesRead = false;          // false: left out for the page's bound
  std::vector<EntryLine> entries;  // for an entry table: its entries, the first kMaxEntryLines
  std::uint64_t entriesLeftOut = 0;
};

// A finding of `check` (structure::Lint), located for the page.
struct PageFinding {
  std::string rule;
  std::string severity;  // "error", "warning", "info"
  std::string message;   // raw text; may quote the file
  std::string where;     // "IFD 0, tag 256 (ImageWidth)", or empty
  std::uint64_t offset = 0;
  std::size_t region = static_cast<std::size_t>(-1);  // the region holding `offset`, if any
};

// A directory pointer the reader would not follow (a loop, a second way into one directory,
// a target outside the file or at 0), drawn as an arrow from where it lies to where it points.
struct PagePointer {
  std::uint64_t from = 0;  // the pointer's own offset
  std::uint64_t to = 0;
  std::string what;                                   // the problem's message, raw text
  std::size_t region = static_cast<std::size_t>(-1);  // the region holding `from`, if any
};

// Where the file came from, as forensic users record it.
struct Provenance {
  std::uint64_t size = 0;
  std::string sha256;    // lower-case hex
  std::string modified;  // "2026-12-25 20:51:07 UTC"
  std::string version;   // the tool's
};

struct MapPage {
  std::string fileName;
  std::string format;  // "classic TIFF, little-endian", ...
  const structure::Layout* layout = nullptr;
  std::vector<RegionDetail> details;  // one per layout->regions entry
  std::vector<PageFinding> findings;  // by offset
  std::vector<Fold> folds;            // by region
  std::vector<PagePointer> pointers;
  Provenance provenance;
  std::uint64_t bytesBound = 0;  // page bytes given to region contents at most
};

// Bytes of one region the view shows at most, and the entries of one directory it lists.
inline constexpr std::size_t kRegionBytes = 4096;
inline constexpr std::size_t kMaxEntryLines = 1000;
inline constexpr std::uint64_t kDefaultBytesBound = 1 << 20;

// Page bytes for the list of regions the table and the ordered view show a page at a time
// (about 80 bytes a region: 200,000 regions), so a hostile file still gives a bounded page.
inline constexpr std::size_t kListBytes = 16 << 20;

void WriteMapPage(Buffer& out, const MapPage& page);

// One line of the index of several maps: a page written, or why none was.
struct MapIndexEntry {
  std::string input;
  std::string page;  // its name beside the index; empty when it failed
  std::uint64_t size = 0;
  std::string sha256;
  std::array<std::size_t, 3> findings{};  // errors, warnings, info
  std::string failure;
};

// The index page of several maps, as self-contained as they are.
void WriteMapIndex(Buffer& out, const std::vector<MapIndexEntry>& entries,
                   std::string_view version);

}  // namespace morvane::tools
