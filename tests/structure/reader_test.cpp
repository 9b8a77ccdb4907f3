// The structure reader over fixtures built in code: typed values of every field type in both
// byte orders, BigTIFF, sub-IFD trees with their paths, and each kind of damage with what is
// still shown and where the problem is located.
#include "structure/reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "structure/values.h"
#include "structure/vocabulary.h"
#include "tests/support/tiff_builder.h"

namespace morvane::structure {
namespace {

using testing::Order;
using testing::TiffBuilder;

// The in-memory read, which later tests also use as the reference for reads from a file or through
// a stream.
TiffStructure ReadBuilt(const TiffBuilder& builder, const Budget& budget = {}) {
  return Read(builder.bytes(), budget);
}

// Bytes of `value` in `width` bytes, in the builder's order.
std::vector<std::uint8_t> Encode(std::uint64_t value, unsigned width, Order order) {
  // Bits of the value above the width are dropped. The width may be at most 8, since a shift by 64
  // or more is undefined.
  std::vector<std::uint8_t> bytes(width);
  for (unsigned i = 0; i < width; ++i) {
    const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
    // The loop takes the lowest byte first and the index places it: 0x0102 in two bytes gives 02
    // 01 for Little, and for Big byte 0 goes to index 1, giving 01 02.
    bytes[order == Order::Little ? i : width - 1 - i] = byte;
  }
  return bytes;
}

// The byte order applies inside each value, while the values keep their sequence. A rational is
// therefore two 4-byte values, numerator first, in either order.
std::vector<std::uint8_t> EncodeAll(std::initializer_list<std::uint64_t> values, unsigned width,
                                    Order order) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint64_t value : values) {
    const auto one = Encode(value, width, order);
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  return bytes;
}

// Returns the first problem of the kind, or null when there is none. The pointer leads into the
// structure's own list, so the structure must outlive it.
const Problem* FindProblem(const TiffStructure& file, ProblemKind kind) {
  for (const Problem& problem : file.problems) {
    if (problem.kind == kind) return &problem;
  }
  return nullptr;
}

// Looks a directory up by its path, which the reader keeps unique; null when no directory has it.
// The result points into the structure passed in, so that must not be a temporary.
const Directory* FindDirectory(const TiffStructure& file, const std::string& path) {
  for (const Directory& directory : file.ifds) {
    if (directory.path == path) return &directory;
  }
  return nullptr;
}

// Runs the same twelve values through both byte orders and expects identical typed results, so a
// swap forgotten for one type shows up under the MM trace.
TEST(StructureReader, EveryFieldTypeTypedInBothByteOrders) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "II" : "MM");
    TiffBuilder builder(order);
    const float third = 1.0f / 3.0f;
    const double tenth = 0.1;
    // An entry is tag, type, count and raw bytes. The tag equals the type code here, so read[i]
    // below is field type i + 1. The count is in elements, not bytes: a rational of 8 bytes has
    // count 1.
    const std::vector<testing::Entry> entries = {
        {1, 1, 3, {1, 200, 255}},
        {2, 2, 9, {'a', 'b', 0, 0, 'c', 'd', 'e', 0, 'f'}},
        {3, 3, 2, EncodeAll({7, 65535}, 2, order)},
        {4, 4, 2, EncodeAll({4294967295u, 1}, 4, order)},
        {5, 5, 1, EncodeAll({72, 1}, 4, order)},
        {6, 6, 2, {0x80, 0x7F}},
        {7, 7, 5, {0, 1, 2, 3, 254}},
        {8, 8, 2, EncodeAll({0x8000, 0x7FFF}, 2, order)},
        {9, 9, 1, Encode(0xFFFFFFFEu, 4, order)},
        {10, 10, 1, EncodeAll({0xFFFFFFFFu, 3}, 4, order)},
        {11, 11, 2, EncodeAll({std::bit_cast<std::uint32_t>(third), 0x7FC00001u}, 4, order)},
        {12, 12, 1, Encode(std::bit_cast<std::uint64_t>(tenth), 8, order)},
    };
    builder.AddIfd(entries);
    const TiffStructure file = ReadBuilt(builder);
    // The message is evaluated just when the assertion fails, and then the list is not empty, so
    // front() is valid.
    ASSERT_TRUE(file.problems.empty()) << file.problems.front().message;
    ASSERT_EQ(file.ifds.size(), 1u);
    const auto& read = file.ifds[0].entries;
    ASSERT_EQ(read.size(), entries.size());
    for (const Entry& entry : read) EXPECT_TRUE(entry.valuesRead) << entry.tag;
    // std::get throws when the variant holds another alternative, so these lines check the stored
    // type as well as the numbers.
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(read[0].values),
              (std::vector<std::uint8_t>{1, 200, 255}));
    // ASCII values are split at each NUL. The nine bytes ab, NUL, NUL, cde, NUL, f give an empty
    // string between the two NULs, and the last string is kept though no NUL ends it.
    EXPECT_EQ(std::get<std::vector<std::string>>(read[1].values),
              (std::vector<std::string>{"ab", "", "cde", "f"}));
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(read[2].values),
              (std::vector<std::uint16_t>{7, 65535}));
    // LONG values are held as 64-bit numbers, the same alternative that BigTIFF's LONG8 uses, so
    // callers handle one type for both.
    EXPECT_EQ(std::get<std::vector<std::uint64_t>>(read[3].values),
              (std::vector<std::uint64_t>{4294967295u, 1}));
    EXPECT_EQ(std::get<std::vector<Rational>>(read[4].values), (std::vector<Rational>{{72, 1}}));
    // The signed types share one 64-bit alternative, so the sign must be extended from the field's
    // own width: 0x80 as one byte is -128, not 128.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(read[5].values),
              (std::vector<std::int64_t>{-128, 127}));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(read[6].values).back(), 254);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(read[7].values),
              (std::vector<std::int64_t>{-32768, 32767}));
    // 0xFFFFFFFE is 2^32 - 2, which read as a signed 32-bit number is -2.
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(read[8].values), (std::vector<std::int64_t>{-2}));
    EXPECT_EQ(std::get<std::vector<SRational>>(read[9].values), (std::vector<SRational>{{-1, 3}}));
    const auto& floats = std::get<std::vector<float>>(read[10].values);
    // Floats are compared as bits, because a NaN is not equal to itself and its payload would
    // otherwise go unchecked.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floats[0]), std::bit_cast<std::uint32_t>(third));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(floats[1]), 0x7FC00001u);  // NaN payload kept
    EXPECT_EQ(std::get<std::vector<double>>(read[11].values), (std::vector<double>{tenth}));
    // Where the values stand: in the entry when they fit its four bytes.
    EXPECT_TRUE(read[0].valueInline);
    // A classic entry has 2 bytes of tag, 2 of type and 4 of count before its value field, hence
    // 8.
    EXPECT_EQ(read[0].valueOffset, read[0].entryOffset + 8);
    EXPECT_FALSE(read[1].valueInline);
    EXPECT_EQ(read[1].valueBytes, 9u);
    // UnsignedValues must give the same numbers whichever alternative the values are stored in;
    // here it is asked about a LONG field.
    EXPECT_EQ(UnsignedValues(read[3].values), (std::vector<std::uint64_t>{4294967295u, 1}));
  }
}

// A BigTIFF file written by hand: header 16 bytes, 8-byte counts and offsets, 20-byte entries.
std::vector<std::uint8_t> BigTiff(Order order) {
  std::vector<std::uint8_t> out = order == Order::Little ? std::vector<std::uint8_t>{'I', 'I'}
                                                         : std::vector<std::uint8_t>{'M', 'M'};
  // Appends one number in the file's byte order. Everything is written in sequence, so the
  // position of a field is the sum of the widths before it.
  const auto put = [&](std::uint64_t value, unsigned width) {
    const auto bytes = Encode(value, width, order);
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  // After the two order letters come the version 43, the offset size 8, a zero and the 8-byte
  // offset of the first IFD: 2 + 2 + 2 + 2 + 8 = 16 bytes, which is why that IFD starts at 16.
  put(43, 2);
  put(8, 2);
  put(0, 2);
  put(16, 8);  // IFD 0 at 16
  // IFD 0: three entries, next -> IFD 1.
  put(3, 8);
  // Each entry is 2 + 2 + 8 + 8 = 20 bytes. The value field has 8 bytes, so a single LONG8 fits in
  // it, and the value 2^32 shows that the upper half is read.
  put(256, 2), put(16, 2), put(1, 8), put(0x1'0000'0000ull, 8);  // LONG8 inline
  // Type 17 is SLONG8; the cast writes -5 in two's complement, and the reader must give the sign
  // back.
  put(257, 2), put(17, 2), put(1, 8), put(static_cast<std::uint64_t>(-5), 8);
  put(330, 2), put(18, 2), put(1, 8), put(200, 8);  // SubIFDs as IFD8
  put(120, 8);
  // IFD 0 ends at 16 + 8 + 60 + 8 = 92, and the zeros carry the file on to 120. The resizes only
  // pad: an entry added above must not push the end past the next fixed offset, or resize would
  // cut it off.
  out.resize(120, 0);
  // IFD 1 at 120: one entry with values outside the entry (two LONG8 at 160).
  put(1, 8);
  // Two LONG8 take 16 bytes, more than the 8 of the value field, so the field holds their offset
  // instead. This IFD ends at 156, just before 160.
  put(273, 2), put(16, 2), put(2, 8), put(160, 8);
  put(0, 8);
  out.resize(160, 0);
  put(1, 8), put(2, 8);
  out.resize(200, 0);
  // The sub-IFD at 200: one SHORT.
  put(1, 8);
  // A short value stands at the start of the value field in both byte orders, so the two bytes of
  // the SHORT come first and the six of padding after them.
  put(259, 2), put(3, 2), put(1, 8), put(8, 2), put(0, 6);
  put(0, 8);
  return out;
}

TEST(StructureReader, BigTiffInBothByteOrders) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "II" : "MM");
    // Read straight from a temporary vector: the structure must own its values, as the bytes are
    // gone once this statement ends.
    const TiffStructure file = Read(BigTiff(order));
    ASSERT_TRUE(file.problems.empty()) << file.problems.front().message;
    // The header is optional, so its presence is tested before its member, and the assertion stops
    // the test before the lines below dereference it.
    ASSERT_TRUE(file.header && file.header->bigTiff);
    EXPECT_EQ(file.header->version, 43);
    EXPECT_EQ(file.header->firstIfd, 16u);
    ASSERT_EQ(file.ifds.size(), 3u);
    EXPECT_EQ(file.ifds[0].path, "0");
    // The table counts its 8-byte entry count and its 8-byte next pointer: 8 + 60 + 8 = 76.
    EXPECT_EQ(file.ifds[0].tableBytes, 8u + 3 * 20 + 8);
    EXPECT_EQ(file.ifds[0].next, 120u);
    // The next pointer stands behind the count and the entries: 16 + 8 + 60 = 84.
    EXPECT_EQ(file.ifds[0].nextPointerAt, 16u + 8 + 3 * 20);
    // Sub-IFDs are listed right after their parent and before the rest of the chain, so index 1 is
    // the sub-IFD at 200 and the chained IFD 1 is at index 2.
    EXPECT_EQ(file.ifds[1].path, "0/sub0");
    EXPECT_EQ(file.ifds[1].offset, 200u);
    EXPECT_EQ(file.ifds[1].parentTag, 330);
    EXPECT_EQ(file.ifds[2].path, "1");
    const auto& first = file.ifds[0].entries;
    EXPECT_EQ(std::get<std::vector<std::uint64_t>>(first[0].values)[0], 0x1'0000'0000ull);
    // A BigTIFF entry has 12 bytes before its value field, 2 + 2 + 8, where a classic one has 8.
    EXPECT_EQ(first[0].valueOffset, first[0].entryOffset + 12);
    EXPECT_EQ(std::get<std::vector<std::int64_t>>(first[1].values)[0], -5);
    const Entry& strips = file.ifds[2].entries[0];
    EXPECT_FALSE(strips.valueInline);
    EXPECT_EQ(strips.valueOffset, 160u);
    EXPECT_EQ(UnsignedValues(strips.values), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(file.ifds[1].entries[0].values)[0], 8u);
  }
}

// Every child is reached through a pointer tag of its parent, and its path is the parent's path
// plus a name for that tag. The vocabulary follows from the directory's place, since the same tag
// number means different things in different sets.
TEST(StructureReader, SubIfdTreesHavePathsAndTheirOwnVocabulary) {
  TiffBuilder builder;
  // Children first (the builder chains every IFD it adds; the links are undone below).
  const std::uint32_t sub0 = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t sub1 = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t interop = builder.AddIfd({builder.Ascii(1, "R98")});
  const std::uint32_t exif = builder.AddIfd({builder.Long(40965, {interop})});
  const std::uint32_t gps = builder.AddIfd({builder.Byte(0, {2, 3, 0, 0})});
  // The main IFD must be added last, because its entries need the offsets of the children.
  const std::uint32_t main =
      builder.AddIfd({builder.Short(256, {8}), builder.Long(330, {sub0, sub1}),
                      builder.Long(34665, {exif}), builder.Long(34853, {gps})});
  // With the links left in place the reader would walk on from one child into the next and report
  // directories reached twice.
  for (const std::uint32_t child : {sub0, sub1, interop, exif, gps})
    builder.SetNextOffset(child, 0);
  // The header would otherwise lead to the first IFD that was added, which is a child here.
  builder.SetFirstOffset(main);
  const TiffStructure file = ReadBuilt(builder);
  ASSERT_TRUE(file.problems.empty()) << file.problems.front().message;
  std::vector<std::string> paths;
  for (const Directory& directory : file.ifds) paths.push_back(directory.path);
  // The order is depth first: the EXIF directory's own child comes before the GPS directory, which
  // is a sibling of EXIF.
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "0/sub0", "0/sub1", "0/exif", "0/exif/interop",
                                             "0/gps"}));
  EXPECT_EQ(FindDirectory(file, "0/exif")->offset, exif);
  // The parent is an index into ifds, not a pointer, so it stays usable when the structure is
  // copied.
  EXPECT_EQ(file.ifds[FindDirectory(file, "0/exif/interop")->parent.value()].path, "0/exif");
  const Directory& gpsDirectory = *FindDirectory(file, "0/gps");
  // Tag 0 has a name in the GPS set and tag 1 in the interoperability set, so a wrong choice of
  // set would give no name or a wrong one.
  EXPECT_EQ(TagName(TagSetOf(gpsDirectory), 0), "GPSVersionID");
  EXPECT_EQ(TagName(TagSetOf(*FindDirectory(file, "0/exif/interop")), 1), "InteroperabilityIndex");
  EXPECT_EQ(TagName(TagSetOf(file.ifds[0]), 34665), "ExifIFD");
}

// A directory below another may have a next pointer of its own. The ones chained there are read as
// further children of the same parent and need paths that clash with none of the directories the
// pointer tag names.
TEST(StructureReader, ChainsAfterSubIfdsAreReadAndNumberedOn) {
  TiffBuilder builder;
  // sub0 -> a -> b, sub1 alone; an EXIF directory with one chained after it.
  const std::uint32_t b = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t a = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t sub0 = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t sub1 = builder.AddIfd({builder.Short(254, {1})});
  const std::uint32_t exif2 = builder.AddIfd({builder.Short(36864, {1})});
  const std::uint32_t exif = builder.AddIfd({builder.Short(36864, {1})});
  const std::uint32_t main = builder.AddIfd(
      {builder.Short(256, {8}), builder.Long(330, {sub0, sub1}), builder.Long(34665, {exif})});
  // Here the links are set by hand for all the children, as the chain the builder made follows the
  // order of adding, b to a to sub0, which is the reverse of the one needed.
  builder.SetNextOffset(b, 0);
  builder.SetNextOffset(a, b);
  builder.SetNextOffset(sub0, a);
  builder.SetNextOffset(sub1, 0);
  builder.SetNextOffset(exif2, 0);
  builder.SetNextOffset(exif, exif2);
  builder.SetFirstOffset(main);
  const TiffStructure file = ReadBuilt(builder);
  ASSERT_TRUE(file.problems.empty()) << file.problems.front().message;
  std::vector<std::string> paths;
  for (const Directory& directory : file.ifds) paths.push_back(directory.path);
  // The tag names two directories, which take the numbers 0 and 1 whether or not they are read
  // yet, so a and b become sub2 and sub3. They are listed behind sub0, where they were found, and
  // before sub1. EXIF has no number of its own, so its follower gets .1.
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "0/sub0", "0/sub2", "0/sub3", "0/sub1", "0/exif",
                                             "0/exif.1"}));
  EXPECT_EQ(FindDirectory(file, "0/sub3")->offset, b);
  // The parent of a chained directory is the one holding the pointer tag, IFD 0, not the directory
  // whose next pointer led to it.
  EXPECT_EQ(file.ifds[FindDirectory(file, "0/sub3")->parent.value()].path, "0");
  EXPECT_EQ(FindDirectory(file, "0/exif.1")->offset, exif2);

  // A chain that turns back on itself is a loop, said once, and the rest is read.
  builder.SetNextOffset(b, a);
  // The builder is read again after one more change: b now leads back to a, so the walk meets a
  // directory of its own chain.
  const TiffStructure looped = ReadBuilt(builder);
  ASSERT_EQ(looped.problems.size(), 1u);
  EXPECT_EQ(looped.problems[0].kind, ProblemKind::Loop);
  // The EXIF chain is read after the sub-IFDs, so finding its last directory shows that the loop
  // did not stop the walk.
  EXPECT_NE(FindDirectory(looped, "0/exif.1"), nullptr);
}

// Runs the same entry with type 13 (IFD) and type 4 (LONG). Neither gives a directory, and just
// the LONG gives a problem.
TEST(StructureReader, AnIfdTypedPointerOfZeroIsNoDirectoryNotAProblem) {
  for (const std::uint16_t type : {std::uint16_t{13}, std::uint16_t{4}}) {
    TiffBuilder builder;
    builder.AddIfd({builder.Short(256, {8}), builder.Raw(330, type, 1, 0)});
    const TiffStructure file = ReadBuilt(builder);
    EXPECT_EQ(file.ifds.size(), 1u);
    // A LONG pointer of 0 still says so: only the IFD types have a "none" value.
    EXPECT_EQ(file.problems.size(), type == 13 ? 0u : 1u) << "type " << type;
  }
}

// Three entries carry the same pointer tag, so the tag's name alone cannot tell their directories
// apart.
TEST(StructureReader, APointerTagGivenTwiceGivesUniquePaths) {
  TiffBuilder builder;
  const std::uint32_t a = builder.AddIfd({builder.Short(1, {1})});
  const std::uint32_t b = builder.AddIfd({builder.Short(1, {2})});
  const std::uint32_t c = builder.AddIfd({builder.Short(1, {3})});
  const std::uint32_t main = builder.AddIfd(
      {builder.Long(34665, {a}), builder.Long(34665, {b, c}), builder.Long(34665, {a})});
  for (const std::uint32_t child : {a, b, c}) builder.SetNextOffset(child, 0);
  builder.SetFirstOffset(main);
  const TiffStructure file = ReadBuilt(builder);
  std::vector<std::string> paths;
  for (const Directory& directory : file.ifds) paths.push_back(directory.path);
  // The first entry takes the plain name. The second has two targets, which are numbered from 0
  // within that entry, and neither number clashes with the plain name. The third adds no path,
  // since its target is listed already.
  EXPECT_EQ(paths, (std::vector<std::string>{"0", "0/exif", "0/exif.0", "0/exif.1"}));
  ASSERT_EQ(file.problems.size(), 1u);  // the third points at the first one again
  EXPECT_EQ(file.problems[0].kind, ProblemKind::ReachedTwice);
}

// Each row applies one damage and expects exactly one problem with its kind, directory, tag,
// offset and target. Damage to one place must not hide the other directory or bring further
// problems with it.
TEST(StructureReader, DamagedFilesShowWhatIsReadableAndLocateTheProblem) {
  struct Case {
    const char* name;
    ProblemKind kind;
    std::size_t directories;         // shown
    std::optional<std::size_t> ifd;  // problem location: the directory's index
    std::optional<std::uint16_t> tag;
  };
  // Each fixture: two IFDs, then one damage applied to the bytes.
  // `target`: where a pointer not followed points, which the problem keeps.
  const auto make = [](const char* name, TiffBuilder& builder, std::uint64_t& offset,
                       std::optional<std::uint64_t>& target) {
    // The damages below count on this layout. The description is too long for the value field, so
    // the second entry holds an offset. In a classic IFD, entry n starts at the IFD + 2 + n * 12,
    // with type at +2, count at +4 and value at +8.
    const std::uint32_t first =
        builder.AddIfd({builder.Short(256, {8}), builder.Ascii(270, "a description")});
    const std::uint32_t second = builder.AddIfd({builder.Short(256, {4}), builder.Short(257, {4})});
    const std::string which = name;
    // The next pointer follows the 2-byte count and two 12-byte entries, 26 bytes into the
    // directory.
    const std::uint32_t secondNext = second + 2 + 2 * 12;
    if (which == "chain leaves the file") {
      builder.SetNextOffset(second, 1'000'000);
      offset = secondNext;
      target = 1'000'000;
    } else if (which == "table cut") {
      // Leaves the count, the first entry and 5 bytes of the second. The problem is located at the
      // start of the entry that is cut, not at the end of the file.
      builder.Truncate(second + 2 + 12 + 5);
      offset = second + 2 + 12;
    } else if (which == "values outside the file") {
      // The value field is patched, but the offset expected is that of the entry itself, as for
      // the other faults in an entry.
      builder.Put32(first + 2 + 12 + 8, 900'000);  // the ASCII's offset
      offset = first + 2 + 12;
    } else if (which == "count exceeds the file") {
      // A count of 2^30 characters cannot fit in this small file, so it must be refused by its
      // size as a fault of its own kind, before the offset matters.
      builder.Put32(first + 2 + 12 + 4, 0x4000'0000);  // the ASCII's count
      offset = first + 2 + 12;
    } else if (which == "loop") {
      // The second IFD leads back to the first. The problem is placed at the pointer that closes
      // the loop, and the target is the directory it leads to.
      builder.SetNextOffset(second, first);
      offset = secondNext;
      target = first;
    } else if (which == "reached twice") {
      // IFD 0's SubIFDs entry is replaced by one pointing at IFD 1.
      builder.Put16(first + 2 + 12, 330);
      builder.Put16(first + 2 + 12 + 2, 4);
      builder.Put32(first + 2 + 12 + 4, 1);
      // The entry of the description is now a LONG 330 with one value, the offset of IFD 1.
      builder.Put32(first + 2 + 12 + 8, second);
      // The sub-IFD is read before the chain goes on, so the pointer entry reaches the directory
      // first, and it is the chain's next pointer that arrives second and is blamed.
      offset = first + 2 + 2 * 12;  // IFD 0's next pointer
      target = second;
    } else if (which == "unknown type") {
      // Overwrites the type of the first entry, 2 bytes behind its tag. No size is known for type
      // 99, so the values cannot be read.
      builder.Put16(second + 2 + 2, 99);
      offset = second + 2;
    }
  };
  // The third column stays at 2 even for the cut table, which is shown with what is left of it. A
  // tag is given where an entry is at fault and left empty where it is the table or a pointer.
  const Case cases[] = {
      {"chain leaves the file", ProblemKind::IfdOutsideFile, 2, 1, std::nullopt},
      {"table cut", ProblemKind::TableCut, 2, 1, std::nullopt},
      {"values outside the file", ProblemKind::ValuesOutsideFile, 2, 0, 270},
      {"count exceeds the file", ProblemKind::CountTooLarge, 2, 0, 270},
      {"loop", ProblemKind::Loop, 2, 1, std::nullopt},
      {"reached twice", ProblemKind::ReachedTwice, 2, 0, std::nullopt},
      {"unknown type", ProblemKind::UnknownType, 2, 1, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder builder;
    // Both are filled in by make, which knows the offsets. The target stays empty for damage that
    // is not a pointer to a directory.
    std::uint64_t offset = 0;
    std::optional<std::uint64_t> target;
    make(c.name, builder, offset, target);
    const TiffStructure file = ReadBuilt(builder);
    // A fatal check, as the next line takes the first problem. It also catches one damage being
    // reported twice.
    ASSERT_EQ(file.problems.size(), 1u);
    const Problem& problem = file.problems[0];
    EXPECT_EQ(problem.kind, c.kind) << problem.message;
    EXPECT_EQ(problem.ifd, c.ifd) << problem.message;
    EXPECT_EQ(problem.tag, c.tag) << problem.message;
    EXPECT_EQ(problem.offset, offset) << problem.message;
    EXPECT_EQ(problem.target, target) << problem.message;
    EXPECT_EQ(file.ifds.size(), c.directories);
    // The first IFD is always shown whole: its first entry read.
    ASSERT_FALSE(file.ifds.empty());
    // In all rows the first entry of IFD 0 is untouched, so its width of 8 must come through
    // whatever happened elsewhere.
    EXPECT_TRUE(file.ifds[0].entries[0].valuesRead);
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(file.ifds[0].entries[0].values)[0], 8u);
  }
}

TEST(StructureReader, DamagedEntriesKeepTheirPlaceAndTheRestIsRead) {
  TiffBuilder builder;
  const std::uint32_t ifd = builder.AddIfd(
      {builder.Short(256, {8}), builder.Ascii(270, "a description"), builder.Short(257, {6})});
  // Moves the offset of the second entry's text past the end of the file; 2 skips the count, 12
  // the first entry and 8 leads to the value field.
  builder.Put32(ifd + 2 + 12 + 8, 900'000);
  const TiffStructure file = ReadBuilt(builder);
  const auto& entries = file.ifds.at(0).entries;
  // The damaged entry keeps its slot, so indexes into entries still match positions in the file's
  // table.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_FALSE(entries[1].valuesRead);
  // The offset is kept as the file gives it, out of range or not: it is for showing, and
  // valuesRead must be checked before values are used.
  EXPECT_EQ(entries[1].valueOffset, 900'000u);
  EXPECT_TRUE(entries[2].valuesRead);
  // The message says where the values would be and how big the file is.
  const Problem& problem = file.problems.at(0);
  EXPECT_NE(problem.message.find("900000"), std::string::npos) << problem.message;
  EXPECT_NE(problem.message.find(std::to_string(builder.bytes().size()) + " bytes"),
            std::string::npos)
      << problem.message;
}

// Each limit is tried on its own with the others at their defaults. Reaching one must leave what
// was read so far and add a problem of kind Budget.
TEST(StructureReader, BudgetsCutAndSaySo) {
  TiffBuilder builder;
  for (int i = 0; i < 6; ++i)
    builder.AddIfd({builder.Short(256, {8}), builder.Ascii(270, "twelve bytes")});
  {
    Budget budget;
    // Four of the six directories are read. The problem names index 3, the last directory that was
    // still allowed.
    budget.maxDirectories = 4;
    const TiffStructure file = ReadBuilt(builder, budget);
    EXPECT_EQ(file.ifds.size(), 4u);
    ASSERT_EQ(file.problems.size(), 1u);
    EXPECT_EQ(file.problems[0].kind, ProblemKind::Budget);
    EXPECT_EQ(file.problems[0].ifd, 3u);
  }
  {
    Budget budget;
    // The six directories have 12 entries in all and 5 are kept. The limit holds for the whole
    // file, not for one directory, and it is reported once although several tables are cut.
    budget.maxEntries = 5;
    const TiffStructure file = ReadBuilt(builder, budget);
    EXPECT_EQ(file.ifds.size(), 6u);  // the chain goes on; the tables are cut
    std::size_t entries = 0;
    for (const Directory& directory : file.ifds) entries += directory.entries.size();
    EXPECT_EQ(entries, 5u);
    ASSERT_NE(FindProblem(file, ProblemKind::Budget), nullptr);
    EXPECT_EQ(file.problems.size(), 1u);
  }
  {
    Budget budget;
    // Three of the 12-character texts need 36 bytes, so the limit is passed by the third at the
    // latest. The problem falls on tag 270, not on the 2-byte width beside it.
    budget.maxValueBytes = 30;
    const TiffStructure file = ReadBuilt(builder, budget);
    const Problem* problem = FindProblem(file, ProblemKind::Budget);
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->tag, 270);
  }
  {
    Budget budget;
    // Four entries have an unknown type, and two of these faults are kept. The third place says
    // that the list was cut, so the list may hold one more than maxProblems.
    budget.maxProblems = 2;
    TiffBuilder faulty;
    faulty.AddIfd({faulty.Raw(256, 99, 1, 0), faulty.Raw(257, 99, 1, 0), faulty.Raw(258, 99, 1, 0),
                   faulty.Raw(259, 99, 1, 0)});
    const TiffStructure file = ReadBuilt(faulty, budget);
    ASSERT_EQ(file.problems.size(), 3u);
    EXPECT_EQ(file.problems[2].kind, ProblemKind::Budget);
    // Cutting the list of problems does not cut the entries: all four are still there.
    EXPECT_EQ(file.ifds[0].entries.size(), 4u);
  }
}

// The four inputs are a header too short at 3 bytes, an unknown byte order mark, a BigTIFF header
// with offset size 4 instead of 8, and version 44 (0x2C). Strings with NUL bytes need their length
// given, or they would end at the first NUL.
TEST(StructureReader, NotTiff) {
  for (const std::string& bytes : {std::string("II*"), std::string("XX*\0\x08\0\0\0", 8),
                                   std::string("II\x2b\0\x04\0\0\0\0\0\0\0\0\0\0\0", 16),
                                   std::string("MM\0\x2c\0\0\0\x08", 8)}) {
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    const TiffStructure file = Read(data);
    EXPECT_FALSE(file.header.has_value());
    ASSERT_EQ(file.problems.size(), 1u);
    EXPECT_EQ(file.problems[0].kind, ProblemKind::NotTiff);
    // The size is filled in even when the header is refused.
    EXPECT_EQ(file.fileSize, bytes.size());
  }
}

TEST(StructureReader, ReadFileMatchesReadOfTheSameBytes) {
  TiffBuilder builder(Order::Big);
  builder.AddIfd({builder.Short(256, {8}), builder.Ascii(270, "from a file")});
  const testing::TempFile temp(builder);
  const TiffStructure fromFile = ReadFile(temp.path());
  const TiffStructure fromMemory = ReadBuilt(builder);
  ASSERT_EQ(fromFile.ifds.size(), 1u);
  EXPECT_EQ(fromFile.ifds[0].entries.size(), fromMemory.ifds[0].entries.size());
  EXPECT_EQ(std::get<std::vector<std::string>>(fromFile.ifds[0].entries[1].values)[0],
            "from a file");
  // A missing file is an exception, unlike damaged bytes, which come back as problems in the
  // structure.
  EXPECT_THROW(static_cast<void>(ReadFile(temp.path().string() + ".missing")), std::system_error);
}

// What map shows beside the structure (the first bytes of strips the walk never reads) comes
// through the source the structure was read from: the file is opened once, and its name may be
// gone by then.
TEST(StructureReader, TheSourceReadFromServesTheRestWithTheNameGone) {
  TiffBuilder builder;
  // The strip is far larger than what the structure itself needs, so its middle can be asked for
  // as bytes that are still to be fetched.
  const std::uint32_t strip = builder.AddFiller(200'000, 0x5A);
  builder.AddIfd(
      {builder.Short(256, {8}), builder.Long(273, {strip}), builder.Long(279, {200'000})});
  auto temp = std::make_unique<testing::TempFile>(builder);
  const std::string path = temp->str();
  // Declared before the source that is given it, so that it is destroyed after the source.
  morvane::structure::FileBlock block;
  morvane::structure::FileSource source(path, block);
  const TiffStructure file = morvane::structure::Read(source);
  ASSERT_TRUE(file.problems.empty());
  EXPECT_EQ(file.ifds.at(0).entries.size(), 3u);
  // Destroying the TempFile removes the name while the source still has the file open. On POSIX
  // systems the contents stay readable through the open descriptor.
  temp.reset();
  ASSERT_FALSE(std::filesystem::exists(path));
  std::uint8_t first[16] = {};
  // Starts 100,000 bytes into the strip. The buffer begins as zeros, so a read that delivers
  // nothing fails the loop below.
  source.Read(strip + 100'000, first, sizeof first);
  for (const std::uint8_t byte : first) EXPECT_EQ(byte, 0x5A);
}

// A file bigger than the reader's block, with directories and values spread over it and one
// value block bigger than the block itself: read from the file as from memory, value for value.
TEST(StructureReader, BigFileReadsAsFromMemory) {
  TiffBuilder builder;
  // 20,000 LONG values make one block of 80,000 bytes, and no two of them are equal, so a piece
  // that is missing, repeated or out of place changes the result.
  std::vector<std::uint32_t> big(20000);
  for (std::uint32_t i = 0; i < big.size(); ++i) big[i] = i * 7;
  for (std::uint16_t i = 0; i < 60; ++i) {
    // The gaps run from 3000 to 3000 + 8 * 997 = 10,976 bytes, so directories and values fall at
    // many different positions within the reader's block, some across its edges.
    builder.AddFiller(3000u + 997u * (i % 9));
    std::vector<testing::Entry> entries{
        builder.Short(256, {i}),
        builder.Ascii(270, "page " + std::to_string(i) + std::string(40, '.')),
        builder.Long(273, {i, i + 1u, i + 2u})};
    if (i == 30) entries.push_back(builder.Long(279, big));
    builder.AddIfd(entries);
  }
  const testing::TempFile temp(builder);
  // Guards the fixture itself: a smaller file might fit in the block and the test would prove
  // nothing.
  ASSERT_GT(builder.bytes().size(), 300000u);
  const TiffStructure fromFile = ReadFile(temp.path());
  const TiffStructure fromMemory = ReadBuilt(builder);
  EXPECT_TRUE(fromFile.problems.empty());
  ASSERT_EQ(fromFile.ifds.size(), 60u);
  ASSERT_EQ(fromMemory.ifds.size(), 60u);
  for (std::size_t d = 0; d < fromFile.ifds.size(); ++d) {
    const auto& file = fromFile.ifds[d].entries;
    const auto& memory = fromMemory.ifds[d].entries;
    ASSERT_EQ(file.size(), memory.size());
    // The width is the page number, so this compares with the directory's index and would catch
    // pages mixed up in the same way by both reads.
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(file[0].values)[0], d);
    EXPECT_EQ(std::get<std::vector<std::string>>(file[1].values),
              std::get<std::vector<std::string>>(memory[1].values));
    // The first two entries have types of their own and are compared above. From the third on they
    // are LONG, and page 30 has a fourth.
    for (std::size_t e = 2; e < file.size(); ++e) {
      EXPECT_EQ(std::get<std::vector<std::uint64_t>>(file[e].values),
                std::get<std::vector<std::uint64_t>>(memory[e].values));
    }
  }
  EXPECT_EQ(std::get<std::vector<std::uint64_t>>(fromFile.ifds[30].entries[3].values).back(),
            19999u * 7u);
}

// An entry as a streamed or recycled read hands it over, against a fresh read's.
void ExpectSameEntry(const Entry& got, const Entry& want) {
  SCOPED_TRACE(want.tag);
  EXPECT_EQ(got.tag, want.tag);
  EXPECT_EQ(got.type, want.type);
  EXPECT_EQ(got.count, want.count);
  EXPECT_EQ(got.valueInline, want.valueInline);
  EXPECT_EQ(got.valueOffset, want.valueOffset);
  EXPECT_EQ(got.valueBytes, want.valueBytes);
  EXPECT_EQ(got.valuesRead, want.valuesRead);
  // Comparing the variants checks the type held as well as the contents, and an entry without
  // values must hold none in both. A NaN would make equal reads differ, so fixtures compared here
  // must not contain one.
  EXPECT_TRUE(got.values == want.values);
}

// A walk that hands out one directory at a time sees what Read returns, entry for entry, though
// it reuses the entries of the directory before: values of other types, fewer or more of them,
// values not read where the slot had some, sub-IFD trees, a loop back, and a directory whose
// entry count is cut by the end of the file (handed out too, with no entries).
TEST(StructureReader, StreamingSeesWhatReadReturns) {
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "II" : "MM");
    TiffBuilder builder(order);
    // The EXIF directory is added first because the main one needs its offset, so its next pointer
    // is cleared and the header is turned to the main IFD afterwards.
    const std::uint32_t exif =
        builder.AddIfd({builder.Ascii(33434, "exposure"), builder.Rational(33437, {{28, 10}})});
    const std::uint32_t first =
        builder.AddIfd({builder.Short(256, {1, 2, 3, 4, 5}), builder.Long(34665, {exif}),
                        builder.Rational(282, {{300, 1}, {7, 3}})});
    builder.SetNextOffset(exif, 0);
    builder.SetFirstOffset(first);
    // Reuses the tags of the first directory with other types and counts, so each slot must drop
    // what it held: 256 goes from five SHORTs to text. The float entry has 8 bytes, too many for
    // the field, so its 0 is an offset and the values are the file's first bytes.
    const std::uint32_t second = builder.AddIfd(
        {builder.Ascii(256, "one\0two"), builder.Short(257, {9}), builder.Raw(258, 11, 2, 0),
         builder.Long(259, {1, 2, 3, 4, 5, 6, 7, 8}), builder.Raw(260, 1, 3, 0x01020304)});
    // Its second entry has three SHORTs, 6 bytes, which stand outside the entry, so the patch
    // below really hits an offset. The slot held a readable 9 in the directory before.
    const std::uint32_t third =
        builder.AddIfd({builder.Long(256, {4'000'000'000u}), builder.Short(257, {1, 2, 3}),
                        builder.Long(34665, {0})});
    builder.Put32(third + 2 + 12 + 8, 900'000);  // its second entry's values lie past the end,
    builder.SetNextOffset(third, second);        // its next pointer goes back
    // and its EXIF IFD starts on the last byte: an entry count cut by the end of the file.
    builder.Put32(third + 2 + 2 * 12 + 8, static_cast<std::uint32_t>(builder.bytes().size() - 1));
    const TiffStructure whole = ReadBuilt(builder);
    // The five are 0, 0/exif, 1, 2 and 2/exif, in this order, so index 3 below is the third main
    // IFD.
    ASSERT_EQ(whole.ifds.size(), 5u);
    EXPECT_EQ(whole.ifds[4].path, "2/exif");

    std::vector<Directory> seen;
    const TiffStructure streamed =
        ReadStreaming(builder.bytes(), [&](const TiffStructure& file, std::size_t index) {
          EXPECT_EQ(index, seen.size());
          // The copy is needed: the entries are valid during the callback, and the walk takes them
          // back for the next directory.
          seen.push_back(file.ifds[index]);
        });
    ASSERT_EQ(seen.size(), whole.ifds.size());
    ASSERT_EQ(streamed.ifds.size(), whole.ifds.size());
    for (std::size_t i = 0; i < whole.ifds.size(); ++i) {
      SCOPED_TRACE(whole.ifds[i].path);
      EXPECT_EQ(seen[i].path, whole.ifds[i].path);
      EXPECT_EQ(seen[i].next, whole.ifds[i].next);
      EXPECT_EQ(streamed.ifds[i].path, whole.ifds[i].path);
      // The structure returned at the end keeps paths, offsets and links, but its entries are
      // gone.
      EXPECT_TRUE(streamed.ifds[i].entries.empty());
      ASSERT_EQ(seen[i].entries.size(), whole.ifds[i].entries.size());
      for (std::size_t e = 0; e < whole.ifds[i].entries.size(); ++e) {
        ExpectSameEntry(seen[i].entries[e], whole.ifds[i].entries[e]);
      }
    }
    EXPECT_EQ(std::get<std::vector<std::uint64_t>>(seen[3].entries[0].values),
              std::vector<std::uint64_t>{4'000'000'000u});
    // The values of this entry could not be read, so it must hold nothing, not the value left in
    // the slot by the directory before.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(seen[3].entries[1].values));
    ASSERT_EQ(streamed.problems.size(), whole.problems.size());
    for (std::size_t i = 0; i < whole.problems.size(); ++i) {
      EXPECT_EQ(streamed.problems[i].message, whole.problems[i].message);
    }
    // These three make sure that the fixture did produce its faults; two empty lists would also
    // have compared equal above.
    EXPECT_NE(FindProblem(streamed, ProblemKind::Loop), nullptr);
    EXPECT_NE(FindProblem(streamed, ProblemKind::ValuesOutsideFile), nullptr);
    EXPECT_NE(FindProblem(streamed, ProblemKind::TableCut), nullptr);
  }
}

// Files read one after another through one scratch each see what a fresh read of the same bytes
// returns: entries left from the file before (more of them, other types, longer and more
// strings, values read in pieces), and the directories and problems of a structure recycled
// into it (more of them, longer messages), leave nothing behind.
TEST(StructureReader, FilesReadThroughOneScratchReadAsFresh) {
  // Holds five fixtures: 0 and 1 are the big and the small one in little-endian order, 2 and 3 the
  // same in big-endian order, and 4 is the faulty one.
  std::vector<TiffBuilder> builders;
  for (const Order order : {Order::Little, Order::Big}) {
    TiffBuilder big(order);
    big.AddFiller(70000);
    std::vector<std::uint32_t> offsets(30000);
    for (std::uint32_t i = 0; i < offsets.size(); ++i) offsets[i] = i * 13;
    // The offsets take 120,000 bytes and the SHORTs 80,000, and both texts are long, so the
    // scratch is left with large buffers that the small file must not show.
    big.AddIfd({big.Short(256, {7}), big.Ascii(270, std::string(300, 'd') + '\0' + "two"),
                big.Long(273, offsets), big.Ascii(305, "a long software name, past a short string"),
                big.Short(320, std::vector<std::uint16_t>(40000, 9))});
    builders.push_back(big);
    TiffBuilder small(order);
    // Reuses tags 256, 270 and 273 with shorter values or another type, plus one unknown type that
    // leaves an entry without values.
    small.AddIfd({small.Ascii(256, "x"), small.Short(257, {1, 2}), small.Raw(258, 99, 1, 0),
                  small.Ascii(270, "short"), small.Raw(273, 11, 1, 0x3F800000)});
    builders.push_back(small);
  }
  // A fault in every entry, over more directories than the others have.
  TiffBuilder faulty;
  for (std::uint16_t page = 0; page < 3; ++page) {
    std::vector<testing::Entry> entries;
    for (std::uint16_t i = 0; i < 400; ++i) {
      // Three pages of 400 entries give 1200 unknown types. The count differs from entry to entry,
      // so a message left over from another one can be told apart.
      entries.push_back(faulty.Raw(static_cast<std::uint16_t>(1000 + i), 99, 4'000'000u + i, 0));
    }
    faulty.AddIfd(entries);
  }
  builders.push_back(faulty);
  std::vector<std::unique_ptr<testing::TempFile>> files;
  for (const TiffBuilder& builder : builders) {
    // The number in the name keeps the files apart, as all of them exist together until the test
    // ends.
    files.push_back(
        std::make_unique<testing::TempFile>(builder, "f" + std::to_string(files.size())));
  }
  StreamingScratch scratch;
  // The order puts different neighbours next to each other, such as big before small (0, 1), small
  // before faulty (1, 4) and faulty before big (4, 2). Each fixture comes up at least twice, so it
  // also meets a scratch that has seen it before.
  for (const std::size_t i : {0u, 1u, 4u, 2u, 3u, 1u, 4u, 0u, 3u, 4u, 2u}) {
    SCOPED_TRACE(i);
    // The reference is read from memory without the scratch, so it cannot share anything left
    // behind.
    const TiffStructure whole = ReadBuilt(builders[i]);
    std::vector<Directory> seen;
    // Not const, since it is moved into the scratch at the end of the round. The empty braces
    // stand for the default budget.
    TiffStructure streamed = ReadFileStreaming(
        files[i]->path().string(),
        [&](const TiffStructure& file, std::size_t index) { seen.push_back(file.ifds[index]); }, {},
        &scratch);
    ASSERT_EQ(seen.size(), whole.ifds.size());
    for (std::size_t d = 0; d < seen.size(); ++d) {
      ASSERT_EQ(seen[d].entries.size(), whole.ifds[d].entries.size());
      for (std::size_t e = 0; e < seen[d].entries.size(); ++e) {
        ExpectSameEntry(seen[d].entries[e], whole.ifds[d].entries[e]);
      }
    }
    ASSERT_EQ(streamed.ifds.size(), whole.ifds.size());
    for (std::size_t d = 0; d < whole.ifds.size(); ++d) {
      EXPECT_EQ(streamed.ifds[d].path, whole.ifds[d].path);
      EXPECT_EQ(streamed.ifds[d].offset, whole.ifds[d].offset);
      EXPECT_EQ(streamed.ifds[d].next, whole.ifds[d].next);
    }
    ASSERT_EQ(streamed.problems.size(), whole.problems.size());
    for (std::size_t p = 0; p < whole.problems.size(); ++p) {
      // Compares all fields, as a recycled problem could keep an old tag or target where the new
      // one has none.
      const Problem& got = streamed.problems[p];
      const Problem& want = whole.problems[p];
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.message, want.message);
      EXPECT_EQ(got.ifd, want.ifd);
      EXPECT_EQ(got.tag, want.tag);
      EXPECT_EQ(got.offset, want.offset);
      EXPECT_EQ(got.target, want.target);
    }
    // Must come last in the round: it gives the directories and problems up for reuse by the next
    // file, and streamed is not to be read after it.
    scratch.Recycle(std::move(streamed));
  }
}

TEST(StructureVocabulary, NamesFromTheTables) {
  EXPECT_EQ(TagName(TagSet::Tiff, 259), "Compression");
  EXPECT_EQ(TagName(TagSet::Tiff, 34735), "GeoKeyDirectoryTag");
  EXPECT_EQ(TagName(TagSet::Tiff, 50706), "DNGVersion");
  EXPECT_EQ(TagName(TagSet::Tiff, 700), "XMP");
  // Tag 1 has a name in the interoperability set but none here, so a lookup must not fall through
  // to another set.
  EXPECT_FALSE(TagName(TagSet::Tiff, 1).has_value());
  EXPECT_EQ(TagName(TagSet::Gps, 2), "GPSLatitude");
  EXPECT_EQ(ValueName(TagSet::Tiff, 259, 50000), "Zstandard");
  EXPECT_EQ(ValueName(TagSet::Tiff, 259, 34712), "JPEG 2000");
  EXPECT_EQ(ValueName(TagSet::Tiff, 262, 2), "RGB");
  EXPECT_EQ(ValueName(TagSet::Tiff, 254, 0), "full-resolution image");
  // The value of tag 254 is a set of bits: 5 is 1 + 4, so the names of both bits are given, joined
  // by a comma, while 0 has a name of its own.
  EXPECT_EQ(ValueName(TagSet::Tiff, 254, 5), "reduced-resolution image, transparency mask");
  EXPECT_FALSE(ValueName(TagSet::Tiff, 259, 12345).has_value());
  // 259 has named values among the TIFF tags, and the GPS set must not borrow them.
  EXPECT_FALSE(ValueName(TagSet::Gps, 259, 5).has_value());
  EXPECT_EQ(TypeName(18), "IFD8");
  // The type numbers have a gap between 13 (IFD) and 16 (LONG8).
  EXPECT_FALSE(TypeName(14).has_value());
}

// A row of each family the vocabulary covers past TIFF 6.0: TIFF-FX, TIFF/IT, GeoTIFF's
// obsolete matrix, EXIF's TIFF/EP numbers, CinemaDNG, DNG 1.6, and exiftool's other name.
TEST(StructureVocabulary, FamiliesPastBaseline) {
  struct Case {
    std::uint16_t tag;
    std::string_view name;
    std::optional<std::uint64_t> value;
    std::string_view meaning;
  };
  // A row with empty braces checks just the tag's name. The value 'T' is the character code, 84,
  // which is how a one-letter text is looked up as a number.
  const Case cases[] = {
      {435, "T82Options", {}, ""},
      {402, "FaxProfile", 6, "mixed raster content, profile M"},
      {34688, "MultiProfiles", 1024, "JBIG2 profile M"},
      {34019, "RasterPadding", 10, "long sector"},
      {34030, "HCUsage", 1, "line art"},
      {33920, "IntergraphMatrixTag", {}, ""},
      {41494, "TIFF-EPStandardID", {}, ""},
      {37121, "ComponentsConfiguration", 3, "Cr"},
      {37399, "SensingMethod", 6, "monochrome linear sensor"},
      {37392, "FocalPlaneResolutionUnit", 5, "micrometer"},
      {51044, "FrameRate", {}, ""},
      {52529, "CalibrationIlluminant3", 21, "D65"},
      {41490, "SecurityClassification", 'T', "top secret"},
      {48130, "Transformation", 5, "rotated 90 degrees clockwise, then flipped vertically"},
      {48325, "AlphaDataDiscard", 3, "high-pass and low-pass bands discarded"},
      {59933, "OffsetSchema", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(TagName(TagSet::Tiff, c.tag), c.name);
    if (c.value) {
      EXPECT_TRUE(HasValueNames(TagSet::Tiff, c.tag));
      EXPECT_EQ(ValueName(TagSet::Tiff, c.tag, *c.value), c.meaning);
    }
  }
  EXPECT_EQ(ExiftoolAlias(TagSet::Tiff, 33920), "IntergraphMatrix");
  // A tag with named values still gives nothing for a number that has no row.
  EXPECT_FALSE(ValueName(TagSet::Tiff, 402, 8).has_value());
  // The security class is a one-letter text, named by its letter.
  const Values classes = std::vector<std::string>{"C", "X", "CU"};
  // The last argument picks the string. C has a meaning, X has none, and CU has none either: the
  // text must be a single letter, not merely begin with a known one.
  EXPECT_EQ(MeaningAt(TagSet::Tiff, 37394, classes, 0), "confidential");
  EXPECT_FALSE(MeaningAt(TagSet::Tiff, 37394, classes, 1).has_value());
  EXPECT_FALSE(MeaningAt(TagSet::Tiff, 37394, classes, 2).has_value());
  // JPEG XR reuses TIFF's names for its own numbers: ours are prefixed, exiftool's kept as
  // aliases, and a name still stands for the TIFF tag.
  EXPECT_EQ(TagName(TagSet::Tiff, 48256), "JXRImageWidth");
  EXPECT_EQ(ExiftoolAlias(TagSet::Tiff, 48256), "ImageWidth");
  // The way back from name to number must be unambiguous: ImageWidth is also the alias of 48256,
  // but it gives 256.
  EXPECT_EQ(TagNumber(TagSet::Tiff, "ImageWidth"), 256);
}

}  // namespace
}  // namespace morvane::structure
