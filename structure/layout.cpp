// Runs, gaps and overlaps from a list of regions, in O(n log n) whatever the file claims.
#include "structure/layout.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "structure/values.h"

namespace morvane::structure {

std::string_view RegionKindName(RegionKind kind) noexcept {
  switch (kind) {
    case RegionKind::Header:
      return "header";
    case RegionKind::EntryTable:
      return "entry table";
    case RegionKind::ValueBlock:
      return "values";
    case RegionKind::Strips:
      return "strips";
    case RegionKind::Tiles:
      return "tiles";
    case RegionKind::JpegInterchange:
      return "JPEG interchange";
    case RegionKind::FreeSpace:
      return "free space";
    case RegionKind::Unreferenced:
      return "unreferenced";
  }
  return "region";
}

LayoutBuilder::LayoutBuilder(const TiffStructure& tiff)
    : fileSize_(tiff.fileSize), pathRank_(tiff.ifds.size()) {
  std::vector<std::size_t> byPath(tiff.ifds.size());
  for (std::size_t i = 0; i < byPath.size(); ++i) byPath[i] = i;
  std::sort(byPath.begin(), byPath.end(), [&tiff](std::size_t a, std::size_t b) {
    return tiff.ifds[a].path < tiff.ifds[b].path;
  });
  for (std::size_t place = 0; place < byPath.size(); ++place) pathRank_[byPath[place]] = place;
}

void LayoutBuilder::Add(RegionKind kind, std::uint64_t offset, std::uint64_t length,
                        std::size_t ifd, std::uint64_t tag, std::uint64_t index) {
  Region region;
  region.kind = kind;
  region.offset = offset;
  region.length = length;
  region.ifd = ifd;
  region.tag = tag;
  region.firstIndex = index;
  region.lastIndex = index;
  pieces_.push_back(region);
}

namespace {

// Where a region's directory sorts (see LayoutBuilder): the order the names shown for them have
// as text, "" for none, then "(outside the file)", then the paths, each beginning with a digit.
class DirectoryOrder {
 public:
  explicit DirectoryOrder(const std::vector<std::size_t>& pathRank) : pathRank_(pathRank) {}
  [[nodiscard]] std::size_t operator()(std::size_t ifd) const noexcept {
    if (ifd == kNoDirectory) return 0;
    if (ifd == kOutsideFile) return 1;
    return 2 + (ifd < pathRank_.size() ? pathRank_[ifd] : ifd);
  }

 private:
  const std::vector<std::size_t>& pathRank_;
};

// Pieces of one run sit together after this sort: by owner, then by place.
auto OwnerThenOffset(const DirectoryOrder& order) {
  return [&order](const Region& a, const Region& b) {
    return std::tuple(a.kind, order(a.ifd), a.tag, a.offset, a.length) <
           std::tuple(b.kind, order(b.ifd), b.tag, b.offset, b.length);
  };
}

auto ByOffset(const DirectoryOrder& order) {
  return [&order](const Region& a, const Region& b) {
    return std::tuple(a.offset, a.length, a.kind, order(a.ifd), a.tag) <
           std::tuple(b.offset, b.length, b.kind, order(b.ifd), b.tag);
  };
}

bool SameOwner(const Region& a, const Region& b) {
  return a.kind == b.kind && a.ifd == b.ifd && a.tag == b.tag;
}

// A word-alignment pad byte may separate the pieces of a run; an empty piece at the run's end
// belongs to it too. Overlapping pieces stay apart, so the overlap is seen.
bool Continues(const Region& run, const Region& next) {
  const std::uint64_t end = run.end();
  return next.offset >= end && next.offset - end <= 1 && SameOwner(run, next) &&
         run.kind != RegionKind::Header && run.kind != RegionKind::EntryTable &&
         run.kind != RegionKind::ValueBlock;
}

std::vector<Region> MergeRuns(std::vector<Region> pieces, const DirectoryOrder& order) {
  std::sort(pieces.begin(), pieces.end(), OwnerThenOffset(order));
  std::vector<Region> runs;
  for (Region& piece : pieces) {
    if (!runs.empty() && Continues(runs.back(), piece)) {
      Region& run = runs.back();
      run.length = piece.end() - run.offset;
      run.count += piece.count;
      run.firstIndex = std::min(run.firstIndex, piece.firstIndex);
      run.lastIndex = std::max(run.lastIndex, piece.lastIndex);
    } else {
      runs.push_back(piece);
    }
  }
  std::sort(runs.begin(), runs.end(), ByOffset(order));
  return runs;
}

bool SameKinds(const Layout& layout, const Overlap& a, const Overlap& b) {
  const auto& r = layout.regions;
  return SameOwner(r[a.first], r[b.first]) && SameOwner(r[a.second], r[b.second]);
}

// One sweep: a region starting before the furthest end seen so far overlaps the region that
// reaches there. Pieces stacked on one spot (a hostile file's thousand strips at one offset)
// fold into one record.
void FindOverlaps(Layout& layout) {
  std::uint64_t reach = 0;
  std::size_t reacher = 0;
  bool any = false;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    const Region& region = layout.regions[i];
    if (region.length == 0) continue;
    if (any && region.offset < reach) {
      Overlap overlap;
      overlap.offset = region.offset;
      overlap.length = std::min(region.end(), reach) - region.offset;
      overlap.first = reacher;
      overlap.second = i;
      overlap.bytes = overlap.length;
      if (!layout.overlaps.empty()) {
        Overlap& last = layout.overlaps.back();
        const std::uint64_t lastEnd = last.offset + last.length;
        if (SameKinds(layout, last, overlap) &&
            (overlap.offset <= lastEnd || overlap.first == last.first)) {
          last.length = std::max(lastEnd, overlap.offset + overlap.length) - last.offset;
          ++last.count;
          last.bytes += overlap.bytes;
          continue;
        }
      }
      layout.overlaps.push_back(overlap);
    }
    if (!any || region.end() > reach) {
      reach = region.end();
      reacher = i;
      any = true;
    }
  }
}

// The bytes of [0, fileSize) that no region covers.
std::vector<Region> FindGaps(const std::vector<Region>& regions, std::uint64_t fileSize) {
  std::vector<Region> gaps;
  std::uint64_t covered = 0;  // every byte below is covered
  const auto gapUpTo = [&](std::uint64_t until) {
    until = std::min(until, fileSize);
    if (until > covered) {
      Region gap;
      gap.offset = covered;
      gap.length = until - covered;
      gaps.push_back(gap);
    }
  };
  for (const Region& region : regions) {
    if (region.length == 0) continue;
    gapUpTo(region.offset);
    covered = std::max(covered, region.end());
  }
  gapUpTo(fileSize);
  return gaps;
}

}  // namespace

Layout LayoutBuilder::Finish() && {
  Layout layout;
  layout.fileSize = fileSize_;
  layout.pieces = pieces_.size();
  const DirectoryOrder order(pathRank_);
  std::vector<Region> runs = MergeRuns(std::move(pieces_), order);
  std::vector<Region> gaps = FindGaps(runs, fileSize_);
  runs.insert(runs.end(), std::make_move_iterator(gaps.begin()),
              std::make_move_iterator(gaps.end()));
  std::sort(runs.begin(), runs.end(), ByOffset(order));
  layout.regions = std::move(runs);
  FindOverlaps(layout);
  return layout;
}

const Entry* FindEntry(const Directory& directory, std::uint16_t tag) noexcept {
  for (const Entry& entry : directory.entries) {
    if (entry.tag == tag) return &entry;
  }
  return nullptr;
}

Layout LayoutOf(const TiffStructure& tiff, const LayoutOptions& options) {
  LayoutBuilder builder(tiff);
  if (options.directoriesOutside && tiff.header) {
    const std::uint64_t countBytes = tiff.header->bigTiff ? 8 : 2;
    for (const Problem& problem : tiff.problems) {
      if (problem.kind != ProblemKind::IfdOutsideFile || !problem.target) continue;
      builder.Add(RegionKind::EntryTable, *problem.target, countBytes, kOutsideFile);
    }
  }
  if (tiff.header) builder.Add(RegionKind::Header, 0, tiff.header->size, kNoDirectory);
  for (std::size_t index = 0; index < tiff.ifds.size(); ++index) {
    const Directory& directory = tiff.ifds[index];
    builder.Add(RegionKind::EntryTable, directory.offset, directory.tableBytes, index);
    for (const Entry& entry : directory.entries) {
      // Values of an unknown size (unknown type, a product past 64 bits) have no region.
      if (entry.valueInline || !entry.valueBytes || *entry.valueBytes == 0) continue;
      builder.Add(RegionKind::ValueBlock, entry.valueOffset, *entry.valueBytes, index, entry.tag);
    }
    for (const DataPointer& pointer : kDataPointers) {
      const Entry* offsets = FindEntry(directory, pointer.offsetsTag);
      if (offsets == nullptr || !offsets->valuesRead) continue;
      const auto starts = UnsignedValues(offsets->values);
      if (!starts) continue;
      const Entry* counts = FindEntry(directory, pointer.countsTag);
      std::optional<std::vector<std::uint64_t>> lengths;
      if (counts != nullptr && counts->valuesRead) lengths = UnsignedValues(counts->values);
      for (std::size_t i = 0; i < starts->size(); ++i) {
        const std::uint64_t length = lengths && i < lengths->size() ? (*lengths)[i] : 0;
        builder.Add(pointer.kind, (*starts)[i], length, index, pointer.offsetsTag, i);
      }
    }
  }
  return std::move(builder).Finish();
}

}  // namespace morvane::structure
