// Layout: runs, gaps and overlaps from regions, whatever the offsets claim.
#include "structure/layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using morvane::structure::kNoDirectory;
using morvane::structure::kOutsideFile;
using morvane::structure::Layout;
using morvane::structure::LayoutBuilder;
using morvane::structure::Region;
using morvane::structure::RegionKind;

struct Shape {
  RegionKind kind;
  std::uint64_t offset;
  std::uint64_t length;
  std::uint64_t count;
};

std::vector<Shape> Shapes(const Layout& layout) {
  std::vector<Shape> shapes;
  for (const Region& region : layout.regions) {
    shapes.push_back({region.kind, region.offset, region.length, region.count});
  }
  return shapes;
}

void ExpectShapes(const Layout& layout, const std::vector<Shape>& expected) {
  const std::vector<Shape> shapes = Shapes(layout);
  ASSERT_EQ(shapes.size(), expected.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(shapes[i].kind, expected[i].kind);
    EXPECT_EQ(shapes[i].offset, expected[i].offset);
    EXPECT_EQ(shapes[i].length, expected[i].length);
    EXPECT_EQ(shapes[i].count, expected[i].count);
  }
}

TEST(LayoutTest, AdjacentPiecesOfOneOwnerBecomeRunsAndTheRestAreGaps) {
  LayoutBuilder builder(100);
  builder.Add(RegionKind::Header, 0, 8, kNoDirectory);
  // Strips 0-2 side by side (one pad byte before strip 2), listed out of order.
  builder.Add(RegionKind::Strips, 18, 10, 0, 273, 1);
  builder.Add(RegionKind::Strips, 8, 10, 0, 273, 0);
  builder.Add(RegionKind::Strips, 29, 11, 0, 273, 2);
  // Another directory's strip right after: a run of its own.
  builder.Add(RegionKind::Strips, 40, 10, 1, 273, 0);
  // Two bytes apart: not one run, and the two bytes are a gap.
  builder.Add(RegionKind::Strips, 52, 8, 1, 273, 1);
  builder.Add(RegionKind::EntryTable, 60, 18, 0);
  const Layout layout = std::move(builder).Finish();
  ExpectShapes(layout, {{RegionKind::Header, 0, 8, 1},
                        {RegionKind::Strips, 8, 32, 3},
                        {RegionKind::Strips, 40, 10, 1},
                        {RegionKind::Unreferenced, 50, 2, 1},
                        {RegionKind::Strips, 52, 8, 1},
                        {RegionKind::EntryTable, 60, 18, 1},
                        {RegionKind::Unreferenced, 78, 22, 1}});
  EXPECT_EQ(layout.regions[1].firstIndex, 0u);
  EXPECT_EQ(layout.regions[1].lastIndex, 2u);
  EXPECT_EQ(layout.pieces, 7u);
  EXPECT_TRUE(layout.overlaps.empty());
}

TEST(LayoutTest, ValueBlocksAndTablesNeverMerge) {
  LayoutBuilder builder(40);
  builder.Add(RegionKind::ValueBlock, 8, 8, 0, 282);
  builder.Add(RegionKind::ValueBlock, 16, 8, 0, 282);  // same tag, same place: damage to show
  builder.Add(RegionKind::EntryTable, 24, 6, 0);
  builder.Add(RegionKind::EntryTable, 30, 6, 1);
  const Layout layout = std::move(builder).Finish();
  EXPECT_EQ(layout.regions.size(), 6u);  // header-less: gaps at 0 and 36
}

TEST(LayoutTest, OverlapsAreFoundOnceAndStackedPiecesFoldIntoOneRecord) {
  LayoutBuilder builder(1000);
  builder.Add(RegionKind::EntryTable, 100, 18, 0);
  builder.Add(RegionKind::Strips, 110, 50, 0, 273, 0);
  for (std::uint64_t i = 0; i < 1000; ++i) builder.Add(RegionKind::Tiles, 500, 20, 0, 324, i);
  const Layout layout = std::move(builder).Finish();
  ASSERT_EQ(layout.overlaps.size(), 2u);
  EXPECT_EQ(layout.overlaps[0].offset, 110u);
  EXPECT_EQ(layout.overlaps[0].length, 8u);
  EXPECT_EQ(layout.regions[layout.overlaps[0].first].kind, RegionKind::EntryTable);
  EXPECT_EQ(layout.regions[layout.overlaps[0].second].kind, RegionKind::Strips);
  EXPECT_EQ(layout.overlaps[1].offset, 500u);
  EXPECT_EQ(layout.overlaps[1].length, 20u);
  EXPECT_EQ(layout.overlaps[1].count, 999u);
}

TEST(LayoutTest, PiecesScatteredOverOneRegionAreOneOverlapRecord) {
  LayoutBuilder builder(100000);
  builder.Add(RegionKind::ValueBlock, 1000, 40000, 0, 273);
  for (std::uint64_t i = 0; i < 10000; ++i)
    builder.Add(RegionKind::Strips, 1000 + 4 * i, 1, 0, 273, i);
  const Layout layout = std::move(builder).Finish();
  // Strip 0 sorts before the block that starts with it, so it opens a record of its own.
  ASSERT_EQ(layout.overlaps.size(), 2u);
  EXPECT_EQ(layout.overlaps[0].count, 1u);
  EXPECT_EQ(layout.overlaps[1].count, 9999u);
  EXPECT_EQ(layout.overlaps[1].bytes, 9999u);
  EXPECT_EQ(layout.overlaps[1].offset, 1004u);
  EXPECT_EQ(layout.overlaps[1].length, 4u * 9998 + 1);
}

TEST(LayoutTest, RegionsPastTheEndLeaveGapsInsideTheFileOnly) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  LayoutBuilder builder(50);
  builder.Add(RegionKind::Header, 0, 8, kNoDirectory);
  builder.Add(RegionKind::Strips, 40, 100, 0, 273, 0);        // runs past the end
  builder.Add(RegionKind::ValueBlock, kMax - 3, 16, 0, 270);  // its end does not fit
  builder.Add(RegionKind::Strips, 20, 0, 0, 279, 1);          // no byte count: empty
  const Layout layout = std::move(builder).Finish();
  ExpectShapes(layout, {{RegionKind::Header, 0, 8, 1},
                        {RegionKind::Unreferenced, 8, 32, 1},
                        {RegionKind::Strips, 20, 0, 1},
                        {RegionKind::Strips, 40, 100, 1},
                        {RegionKind::ValueBlock, kMax - 3, 16, 1}});
  EXPECT_EQ(layout.regions.back().end(), kMax);
  EXPECT_TRUE(layout.overlaps.empty());
}

// Regions name their directory by index; at one place they still sort as the directory names
// read as text ("10" before "2"), which is the order inspect, check and map have always shown.
TEST(LayoutTest, RegionsAtOnePlaceSortByDirectoryPath) {
  morvane::structure::TiffStructure tiff;
  tiff.fileSize = 100;
  for (int i = 0; i < 11; ++i) tiff.ifds.emplace_back().path = std::to_string(i);
  LayoutBuilder builder(tiff);
  builder.Add(RegionKind::Strips, 40, 10, 2, 273, 0);
  builder.Add(RegionKind::Strips, 40, 10, 10, 273, 0);
  builder.Add(RegionKind::EntryTable, 40, 10, kOutsideFile);
  builder.Add(RegionKind::EntryTable, 40, 10, 1);
  const Layout layout = std::move(builder).Finish();
  std::vector<std::size_t> order;
  for (const Region& region : layout.regions) {
    if (region.offset == 40) order.push_back(region.ifd);
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{kOutsideFile, 1, 10, 2}));
}

// A directory pointer past the end: the model keeps its target, and the layout draws the entry
// count it promises there only when asked.
TEST(LayoutTest, DirectoriesOutsideTheFileFromTheModel) {
  morvane::structure::TiffStructure tiff;
  tiff.fileSize = 64;
  tiff.header.emplace();
  morvane::structure::Problem outside;
  outside.kind = morvane::structure::ProblemKind::IfdOutsideFile;
  outside.offset = 4;
  outside.target = 5000;
  tiff.problems.push_back(outside);
  EXPECT_EQ(morvane::structure::LayoutOf(tiff).regions.back().kind, RegionKind::Unreferenced);
  const Layout layout = morvane::structure::LayoutOf(tiff, {.directoriesOutside = true});
  const Region& drawn = layout.regions.back();
  EXPECT_EQ(drawn.kind, RegionKind::EntryTable);
  EXPECT_EQ(drawn.ifd, kOutsideFile);
  EXPECT_EQ(drawn.offset, 5000u);
  EXPECT_EQ(drawn.length, 2u);
}

TEST(LayoutTest, AnEmptyFileIsOneEmptyLayout) {
  const Layout layout = LayoutBuilder(0).Finish();
  EXPECT_TRUE(layout.regions.empty());
  EXPECT_TRUE(layout.overlaps.empty());
}

}  // namespace
