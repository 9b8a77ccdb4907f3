// The check rules, each on a fixture made by the test builder: what is found, and where.
#include "structure/lint.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "structure/layout.h"
#include "structure/reader.h"
#include "tests/support/tiff_builder.h"

namespace {

namespace rules = morvane::structure::rules;
using morvane::structure::Finding;
using morvane::testing::Entry;
using morvane::testing::Order;
using morvane::testing::TiffBuilder;

// Takes the built bytes through reader, layout and rules with the default options, apart from the
// threshold for unreferenced bytes. The tests that expect a clean or a single finding rely on 1024
// being larger than any gap they leave.
std::vector<Finding> LintOf(const TiffBuilder& tiff, std::uint64_t threshold = 1024) {
  const auto& bytes = tiff.bytes();
  const auto structure = morvane::structure::Read(std::span(bytes.data(), bytes.size()));
  morvane::structure::LintOptions options;
  options.unreferencedThreshold = threshold;
  return morvane::structure::Lint(structure, morvane::structure::LayoutOf(structure), options);
}

// One line for each finding, used as the failure message so that a failed expectation shows
// everything the rules reported.
std::string Show(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) {
    text += fmt::format("{}: {} [{}]\n", f.offset, f.message, f.rule);
  }
  return text;
}

// A complete grayscale image in strips of `rows` rows; `extra` entries are added after.
std::vector<Entry> Gray(const TiffBuilder& tiff, std::uint32_t width, std::uint32_t height,
                        std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> counts,
                        std::uint32_t rows) {
  // Twelve entries in ascending tag order. The tests address them by position: 5 is StripOffsets
  // (273), 9 and 10 are the resolutions (282, 283), 11 is ResolutionUnit (296). An entry added or
  // moved here shifts those indices and the offsets computed from them.
  return {tiff.Long(256, {width}),       tiff.Long(257, {height}),      tiff.Short(258, {8}),
          tiff.Short(259, {1}),          tiff.Short(262, {1}),          tiff.Long(273, offsets),
          tiff.Short(277, {1}),          tiff.Long(278, {rows}),        tiff.Long(279, counts),
          tiff.Rational(282, {{72, 1}}), tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})};
}

// Gives the first finding of the rule in the order Lint returned them, or null. The pointer goes
// into the caller's vector, so that vector must outlive it.
const Finding* Find(const std::vector<Finding>& findings, std::string_view rule) {
  for (const Finding& finding : findings) {
    if (finding.rule == rule) return &finding;
  }
  return nullptr;
}

TEST(LintTest, ACompleteImageIsClean) {
  for (const Order order : {Order::Little, Order::Big}) {
    TiffBuilder tiff(order);
    // 8 pixels of one byte by 5 rows are 40 bytes. With 3 rows to a strip, the first holds 24
    // bytes and the second the remaining 2 rows, 16 bytes.
    const std::uint32_t strips = tiff.AddFiller(40);
    tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3));
    const auto findings = LintOf(tiff);
    EXPECT_TRUE(findings.empty()) << Show(findings);
  }
}

TEST(LintTest, OverlappingRegionsAreReportedWhereTheyMeet) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  // The second strip claims the first one's last 8 bytes.
  tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 16}, {24, 24}, 3));
  const auto findings = LintOf(tiff);
  const Finding* overlap = Find(findings, rules::kOverlap);
  ASSERT_NE(overlap, nullptr) << Show(findings);
  // The strips cover bytes 0-23 and 16-39 of the filler, so they meet at 16 and share 16-23.
  EXPECT_EQ(overlap->offset, strips + 16);
  EXPECT_NE(overlap->message.find("8 bytes"), std::string::npos) << overlap->message;
}

// Pages sharing one resolution block (as tifffile writes them) claim no byte twice for
// different things: one info finding for the block, no overlap. Different counts at the same
// offset are still an overlap.
TEST(LintTest, IdenticalSharedValuesAreNoOverlap) {
  // With 1 all six resolution entries are identical; with 2 the last page's YResolution claims a
  // second value at the same offset.
  for (const std::uint32_t secondCount : {1u, 2u}) {
    SCOPED_TRACE(secondCount);
    TiffBuilder tiff;
    // Two rationals of 72/1 in little-endian order, 16 bytes. The length is given because the
    // literal holds NULs, at the first of which a plain conversion would stop.
    const std::uint32_t resolution =
        tiff.Append(std::string("\x48\0\0\0\x01\0\0\0"
                                "\x48\0\0\0\x01\0\0\0",
                                16));
    for (int page = 0; page < 3; ++page) {
      const std::uint32_t strips = tiff.AddFiller(40);
      auto entries = Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3);
      // Replaces XResolution and YResolution, written by Gray with values of their own, by entries
      // of type 5 (RATIONAL) that point at the common block.
      entries[9] = tiff.Raw(282, 5, 1, resolution);
      entries[10] = tiff.Raw(283, 5, page == 2 ? secondCount : 1, resolution);
      tiff.AddIfd(entries);
    }
    const auto findings = LintOf(tiff);
    const Finding* shared = Find(findings, morvane::structure::rules::kSharedValue);
    ASSERT_NE(shared, nullptr) << Show(findings);
    // Expected in both rounds: even when the last entry differs, the other five still share one
    // value.
    EXPECT_EQ(shared->severity, morvane::structure::Severity::Info);
    EXPECT_EQ(shared->offset, resolution);
    const Finding* overlap = Find(findings, rules::kOverlap);
    if (secondCount == 1) {
      // Three pages with two entries each.
      EXPECT_NE(shared->message.find("shared by 6 entries"), std::string::npos) << Show(findings);
      EXPECT_EQ(overlap, nullptr) << Show(findings);
    } else {
      ASSERT_NE(overlap, nullptr) << Show(findings);  // 16 bytes over 8: not the same values
      // The entry with the different count is on the third page, which is IFD 2 counting from 0.
      EXPECT_NE(overlap->message.find("IFD 2"), std::string::npos) << overlap->message;
    }
  }
}

// Overlaps caused by one byte count past the end of the file are counted into its finding;
// a strip that starts outside the file is located at its StripOffsets entry.
TEST(LintTest, OverlapsThatFollowFromAnImpossibleByteCountAreFolded) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  // The second strip starts inside the file but claims 100000 bytes, so it runs over the directory
  // written after it as well as past the end.
  const std::uint32_t ifd = tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 24}, {24, 100000}, 3));
  const auto findings = LintOf(tiff);
  // One wrong count must give one finding: the overlap with the directory is told in its message
  // and not reported separately.
  ASSERT_EQ(findings.size(), 1u) << Show(findings);
  EXPECT_EQ(findings[0].rule, rules::kPastEnd);
  EXPECT_NE(findings[0].message.find("; so it overlaps"), std::string::npos) << Show(findings);

  TiffBuilder outside;
  const std::uint32_t data = outside.AddFiller(40);
  // Here the second strip's start, 900000, is itself outside the file, so there is no place in the
  // data to point at.
  const std::uint32_t table = outside.AddIfd(Gray(outside, 8, 5, {data, 900000}, {24, 16}, 3));
  const auto beyond = LintOf(outside);
  const Finding* past = Find(beyond, rules::kPastEnd);
  ASSERT_NE(past, nullptr) << Show(beyond);
  // An IFD starts with a 2-byte entry count followed by 12-byte entries. Five entries precede
  // StripOffsets, so it lies 62 bytes into the table.
  EXPECT_EQ(past->offset, table + 2 + 12 * 5) << Show(beyond);  // the StripOffsets entry
  EXPECT_LT(ifd, tiff.bytes().size());
}

TEST(LintTest, OddDirectoryAndValueOffsetsBreakWordAlignment) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  // Ten bytes: a NUL, eight characters and the closing NUL. Starting one byte in leaves 9, the
  // count given to the entry below, and makes the offset odd provided that Append returned an even
  // one.
  const std::uint32_t text = tiff.Append(std::string("\0odd text\0", 10)) + 1;  // odd
  auto entries = Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3);
  // Position 5 lies between 262 and 273, so the tags stay in ascending order.
  entries.insert(entries.begin() + 5, tiff.Raw(270, 2, 9, text));
  const std::uint32_t ifd = tiff.AddIfd(entries);
  // The same table again one byte further on, and the header pointing there.
  const std::string table = tiff.str().substr(ifd);
  tiff.Append("\x01");
  // The copy works at its new place because the value offsets in a TIFF entry count from the start
  // of the file, not from the table.
  const std::uint32_t odd = tiff.Append(table);
  // Guards the fixture: at an even offset the directory would be aligned and the test would show
  // nothing.
  ASSERT_EQ(odd % 2, 1u);
  tiff.SetFirstOffset(odd);
  // The header no longer leads to the first table, so its bytes are unreferenced. The threshold of
  // 1 MiB keeps them out of the findings.
  const auto findings = LintOf(tiff, 1u << 20);
  std::vector<std::uint64_t> at;
  for (const Finding& f : findings) {
    if (f.rule == rules::kAlignment) at.push_back(f.offset);
  }
  // The directory itself, then the entry of tag 270 (the sixth) in the odd copy.
  EXPECT_EQ(at, (std::vector<std::uint64_t>{odd, odd + 2 + 12 * 5})) << Show(findings);
}

TEST(LintTest, EntriesOutOfOrderAndRepeatedTags) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  auto entries = Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3);
  std::swap(entries[0], entries[1]);        // 257 before 256
  entries.push_back(tiff.Short(296, {3}));  // ResolutionUnit twice
  const std::uint32_t ifd = tiff.AddIfd(entries);
  const auto findings = LintOf(tiff);
  const Finding* order = Find(findings, rules::kTagOrder);
  ASSERT_NE(order, nullptr) << Show(findings);
  // The finding is placed at the second entry, the one whose tag is lower than the tag before it,
  // and not at 257.
  EXPECT_EQ(order->offset, ifd + 2 + 12);
  EXPECT_EQ(order->tag, 256);
  const Finding* repeat = Find(findings, rules::kDuplicateTag);
  ASSERT_NE(repeat, nullptr) << Show(findings);
  // Gray's entries take indices 0 to 11, so the repeated tag is at index 12. The repeat is
  // reported, not the first occurrence.
  EXPECT_EQ(repeat->offset, ifd + 2 + 12 * 12);
  EXPECT_EQ(repeat->tag, 296);
}

TEST(LintTest, RequiredFieldsDependOnTheKindOfImage) {
  struct Case {
    const char* name;
    std::uint16_t photometric;
    std::vector<std::uint16_t> drop;
    std::vector<std::uint16_t> missing;  // as named in the finding
    std::string_view rule = rules::kRequiredField;
  };
  // Each case starts from the Gray image, sets its photometric value and removes the tags in drop.
  // The palette case drops nothing, since Gray has no ColorMap to begin with. In the last case 262
  // is dropped, so its 65535 never reaches the file.
  const Case cases[] = {
      {"grayscale without resolution", 1, {282, 283}, {282, 283}, rules::kRequiredResolution},
      {"resolution unit alone", 2, {296}, {296}, rules::kRequiredResolution},
      {"RGB needs SamplesPerPixel", 2, {277}, {277}},
      {"palette needs a ColorMap", 3, {}, {320}},
      {"bilevel needs no BitsPerSample", 0, {258}, {}},
      {"no photometric: the common fields", 65535, {262, 278}, {262, 278}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    const std::uint32_t strips = tiff.AddFiller(40);
    std::vector<Entry> entries;
    // The range for keeps the returned vector alive for the whole loop, so its entries can be
    // replaced through the reference.
    for (Entry& entry : Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3)) {
      if (entry.tag == 262) entry = tiff.Short(262, {c.photometric});
      if (entry.tag == 277 && c.photometric == 2) entry = tiff.Short(277, {1});
      bool dropped = false;
      for (const std::uint16_t tag : c.drop) dropped = dropped || entry.tag == tag;
      if (!dropped) entries.push_back(entry);
    }
    tiff.AddIfd(entries);
    const auto findings = LintOf(tiff);
    const Finding* required = Find(findings, c.rule);
    // An empty list means the rule must stay silent, as for a bilevel image without BitsPerSample.
    if (c.missing.empty()) {
      EXPECT_EQ(required, nullptr) << Show(findings);
      continue;
    }
    // The resolution apart: a warning under the default profile, the rest errors.
    EXPECT_EQ(required->severity, c.rule == rules::kRequiredResolution
                                      ? morvane::structure::Severity::Warning
                                      : morvane::structure::Severity::Error);
    // Missing resolution fields must be reported under their own rule only, not a second time as
    // required fields.
    if (c.rule == rules::kRequiredResolution) {
      EXPECT_EQ(Find(findings, rules::kRequiredField), nullptr) << Show(findings);
    }
    ASSERT_NE(required, nullptr) << Show(findings);
    for (const std::uint16_t tag : c.missing) {
      // With the parentheses the tag number cannot match inside a longer number in the message.
      const std::string named = fmt::format("({})", tag);
      EXPECT_NE(required->message.find(named), std::string::npos) << required->message;
    }
  }
}

TEST(LintTest, StripAndTileCountsFollowTheGeometry) {
  {
    TiffBuilder tiff;
    const std::uint32_t strips = tiff.AddFiller(40);
    // 5 rows in strips of 2 need 3 strips; two are given.
    const std::uint32_t ifd = tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 16}, {16, 24}, 2));
    const auto findings = LintOf(tiff);
    std::size_t geometry = 0;
    // The comparison adds 1 for each geometry finding and 0 for the others.
    for (const Finding& f : findings) geometry += f.rule == rules::kGeometry;
    EXPECT_EQ(geometry, 2u) << Show(findings);  // StripOffsets and StripByteCounts
    const Finding* first = Find(findings, rules::kGeometry);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->offset, ifd + 2 + 12 * 5);
    EXPECT_NE(first->message.find("needs 3"), std::string::npos) << first->message;
  }
  {
    TiffBuilder tiff;
    // A 16 x 16 tile with one byte per pixel takes 256 bytes.
    const std::uint32_t tiles = tiff.AddFiller(3 * 256);
    // 20 x 20 in 16 x 16 tiles: 2 across, 2 down; three are given.
    tiff.AddIfd({tiff.Short(256, {20}), tiff.Short(257, {20}), tiff.Short(258, {8}),
                 tiff.Short(259, {1}), tiff.Short(262, {1}), tiff.Short(277, {1}),
                 tiff.Rational(282, {{72, 1}}), tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2}),
                 tiff.Short(322, {16}), tiff.Short(323, {16}),
                 tiff.Long(324, {tiles, tiles + 256, tiles + 512}),
                 tiff.Long(325, {256, 256, 256})});
    const auto findings = LintOf(tiff);
    const Finding* geometry = Find(findings, rules::kGeometry);
    ASSERT_NE(geometry, nullptr) << Show(findings);
    EXPECT_NE(geometry->message.find("needs 4"), std::string::npos) << geometry->message;
    // A tiled image has no strip fields, and their absence must not count as a missing required
    // field.
    EXPECT_EQ(Find(findings, rules::kRequiredField), nullptr) << Show(findings);
  }
}

TEST(LintTest, ByteCountsPastTheEndOfTheFile) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 24}, {24, 1000000}, 3));
  const auto findings = LintOf(tiff);
  const Finding* past = Find(findings, rules::kPastEnd);
  ASSERT_NE(past, nullptr) << Show(findings);
  // This strip starts inside the file, so the finding points at its data. Only a strip that starts
  // outside is placed at its StripOffsets entry.
  EXPECT_EQ(past->offset, strips + 24);
  // Strips are numbered from 0, so #1 is the second one.
  EXPECT_NE(past->message.find("#1"), std::string::npos) << past->message;
}

TEST(LintTest, UnreferencedBytesFromTheThresholdOn) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  const std::uint32_t unused = tiff.AddFiller(2000, 0);
  tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3));
  // The gap is exactly 2000 bytes long: a threshold of 2000 must report it and 2001 must not,
  // which fixes the limit as inclusive.
  const auto findings = LintOf(tiff, 2000);
  const Finding* gap = Find(findings, rules::kUnreferenced);
  ASSERT_NE(gap, nullptr) << Show(findings);
  EXPECT_EQ(gap->offset, unused);
  // The findings are a temporary here. That works because the pointer is only compared with null
  // and never followed.
  EXPECT_EQ(Find(LintOf(tiff, 2001), rules::kUnreferenced), nullptr);
}

TEST(LintTest, TheReadersProblemsComeThroughWithTheirPlace) {
  TiffBuilder tiff;
  const std::uint32_t strips = tiff.AddFiller(40);
  const std::uint32_t ifd = tiff.AddIfd(Gray(tiff, 8, 5, {strips, strips + 24}, {24, 16}, 3));
  // The entry count at the start of the table still says 12, so the reader finds fewer entries
  // than promised.
  tiff.Truncate(ifd + 2 + 12 * 4);  // the table cut after four entries
  const auto findings = LintOf(tiff);
  const Finding* read = Find(findings, rules::kRead);
  ASSERT_NE(read, nullptr) << Show(findings);
  // Only a lower bound: the problem may be placed at the table itself or further on, where the
  // bytes run out.
  EXPECT_GE(read->offset, ifd);
  EXPECT_EQ(read->ifd, 0u);
}

}  // namespace
