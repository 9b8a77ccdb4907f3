// Writes the seeds the corpus lacks: hostile layouts built in code for fuzz_file, and call
// programs (a small file plus calls, in the layout of dispatch_input.h) for fuzz_dispatch.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/dispatch_input.h"
#include "tests/support/tiff_builder.h"

namespace {

using morvane::fuzzing::ArgumentKind;
using morvane::testing::Order;
using morvane::testing::TiffBuilder;

// Replaces a file of the same name. The directory must exist already, since opening a stream does
// not create it.
void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One IFD of every rendered type, inline and out of line.
TiffBuilder EveryType(Order order) {
  TiffBuilder builder(order);
  // The 4-byte value field decides the placement: {0, 1} takes 4 bytes and fits, {8, 8, 8} takes 6
  // and does not. Types 7 and 12 are ones that ReferenceReader renders as empty text.
  builder.AddIfd({builder.Short(256, {640}), builder.Short(258, {8, 8, 8}), builder.Short(259, {5}),
                  builder.Short(262, {2}), builder.Ascii(270, "a picture"), builder.Short(274, {1}),
                  builder.Long(273, {8, 1000, 2000}), builder.Rational(282, {{72, 1}}),
                  builder.Rational(318, {{31, 100}, {33, 100}}), builder.Byte(336, {5}),
                  builder.Short(297, {0, 1}), builder.Long(279, {264}),
                  builder.Raw(33432, 7, 3, 0x12345678), builder.Raw(40000, 12, 1, 0)});
  // The second IFD makes 1 a valid index and 2 the first one past the end; the listing program
  // below asks for both.
  builder.AddIfd({builder.Short(256, {1}), builder.Ascii(305, "x")});
  return builder;
}

void WriteFileSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  Write(dir / "every_type_le.tif", EveryType(Order::Little).str());
  Write(dir / "every_type_be.tif", EveryType(Order::Big).str());

  {  // A chain back to IFD 0, and one back to a middle IFD.
    TiffBuilder builder;
    const std::uint32_t first = builder.AddIfd({builder.Short(256, {1})});
    builder.AddIfd({builder.Short(257, {2})});
    const std::uint32_t last = builder.AddIfd({builder.Short(258, {3})});
    builder.SetNextOffset(last, first);
    // The builder is used further after this, so loop_to_middle.tif holds these three IFDs and two
    // more.
    Write(dir / "loop_to_first.tif", builder.str());
    // The loop comes back to an IFD without entries, whose next pointer follows its entry count
    // directly.
    const std::uint32_t middle = builder.AddIfd({});
    builder.AddIfd({builder.Short(259, {1})});
    builder.SetNextOffset(builder.lastIfd(), middle);
    Write(dir / "loop_to_middle.tif", builder.str());
  }
  {  // A next pointer of -1, and one below it.
    TiffBuilder builder(Order::Big);
    const std::uint32_t ifd = builder.AddIfd({builder.Short(256, {1})});
    // Read as a signed number this is -1, an ordinary end of the chain.
    builder.SetNextOffset(ifd, 0xFFFFFFFFu);
    Write(dir / "next_minus_one.tif", builder.str());
    // This reads as -16, which is neither end value, so ReferenceReader follows it to a negative
    // offset and the open fails.
    builder.SetNextOffset(ifd, 0xFFFFFFF0u);
    Write(dir / "next_negative.tif", builder.str());
  }
  {  // Offsets out of the file: the first IFD, an entry table, a value list.
    TiffBuilder builder;
    builder.AddIfd({builder.Long(273, {1, 2, 3})});
    // The largest signed 32-bit offset: adding even the 2 bytes of the entry count goes past the
    // 32-bit range, so the sum needs a wider type.
    builder.SetFirstOffset(0x7FFFFFFFu);
    Write(dir / "first_offset_max.tif", builder.str());
    builder.SetFirstOffset(0x80000000u);
    Write(dir / "first_offset_negative.tif", builder.str());
    TiffBuilder table;
    const std::uint32_t ifd = table.AddIfd({table.Short(256, {1})});
    // Overwrites the entry count at the start of the IFD. With 4000 entries the next pointer would
    // lie 2 + 48000 bytes after that start, far beyond this small file.
    table.Put16(ifd, 4000);
    Write(dir / "entries_past_end.tif", table.str());
    TiffBuilder values;
    // The 50 longs start 16 bytes below 2^31, so the fifth has an offset that no longer fits a
    // signed 32-bit number. The rational's offset reads as -4: its numerator lies before the file
    // and its denominator at 0, inside it. The last two start inside the file but have counts
    // whose byte offsets exceed 32767.
    values.AddIfd({values.Raw(273, 4, 50, 0x7FFFFFF0u), values.Raw(282, 5, 1, 0xFFFFFFFCu),
                   values.Raw(270, 2, 40000, 8), values.Raw(258, 3, 20000, 8)});
    Write(dir / "values_out_of_range.tif", values.str());
  }
  {  // Many entries; long lists at the 16-bit limits.
    TiffBuilder builder;
    std::vector<morvane::testing::Entry> entries;
    // 300 entries need both bytes of the 16-bit entry count. Each value equals its tag, so a
    // shifted entry shows in the output.
    for (std::uint16_t tag = 0; tag < 300; ++tag) entries.push_back(builder.Short(tag, {tag}));
    builder.AddIfd(entries);
    Write(dir / "entries_300.tif", builder.str());
    TiffBuilder lists;
    // The numeric lists are as long as the 16-bit limit allows: the last items start at bytes
    // 32766, 32764 and 32760, and one more item in any of them would start at 32768. The values
    // have their top bit set: 0x8001 reads as 32769 because shorts are unsigned, while 0x80000000
    // reads as -2147483648.
    lists.AddIfd({lists.Short(258, std::vector<std::uint16_t>(16384, 0x8001)),
                  lists.Long(273, std::vector<std::uint32_t>(8192, 0x80000000u)),
                  lists.Rational(282, std::vector<std::pair<std::uint32_t, std::uint32_t>>(
                                          4096, {0xFFFFFFFFu, 0x80000000u})),
                  lists.Ascii(270, std::string(32767, 'A'))});
    Write(dir / "longest_lists.tif", lists.str());
  }
  // The explicit length keeps the bytes after the NUL; without it the string would end at "II*".
  // Five bytes are too few for the 8-byte header.
  Write(dir / "short_5.tif", std::string("II*\0\x08", 5));
  Write(dir / "empty.tif", "");
  // Exactly 8 bytes, enough for the header, but the first IFD is said to start at 8, where the
  // file ends.
  Write(dir / "header_only.tif", std::string("MM\0*\0\0\0\x08", 8));
  // The byte order decides this one. Read as little-endian it has an IFD at 8 with no entries and
  // a next pointer of 0; read as big-endian, as ReferenceReader does without "II", the first
  // offset is 0x08000000 and the open fails.
  Write(dir / "no_mark.tif", std::string("\0\0\0*\x08\0\0\0\0\0\0\0\0\0", 14));
}

// Builds one call program for fuzz_dispatch.
class Program {
 public:
  explicit Program(const std::string& file) {
    // The length goes in front as 16 bits, low byte first, so the file may have at most 65535
    // bytes.
    Put16(static_cast<std::uint16_t>(file.size()));
    bytes_ += file;
  }
  // A call by known id; args are in declaration order (the program stores them last first).
  Program& Call(std::uint8_t idIndex, std::uint8_t flags, std::vector<std::string> args = {},
                bool put = false) {
    // The order of these bytes is the format: a kind byte, the member, the flags, the argument
    // count and the named argument count come before the arguments. A change here must match the
    // code that decodes them.
    bytes_.push_back(static_cast<char>(morvane::fuzzing::MemberPick::KnownId));
    bytes_.push_back(static_cast<char>(idIndex));
    bytes_.push_back(static_cast<char>(flags));
    bytes_.push_back(static_cast<char>(args.size()));
    bytes_.push_back(put ? 1 : 0);
    if (put) bytes_.push_back(0);  // DISPID_PROPERTYPUT
    // Each argument is a complete string of kind byte and payload, so only the order of the
    // arguments is reversed and their bytes stay as they are. For {I4(259), Text("5")} the text is
    // stored first.
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) bytes_ += *arg;
    bytes_.push_back(0);  // result, exception and argErr all wanted
    return *this;
  }
  // A call by name, with the case of some letters flipped.
  Program& Named(std::uint8_t nameIndex, std::uint8_t caseFlips, std::uint8_t flags,
                 std::vector<std::string> args = {}) {
    // Same layout as Call, except that two bytes follow the index here and there is no named
    // argument.
    bytes_.push_back(static_cast<char>(morvane::fuzzing::MemberPick::KnownName));
    bytes_.push_back(static_cast<char>(nameIndex));
    bytes_.push_back(static_cast<char>(caseFlips));
    bytes_.push_back(0);
    bytes_.push_back(static_cast<char>(flags));
    bytes_.push_back(static_cast<char>(args.size()));
    bytes_.push_back(0);
    for (auto arg = args.rbegin(); arg != args.rend(); ++arg) bytes_ += *arg;
    bytes_.push_back(0);
    return *this;
  }
  [[nodiscard]] const std::string& bytes() const { return bytes_; }

  static std::string I4(std::uint32_t value) {
    std::string arg(1, static_cast<char>(ArgumentKind::I4));
    // Low byte first: 259 is stored as 03 01 00 00 after the kind byte.
    for (int shift = 0; shift < 32; shift += 8) arg.push_back(static_cast<char>(value >> shift));
    return arg;
  }
  static std::string I2(std::uint16_t value) {
    return {static_cast<char>(ArgumentKind::I2), static_cast<char>(value & 0xFF),
            static_cast<char>(value >> 8)};
  }
  // The length takes one byte, so the text may have at most 255 characters.
  static std::string Text(const std::string& text) {
    return std::string(1, static_cast<char>(ArgumentKind::Text)) + static_cast<char>(text.size()) +
           text;
  }
  // Gives the kind byte alone. Kinds that carry a payload need it appended by the caller, as is
  // done below for ByRefI4 and EarlierResult.
  static std::string Kind(ArgumentKind kind) { return std::string(1, static_cast<char>(kind)); }

 private:
  void Put16(std::uint16_t value) {
    bytes_.push_back(static_cast<char>(value & 0xFF));
    bytes_.push_back(static_cast<char>(value >> 8));
  }
  std::string bytes_;
};

// Indexes into kKnownIds and kKnownNames.
enum : std::uint8_t {
  // The values are positions, so their order must follow both tables; inserting a name in the
  // middle shifts all later ones.
  kFileName,
  kGetHeader,
  kClose,
  kOpen,
  kCountIfd,
  kTagCount,
  kGetTag,
  kNextOffset,
  kTagType,
  kDataInfo,
  kTagName
};
// The flag bits of an Automation call: 1 for a method, 2 for a property get, 4 for a property put.
// kBoth is 1 and 2 together.
constexpr std::uint8_t kMethod = 1;
constexpr std::uint8_t kGet = 2;
constexpr std::uint8_t kBoth = 3;
constexpr std::uint8_t kPut = 4;

void WriteDispatchSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  const std::string file = EveryType(Order::Little).str();
  const std::string path = Program::Kind(ArgumentKind::FilePath);

  Program listing(file);
  // One whole session: open, query, close. The count is asked for again at the end to reach the
  // state after closing.
  listing.Call(kOpen, kBoth, {path})
      .Call(kCountIfd, kGet)
      .Call(kGetHeader, kMethod)
      .Call(kNextOffset, kMethod, {Program::I4(1)})
      .Call(kTagCount, kGet, {Program::I4(0)})
      .Call(kGetTag, kMethod, {Program::I4(0)})
      .Call(kTagName, kMethod, {Program::I4(259)})
      .Call(kTagType, kMethod, {Program::I2(3)})
      .Call(kDataInfo, kMethod, {Program::I4(259), Program::Text("5")})
      .Call(kGetTag, kMethod, {Program::I4(2)})
      .Call(kClose, kMethod)
      .Call(kCountIfd, kGet);
  Write(dir / "listing.bin", listing.bytes());

  Program property(file);
  // The path is set through the property first, so the two opens after it can pass a missing
  // argument and no argument at all. The later calls try an index of -1, a type of 70000 that does
  // not fit 16 bits, and a number given as text.
  property.Call(kFileName, kPut, {path}, true)
      .Call(kFileName, kGet)
      .Call(kOpen, kMethod, {Program::Kind(ArgumentKind::Missing)})
      .Call(kOpen, kMethod)
      .Call(kGetTag, kMethod, {Program::I4(0xFFFFFFFFu)})
      .Call(kTagType, kMethod, {Program::I4(70000)})
      .Call(kTagName, kMethod, {Program::Text("256")});
  Write(dir / "property_and_missing.bin", property.bytes());

  Program byName(file);
  byName.Named(kOpen, 0x15, kBoth, {path})
      .Named(kGetTag, 0xFF, kBoth, {Program::Kind(ArgumentKind::ByRefI4) + std::string(4, '\0')})
      .Named(kDataInfo, 0, kBoth, {Program::I4(274), Program::Text("1")})
      .Named(11, 0, kBoth)  // a name the interface does not publish
      .Call(kGetTag, kMethod, {Program::Kind(ArgumentKind::EarlierResult) + std::string(1, '\1')});
  Write(dir / "by_name.bin", byName.bytes());

  // Five bytes are too short for a header, so the calls after the open run without an opened file.
  // They also vary the call shape: one argument too many, a method called as a property get, and
  // objects passed as arguments.
  Program wrong(std::string("II*\0\x08", 5));
  wrong.Call(kOpen, kMethod, {path})
      .Call(kGetHeader, kMethod)
      .Call(kTagCount, kGet, {Program::I4(0), Program::I4(1)})
      .Call(kClose, kGet)
      .Call(kTagName, kMethod, {Program::Kind(ArgumentKind::NullDispatch)})
      .Call(kTagName, kMethod, {Program::Kind(ArgumentKind::Self)});
  Write(dir / "failures.bin", wrong.bytes());
}

// Each small corpus file behind the listing program, so the calls meet real layouts too.
void WriteCorpusPrograms(const std::filesystem::path& corpus, const std::filesystem::path& dir) {
  // Also keeps each file well inside the 16-bit length that Program writes.
  constexpr std::uintmax_t kLargest = 16 * 1024;
  const std::string path = Program::Kind(ArgumentKind::FilePath);
  int written = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(corpus)) {
    if (!item.is_regular_file() || item.file_size() > kLargest) continue;
    std::ifstream in(item.path(), std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Program listing(file);
    listing.Call(kOpen, kBoth, {path}).Call(kGetHeader, kMethod).Call(kCountIfd, kGet);
    // The three indexes are fixed whatever the file holds, so a file with one IFD also gets
    // out-of-range calls for 1 and 2.
    for (std::uint32_t ifd = 0; ifd < 3; ++ifd) {
      listing.Call(kNextOffset, kMethod, {Program::I4(ifd)})
          .Call(kGetTag, kMethod, {Program::I4(ifd)});
    }
    // The counter keeps files with equal names in different folders apart. Directory iteration has
    // no set order, so a number is not tied to a particular input.
    Write(dir / ("corpus-" + std::to_string(written++) + ".bin"), listing.bytes());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds DIR [CORPUS_DIR]\n");
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  WriteFileSeeds(dir / "file");
  WriteDispatchSeeds(dir / "dispatch");
  // Must come after WriteDispatchSeeds, which creates the directory that these programs are
  // written to.
  if (argc == 3) WriteCorpusPrograms(argv[2], dir / "dispatch");
  return 0;
}
