// Where everything lies in a TIFF file: the byte regions its structure references, merged into
// runs, with the bytes nothing references and the bytes referenced twice. Reads no file byte;
// it works from offsets and lengths alone, so a hostile number can only make a region long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "structure/model.h"

namespace morvane::structure {

enum class RegionKind : std::uint8_t {
  Header,
  EntryTable,       // a directory's entry count, entries and next pointer
  ValueBlock,       // one entry's out-of-line values
  Strips,           // StripOffsets with StripByteCounts
  Tiles,            // TileOffsets with TileByteCounts
  JpegInterchange,  // JPEGInterchangeFormat with JPEGInterchangeFormatLength
  FreeSpace,        // FreeOffsets with FreeByteCounts
  Unreferenced,     // bytes inside the file that nothing above covers
};

// A short lower-case name for tables and legends ("entry table", "strips", ...).
[[nodiscard]] std::string_view RegionKindName(RegionKind kind) noexcept;

inline constexpr std::uint64_t kNoTag = std::numeric_limits<std::uint64_t>::max();

// Region::ifd for a region of no directory (the header, gaps), and for the entry table of a
// directory pointed at outside the file, which the model holds no directory for.
inline constexpr std::size_t kNoDirectory = std::numeric_limits<std::size_t>::max();
inline constexpr std::size_t kOutsideFile = kNoDirectory - 1;

struct Region {
  RegionKind kind = RegionKind::Unreferenced;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // may run past the end of the file, or past 2^64 (then saturated)
  std::size_t ifd = kNoDirectory;  // index in TiffStructure::ifds, or one of the two above
  std::uint64_t tag = kNoTag;      // the entry whose values these are, or whose offsets point here
  std::uint64_t count = 1;         // pieces merged into this run (strips, tiles, ...)
  std::uint64_t firstIndex = 0;    // lowest and highest piece number in the run
  std::uint64_t lastIndex = 0;

  [[nodiscard]] std::uint64_t end() const noexcept {
    return length > std::numeric_limits<std::uint64_t>::max() - offset
               ? std::numeric_limits<std::uint64_t>::max()
               : offset + length;
  }
};

// Bytes covered by two regions: `first` and `second` index Layout::regions. Overlapping pairs
// of the same owners that follow one another, or that share their first region (one value block
// under thousands of strips), are one record: `count` pairs, `bytes` claimed twice in all,
// within [offset, offset + length); `second` is then the first of them.
struct Overlap {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::size_t first = 0;
  std::size_t second = 0;
  std::uint64_t count = 1;
  std::uint64_t bytes = 0;
};

struct Layout {
  std::uint64_t fileSize = 0;
  std::vector<Region> regions;  // referenced regions and gaps, by offset
  std::vector<Overlap> overlaps;
  std::uint64_t pieces = 0;  // regions added before merging
};

// Collects the regions of one file, then merges and measures them. Regions at one place are
// in the order of their kind, then of their directory: none first, then kOutsideFile, then the
// directories by path, as they are shown (by index for a builder given no structure).
class LayoutBuilder {
 public:
  explicit LayoutBuilder(std::uint64_t fileSize) : fileSize_(fileSize) {}
  explicit LayoutBuilder(const TiffStructure& tiff);

  void Add(RegionKind kind, std::uint64_t offset, std::uint64_t length, std::size_t ifd,
           std::uint64_t tag = kNoTag, std::uint64_t index = 0);

  // Pieces of one kind, directory and tag that follow one another (with at most one pad byte
  // between them, as word alignment leaves) become one run; then gaps and overlaps are found.
  [[nodiscard]] Layout Finish() &&;

 private:
  std::uint64_t fileSize_;
  std::vector<Region> pieces_;
  std::vector<std::size_t> pathRank_;  // by directory index: its place in path order
};

// The tags whose values point at data of their own, with the tag giving its byte counts.
struct DataPointer {
  RegionKind kind;
  std::uint16_t offsetsTag;
  std::uint16_t countsTag;
};
inline constexpr DataPointer kDataPointers[] = {
    {RegionKind::Strips, tags::StripOffsets, tags::StripByteCounts},
    {RegionKind::Tiles, tags::TileOffsets, tags::TileByteCounts},
    {RegionKind::JpegInterchange, tags::JPEGInterchangeFormat, tags::JPEGInterchangeFormatLength},
    {RegionKind::FreeSpace, tags::FreeOffsets, tags::FreeByteCounts},
};

// The first entry with `tag` in a directory, if any.
[[nodiscard]] const Entry* FindEntry(const Directory& directory, std::uint16_t tag) noexcept;

struct LayoutOptions {
  // Also the entry count of each directory pointed at outside the file (a problem's target),
  // as an entry table of kOutsideFile: a picture draws what the pointer promises.
  bool directoriesOutside = false;
};

// Every region a read structure references: the header, each directory's table, each entry's
// out-of-line values, and the data of the pointers above in every directory, sub-IFDs included.
// A piece whose byte count is missing is an empty region where it starts.
[[nodiscard]] Layout LayoutOf(const TiffStructure& tiff, const LayoutOptions& options = {});

}  // namespace morvane::structure
