// morvane inspect end to end: the built program on fixtures, its JSON shape, its text, its exit
// status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/tiff_builder.h"

namespace {

using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using nlohmann::json;

// What one run of the program left behind. The status stays -1 when the program did not exit by
// itself, for instance when a signal ended it, so it equals none of the statuses expected here.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that no byte is translated. A file that cannot be opened gives an empty
// string rather than an error.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Arguments are single-quoted: fixtures' paths hold no quote. `input` is standard input.
Outcome Inspect(const std::vector<std::string>& arguments, const std::string& input = "/dev/null") {
  // Holds the two captured streams. They are read into the result before this directory goes out
  // of scope at the return.
  const TempDir scratch;
  std::string command = "'" MORVANE_BINARY_DIR "/bin/morvane' inspect";
  for (const std::string& argument : arguments) command.append(" '").append(argument).append("'");
  command.append(" >'").append((scratch.path() / "out").string()).append("' 2>'");
  command.append((scratch.path() / "err").string()).append("' <'").append(input).append("'");
  const int status = std::system(command.c_str());
  Outcome run;
  // system() returns a wait status, not the exit code; it has to be unpacked, and only when the
  // program exited normally.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(scratch.path() / "out");
  run.err = Slurp(scratch.path() / "err");
  return run;
}

// The value's four bytes, lowest first, whatever the byte order of the machine running the test.
std::vector<std::uint8_t> Little32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::vector<std::uint8_t> Little64(std::uint64_t value) {
  // Low half first, then high half, which is the little-endian order of the whole.
  auto low = Little32(static_cast<std::uint32_t>(value));
  const auto high = Little32(static_cast<std::uint32_t>(value >> 32));
  low.insert(low.end(), high.begin(), high.end());
  return low;
}

// One little-endian directory with a value of each kind the JSON writes differently: a named
// enumeration, two strings in one ASCII field, the largest LONG, a rational, a double and floats.
// The braced entries give tag, type, count and bytes directly.
TiffBuilder Typed() {
  TiffBuilder builder;
  // 0.1 has no exact float form, so it shows whether the output is the short decimal or the long
  // expansion of the nearest float.
  std::vector<std::uint8_t> floats = Little32(std::bit_cast<std::uint32_t>(0.1f));
  for (const float value : {1.0f / 0.0f, -1.0f / 0.0f}) {
    const auto more = Little32(std::bit_cast<std::uint32_t>(value));
    floats.insert(floats.end(), more.begin(), more.end());
  }
  // Given as a bit pattern, so that the same NaN is written on any compiler.
  const auto nan = Little32(0x7FC00000u);
  floats.insert(floats.end(), nan.begin(), nan.end());
  // The explicit length 8 keeps the nulls inside the string; without it the view would stop after
  // "one".
  builder.AddIfd({builder.Short(259, {5}),
                  builder.Ascii(270, std::string_view("one\0two\0", 8)),
                  builder.Long(273, {4294967295u}),
                  builder.Rational(282, {{72, 1}}),
                  {33550, 12, 1, Little64(std::bit_cast<std::uint64_t>(2.5))},
                  {40001, 11, 4, floats}});
  return builder;
}

// Fixes the names and types that users of the JSON depend on. Most checks go through the parsed
// document; the last one reads the raw text, because parsing would hide how a number was spelled.
TEST(InspectCommand, JsonShape) {
  const TempFile file(Typed());
  const Outcome run = Inspect({"--json", file.str()});
  ASSERT_EQ(run.status, 0) << run.err;
  const json report = json::parse(run.out);
  EXPECT_EQ(report["file"], file.str());
  EXPECT_EQ(report["format"], "TIFF");
  EXPECT_EQ(report["byteOrder"], "II");
  EXPECT_EQ(report["version"], 42);
  EXPECT_TRUE(report["problems"].empty());
  const json& ifd = report["ifds"].at(0);
  EXPECT_EQ(report["firstIfd"], ifd["offset"]);
  EXPECT_EQ(ifd["path"], "0");
  // The file stores 0 for "no next directory", and JSON says null.
  EXPECT_TRUE(ifd["next"].is_null());
  const json& entries = ifd["entries"];
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0]["name"], "Compression");
  EXPECT_EQ(entries[0]["typeName"], "SHORT");
  // A single SHORT fits in the entry's four-byte value field, so it has no offset. The eight-byte
  // ASCII value below does not fit and has one.
  EXPECT_TRUE(entries[0]["valueOffset"].is_null());
  EXPECT_EQ(entries[0]["values"], json::array({5}));
  EXPECT_EQ(entries[0]["meanings"], json::array({"LZW"}));
  EXPECT_EQ(entries[1]["values"], json::array({"one", "two"}));
  EXPECT_TRUE(entries[1]["valueOffset"].is_number());
  EXPECT_EQ(entries[2]["values"], json::array({4294967295u}));
  EXPECT_EQ(entries[3]["values"], json::parse("[[72, 1]]"));
  EXPECT_EQ(entries[4]["name"], "ModelPixelScaleTag");
  EXPECT_EQ(entries[4]["values"], json::array({2.5}));
  // An unknown tag has a null name, but its type and values are still reported.
  EXPECT_TRUE(entries[5]["name"].is_null());
  EXPECT_EQ(entries[5]["type"], 11);
  // FLOAT: the shortest text that reads back to the float, non-finite values by name.
  EXPECT_NE(run.out.find("\"values\": [0.1, \"Infinity\", \"-Infinity\", \"NaN\"]"),
            std::string::npos)
      << run.out;
}

TEST(InspectCommand, DamagedFileShowsWhatIsReadableAndWhereItBreaks) {
  TiffBuilder builder;
  const std::uint32_t ifd = builder.AddIfd({builder.Short(256, {8}), builder.Short(257, {9})});
  builder.SetNextOffset(ifd, 5'000'000);
  const TempFile file(builder);
  // The next pointer follows the two-byte entry count and two entries of 12 bytes each. The
  // problem must name this place, where the bad pointer is stored, not the place it points to.
  const std::uint32_t pointerOffset = ifd + 2 + 2 * 12;
  const std::string pointerAt = std::to_string(pointerOffset);

  const Outcome jsonRun = Inspect({"--json", file.str()});
  EXPECT_EQ(jsonRun.status, 1);
  const auto report = json::parse(jsonRun.out);
  EXPECT_EQ(report["ifds"].at(0)["entries"].size(), 2u);
  // The pointer is reported as the file has it, although nothing can be read there.
  EXPECT_EQ(report["ifds"].at(0)["next"], 5'000'000);
  const auto& problem = report["problems"].at(0);
  EXPECT_EQ(problem["ifd"], "0");
  EXPECT_EQ(problem["offset"], pointerOffset);
  // The problem concerns the directory's chain and not one of its entries, so no tag is named.
  EXPECT_FALSE(problem.contains("tag"));

  const Outcome text = Inspect({file.str()});
  EXPECT_EQ(text.status, 1);
  std::string located = "problem at IFD 0, offset ";
  located.append(pointerAt).append(": ");
  // Under its directory and again in the summary.
  const auto first = text.out.find(located);
  ASSERT_NE(first, std::string::npos) << text.out;
  // Searching from one past the first match proves that there is a second one.
  EXPECT_NE(text.out.find(located, first + 1), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 problem:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    257  ImageLength"), std::string::npos) << text.out;
}

TEST(InspectCommand, TextIsCutAtAValueBoundaryAndTerminalSafe) {
  TiffBuilder builder;
  // 200 five-digit values with their separators make about 1400 characters, enough for the text
  // form to be cut.
  std::vector<std::uint16_t> many(200, 12345);
  builder.AddIfd({builder.Short(258, many), builder.Ascii(305, "esc\x1b[2Jend")});
  const TempFile file(builder);
  const Outcome cut = Inspect({file.str()});
  ASSERT_EQ(cut.status, 0) << cut.err;
  // A whole value stands before the ellipsis, so the cut never leaves part of a number that could
  // be read as another.
  EXPECT_NE(cut.out.find("12345, 12345 \u2026 (+"), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find(" more values)"), std::string::npos) << cut.out;
  EXPECT_NE(cut.out.find("\"esc\\x1b[2Jend\""), std::string::npos) << cut.out;
  // A raw escape byte would let a file's text control the terminal, so none may appear anywhere in
  // the output.
  EXPECT_EQ(cut.out.find('\x1b'), std::string::npos);
  const Outcome full = Inspect({"--full", file.str()});
  EXPECT_EQ(full.out.find("more values)"), std::string::npos);
  const Outcome jsonRun = Inspect({"--json", file.str()});
  EXPECT_NE(jsonRun.out.find("esc\\u001b[2Jend"), std::string::npos) << jsonRun.out;
}

// Integers are written by digit pairs below a million: every digit count and the extremes of
// the 64-bit types, as values and inside rationals.
TEST(InspectCommand, IntegersAtEveryLength) {
  // Holds values on both sides of each power of ten up to a million, where the number of digits
  // changes, and the largest 64-bit value.
  const std::vector<std::uint64_t> unsigned64 = {
      0,    9,     10,    99,     100,    999,     1000,
      9999, 10000, 99999, 100000, 999999, 1000000, 18446744073709551615u};
  // INT64_MIN has no positive counterpart in 64 bits, so a writer that simply negates the value
  // before printing it would fail on it.
  const std::vector<std::int64_t> signed64 = {-1,       -9,     -10,       -100,     -99999,
                                              -1000000, 123456, INT64_MIN, INT64_MAX};
  std::vector<std::uint8_t> longs;
  std::vector<std::uint8_t> slongs;
  std::string wantUnsigned;
  std::string wantSigned;
  for (const std::uint64_t value : unsigned64) {
    const auto bytes = Little64(value);
    longs.insert(longs.end(), bytes.begin(), bytes.end());
    // The expected list is built by std::to_string, independently of the program, with the
    // separator that both output forms use.
    wantUnsigned.append(wantUnsigned.empty() ? "" : ", ").append(std::to_string(value));
  }
  for (const std::int64_t value : signed64) {
    // The cast keeps the two's complement bits, which are the bytes a signed 64-bit field holds.
    const auto bytes = Little64(static_cast<std::uint64_t>(value));
    slongs.insert(slongs.end(), bytes.begin(), bytes.end());
    wantSigned.append(wantSigned.empty() ? "" : ", ").append(std::to_string(value));
  }
  std::vector<std::uint8_t> srational = Little32(0x80000000u);  // -2147483648 / 99
  const auto denominator = Little32(99);
  srational.insert(srational.end(), denominator.begin(), denominator.end());
  TiffBuilder builder;
  // Types 16 and 17 are the unsigned and signed 64-bit integers and type 10 is the signed
  // rational. The first two belong to BigTIFF, but a classic file carrying them is still read here
  // without a problem.
  builder.AddIfd({{40001, 16, static_cast<std::uint32_t>(unsigned64.size()), longs},
                  {40002, 17, static_cast<std::uint32_t>(signed64.size()), slongs},
                  {40003, 10, 1, srational}});
  const TempFile file(builder);
  const Outcome jsonRun = Inspect({"--json", file.str()});
  ASSERT_EQ(jsonRun.status, 0) << jsonRun.err;
  // Searches the raw text, so the digits and separators themselves are compared and not just the
  // parsed numbers.
  EXPECT_NE(jsonRun.out.find("\"values\": [" + wantUnsigned + "]"), std::string::npos)
      << jsonRun.out;
  EXPECT_NE(jsonRun.out.find("\"values\": [" + wantSigned + "]"), std::string::npos) << jsonRun.out;
  EXPECT_NE(jsonRun.out.find("\"values\": [[-2147483648, 99]]"), std::string::npos) << jsonRun.out;
  // Without --full the lists could be cut, and the search for all the values would fail.
  const Outcome text = Inspect({"--full", file.str()});
  EXPECT_NE(text.out.find(wantUnsigned), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(wantSigned), std::string::npos) << text.out;
}

// Strings are copied whole when no byte needs escaping, tested eight bytes at a time: each
// byte that must be escaped, at each place of a word and in the tail, still is.
TEST(InspectCommand, JsonStringsEscapedWhereverTheByteStands) {
  const std::string plain = "abcdefghijklmnopq";  // two words and a tail
  std::vector<std::string> texts;
  // Six special bytes at 17 places each, and the plain string added after the loop, make 103
  // files. 0x80 and 0xFF can never stand alone in UTF-8, so they take the path for text that is
  // not UTF-8.
  for (const char special : {'"', '\\', '\x1f', '\x7f', '\x80', '\xff'}) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      std::string text = plain;
      text[at] = special;
      texts.push_back(text);
    }
  }
  texts.push_back(plain);
  const TempDir dir;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    TiffBuilder builder;
    builder.AddIfd({builder.Ascii(305, texts[i])});
    // The names run from 1000 to 1102, all of four digits, so sorting by name gives the order of
    // `texts` and line i belongs to file i.
    std::ofstream(dir.path() / std::to_string(1000 + i), std::ios::binary) << builder.str();
  }
  const Outcome run = Inspect({"--json", dir.path().string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line); ++i) {
    // Stops before texts[i] is read past its end, should there be more lines than files. The count
    // after the loop catches too few.
    ASSERT_LT(i, texts.size());
    SCOPED_TRACE(i);
    const json report = json::parse(line);  // throws on a raw control byte or bad UTF-8
    const std::string shown = report["ifds"][0]["entries"][0]["values"][0];
    std::string latin1;  // the bytes as Latin-1 characters, in UTF-8
    for (const char byte : texts[i]) {
      const auto c = static_cast<unsigned char>(byte);
      if (c < 0x80) {
        latin1.push_back(byte);
      } else {
        // Two-byte UTF-8 for a character from 0x80 to 0xFF. For 0xFF the top two bits give 0xC3
        // and the low six give 0xBF; for 0x80 the result is 0xC2 0x80.
        latin1.push_back(static_cast<char>(0xC0 | (c >> 6)));
        latin1.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    EXPECT_EQ(shown, latin1);
  }
  EXPECT_EQ(i, texts.size());
}

// Twelve files named 100 to 111, each with its own width, so lines in the wrong order would differ
// from the serial output. Workers may finish in any order, but the output must not show it.
TEST(InspectCommand, ManyFilesInOrderWithOrWithoutJobs) {
  const TempDir dir;
  for (int i = 0; i < 12; ++i) {
    TiffBuilder builder;
    builder.AddIfd({builder.Short(256, {static_cast<std::uint16_t>(i)})});
    const std::string name = std::to_string(100 + i);
    std::ofstream(dir.path() / name.c_str(), std::ios::binary) << builder.str();
  }
  const Outcome serial = Inspect({"--json", dir.path().string()});
  const Outcome parallel = Inspect({"--json", "-j", "4", dir.path().string()});
  EXPECT_EQ(serial.status, 0);
  EXPECT_EQ(serial.out, parallel.out);
  // One newline per file: equal outputs alone would also pass if both runs had printed nothing.
  EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 12);
}

// With -j the walk runs beside the reading and each directory's files are tested in the
// workers: still every TIFF file and every input problem a serial run finds, in its order.
TEST(InspectCommand, JobsFindWhatASerialRunFinds) {
  // The tree mixes two TIFF files, one of them without an extension, with two text files, a
  // directory holding no TIFF and a broken link, so that both the walk and the test of each file
  // have something to leave out or to report.
  const TempDir dir;
  TiffBuilder builder;
  builder.AddIfd({builder.Short(256, {7})});
  std::filesystem::create_directories(dir.path() / "a" / "none");
  std::filesystem::create_directories(dir.path() / "b");
  std::ofstream(dir.path() / "a" / "1.tif", std::ios::binary) << builder.str();
  std::ofstream(dir.path() / "a" / "2.txt") << "not a TIFF";
  // A link to a missing target. It cannot be opened, so it must be named on standard error and
  // turn the status to 1.
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "a" / "3.tif");
  std::ofstream(dir.path() / "a" / "none" / "x.txt") << "no TIFF here";
  std::ofstream(dir.path() / "b" / "4", std::ios::binary) << builder.str();
  // The first run finds the files by walking down from the root; the second names each directory
  // itself, which is the other way input reaches the workers.
  const std::vector<std::vector<std::string>> runs = {
      {"-r", dir.path().string()},
      {dir.path() / "a", dir.path() / "a" / "none", dir.path() / "b"},
  };
  for (const auto& arguments : runs) {
    std::vector<std::string> serialArgs{"--json"};
    serialArgs.insert(serialArgs.end(), arguments.begin(), arguments.end());
    std::vector<std::string> parallelArgs = serialArgs;
    // Only the job count differs between the two argument lists, so any difference in output comes
    // from running in parallel.
    parallelArgs.insert(parallelArgs.begin(), {"-j", "3"});
    const Outcome serial = Inspect(serialArgs);
    const Outcome parallel = Inspect(parallelArgs);
    EXPECT_EQ(serial.status, 1);
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.out, serial.out);
    // Error messages are compared as a whole, so their order and number must match too, not just
    // the files listed.
    EXPECT_EQ(parallel.err, serial.err);
    // One line each for a/1.tif and b/4; files that are not TIFF leave no line on standard output.
    EXPECT_EQ(std::count(serial.out.begin(), serial.out.end(), '\n'), 2);
    EXPECT_NE(serial.err.find("3.tif"), std::string::npos) << serial.err;
  }
  // Without -r, the directory holding no TIFF file is named too.
  EXPECT_NE(Inspect({"-j", "3", dir.path() / "a" / "none", dir.path() / "b"}).err.find("none"),
            std::string::npos);
}

// A serial run writes long value lists and problem lists out as it goes, and reads long values
// from a big file a piece at a time; -j holds each line whole. Both give the same lines, and
// the values are the file's.
TEST(InspectCommand, LongListsComeOutWholeThoughWrittenInPieces) {
  const TempDir dir;
  // 196608 SHORTs, or 384 KiB, in a single entry. The factor 7919 is odd, so each run of 65536
  // entries takes every 16-bit value once, and a lost, repeated or swapped piece shows up.
  std::vector<std::uint16_t> colormap(3 * 65536);
  for (std::size_t i = 0; i < colormap.size(); ++i)
    colormap[i] = static_cast<std::uint16_t>(i * 7919);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ratios(20000);
  // The denominators start at 1, so no ratio divides by zero: {0, 1}, {3, 2}, {6, 3} and so on.
  for (std::uint32_t i = 0; i < ratios.size(); ++i) ratios[i] = {i * 3, i + 1};
  // Both byte orders are tried, since values read in pieces have to be byte-swapped correctly in
  // each piece.
  for (const auto order : {morvane::testing::Order::Little, morvane::testing::Order::Big}) {
    TiffBuilder builder(order);
    builder.AddFiller(70000);
    std::vector<morvane::testing::Entry> entries{builder.Short(320, colormap),
                                                 builder.Rational(65000, ratios)};
    // Entries of an unknown type: one problem each.
    for (std::uint16_t tag = 60000; tag < 62000; ++tag)
      entries.push_back(builder.Raw(tag, 99, 1, 0));
    builder.AddIfd(entries);
    const char* name = order == morvane::testing::Order::Little ? "ii.tif" : "mm.tif";
    std::ofstream(dir.path() / name, std::ios::binary) << builder.str();
  }
  const Outcome serial = Inspect({"--json", dir.path().string()});
  const Outcome parallel = Inspect({"--json", "-j", "2", dir.path().string()});
  EXPECT_EQ(serial.status, 1);
  // Must stop here on a difference: the lines checked below are taken from the serial output alone
  // and stand for both.
  ASSERT_EQ(serial.out, parallel.out);
  std::istringstream lines(serial.out);
  int files = 0;
  for (std::string line; std::getline(lines, line); ++files) {
    const json report = json::parse(line);
    const json& entries = report["ifds"].at(0)["entries"];
    // The colour map, the ratios and 2000 entries of an unknown type. The broken entries are still
    // listed, and they keep the order in which the directory was built.
    ASSERT_EQ(entries.size(), 2002u);
    EXPECT_EQ(entries[0]["values"].get<std::vector<std::uint16_t>>(), colormap);
    const json& read = entries[1]["values"];
    ASSERT_EQ(read.size(), ratios.size());
    // Checks a sample, every 997th ratio, to keep the test quick; the last one is compared
    // separately because the step does not land on it.
    for (std::size_t i = 0; i < ratios.size(); i += 997) {
      EXPECT_EQ(read[i], json::array({ratios[i].first, ratios[i].second})) << i;
    }
    EXPECT_EQ(read.back(), json::array({ratios.back().first, ratios.back().second}));
    EXPECT_EQ(report["problems"].size(), 2000u);
  }
  EXPECT_EQ(files, 2);
}

// Status 2 is for a command line that cannot be understood, and status 1 for an input that cannot
// be read as TIFF.
TEST(InspectCommand, ExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  const TempFile notTiff(std::string("hello, world"));
  const TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  // Nothing ever writes to this FIFO, so a program that simply opened it for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      {"unknown option", {"--bogus", "x"}, 2},   {"no input", {}, 2},
      {"bad job count", {"-j", "many", "x"}, 2}, {"missing file", {"/nonexistent/file.tif"}, 1},
      {"not TIFF", {notTiff.str()}, 1},          {"a FIFO is refused, not waited on", {fifo}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Inspect(c.arguments).status, c.status);
  }
  // With --json a failed input still gets a JSON object on standard output, so a program reading
  // the lines learns of the failure there too.
  const Outcome missing = Inspect({"--json", "/nonexistent/file.tif"});
  EXPECT_TRUE(json::parse(missing.out).contains("error")) << missing.out;
}

}  // namespace

namespace {

// The entry `tag` of directory `path` in an inspect --json report.
const json& EntryOf(const json& report, const std::string& path, int tag) {
  // Returns a reference into the report, so the report has to outlive it.
  for (const json& ifd : report["ifds"]) {
    if (ifd["path"] != path) continue;
    for (const json& entry : ifd["entries"]) {
      if (entry["tag"] == tag) return entry;
    }
  }
  // Static so that the reference stays valid after the return. It is null and not an object, which
  // callers test to tell that the entry is missing.
  static const json none;
  return none;
}

// The text row of `tag` under the directory `path`.
std::string RowOf(const std::string& text, const std::string& path, int tag) {
  // The " at" after the path keeps "0" from matching the heading of "0/exif". The leading newline
  // ties the match to the start of a line.
  const auto start = text.find("\nIFD " + path + " at");
  if (start == std::string::npos) return "";
  // A blank line ends a directory's block. In the last block there may be none; npos then makes
  // the length run to the end of the text.
  const auto end = text.find("\n\n", start + 1);
  std::istringstream lines(text.substr(start + 1, end - start - 1));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    int number = -1;
    // The extraction has to be tested before the number is compared: when it fails it stores 0,
    // and the heading line would then pass for tag 0, which the GPS directory has.
    if (fields >> number && number == tag) return line;
  }
  return "";
}

}  // namespace

// Text, EXIF and GPS fields decoded as people expect, beside the raw values: each case the
// text row's part, then what JSON holds.
TEST(InspectCommand, DecodesTextVersionsEnumerationsAndCoordinates) {
  // Big-endian, so that the raw value 0x30323332 lies in the file as the characters "0232" in
  // reading order.
  TiffBuilder builder(morvane::testing::Order::Big);
  // Eight bytes of character code, then three two-byte characters. The length 14 is given because
  // the string is full of nulls.
  const std::string unicode("UNICODE\0\0Z\0o\0\xeb", 14);  // "Zoë" in UTF-16, big-endian
  const std::uint32_t exif =
      builder.AddIfd({builder.Raw(36864, 7, 4, 0x30323332),  // ExifVersion "0232"
                      builder.Short(37383, {5}),
                      builder.Short(37385, {89}),
                      builder.Short(40961, {65535}),
                      {37510, 7, static_cast<std::uint32_t>(unicode.size()),
                       std::vector<std::uint8_t>(unicode.begin(), unicode.end())},
                      builder.Ascii(36867, std::string_view("2024:02:29 23:59:60\0", 20)),
                      builder.Rational(37378, {{2, 1}})});
  // 33 degrees, 51 minutes and 3036/100 seconds, with "S" for the southern hemisphere in tag 1.
  // The decoder has to combine the two entries to get the sign.
  const std::uint32_t gps =
      builder.AddIfd({builder.Byte(0, {2, 3, 0, 0}), builder.Ascii(1, std::string_view("S\0", 2)),
                      builder.Rational(2, {{33, 1}, {51, 1}, {3036, 100}})});
  // The first two strings would look alike without escaping: 270 is one string with quotes and a
  // comma in it, and 271 is two strings. 305 is valid UTF-8, while 315 holds the same name in
  // Latin-1.
  const std::uint32_t main = builder.AddIfd(
      {builder.Ascii(270, std::string_view("a\", \"b\0", 7)),
       builder.Ascii(271, std::string_view("a\0b\0", 4)),
       builder.Ascii(305, std::string_view("Zo\xc3\xab\0", 5)),
       builder.Ascii(315, std::string_view("Zo\xeb\0", 4)), builder.Rational(282, {{1, 3}}),
       builder.Long(34665, {exif}), builder.Long(34853, {gps})});
  // The builder chains directories in the order they were added, but these two are reached through
  // pointers in the main one. Their chain is cut and the file made to start at the main directory;
  // otherwise they would be listed as pages.
  for (const std::uint32_t child : {exif, gps}) builder.SetNextOffset(child, 0);
  builder.SetFirstOffset(main);
  const TempFile file(builder);
  const Outcome text = Inspect({file.str()});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  const Outcome jsonRun = Inspect({"--json", file.str()});
  const json report = json::parse(jsonRun.out);

  struct Case {
    const char* path;
    int tag;
    std::string row;  // the end of the text row
    std::function<void(const json&)> check;
  };
  // The text is compared at the end of the row only, so the columns before it can change width
  // freely. The JSON checks show that decoding adds fields and leaves the raw values in place.
  const Case cases[] = {
      {"0", 270, "  \"a\\\", \\\"b\"",
       [](const json& e) { EXPECT_EQ(e["values"], json({"a\", \"b"})); }},
      {"0", 271, "  \"a\", \"b\"",
       [](const json& e) {
         EXPECT_EQ(e["values"], json({"a", "b"}));
       }},
      {"0", 305, "  \"Zo\xc3\xab\"",
       [](const json& e) {
         EXPECT_EQ(e["values"], json({"Zo\xc3\xab"}));
         EXPECT_EQ(e["bytes"], json({"5a6fc3ab"}));
       }},
      {"0", 315, "  \"Zo\\xeb\"",
       [](const json& e) {
         EXPECT_EQ(e["values"], json({"Zo\xc3\xab"}))
             << "not UTF-8: each byte as its Latin-1 character";
         EXPECT_EQ(e["bytes"], json({"5a6feb"}));
       }},
      {"0", 282, "1/3 (0.3333333)",
       [](const json& e) {
         EXPECT_EQ(e["values"], json::parse("[[1, 3]]"));
         EXPECT_DOUBLE_EQ(e["decimals"][0].get<double>(), 1.0 / 3);
       }},
      {"0/exif", 36864, "48, 50, 51, 50 = \"0232\"",
       [](const json& e) { EXPECT_EQ(e["decoded"], "0232"); }},
      {"0/exif", 37383, "5 (pattern)",
       [](const json& e) { EXPECT_EQ(e["meanings"], json({"pattern"})); }},
      {"0/exif", 37385, "89 (fired, auto mode, red-eye reduction)",
       [](const json& e) { EXPECT_EQ(e["values"], json({89})); }},
      {"0/exif", 40961, "65535 (uncalibrated)",
       [](const json& e) { EXPECT_EQ(e["values"], json({65535})); }},
      {"0/exif", 37510, "= UNICODE \"Zo\xc3\xab\"",
       [](const json& e) {
         EXPECT_EQ(e["decoded"], "Zo\xc3\xab");
         EXPECT_EQ(e["decodedLabel"], "UNICODE");
       }},
      {"0/exif", 36867, "\"2024:02:29 23:59:60\" = ISO 8601 \"2024-02-29T23:59:60\"",
       [](const json& e) { EXPECT_EQ(e["decoded"], "2024-02-29T23:59:60"); }},
      {"0/exif", 37378, "2/1 = 2 f-number", [](const json& e) { EXPECT_EQ(e["decoded"], 2); }},
      {"0/gps", 0, "2, 3, 0, 0 = \"2.3.0.0\"",
       [](const json& e) { EXPECT_EQ(e["decoded"], "2.3.0.0"); }},
      {"0/gps", 1, "\"S\" (south)",
       [](const json& e) { EXPECT_EQ(e["meanings"], json({"south"})); }},
      {"0/gps", 2, "3036/100 (30.36) = -33.85843333 degrees",
       [](const json& e) {
         // 33 + 51/60 + 30.36/3600 is 33.85843333, negative for south. The tolerance matches the
         // eight decimals that the text form shows.
         EXPECT_NEAR(e["decoded"].get<double>(), -(33 + 51 / 60.0 + 30.36 / 3600), 1e-8);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " tag " + std::to_string(c.tag));
    const std::string row = RowOf(text.out, c.path, c.tag);
    EXPECT_TRUE(row.ends_with(c.row)) << row;
    const json& entry = EntryOf(report, c.path, c.tag);
    // EntryOf gives null for a missing entry, and the checks would then report confusing
    // differences; this stops with the tag named in the trace.
    ASSERT_TRUE(entry.is_object());
    c.check(entry);
  }
  // Plain ASCII carries no bytes field.
  EXPECT_FALSE(EntryOf(report, "0", 271).contains("bytes"));
}

// --summary: one block per file, like pages folded per kind, the problems counted.
TEST(InspectCommand, SummaryFoldsLikePagesPerKind) {
  // Sixty pages, each with a thumbnail as sub-IFD, make 120 directories that must fold into three
  // groups. Only the first page differs, by its width of 640 instead of 32.
  TiffBuilder builder;
  const auto page = [&](std::uint16_t width, std::vector<morvane::testing::Entry> more) {
    // Two strip offsets, which the summary counts as 2 strips.
    std::vector<morvane::testing::Entry> entries{
        builder.Short(256, {width}), builder.Short(257, {20}), builder.Short(258, {8, 8, 8}),
        builder.Short(259, {5}),     builder.Short(262, {2}),  builder.Short(277, {3}),
        builder.Long(273, {8, 8})};
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  // Each page's thumbnail first, as a child; the builder chains it, which is undone below.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pages;  // page, its sub-IFD
  for (int i = 0; i < 60; ++i) {
    // The thumbnail leaves out BitsPerSample and Compression, so the summary has to apply the TIFF
    // defaults: 1 bit and no compression.
    const std::uint32_t thumbnail =
        builder.AddIfd({builder.Long(254, {1}), builder.Short(256, {4}), builder.Short(257, {4}),
                        builder.Short(262, {1}), builder.Long(273, {8})});
    // The thumbnail was added first because its offset has to be known when the page's entry 330
    // is written.
    const std::uint32_t at =
        builder.AddIfd(page(i == 0 ? 640 : 32, {builder.Long(330, {thumbnail})}));
    pages.emplace_back(at, thumbnail);
  }
  // The chain is rebuilt from page to page. Each thumbnail's next pointer becomes 0, and so does
  // the last page's, so the thumbnails are reached only through their pages.
  builder.SetFirstOffset(pages[0].first);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    builder.SetNextOffset(pages[i].second, 0);
    builder.SetNextOffset(pages[i].first, i + 1 < pages.size() ? pages[i + 1].first : 0);
  }
  const TempFile file(builder);
  const Outcome text = Inspect({"--summary", file.str()});
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  const std::vector<std::string> expected = {
      "  TIFF, byte order II (little-endian), 60 pages, 60 sub-IFDs (60 SubIFDs), no problems\n",
      "  0                  640 x 20, 3 samples of 8 bits unsigned integer, chunky, compression "
      "LZW (5), RGB (2), 2 strips\n",
      "  1-59               59 alike: 32 x 20,",
      "  0/sub0 .. 59/sub0  60 alike: 4 x 4, 1 sample of 1 bit unsigned integer, compression none "
      "(1), BlackIsZero (1), 1 strip, reduced-resolution image\n"};
  for (const std::string& line : expected) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  // The four lines above and one more: a listing that failed to fold would be far longer.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 5) << text.out;

  const Outcome machine = Inspect({"--summary", "--json", file.str()});
  const json report = json::parse(machine.out);
  EXPECT_EQ(report["pages"], 60);
  EXPECT_EQ(report["subIfds"]["SubIFDs"], 60);
  // The pages come before the thumbnails: page 0 alone, pages 1 to 59, then the 60 thumbnails. For
  // the second group, first and last are the paths of its ends.
  ASSERT_EQ(report["groups"].size(), 3u);
  EXPECT_EQ(report["groups"][1]["first"], "1");
  EXPECT_EQ(report["groups"][1]["last"], "59");
  EXPECT_EQ(report["groups"][1]["count"], 59);
  EXPECT_EQ(report["groups"][0]["width"], 640);
  EXPECT_EQ(report["groups"][0]["compression"], 5);
  EXPECT_EQ(report["groups"][0]["bitsPerSample"], json({8, 8, 8}));

  // A damaged file says how many problems, and exits 1 as inspect does.
  TiffBuilder damaged;
  const std::uint32_t ifd = damaged.AddIfd({damaged.Short(256, {8})});
  // The next pointer leads outside the file, so the one page is readable and the file has exactly
  // one problem.
  damaged.SetNextOffset(ifd, 5'000'000);
  const TempFile broken(damaged);
  const Outcome cut = Inspect({"--summary", broken.str()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.out.find("1 page, 1 problem (morvane inspect lists them)"), std::string::npos)
      << cut.out;
}

// --ifd and --tag pick what is shown, --hex adds the bytes of out-of-line values (cut after 64),
// and '-' reads standard input.
TEST(InspectCommand, SelectionHexAndStandardInput) {
  TiffBuilder builder;
  const std::uint32_t exif = builder.AddIfd({builder.Short(37383, {2})});
  // 200 bytes, of which --hex shows 64 and counts the other 136. In a little-endian file each
  // value lies as 02 01.
  std::vector<std::uint16_t> many(100, 0x0102);
  const std::uint32_t main =
      builder.AddIfd({builder.Short(256, {8}), builder.Short(258, {8, 16, 32}),
                      builder.Short(320, many), builder.Long(34665, {exif})});
  builder.SetNextOffset(exif, 0);
  builder.SetFirstOffset(main);
  const TempFile file(builder);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // Each case lists text that must appear and text that must not, so a selection that shows too
  // much fails as well. Tag names match without regard to case, and 0x9207 is 37383, MeteringMode.
  const Case cases[] = {
      {"one directory",
       {"--ifd", "0/exif"},
       {"IFD 0/exif at", "MeteringMode"},
       {"IFD 0 at", "ImageWidth"}},
      {"tags by name and number",
       {"--tag", "imagewidth", "--tag", "0x9207"},
       {"ImageWidth", "MeteringMode", "IFD 0 at", "IFD 0/exif at"},
       {"BitsPerSample"}},
      {"a tag by exiftool's name", {"--tag", "ExifOffset"}, {"34665  ExifIFD"}, {"ImageWidth"}},
      {"no such directory", {"--ifd", "3"}, {"no directory 3 in this file"}, {"IFD 0 at"}},
      {"hex",
       {"--hex", "--tag", "258", "--tag", "320"},
       {"hex 08 00 10 00 20 00\n", "hex 02 01 02 01 02 01 02 01 02 01 02 01 02 01 02 01  02 01",
        "02 01 \u2026 (+136 more bytes)"},
       {"ImageWidth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.options;
    arguments.push_back(file.str());
    const Outcome text = Inspect(arguments);
    // Asking for a directory the file does not have is no error: the output says so and the status
    // stays 0. An unknown tag name, below, is a usage error instead.
    EXPECT_EQ(text.status, 0) << text.err;
    for (const std::string& part : c.present)
      EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    for (const std::string& part : c.absent)
      EXPECT_EQ(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  }
  const json hex =
      json::parse(Inspect({"--json", "--hex", "--ifd", "0", "--tag", "ColorMap", file.str()}).out);
  ASSERT_EQ(hex["ifds"].size(), 1u);
  ASSERT_EQ(hex["ifds"][0]["entries"].size(), 1u);
  // 64 bytes at two hex digits each.
  EXPECT_EQ(hex["ifds"][0]["entries"][0]["hex"].get<std::string>().size(), 128u);
  EXPECT_EQ(hex["ifds"][0]["entries"][0]["hexNotShown"], 136);
  // The name is looked up before the file matters, so it is a mistake in the command line and ends
  // with status 2.
  EXPECT_EQ(Inspect({"--tag", "NoSuchTag", file.str()}).status, 2);
  EXPECT_EQ(Inspect({"--summary", "--ifd", "0", file.str()}).status, 2) << "a summary is whole";
  // exiftool's name beside the documents' where they differ, for JSON users matching on it.
  const json entries = json::parse(Inspect({"--json", file.str()}).out)["ifds"][0]["entries"];
  EXPECT_EQ(entries[3]["name"], "ExifIFD");
  EXPECT_EQ(entries[3]["alias"], "ExifOffset");
  EXPECT_FALSE(entries[0].contains("alias")) << "ImageWidth is the same for both";

  // Standard input: the same report as the file's, named '-'.
  const TempDir scratch;
  const std::string out = (scratch.path() / "out").string();
  // Calls the program without the inspect subcommand, so this also shows that the same report
  // comes out when none is named.
  const std::string command =
      "'" MORVANE_BINARY_DIR "/bin/morvane' --json - <'" + file.str() + "' >'" + out + "'";
  ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
  json piped = json::parse(Slurp(out));
  json named = json::parse(Inspect({"--json", file.str()}).out);
  EXPECT_EQ(piped["file"], "-");
  // The file name is the one field that has to differ; with it removed, the two reports must be
  // equal in full.
  piped.erase("file");
  named.erase("file");
  EXPECT_EQ(piped, named);
}

// The GeoKey directory: each key by name with its value and meaning, its citation text or its
// doubles; a key pointing past its parameters says so.
TEST(InspectCommand, GeoKeysDecoded) {
  TiffBuilder builder;
  // Two doubles for the GeoKeys to point at, laid out by hand because the entry below takes raw
  // bytes.
  std::vector<std::uint8_t> doubles;
  for (const double value : {0.5, 6378137.0}) {
    const auto bytes = Little64(std::bit_cast<std::uint64_t>(value));
    doubles.insert(doubles.end(), bytes.begin(), bytes.end());
  }
  // The first row gives version 1, revision 1.0 and the number of keys, 5. Each further row is a
  // key, the tag holding its value, a count, and a value or index. Tag 0 means that the value
  // stands in the row itself. The last key asks for double 9 of a field with two.
  builder.AddIfd({builder.Short(34735, {1,    1,     0, 5,     //
                                        1024, 0,     1, 2,     // geographic
                                        1026, 34737, 5, 0,     // "Test|"
                                        2048, 0,     1, 4326,  // WGS 84
                                        2057, 34736, 2, 0,     // two doubles
                                        3082, 34736, 1, 9}),   // past the doubles
                  {34736, 12, 2, doubles},
                  builder.Ascii(34737, "Test|")});
  const TempFile file(builder);
  const Outcome text = Inspect({file.str()});
  // A key that points nowhere is described in its own line but does not make the file a damaged
  // one, so the status is 0.
  ASSERT_EQ(text.status, 0) << text.out << text.err;
  for (const std::string line :
       {"GeoKey directory version 1.1.0, 5 keys", " 1024 GTModelTypeGeoKey = 2 (geographic)",
        " 1026 GTCitationGeoKey = \"Test\"",
        " 2048 GeographicTypeGeoKey = 4326 (EPSG:4326, WGS 84)",
        " 2057 GeogSemiMajorAxisGeoKey = 0.5, 6378137",
        " 3082 ProjFalseEastingGeoKey = (not found: past the end of GeoDoubleParamsTag)"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }
  const json geo =
      json::parse(Inspect({"--json", file.str()}).out)["ifds"][0]["entries"][0]["geoKeys"];
  EXPECT_EQ(geo["version"], 1);
  ASSERT_EQ(geo["keys"].size(), 5u);
  EXPECT_EQ(geo["keys"][0]["meaning"], "geographic");
  // The bar that ends a GeoTIFF string is part of the stored five characters but not of the text
  // shown.
  EXPECT_EQ(geo["keys"][1]["text"], "Test");
  EXPECT_EQ(geo["keys"][3]["doubles"], json({0.5, 6378137.0}));
  EXPECT_TRUE(geo["keys"][4].contains("problem"));
}

// An ICC profile's header and an IPTC block's datasets in brief, after their bytes.
TEST(InspectCommand, IccHeaderAndIptcDatasetsInBrief) {
  // The same IPTC bytes are stored once as UNDEFINED and once as LONG, since files use both types.
  // The decoded line must not depend on which it is.
  for (const bool asLongs : {false, true}) {
    SCOPED_TRACE(asLongs ? "IPTC as LONGs" : "IPTC as UNDEFINED");
    TiffBuilder builder;
    // A 128-byte header and a tag count of zero, the smallest complete profile.
    std::vector<std::uint8_t> icc(132, 0);
    // ICC numbers are big-endian whatever the byte order of the TIFF file around them, so the
    // highest byte goes first.
    const auto put32 = [&icc](std::size_t at, std::uint32_t value) {
      for (std::size_t i = 0; i < 4; ++i)
        icc[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put32(0, 132);
    std::copy_n("lcms", 4, icc.begin() + 4);
    // The major version is one byte, and the next byte holds the minor version and the fix level
    // in its two halves: 2 and 0x10 read as 2.1.0.
    icc[8] = 2;
    icc[9] = 0x10;
    // Three four-character codes in a row: the class at 12, the colour space at 16 and the
    // connection space at 20. The trailing spaces belong to them.
    std::copy_n("mntrRGB XYZ ", 12, icc.begin() + 12);
    // The date is six two-byte numbers from year to second, starting at offset 24.
    for (const auto& [at, value] :
         {std::pair<std::size_t, int>{24, 2001}, {26, 2}, {28, 3}, {30, 4}, {32, 5}, {34, 6}}) {
      icc[at] = static_cast<std::uint8_t>(value >> 8);
      icc[at + 1] = static_cast<std::uint8_t>(value);
    }
    std::copy_n("acsp", 4, icc.begin() + 36);
    // Two datasets of record 2, one of record 1, padded to whole LONGs.
    std::vector<std::uint8_t> iptc = {0x1C, 1, 90, 0,    3, 'x', 'y', 'z', 0x1C, 2, 0, 0,
                                      2,    0, 4,  0x1C, 2, 5,   0,   1,   'T',  0, 0, 0};
    // Each dataset is a 0x1C marker, record, number, two-byte length and data: 8 + 7 + 6 = 21
    // bytes. The three zeros after them fill up to 24, and must not be taken for a fourth dataset.
    morvane::testing::Entry block{33723, 7, static_cast<std::uint32_t>(iptc.size()), iptc};
    if (asLongs) {
      std::vector<std::uint32_t> longs;
      for (std::size_t i = 0; i < iptc.size(); i += 4) {
        // Packs four bytes with the first one lowest, which a little-endian file writes back in
        // their original order.
        longs.push_back(std::uint32_t{iptc[i]} | (std::uint32_t{iptc[i + 1]} << 8) |
                        (std::uint32_t{iptc[i + 2]} << 16) | (std::uint32_t{iptc[i + 3]} << 24));
      }
      block = builder.Long(33723, longs);  // little-endian: the same bytes in the file
    }
    builder.AddIfd({block, {34675, 7, static_cast<std::uint32_t>(icc.size()), icc}});
    const TempFile file(builder);
    const Outcome text = Inspect({file.str()});
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("= 3 IPTC datasets in records 1, 2\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("= ICC profile of 132 bytes, CMM \"lcms\", version 2.1.0, class "
                            "\"mntr\", colour space \"RGB \", PCS \"XYZ \", made "
                            "2001-02-03T04:05:06\n"),
              std::string::npos)
        << text.out;
    // JSON carries the same sentence as the text form, so both outputs come to the same dataset
    // count.
    const json entries = json::parse(Inspect({"--json", file.str()}).out)["ifds"][0]["entries"];
    EXPECT_EQ(entries[0]["decoded"], "3 IPTC datasets in records 1, 2");
  }
}

// DNG opcode lists named in order, big-endian in a little-endian file, and JPEG XR pixel
// formats by their GUID; a list whose sizes do not add up to the field, or another GUID, is
// left undecoded.
TEST(InspectCommand, OpcodeListsAndPixelFormatsNamed) {
  // {ID, flags, parameter bytes} per opcode, after the count.
  const auto list = [](std::uint32_t count,
                       std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> ops,
                       std::size_t extra = 0) {
    // Builds a list in the DNG layout. `count` is passed separately from the opcodes, so a case
    // can claim more than it holds, and `extra` adds bytes that no opcode accounts for.
    std::vector<std::uint8_t> bytes;
    const auto put32 = [&bytes](std::uint32_t value) {
      // Opcode lists are always big-endian, so the highest byte is pushed first even though the
      // file is little-endian.
      for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    put32(count);
    for (const auto& [id, flags, size] : ops) {
      put32(id);
      put32(0x01030000);  // DNG 1.3
      put32(flags);
      put32(size);
      // The parameters are zeros: just their size matters, because it tells where the next opcode
      // begins.
      bytes.insert(bytes.end(), size, 0);
    }
    bytes.insert(bytes.end(), extra, 0);
    return bytes;
  };
  const auto guid = [](std::uint8_t last) {
    // The pixel formats tested share their first 15 bytes and differ in the last, so that byte is
    // the argument.
    return std::vector<std::uint8_t>{0x24, 0xC3, 0xDD, 0x6F, 0x03, 0x4E, 0xFE, 0x4B,
                                     0xB1, 0x85, 0x3D, 0x77, 0x76, 0x8D, 0xC9, last};
  };
  // Has the last byte of a known format but a different first one, so a decoder that looked at the
  // last byte alone would name it wrongly.
  std::vector<std::uint8_t> other = guid(0x0D);
  other[0] = 0x6F;  // the first field read big-endian
  struct Case {
    const char* what;
    std::uint16_t tag;
    std::vector<std::uint8_t> bytes;
    json decoded;
  };
  // The first list is 4 + 24 + 20 + 16 = 64 bytes, and flag 1 marks the second opcode optional. An
  // unknown ID is shown by number because its size still lets the list be followed. Null means
  // that no decoded field is expected.
  const Case cases[] = {
      {"three", 51009, list(3, {{9, 0, 8}, {3, 1, 4}, {14, 0, 0}}),
       "3 opcodes: GainMap, FixVignetteRadial (optional), WarpRectilinear2"},
      {"unknown ID", 51008, list(1, {{99, 0, 0}}), "1 opcode: opcode 99"},
      {"empty", 51022, list(0, {}), "no opcodes"},
      {"parameters past the end", 51009, list(2, {{9, 0, 8}}), nullptr},
      {"bytes after the last", 51009, list(1, {{9, 0, 8}}, 3), nullptr},
      {"24bppRGB", 48129, guid(0x0D), "24bppRGB"},
      {"no format's last byte", 48129, guid(0x3C), nullptr},
      {"another GUID", 48129, other, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder builder;
    builder.AddIfd({{c.tag, 7, static_cast<std::uint32_t>(c.bytes.size()), c.bytes}});
    const TempFile file(builder);
    const Outcome run = Inspect({"--json", file.str()});
    // Undecodable content in these fields is not a problem of the TIFF structure, so the status is
    // 0 in each case.
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const json entry = json::parse(run.out)["ifds"][0]["entries"][0];
    // A missing field reads as null here, so the same comparison covers the cases that decode and
    // those that must not.
    EXPECT_EQ(entry.value("decoded", json()), c.decoded) << entry;
  }
}

// A file's text goes out as the walk reads it, a main-chain directory's subtree held until the
// walk is back on the main chain; standard input is listed from the whole structure. Both
// place each problem under the directory it belongs to, found before or after that
// directory's subtree, and the listing past the problem budget puts its line after the header.
TEST(InspectCommand, TextAsReadIsTheWholeListing) {
  // Where the value of entry `index` lies: past the two-byte count and the entries before it, then
  // past tag, type and count, which take eight bytes.
  const auto entryField = [](std::uint32_t ifd, std::uint32_t index) {
    return ifd + 2 + 12 * index + 8;
  };
  std::vector<std::pair<const char*, TiffBuilder>> cases;
  {
    // IFD 0, with an entry of an unknown type, -> SubIFD with a bad entry and a next pointer
    // outside the file; IFD 0's EXIF pointer outside the file (said after the sub-IFD is read); IFD
    // 1 of an unknown type entry and a next pointer back to IFD 0.
    TiffBuilder builder;
    // The SubIFD offset is written as 0 for now, since the sub-IFD is added later and its place is
    // not known yet.
    const std::uint32_t first =
        builder.AddIfd({builder.Short(256, {1}), builder.Long(330, {0}),
                        builder.Long(34665, {0xFFFFFF00u}), builder.Raw(301, 99, 1, 0)});
    const std::uint32_t sub = builder.AddIfd({builder.Short(256, {2}), builder.Raw(700, 99, 4, 0)});
    const std::uint32_t second =
        builder.AddIfd({builder.Short(256, {3}), builder.Raw(300, 99, 1, 0)});
    // Puts in the real offset of the sub-IFD, in entry 1, now that it exists.
    builder.Put32(entryField(first, 1), sub);
    builder.SetNextOffset(first, second);
    builder.SetNextOffset(sub, 0xFFFFFF00u);
    // Closes the main chain into a loop, which the walk has to notice and report instead of
    // following forever.
    builder.SetNextOffset(second, first);
    cases.emplace_back("sub-IFD problems after their directory", std::move(builder));
  }
  {
    // An EXIF IFD whose own EXIF pointer goes back to IFD 0.
    TiffBuilder builder;
    const std::uint32_t first = builder.AddIfd({builder.Short(256, {1}), builder.Long(34665, {0})});
    const std::uint32_t exif = builder.AddIfd({builder.Long(34665, {first})});
    builder.Put32(entryField(first, 1), exif);
    // The builder would chain the EXIF directory as the next page; cutting this leaves the EXIF
    // pointer as the only way to it.
    builder.SetNextOffset(first, 0);
    cases.emplace_back("EXIF loop", std::move(builder));
  }
  {
    // More problems than the budget: "more than 10000 problems" has no directory.
    TiffBuilder builder;
    builder.AddIfd({builder.Short(256, {1})});
    std::vector<morvane::testing::Entry> entries;
    // Tags 1000 to 11009 make 10010 entries with one problem each, ten more than the budget.
    for (std::uint32_t tag = 1000; tag < 11010; ++tag)
      entries.push_back(builder.Raw(static_cast<std::uint16_t>(tag), 99, 1, 0));
    builder.AddIfd(entries);
    cases.emplace_back("problem budget", std::move(builder));
  }
  // Drops the first line, which names the input: a path in one run and '-' in the other. The rest
  // has to agree.
  const auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
  for (const auto& [name, builder] : cases) {
    const TempFile file(builder);
    for (const std::vector<std::string>& form : {std::vector<std::string>{}, {"--full"}}) {
      std::vector<std::string> streamedArgs = form;
      streamedArgs.push_back(file.str());
      std::vector<std::string> wholeArgs = form;
      wholeArgs.push_back("-");
      const Outcome streamed = Inspect(streamedArgs);
      // The same file is given as standard input, which takes the other way through the program.
      const Outcome whole = Inspect(wholeArgs, file.str());
      EXPECT_EQ(streamed.status, 1) << name;
      // Comparing whole listings catches a problem placed under the wrong directory as well as one
      // lost or printed twice.
      EXPECT_EQ(body(streamed.out), body(whole.out)) << name;
      EXPECT_NE(streamed.out.find("\n  problem at IFD "), std::string::npos) << name;
    }
  }
  // Relies on the budget case being the last one added. The temporary file lives until the end of
  // the full expression, so it is still there while the program runs.
  const std::string budget = Inspect({TempFile(cases.back().second).str()}).out;
  // If the budget line were missing, find would give npos, the largest value, and the comparison
  // would fail.
  EXPECT_LT(budget.find("\n  problem: more than 10000 problems"), budget.find("\nIFD 0 "));
}
