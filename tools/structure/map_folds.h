// Runs of alike directories, which the map's table and ordered view fold into one row each so a
// file of thousands of like pages reads as a few lines; the members open on demand.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "structure/model.h"

namespace morvane::tools {

// Regions [first, end) of Layout::regions: the regions of `directories` alike directories one
// after another, with the pad bytes between them.
struct Fold {
  std::size_t first = 0;
  std::size_t end = 0;
  std::size_t directories = 0;
  std::string label;  // "IFD 1–4999: 4,999 alike, 17 entries each"
};

// Fewer alike directories than this stay unfolded: folding two saves nothing.
inline constexpr std::size_t kMinFold = 3;

// Alike: directories of one kind of parent (the main chain, or one tag's sub-IFDs) whose entries
// hold the same tags with the same field types in the same order, and whose regions lie together
// and follow one another in the same kinds and tags (pad bytes of at most one byte between them
// aside). A region that overlaps another or runs past the end of the file never folds, so what
// is wrong stays in sight; nor does a directory whose regions lie in more than one place.
[[nodiscard]] std::vector<Fold> FoldAlike(const structure::TiffStructure& tiff,
                                          const structure::Layout& layout);

}  // namespace morvane::tools
