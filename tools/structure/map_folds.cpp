/*
 * Finds runs of directories whose regions look alike, so that a map can show each run as one fold.
 * Regions are first gathered into blocks, each a stretch belonging to one directory; each block
 * then gets a shape string, and neighbours of equal shape are joined when at least kMinFold follow
 * one another. Overlapping regions and those past the end of the file are flagged beforehand and
 * never enter a block, so they break a run. The folds are half-open ranges of indexes into
 * layout.regions, ascending and disjoint.
 */
#include "tools/structure/map_folds.h"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "tools/text/number_text.h"

namespace morvane::tools {
namespace {

using structure::Region;
using structure::RegionKind;

bool IsPad(const Region& region) {
  return region.kind == RegionKind::Unreferenced && region.length <= 1;
}

// One directory's regions, lying together: [first, end), pads between them included.
struct Block {
  std::size_t ifd = 0;
  std::size_t first = 0;
  std::size_t end = 0;
  std::string shape;  // what must be equal for two blocks to be alike
};

std::string ShapeOf(const structure::TiffStructure& tiff, const structure::Layout& layout,
                    const Block& block) {
  const structure::Directory& directory = tiff.ifds[block.ifd];
  // The -1 keeps a directory without a parent apart from one whose parent tag is 0. Offsets,
  // lengths and value counts stay out, so directories with data of different sizes can be alike.
  // Two entries 256 and 257 of type 3 at top level begin "-1:2:256/3,257/3,|".
  std::string shape = fmt::format(
      "{}:{}:", directory.parent ? int{directory.parentTag.value_or(0)} : -1, directory.entryCount);
  auto out = std::back_inserter(shape);
  for (const structure::Entry& entry : directory.entries) {
    fmt::format_to(out, "{}/{},", entry.tag, entry.type);
  }
  shape += '|';
  for (std::size_t i = block.first; i < block.end; ++i) {
    const Region& region = layout.regions[i];
    // Skipped because a pad may follow one directory's data and not the next one's.
    if (IsPad(region)) continue;
    fmt::format_to(out, "{}/{},", static_cast<int>(region.kind), region.tag);
  }
  return shape;
}

}  // namespace

std::vector<Fold> FoldAlike(const structure::TiffStructure& tiff, const structure::Layout& layout) {
  const std::vector<Region>& regions = layout.regions;
  std::vector<bool> flagged(regions.size(), false);  // overlapping, or past the end
  for (const structure::Overlap& overlap : layout.overlaps) {
    flagged[overlap.first] = true;
    flagged[overlap.second] = true;
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (regions[i].end() > layout.fileSize) flagged[i] = true;
  }
  const auto owned = [&](std::size_t i, std::size_t ifd) {
    return !flagged[i] && regions[i].ifd == ifd;
  };

  std::vector<Block> blocks;
  std::vector<std::size_t> blocksOf(tiff.ifds.size(), 0);
  for (std::size_t i = 0; i < regions.size();) {
    const std::size_t ifd = regions[i].ifd;
    if (ifd >= tiff.ifds.size() || flagged[i]) {
      ++i;
      continue;
    }
    Block block{ifd, i, i + 1, {}};
    for (std::size_t next = i + 1; next < regions.size(); ++next) {
      if (owned(next, ifd)) {
        // The end moves only on a region of this directory, so pads count when more of it follows
        // and trailing pads stay outside.
        block.end = next + 1;
      } else if (!IsPad(regions[next]) || flagged[next]) {
        break;
      }
    }
    ++blocksOf[ifd];
    blocks.push_back(std::move(block));
    i = blocks.back().end;
  }
  for (Block& block : blocks) block.shape = ShapeOf(tiff, layout, block);

  // Only pads between two blocks: they follow one another.
  const auto adjacent = [&](const Block& before, const Block& after) {
    for (std::size_t i = before.end; i < after.first; ++i) {
      if (!IsPad(regions[i]) || flagged[i]) return false;
    }
    return true;
  };
  std::vector<Fold> folds;
  for (std::size_t a = 0; a < blocks.size();) {
    std::size_t b = a + 1;
    // A directory split into several blocks is never folded, as a fold would cover only part of
    // it.
    if (blocksOf[blocks[a].ifd] == 1) {
      while (b < blocks.size() && blocksOf[blocks[b].ifd] == 1 &&
             blocks[b].shape == blocks[a].shape && adjacent(blocks[b - 1], blocks[b])) {
        ++b;
      }
    }
    if (b - a >= kMinFold) {
      const structure::Directory& first = tiff.ifds[blocks[a].ifd];
      const structure::Directory& last = tiff.ifds[blocks[b - 1].ifd];
      folds.push_back({blocks[a].first, blocks[b - 1].end, b - a,
                       fmt::format("IFD {}\u2013{}: {} alike, {} entries each", first.path,
                                   last.path, Thousands(b - a), first.entryCount)});
    }
    a = b;
  }
  return folds;
}

}  // namespace morvane::tools
