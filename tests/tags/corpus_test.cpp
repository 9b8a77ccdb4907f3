// Every sample file: opened and listed, classic files checked against what tiffdump prints.
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "directory/header_summary.h"
#include "directory/ifd_chain.h"
#include "directory/open_file.h"
#include "tags/field_type.h"
#include "tags/tag_listing.h"
#include "tests/access/failure_expect.h"

namespace morvane::tags {
namespace {

namespace fs = std::filesystem;
using access::FailureKind;
using morvane::testing::FailureOf;

// ---- What tiffdump says -------------------------------------------------------------------

struct DumpEntry {
  std::int32_t tag = 0;
  std::int32_t type = 0;
  // Unsigned, as printed; the checks convert it to a signed 32-bit number before comparing it with
  // a record's length.
  std::uint32_t count = 0;
  std::string values;  // between the angle brackets, as printed
};

struct DumpIfd {
  std::int64_t offset = 0;
  std::vector<DumpEntry> entries;
};

// The parsed dump: the version is 42 for classic TIFF and 43 for BigTIFF, and the directories
// stand in the order they were printed.
struct Dump {
  bool little = false;
  int version = 0;
  std::vector<DumpIfd> ifds;
};

// Makes one shell word of a path. A single quote can't be escaped inside single quotes, so each
// one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool HaveTiffdump() { return std::system("command -v tiffdump >/dev/null 2>&1") == 0; }

// Empty text and signs are refused, so words that aren't plain digits never reach std::stoi, which
// would throw on them.
bool IsNumber(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// "Name (tag) TYPE (type) count<values>", or "tag (0xhex) TYPE (type) count<values>" for
// tags tiffdump has no name for. The head holds no '<', so the first one starts the values.
std::optional<DumpEntry> ParseEntry(const std::string& line) {
  const auto open = line.find('<');
  if (open == std::string::npos || !line.ends_with('>')) return std::nullopt;
  std::vector<std::string> head;
  std::istringstream words(line.substr(0, open));
  for (std::string word; words >> word;) head.push_back(word);
  // Four words are the least for which head[n - 4] exists.
  if (head.size() < 4) return std::nullopt;
  auto inParens = [](const std::string& word) {
    return word.size() > 2 && word.front() == '(' && word.back() == ')'
               ? word.substr(1, word.size() - 2)
               : std::string();
  };
  // The words are counted from the end, so a name of several words does no harm. In "ImageWidth
  // (256) SHORT (3) 1<640>" the count is 1, the type 3 and the tag 256.
  const std::size_t n = head.size();
  const std::string count = head[n - 1];
  const std::string type = inParens(head[n - 2]);
  std::string tag = inParens(head[n - 4]);
  // For a tag without a name the parentheses hold the hex form, so the decimal number in the word
  // before is taken.
  if (tag.starts_with("0x") && n >= 5) tag = head[n - 5];
  if (!IsNumber(count) || !IsNumber(type) || !IsNumber(tag)) return std::nullopt;
  DumpEntry entry;
  entry.tag = std::stoi(tag);
  entry.type = std::stoi(type);
  entry.count = static_cast<std::uint32_t>(std::stoul(count));
  // Drops the opening bracket and the closing one at the end of the line; a '>' among the values
  // stays.
  entry.values = line.substr(open + 1, line.size() - open - 2);
  return entry;
}

// Nothing when tiffdump does not take the file as TIFF.
std::optional<Dump> RunTiffdump(const fs::path& path) {
  // The -m option raises the limit on values printed per entry; a list cut short would not match
  // the full data of a record.
  const std::string command = "tiffdump -m 1000000 " + Quoted(path.string()) + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string output;
  char buffer[65536];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // The pipe has been read to its end by now, so tiffdump isn't stopped in mid-output and its exit
  // status can be trusted to be its own.
  const int status = ::pclose(pipe);

  Dump dump;
  bool sawMagic = false;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("Magic: 0x")) {
      // "Magic: 0x4949 <little-endian> Version: 0x2a <ClassicTIFF>"
      sawMagic = true;
      // The prefix is nine characters long, so this takes the four hex digits after it; 4949 is
      // "II".
      dump.little = line.substr(9, 4) == "4949";
      const auto version = line.find("Version: 0x");
      if (version != std::string::npos)
        dump.version = std::stoi(line.substr(version + 11), nullptr, 16);
    } else if (line.starts_with("Directory ")) {
      // "Directory 0: offset 8 (0x8) next 0 (0)"
      const auto offset = line.find(": offset ");
      // The number starts nine characters on, after ": offset ", and std::stoll stops at the space
      // behind it.
      if (offset != std::string::npos)
        dump.ifds.push_back({std::stoll(line.substr(offset + 9)), {}});
    } else if (auto entry = ParseEntry(line); entry && !dump.ifds.empty()) {
      // Entry lines belong to the latest directory line; one that comes before any directory is
      // dropped.
      dump.ifds.back().entries.push_back(std::move(*entry));
    }
  }
  // An exit status other than 0 discards even what was parsed, and the test then falls back to
  // checking against the raw bytes.
  if (status != 0 || !sawMagic) return std::nullopt;
  return dump;
}

// Splits at runs of whitespace, so no empty words arise and empty text gives an empty list, as for
// an entry with no values.
std::vector<std::string> Split(const std::string& text) {
  std::istringstream words(text);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// tiffdump's ASCII escapes back to bytes.
std::string Unescape(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes += text[i];
      continue;
    }
    const char next = text[++i];
    // Pairs of escape letter and byte: letters are at even positions, and the test for an even
    // position keeps a control character from matching as a letter.
    const std::string simple = "t\tb\br\rn\nv\v";
    if (const auto at = simple.find(next); at != std::string::npos && at % 2 == 0) {
      bytes += simple[at + 1];
    } else if (next >= '0' && next <= '7' && i + 2 < text.size() && std::isdigit(text[i + 1]) &&
               std::isdigit(text[i + 2])) {
      // Three octal digits make one byte: \101 is 65, the letter A. This case comes before the
      // plain \0, so \012 gives a newline and not a NUL followed by "12".
      bytes += static_cast<char>(std::stoi(text.substr(i, 3), nullptr, 8));
      i += 2;
    } else if (next == '0') {
      bytes += '\0';
    } else {
      // An unknown escape keeps both its backslash and its character.
      bytes += '\\';
      bytes += next;
    }
  }
  return bytes;
}

// Removes NULs anywhere in the text, not just at its end, since the expected TagData holds none.
std::string WithoutNul(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

// ---- The file's own bytes, read here independently of the reader ----------------------------

std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the value from its most significant byte down, so little-endian input is read from the
// last byte back: 08 00 00 00 gives 8. A position outside the bytes throws.
std::uint32_t Raw32(const std::string& bytes, std::size_t at, bool little) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const auto byte =
        static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(little ? 3 - i : i)));
    value = (value << 8) | byte;
  }
  return value;
}

std::uint16_t Raw16(const std::string& bytes, std::size_t at, bool little) {
  const auto first = static_cast<std::uint8_t>(bytes.at(at));
  const auto second = static_cast<std::uint8_t>(bytes.at(at + 1));
  return static_cast<std::uint16_t>(little ? first | (second << 8) : (first << 8) | second);
}

// The chain as the reader must walk it, worked out here from the raw bytes: the mark rule,
// stops at 0, -1 or a repeat, and anything outside the file is past its end.
struct ChainModel {
  std::optional<FailureKind> failure;
  bool little = false;
  std::vector<std::int64_t> offsets;
};

// Gives either the offsets of a complete chain or a failure. Offsets gathered before a failure
// remain in the model, but the checks stop at the failure and don't use them.
ChainModel WalkModel(const std::string& bytes) {
  ChainModel model;
  // Whatever doesn't start with "II" is taken as big-endian, even when it isn't "MM" either.
  model.little = bytes.starts_with("II");
  const auto size = static_cast<std::int64_t>(bytes.size());
  if (size < 8) {
    model.failure = FailureKind::ReadPastEnd;
    return model;
  }
  // Read as signed, so an offset from 0x80000000 up turns negative and fails as outside the file.
  // A first offset of 0 is not a stop: the directory is then read at the start of the file.
  std::int64_t ifd = static_cast<std::int32_t>(Raw32(bytes, 4, model.little));
  while (true) {
    if (ifd < 0 || ifd + 2 > size) break;
    // The next pointer follows the two-byte count and twelve bytes per entry: an IFD at 8 with 3
    // entries has it at 8 + 2 + 36 = 46.
    const std::int64_t nextAt =
        ifd + 2 + 12 * std::int64_t{Raw16(bytes, static_cast<std::size_t>(ifd), model.little)};
    // An IFD counts only if its next pointer lies wholly in the file, so this comes before its
    // offset is added.
    if (nextAt + 4 > size) break;
    model.offsets.push_back(ifd);
    const auto next =
        static_cast<std::int32_t>(Raw32(bytes, static_cast<std::size_t>(nextAt), model.little));
    // The current IFD is already in the list, so one that points to itself also ends the chain
    // here, as a success.
    if (next == 0 || next == -1 ||
        std::find(model.offsets.begin(), model.offsets.end(), next) != model.offsets.end()) {
      return model;
    }
    ifd = next;
  }
  model.failure = FailureKind::ReadPastEnd;
  return model;
}

// ---- Expectations --------------------------------------------------------------------------

// Where our 16-bit limits refuse an entry that tiffdump prints.
bool PassesSixteenBitLimits(const DumpEntry& entry) {
  // As a signed number, a count such as 0xFFFFFFFF is -1 and passes the limits below.
  const auto count = static_cast<std::int64_t>(static_cast<std::int32_t>(entry.count));
  switch (entry.type) {
    case kTypeByte:
    case kTypeAscii:
      return count <= 32767;
    case kTypeShort:
    case kTypeLong:
    case kTypeRational:
      // What is limited is where the last value starts, not where it ends. At a width of 4, a
      // count of 8192 gives 8191 * 4 = 32764 and passes, while 8193 gives 32768 and is refused.
      return count <= 1 || (entry.type == kTypeShort && count == 2) ||
             (count - 1 <= 32767 && (count - 1) * ValueWidth(entry.type) <= 32767);
    default:
      return true;
  }
}

// Formats the quotient with six significant digits, as in the dump: 1/3 gives 0.333333. The
// division is in floating point, so a denominator of 0 gives inf or nan rather than a crash.
std::string Rational(std::uint32_t numerator, std::uint32_t denominator) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(numerator) / denominator);
  return text;
}

// What TagData and TagOffSet must be, from tiffdump's values and the entry's own field.
void CheckRecord(const TIFFTagInfo& record, const DumpEntry& entry, const std::string& bytes,
                 std::size_t fieldAt, bool little) {
  const std::uint32_t field = Raw32(bytes, fieldAt, little);
  const auto count = static_cast<std::int32_t>(entry.count);
  const std::vector<std::string> printed = Split(entry.values);
  EXPECT_EQ(record.TagNumber, entry.tag);
  EXPECT_EQ(record.TagType, entry.type);
  EXPECT_EQ(record.TagLength, count);
  bool inEntry = false;
  std::string expected;
  switch (entry.type) {
    case kTypeByte:
    case kTypeAscii: {
      std::string values;
      if (entry.type == kTypeAscii) {
        values = Unescape(entry.values);
      } else {
        // BYTE values are printed in hex, hence base 16.
        for (const auto& word : printed) values += static_cast<char>(std::stoul(word, nullptr, 16));
      }
      // Checks the parsing of the dump itself before the values serve as the expectation.
      EXPECT_EQ(values.size(), entry.count);
      inEntry = count <= 4;
      // In the entry all four bytes of the field count, not only `count` of them.
      if (inEntry) values = bytes.substr(fieldAt, 4);
      expected = WithoutNul(values);
      break;
    }
    case kTypeShort:
    case kTypeLong: {
      // tiffdump prints LONGs unsigned; ours are 32-bit signed.
      inEntry = count <= 1 || (entry.type == kTypeShort && count == 2);
      std::vector<std::string> values = printed;
      // With a count of 0 or below, the record still shows one value, taken from the entry's
      // field: the first two bytes for a SHORT, all four for a LONG.
      if (count <= 0) {
        values = {std::to_string(entry.type == kTypeShort ? Raw16(bytes, fieldAt, little) : field)};
      }
      for (const auto& value : values) {
        if (!expected.empty()) expected += ',';
        // A LONG printed as 4294967295 is expected as -1; a SHORT fits as it is, so its text is
        // used unchanged.
        expected += entry.type == kTypeLong
                        ? std::to_string(static_cast<std::int32_t>(std::stoul(value)))
                        : value;
      }
      break;
    }
    case kTypeRational: {
      // tiffdump prints the quotient; ours is numerator/denominator, signed.
      const std::vector<std::string> parts = [&] {
        std::vector<std::string> split;
        std::string current;
        // A quotient can't be turned back into its two numbers, so the record's own text is taken
        // apart and the quotient worked out from it: "72/1,3/2" gives 72, 1, 3 and 2.
        for (const char c : record.TagData) {
          if (c == ',' || c == '/') {
            split.push_back(current);
            current.clear();
          } else {
            current += c;
          }
        }
        split.push_back(current);
        return split;
      }();
      // Even with nothing printed, the record must hold one pair, though there is then no quotient
      // to compare it with.
      ASSERT_EQ(parts.size(), 2 * std::max<std::size_t>(printed.size(), 1));
      for (std::size_t i = 0; i < printed.size(); ++i) {
        // The record's numbers are signed while the dump divided unsigned ones, so -1 goes back to
        // 4294967295 before dividing.
        const auto numerator = static_cast<std::uint32_t>(std::stol(parts[2 * i]));
        const auto denominator = static_cast<std::uint32_t>(std::stol(parts[2 * i + 1]));
        EXPECT_EQ(Rational(numerator, denominator), printed[i]) << record.TagData;
      }
      // A pair never fits in four bytes, so the field is expected as it stands; returning here
      // skips the in-entry rule at the end.
      EXPECT_EQ(record.TagOffSet, static_cast<std::int32_t>(field));
      return;
    }
    default:
      break;  // not rendered: empty, field as read
  }
  EXPECT_EQ(record.TagData, expected);
  // A value held in the entry itself has no offset, so the record reports 0 for it.
  EXPECT_EQ(record.TagOffSet, inEntry ? 0 : static_cast<std::int32_t>(field));
}

// ---- The files -----------------------------------------------------------------------------

std::vector<std::string> CorpusFiles() {
  std::vector<std::string> files;
  if (!morvane::testing::HaveCorpus()) return files;  // no instances; CorpusFiles.Present says why
  const fs::path root = morvane::testing::CorpusDir();
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_regular_file()) {
      // Paths are kept relative to the corpus, which is what the fuzz_images/ prefix test needs.
      files.push_back(fs::relative(item.path(), root).string());
    }
  }
  // Directory order is unspecified; sorting keeps the index in each test's name the same from run
  // to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Test names may hold only letters, digits and underscores. The index keeps names unique when two
// paths differ only in replaced characters, such as a-b.tif and a_b.tif.
std::string TestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (const char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class CorpusTest : public ::testing::TestWithParam<std::string> {
 protected:
  [[nodiscard]] fs::path path() const { return morvane::testing::CorpusDir() / GetParam(); }
  [[nodiscard]] bool IsFuzzFile() const { return GetParam().starts_with("fuzz_images/"); }
};

// Files no TIFF reader need make sense of: opening matches the chain worked out from the
// bytes, and every listing either fails with a reading failure or gives the entries' raw
// fields as they stand in the file.
void CheckAgainstBytes(access::TiffObject& object, const fs::path& path) {
  const std::string bytes = FileBytes(path);
  const ChainModel model = WalkModel(bytes);
  const auto opened = FailureOf([&] { directory::TIFFOpen(object, path.u16string()); });
  // Both sides are optional, so this also demands success where the model found a complete chain.
  ASSERT_EQ(opened, model.failure);
  if (opened) return;
  const auto ifdCount = static_cast<std::int32_t>(model.offsets.size());
  ASSERT_EQ(object.mIFDCount, ifdCount);
  EXPECT_EQ(directory::TIFFCountIFD(object), ifdCount);
  for (std::int32_t n = 0; n < ifdCount; ++n) {
    SCOPED_TRACE("IFD " + std::to_string(n));
    const std::int64_t ifd = model.offsets[static_cast<std::size_t>(n)];
    // For index n, the call is expected to give the offset of IFD n itself, not of the one after
    // it.
    EXPECT_EQ(directory::TIFFNextOffset(object, n), ifd);
    const std::uint16_t entries = Raw16(bytes, static_cast<std::size_t>(ifd), model.little);
    EXPECT_EQ(directory::TIFFTagCount(object, n), entries);
    std::vector<TIFFTagInfo> records;
    const auto listed = FailureOf([&] { records = TIFFGetTag(object, n); });
    // A directory that can't be listed doesn't end the test; the remaining ones are still checked.
    if (listed) {
      EXPECT_TRUE(*listed == FailureKind::ReadPastEnd || *listed == FailureKind::Overflow ||
                  *listed == FailureKind::OutOfMemory)
          << ::testing::PrintToString(*listed);
      continue;
    }
    // One blank record follows those of the entries, hence the extra one.
    ASSERT_EQ(records.size(), std::size_t{entries} + 1);
    EXPECT_EQ(records.back(), TIFFTagInfo{});
    for (std::size_t i = 0; i < entries; ++i) {
      // Entry i starts after the two-byte count and i entries of twelve bytes; within it the tag
      // is at 0, the type at 2, the count at 4 and the field at 8.
      const auto at = static_cast<std::size_t>(ifd) + 2 + 12 * i;
      const TIFFTagInfo& record = records[i];
      EXPECT_EQ(record.TagsOffSet, ifd);
      EXPECT_EQ(record.TagNumber, Raw16(bytes, at, model.little));
      EXPECT_EQ(record.TagType, Raw16(bytes, at + 2, model.little));
      EXPECT_EQ(record.TagLength, static_cast<std::int32_t>(Raw32(bytes, at + 4, model.little)));
      const auto field = static_cast<std::int32_t>(Raw32(bytes, at + 8, model.little));
      // Without a dump to say which case applies, both are allowed: 0 for a value held in the
      // entry, otherwise the field.
      EXPECT_TRUE(record.TagOffSet == 0 || record.TagOffSet == field);
    }
  }
  // An index one past the last IFD gives an empty list, without even the blank record.
  EXPECT_TRUE(TIFFGetTag(object, ifdCount).empty());
}

// Picks the source of truth for each file: the raw bytes for fuzz files, for those tiffdump
// rejects and for BigTIFF, and tiffdump's output for classic files.
TEST_P(CorpusTest, OpensAndListsAsTiffdumpSays) {
  access::TiffObject object;
  if (IsFuzzFile()) {
    CheckAgainstBytes(object, path());
    return;
  }
  if (!HaveTiffdump()) GTEST_SKIP() << "tiffdump is not installed";
  const std::string bytes = FileBytes(path());
  const std::optional<Dump> dump = RunTiffdump(path());
  if (!dump) {
    // Not TIFF (the collections' notes): read by the same rules as any bytes.
    CheckAgainstBytes(object, path());
    return;
  }
  if (dump->version == 43) {
    // BigTIFF read as classic TIFF: bytes 4 to 7 (offset size 8, then 0) become the first
    // offset, and the low bytes of the real 64-bit offset its "entry count"; whatever chain
    // that makes is read like any other bytes.
    ASSERT_EQ(Raw32(bytes, 4, dump->little), dump->little ? 8u : 0x80000u);
    CheckAgainstBytes(object, path());
    return;
  }
  ASSERT_EQ(dump->version, 42);
  ASSERT_TRUE(directory::TIFFOpen(object, path().u16string()));
  const auto ifdCount = static_cast<std::int32_t>(dump->ifds.size());
  EXPECT_EQ(object.mIFDCount, ifdCount);
  const directory::TIFFHeaderInfo header = directory::TIFFGetHeader(object);
  EXPECT_EQ(header.ByteOrder, dump->little ? "II" : "MM");
  EXPECT_EQ(header.Version, 42);
  EXPECT_EQ(header.FirstOffSet, dump->ifds.front().offset);
  EXPECT_EQ(header.IFDEntryCount, ifdCount);
  for (std::int32_t n = 0; n < ifdCount; ++n) {
    SCOPED_TRACE("IFD " + std::to_string(n));
    const DumpIfd& ifd = dump->ifds[static_cast<std::size_t>(n)];
    EXPECT_EQ(directory::TIFFNextOffset(object, n), ifd.offset);
    EXPECT_EQ(directory::TIFFTagCount(object, n), static_cast<std::int32_t>(ifd.entries.size()));
    // A single entry over the limits makes the whole listing fail, so no records are compared for
    // that directory.
    const bool refused =
        !std::all_of(ifd.entries.begin(), ifd.entries.end(), PassesSixteenBitLimits);
    std::vector<TIFFTagInfo> records;
    const auto failure = FailureOf([&] { records = TIFFGetTag(object, n); });
    if (refused) {
      EXPECT_EQ(failure, FailureKind::Overflow);
      continue;
    }
    ASSERT_EQ(failure, std::nullopt);
    ASSERT_EQ(records.size(), ifd.entries.size() + 1);
    EXPECT_EQ(records.back(), TIFFTagInfo{});
    for (std::size_t i = 0; i < ifd.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(records[i].TagsOffSet, ifd.offset);
      EXPECT_EQ(records[i].NumberOfTags, static_cast<std::int32_t>(ifd.entries.size()));
      // The field is the last four of an entry's twelve bytes: for entry 1 of an IFD at 8 it is at
      // 8 + 2 + 12 + 8 = 30.
      const auto fieldAt = static_cast<std::size_t>(ifd.offset) + 2 + 12 * i + 8;
      CheckRecord(records[i], ifd.entries[i], bytes, fieldAt, dump->little);
    }
  }
  EXPECT_TRUE(TIFFGetTag(object, ifdCount).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, CorpusTest, ::testing::ValuesIn(CorpusFiles()), TestName);
// Without a corpus the suite has no instances, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTest);

// Stands for the per-file tests when there is no corpus, so the run says what it left out.
TEST(CorpusFiles, Present) {
  if (!morvane::testing::HaveCorpus()) GTEST_SKIP() << morvane::testing::kNoCorpus;
  // A corpus directory that exists but holds no files is a failure, while a missing one only
  // skips.
  EXPECT_FALSE(CorpusFiles().empty()) << morvane::testing::CorpusDir();
}

}  // namespace
}  // namespace morvane::tags
