// The morvane client end to end: the built program run on fixtures, its output and exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tiff_builder.h"

// Runs the built client as a child process on small TIFF files and checks its exit status,
// standard output and standard error. TiffBuilder makes the bytes, TempFile or a stream puts them
// on disk, and RunClient sends both outputs to scratch files, which it reads once Spawn has waited
// for the child. Tests that need one descriptor for both outputs, a full device, a pipe or a
// terminal call Spawn themselves. The tests share no state beyond the environment declared here,
// which Spawn passes on to the child with the entries a test adds or replaces.
extern char** environ;

namespace {

using morvane::testing::Entry;
using morvane::testing::Order;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using nlohmann::json;

// What one run left behind. The status is the exit status, or 128 plus the signal number; it stays
// -1 when the program could not be started, a value no finished child can give.
struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that the comparisons see the exact bytes written. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs build/bin/morvane with `arguments` and the given standard output and error; returns the
// exit status (128 + signal when killed). `environment` entries (NAME=value) are added.
int Spawn(const std::vector<std::string>& arguments, int outFd, int errFd,
          const std::vector<std::string>& environment = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as standard input the client reads end of file at once and cannot wait on the
  // terminal the tests were started from.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy that dup2 makes does not carry close-on-exec. The tests open their files with
  // O_CLOEXEC, so the child gets them as descriptors 1 and 2 and under no other number.
  posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
  // outFd and errFd may be the same descriptor: both outputs then share one file offset and follow
  // each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  // posix_spawn does not search PATH, so the program under test is the one in the build directory
  // and not an installed one.
  const std::string program = MORVANE_BINARY_DIR "/bin/morvane";
  // The pointers refer to the characters of `program` and `arguments`, so neither may change or go
  // away before posix_spawn returns. The casts are there because the call takes char* const[]; it
  // does not write to the strings.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  // posix_spawn finds the end of the list by this null pointer; envp below needs one as well.
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Ours replace inherited ones of the same name (the first of two would win).
  const auto overridden = [&](std::string_view inherited) {
    for (const std::string& entry : environment) {
      // The name is compared with its '=', so MORVANE_REGISTRY= does not match a longer name that
      // merely begins the same way. An entry must contain '=': without one, npos + 1 wraps to 0,
      // the name is empty and the whole inherited environment would be dropped.
      const std::string_view name = std::string_view(entry).substr(0, entry.find('=') + 1);
      if (inherited.starts_with(name)) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) envp.push_back(*entry);
  }
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  int result = -1;
  // posix_spawn returns an error number, 0 for success. On failure there is no child to wait for
  // and the result stays -1.
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    // Waiting here means that the output is complete when Spawn returns. There is no time limit: a
    // client that hangs also hangs the test.
    waitpid(child, &status, 0);
    // A child that did not exit was ended by a signal: SIGPIPE, number 13, gives 141.
    result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

// Runs the client with standard output and error going to files, and reads both.
Result RunClient(const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}) {
  // A directory of its own for this run, so that the outputs of two runs in one test cannot mix.
  const TempDir scratch;
  const std::string outPath = (scratch.path() / "out").string();
  const std::string errPath = (scratch.path() / "err").string();
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Result result;
  // If either open failed, its descriptor is -1 and the child cannot be set up, so the status
  // comes back as a failure and not as 0.
  result.status = Spawn(arguments, out, err, environment);
  ::close(out);
  ::close(err);
  // The child has ended by now, so the files hold the whole output. They must be read before
  // `scratch` goes out of scope.
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

// A newline at the end adds no empty last line, while empty lines in between are kept: "a\n\nb\n"
// gives "a", "" and "b". Tests count JSON documents this way, one to a line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two IFDs: a typical image directory and a small second one.
TiffBuilder TwoPages(Order order) {
  TiffBuilder tiff(order);
  // Tests pick entries by position, so the order matters: index 2 is tag 259 and index 4 is tag
  // 273. The three SHORTs of tag 258 take 6 bytes, too many for the 4-byte value field, while the
  // single SHORT of 259 fits in it; the pair covers both ways a value is stored.
  tiff.AddIfd({tiff.Short(256, {640}), tiff.Short(258, {8, 8, 8}), tiff.Short(259, {5}),
               tiff.Ascii(271, std::string("Maker\0", 6)), tiff.Long(273, {8, 100, 200, 300}),
               tiff.Rational(282, {{72, 1}}), tiff.Long(40000, {7})});
  // Tags 262 and 296 do not occur in the first IFD, so RowFor can find their rows without knowing
  // which IFD they belong to.
  tiff.AddIfd({tiff.Short(262, {1}), tiff.Short(296, {2})});
  return tiff;
}

// IFD 0 holds a value list past the end of the file; IFD 1 is sound.
TiffBuilder Damaged() {
  TiffBuilder tiff;
  // Four LONGs take 16 bytes, and the offset 0x00FFFFF0 is far beyond the end of so small a file.
  // The entry before it is sound, so the failure comes from the value list and not from the
  // directory.
  tiff.AddIfd({tiff.Short(256, {64}), tiff.Raw(273, 4, 4, 0x00FFFFF0)});
  // Tag 257 occurs in this IFD alone; its row in the output proves that the listing went on after
  // the failure.
  tiff.AddIfd({tiff.Short(257, {48})});
  return tiff;
}

// A row of the text dump for `tag`, or "" when there is none.
std::string RowFor(const std::string& out, const std::string& tag) {
  // Compares the whole first word, so "25" does not find the row of 256. The first match in the
  // output wins, whichever IFD it is in: look up tags that occur once. With "" for a missing row,
  // a later search for a word fails and the test reports it.
  for (const std::string& line : Lines(out)) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first && first == tag) return line;
  }
  return "";
}

TEST(DumpTest, TextShowsHeaderIfdsAndEveryEntryInEitherByteOrder) {
  // Apart from the II or MM mark, the expected text is the same for both orders, so a value read
  // with swapped bytes shows up as a wrong number.
  for (const Order order : {Order::Little, Order::Big}) {
    SCOPED_TRACE(order == Order::Little ? "little-endian" : "big-endian");
    const TempFile file(TwoPages(order));
    const Result result = RunClient({"dump", file.str()});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string("Header: ByteOrder \"") +
                              (order == Order::Little ? "II" : "MM") + "\", Version 42"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("IFDEntryCount 2"), std::string::npos);
    EXPECT_NE(result.out.find("IFD 0 at offset"), std::string::npos);
    EXPECT_NE(result.out.find("IFD 1 at offset"), std::string::npos);
    struct Row {
      const char* tag;
      std::vector<std::string> words;  // in order on the row
    };
    // The spaces in " 1 " and " 0 " make the count and the offset match as separate columns and
    // not as digits inside another number. The 0 of tag 256 goes with a value that fits in the
    // entry itself.
    const Row rows[] = {
        {"256", {"ImageWidth", "{3} - SHORT", " 1 ", " 0 ", "640"}},
        {"258", {"BitsPerSample", "8,8,8"}},
        {"259", {"Compression", "5 - LZW"}},
        {"271", {"Make", "{2} - ASCII", " 6 ", "Maker"}},
        {"273", {"StripOffsets", "{4} - LONG", " 4 ", "8,100,200,300"}},
        {"282", {"XResolution", "{5} - RATIONAL", "72/1"}},
        {"40000", {"*****Private*****", "7"}},
        {"262", {"PhotometricInterpretation", "1 - BlackIsZero"}},
        {"296", {"ResolutionUnit", "2 - Inch"}},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.tag);
      const std::string line = RowFor(result.out, row.tag);
      std::size_t at = 0;
      for (const std::string& word : row.words) {
        // Each search starts where the previous word was found, which checks the order on the row.
        // It starts at that word and not after it, so neighbours may share a space: " 1 0 640"
        // satisfies both " 1 " and " 0 ".
        at = line.find(word, at);
        ASSERT_NE(at, std::string::npos) << word << " in [" << line << "]";
      }
    }
    // Tag 0 would be the blank last element of each listing: never shown.
    EXPECT_EQ(RowFor(result.out, "0"), "");
  }
}

TEST(DumpTest, JsonHasPublishedRecordFieldsNamesAndDescriptions) {
  const TempFile first(TwoPages(Order::Little));
  const TempFile second(TwoPages(Order::Big));
  // Two files in one run, the same content in either byte order: the checks in the loop below must
  // hold for both documents.
  const Result result = RunClient({"dump", "--json", first.str(), second.str()});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2u);  // one document per file, one line each
  for (const std::string& line : lines) {
    const json document = json::parse(line);
    EXPECT_TRUE(document["ok"].get<bool>());
    const json& header = document["header"];
    EXPECT_EQ(header["Version"], 42);
    // The header's NumberOfTags is that of the first IFD, which has seven entries; the second has
    // two.
    EXPECT_EQ(header["NumberOfTags"], 7);
    EXPECT_EQ(header["IFDEntryCount"], 2);
    ASSERT_EQ(document["ifds"].size(), 2u);
    const json& ifd0 = document["ifds"][0];
    EXPECT_EQ(ifd0["offset"], header["FirstOffSet"]);
    ASSERT_EQ(ifd0["entries"].size(), 7u);  // the blank element is not listed
    // Entries keep the order of the directory, so index 2 is tag 259.
    const json& compression = ifd0["entries"][2];
    EXPECT_EQ(compression["TagsOffSet"], ifd0["offset"]);
    EXPECT_EQ(compression["NumberOfTags"], 7);
    EXPECT_EQ(compression["TagNumber"], 259);
    EXPECT_EQ(compression["TagType"], 3);
    EXPECT_EQ(compression["TagLength"], 1);
    // A single SHORT is stored in the entry itself, so there is no offset to give and the field is
    // 0.
    EXPECT_EQ(compression["TagOffSet"], 0);
    // TagData is a string even for a number; comparing it with 5 would fail.
    EXPECT_EQ(compression["TagData"], "5");
    EXPECT_EQ(compression["name"], "Compression");
    EXPECT_EQ(compression["typeName"], "{3} - SHORT");
    EXPECT_EQ(compression["description"], "5 - LZW");
    EXPECT_EQ(ifd0["entries"][4]["TagData"], "8,100,200,300");
    EXPECT_EQ(document["ifds"][1]["entryCount"], 2);
  }
}

TEST(DumpTest, DamagedIfdIsReportedAndTheRestStillShown) {
  const TempFile file(Damaged());
  const Result text = RunClient({"dump", file.str()});
  // One unreadable IFD is enough for status 1, although the rest of the file is listed.
  EXPECT_EQ(text.status, 1);
  // The text names the failed call with its IFD number, then the code and its description; the
  // JSON below gives the same parts as separate fields.
  EXPECT_NE(text.out.find("error: TIFFGetTag(0) failed: 0x800A003E Input past end of file"),
            std::string::npos)
      << text.out;
  EXPECT_NE(RowFor(text.out, "257").find("ImageLength"), std::string::npos) << text.out;

  const Result machine = RunClient({"dump", "--json", file.str()});
  EXPECT_EQ(machine.status, 1);
  const json document = json::parse(machine.out);
  EXPECT_FALSE(document["ok"].get<bool>());
  const json& ifd0 = document["ifds"][0];
  // null and not an empty array: a reader can tell an IFD that could not be read from one without
  // entries. The entry count is still given, because the damage is in a value list and not in the
  // directory.
  EXPECT_TRUE(ifd0["entries"].is_null());
  EXPECT_EQ(ifd0["entryCount"], 2);
  EXPECT_EQ(ifd0["error"], (json{{"member", "TIFFGetTag"},
                                 {"code", "0x800A003E"},
                                 {"description", "Input past end of file"}}));
  EXPECT_EQ(document["ifds"][1]["entries"][0]["TagData"], "48");
}

TEST(DumpTest, FilesThatDoNotOpenFailWithoutStoppingTheBatch) {
  const TempFile sound(TwoPages(Order::Little));
  // Five bytes end inside the header: the mark and the version take four, and just one byte of the
  // 4-byte offset of the first IFD is left.
  const TempFile tiny(std::string("II*\0\x08", 5));
  // The empty name comes after a file that opened: it must not reopen that one.
  const Result result =
      RunClient({"dump", "--json", (sound.path().parent_path() / "missing.tif").string(),
                 tiny.str(), sound.str(), ""});
  EXPECT_EQ(result.status, 1);
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 4u);
  const json empty = json::parse(lines[3]);
  EXPECT_TRUE(empty["header"].is_null());
  EXPECT_EQ(empty["errors"][0]["member"], "TIFFOpen");
  const json missing = json::parse(lines[0]);
  EXPECT_EQ(missing["errors"][0],
            (json{{"member", nullptr}, {"code", nullptr}, {"description", "no such file"}}));
  EXPECT_FALSE(missing["ok"].get<bool>());
  // JSON keeps the errors in the documents; a file that is not there is also said on standard
  // error, as every command says it.
  EXPECT_EQ(result.err, "morvane: " + (sound.path().parent_path() / "missing.tif").string() +
                            ": cannot read: No such file or directory\n");
  EXPECT_EQ(json::parse(lines[1])["errors"][0]["code"], "0x800A003E");
  EXPECT_TRUE(json::parse(lines[2])["ok"].get<bool>());
}

TEST(DumpTest, TerminalControlsInValuesAreEscapedNeverRaw) {
  TiffBuilder tiff;
  // ESC sequence, DEL, a C1 CSI byte (0x9B), a backslash, and Latin-1 e-acute (0xE9).
  const std::string hostile("\x1b[31mred\x7f\x9b\\\xe9", 12);
  tiff.AddIfd({tiff.Ascii(270, hostile)});
  const TempFile file(tiff);

  const Result text = RunClient({"dump", file.str()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  // C2 9B is the UTF-8 form of U+009B, which some terminals obey like ESC [. Turning Latin-1 into
  // UTF-8 without escaping would produce exactly these bytes.
  EXPECT_EQ(text.out.find("\xc2\x9b"), std::string::npos);
  // The control bytes become \x1b, \x7f and \x9b, and the backslash is doubled so that a value
  // that really contains the characters \x1b looks different from an escaped ESC. E-acute is
  // printable and comes out as UTF-8.
  EXPECT_NE(text.out.find("\\x1b[31mred\\x7f\\x9b\\\\\xc3\xa9"), std::string::npos) << text.out;

  const Result machine = RunClient({"dump", "--json", file.str()});
  ASSERT_EQ(machine.status, 0);
  // The raw output is searched before it is parsed, because parsing turns the JSON escapes back
  // into the control characters.
  EXPECT_EQ(machine.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(machine.out.find("\xc2\x9b"), std::string::npos);
  const json document = json::parse(machine.out);
  EXPECT_EQ(document["ifds"][0]["entries"][0]["TagData"],
            "\x1b[31mred\x7f\xc2\x9b\\\xc3\xa9");  // every byte as its own code point
}

TEST(DumpTest, LongValuesAreCutBetweenValuesAndTheMarkerCountsValues) {
  TiffBuilder tiff;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rationals(40, {300, 1});
  // The text has 101 bytes with its NUL, yet the count of values left out below starts from the
  // 100 that are shown.
  tiff.AddIfd({tiff.Ascii(270, std::string(100, 'x') + '\0'),
               tiff.Long(273, std::vector<std::uint32_t>(300, 123456)),
               tiff.Rational(282, rationals)});
  const TempFile file(tiff);
  // `times` must be at least 1, as the first value is there before the loop starts.
  const auto repeat = [](const std::string& value, int times) {
    std::string values = value;
    for (int i = 1; i < times; ++i) values += "," + value;
    return values;
  };
  struct Case {
    const char* tag;
    std::string cut;   // what the row ends with
    std::string full;  // the value whole
  };
  // For tag 282, 13 values of 5 characters and 12 commas take 77 characters; a fourteenth would
  // make 83 and pass 80. Of the 40 values 27 are then left, just as 300 - 11 leaves 289 for tag
  // 273.
  const Case cases[] = {
      // 11 values of 6 digits and their commas take 76 characters; a twelfth would pass 80.
      {"273", repeat("123456", 11) + "\u2026 (+289 more values)", repeat("123456", 300)},
      {"282", repeat("300/1", 13) + "\u2026 (+27 more values)", repeat("300/1", 40)},
      // A text's values are its characters (the NUL that ends it is not shown).
      {"270", std::string(80, 'x') + "\u2026 (+20 more values)", std::string(100, 'x')},
  };
  const Result cut = RunClient({"dump", file.str()});
  const Result full = RunClient({"dump", "--full", file.str()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const std::string row = RowFor(cut.out, c.tag);
    // Without this check a short row would make the subtraction below wrap around, and substr
    // would throw instead of giving a readable failure.
    ASSERT_GE(row.size(), c.cut.size());
    EXPECT_EQ(row.substr(row.size() - c.cut.size()), c.cut) << row;
    // The two spaces are the gap before the value column, so the shortened value must begin at the
    // first value and not somewhere in the middle.
    EXPECT_NE(row.find("  " + c.cut), std::string::npos) << "cut where a value starts: " << row;
    EXPECT_NE(RowFor(full.out, c.tag).find(c.full), std::string::npos);
  }
}

TEST(DumpTest, MaxIfdsBoundsTheListingAndSaysSo) {
  TiffBuilder tiff;
  // Each IFD holds its own index as its value, so the five directories differ.
  for (int i = 0; i < 5; ++i) tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)})});
  const TempFile file(tiff);

  const Result text = RunClient({"dump", "--max-ifds", "2", file.str()});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("IFD 1 at"), std::string::npos);
  EXPECT_EQ(text.out.find("IFD 2 at"), std::string::npos);
  // 5 IFDs less the 2 listed leave 3.
  EXPECT_NE(text.out.find("3 more IFDs not listed: --max-ifds 2"), std::string::npos);

  const json document =
      json::parse(RunClient({"dump", "--json", "--max-ifds", "2", file.str()}).out);
  EXPECT_EQ(document["ifds"].size(), 2u);
  EXPECT_EQ(document["ifdsNotListed"], 3);
  // The header still gives the number of IFDs in the file, so the limit shortens the listing and
  // not the count.
  EXPECT_EQ(document["header"]["IFDEntryCount"], 5);
}

// What the component leaves out is said where its answers would mislead: values it does not
// render, counts past 2^31, lists longer than it reads, a listing cut by --max-ifds, a loop.
TEST(DumpTest, SaysWhatTheComponentDoesNotShow) {
  // One file with what both output forms must say about it. The loop at the end runs each case
  // twice, as text and as JSON, with the same options and the same expected status.
  struct Case {
    const char* name;
    TiffBuilder tiff;
    // These go between "dump" and the file name.
    std::vector<std::string> options;
    std::vector<std::string> out;  // each in the text dump
    std::vector<std::string> err;  // each on standard error (text and JSON alike)
    int status;
    // Gets the parsed document of the JSON run and makes its own expectations, since what matters
    // there differs from case to case.
    std::function<void(const json&)> check;  // the JSON document
  };
  std::vector<Case> cases;
  {
    TiffBuilder tiff(Order::Big);
    std::vector<Entry> entries{tiff.Short(256, {7})};
    // Types 6 to 13 run from SBYTE to IFD. Each gets a tag of its own, 40006 to 40013, so the
    // entries stay in rising order. SRATIONAL and DOUBLE need 8 bytes, so for them the field is an
    // offset far outside this file; the expected status 0 shows that it is not followed.
    for (std::uint16_t type = 6; type <= 13; ++type) {
      entries.push_back(tiff.Raw(static_cast<std::uint16_t>(40000 + type), type, 1, 0x3F800000));
    }
    // 99 is not a TIFF type and has no name to print, so the message gives the number.
    entries.push_back(tiff.Raw(40099, 99, 1, 0));
    tiff.AddIfd(entries);
    cases.push_back({"types it does not render",
                     tiff,
                     {},
                     {"(SBYTE: not rendered by the component; see morvane inspect)",
                      "(UNDEFINED: not rendered", "(SSHORT: not rendered", "(SLONG: not rendered",
                      "(SRATIONAL: not rendered", "(FLOAT: not rendered", "(DOUBLE: not rendered",
                      "(IFD: not rendered", "(type 99: not rendered"},
                     {},
                     0,
                     [](const json& document) {
                       const json& listed = document["ifds"][0]["entries"];
                       EXPECT_FALSE(listed[0].contains("rendered")) << "SHORT is rendered";
                       // Starts at 1 because entry 0 is the SHORT, which is rendered and therefore
                       // has no "rendered" field at all.
                       for (std::size_t i = 1; i < listed.size(); ++i) {
                         EXPECT_EQ(listed[i]["rendered"], false) << listed[i];
                         EXPECT_EQ(listed[i]["TagData"], "") << "the component's answer kept";
                       }
                     }});
  }
  {
    TiffBuilder tiff;
    // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold.
    tiff.AddIfd({tiff.Raw(273, 4, 0x80000000u, 134), tiff.Short(256, {7})});
    cases.push_back({"count past 2^31",
                     tiff,
                     {},
                     {"2147483648",
                      "(count 2147483648: more values than the component reads; "
                      "see morvane inspect)"},
                     {},
                     0,
                     [](const json& document) {
                       const json& entry = document["ifds"][0]["entries"][0];
                       // The component's record has a signed 32-bit length, in which 2147483648
                       // turns into -2147483648. The separate "count" gives the number as it is in
                       // the file.
                       EXPECT_EQ(entry["TagLength"], INT32_MIN) << "the record as it came";
                       EXPECT_EQ(entry["count"], 2147483648u);
                       EXPECT_EQ(entry["rendered"], false);
                     }});
  }
  {
    TiffBuilder tiff;
    // 16384 SHORTs of 2 bytes fill bytes 0 to 32,767, so the 16385th starts at 32,768, one past
    // the largest signed 16-bit number. The file itself is sound: the expected error is an
    // overflow and not an end of file.
    tiff.AddIfd(
        {tiff.Short(320, std::vector<std::uint16_t>(16385, 1))});  // the last at byte 32,768
    cases.push_back({"a list longer than it reads",
                     tiff,
                     {},
                     {"error: TIFFGetTag(0) failed: 0x800A0006 Overflow",
                      "limit: a list longer than the component reads", "' reads every entry whole"},
                     {"limit: a list longer than the component reads"},
                     1,
                     [](const json& document) {
                       EXPECT_EQ(document["ifds"][0]["error"]["code"], "0x800A0006");
                     }});
  }
  {
    TiffBuilder tiff;
    for (int i = 0; i < 3; ++i) tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)})});
    cases.push_back({"cut by --max-ifds",
                     tiff,
                     {"--max-ifds", "2"},
                     {"1 more IFDs not listed: --max-ifds 2"},
                     {"the listing stops at --max-ifds 2: 1 more IFDs not listed"},
                     0,
                     [](const json& document) { EXPECT_EQ(document["truncated"], true); }});
    // The same builder without the option: nothing may be said on standard error, and "truncated"
    // is still present, as false.
    cases.push_back({"whole", tiff, {}, {"IFD 2 at"}, {}, 0, [](const json& document) {
                       EXPECT_EQ(document["truncated"], false);
                     }});
  }
  for (const Order order : {Order::Little, Order::Big}) {
    TiffBuilder tiff(order);
    tiff.AddIfd({tiff.Short(256, {0})});
    // The offset is kept because the loop below leads back to this IFD and the message must name
    // it.
    const std::uint32_t second = tiff.AddIfd({tiff.Short(256, {1}), tiff.Short(257, {1})});
    tiff.AddIfd({tiff.Short(256, {2})});
    // Replaces the end of the chain, so that it runs 0, 1, 2 and back to 1.
    tiff.SetNextOffset(tiff.lastIfd(), second);
    const std::string loop =
        "the chain loops: the next pointer of IFD 2 leads back to IFD 1 "
        "(offset " +
        std::to_string(second) + ")";
    // Three IFDs in the document: the loop is reported, and no directory is listed a second time.
    cases.push_back({order == Order::Little ? "a loop, II" : "a loop, MM",
                     tiff,
                     {},
                     {loop},
                     {loop},
                     0,
                     [](const json& document) { EXPECT_EQ(document["ifds"].size(), 3u); }});
  }
  for (const Order order : {Order::Little, Order::Big}) {
    // The component does not follow EXIF pointers: loops through them are the client's to say.
    // Entry 1 of IFD 0 is the EXIF pointer; its field is patched to the target once known.
    const auto field = [](std::uint32_t ifd, std::uint32_t index) {
      // An IFD starts with a 2-byte entry count, followed by entries of 12 bytes whose value field
      // is at byte 8. For an IFD at offset 100, entry 1 has its field at 100 + 2 + 12 + 8 = 122.
      return ifd + 2 + 12 * index + 8;
    };
    {
      TiffBuilder tiff(order);
      // The 0 holds the place of the pointer: the EXIF IFD comes later in the file, and its offset
      // is not known yet.
      const std::uint32_t first = tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(34665, {0})});
      const std::uint32_t exif = tiff.AddIfd({tiff.Short(36864, {1}), tiff.Long(34665, {first})});
      // AddIfd has chained the EXIF IFD behind the first one. Cutting that link leaves the tag
      // 34665 as the one way to it; otherwise it would count as IFD 1 and the check for one listed
      // IFD would fail.
      tiff.SetNextOffset(first, 0);
      tiff.Put32(field(first, 1), exif);
      const std::string loop = "the EXIF IFD of IFD 0 (offset " + std::to_string(exif) +
                               ") leads back to IFD 0 (offset " + std::to_string(first) +
                               ") through its tag 34665: a loop";
      cases.push_back(
          {"an EXIF IFD pointing back", tiff, {}, {loop}, {loop}, 0, [](const json& document) {
             EXPECT_EQ(document["ifds"].size(), 1u);
           }});
    }
    {
      TiffBuilder tiff(order);
      const std::uint32_t first = tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(34665, {0})});
      const std::uint32_t exif = tiff.AddIfd({tiff.Short(36864, {1})});
      tiff.SetNextOffset(first, 0);
      // The next pointer of the EXIF IFD leads to the EXIF IFD itself, a loop that the main chain
      // does not touch.
      tiff.SetNextOffset(exif, exif);
      tiff.Put32(field(first, 1), exif);
      const std::string loop = "the EXIF IFD of IFD 0 (offset " + std::to_string(exif) +
                               ") leads back to itself (offset " + std::to_string(exif) +
                               ") through its next pointer: a loop";
      cases.push_back(
          {"an EXIF IFD chained to itself", tiff, {}, {loop}, {loop}, 0, [](const json&) {}});
    }
    {
      TiffBuilder tiff(order);
      const std::uint32_t first = tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(34665, {0})});
      // One IFD is enough here: its EXIF pointer holds its own offset, so there is no second
      // directory to unlink.
      tiff.Put32(field(first, 1), first);
      const std::string loop = "the EXIF pointer of IFD 0 leads back to IFD 0 (offset " +
                               std::to_string(first) + "): a loop";
      cases.push_back(
          {"an EXIF pointer to its own IFD", tiff, {}, {loop}, {loop}, 0, [](const json&) {}});
    }
    {
      // A sound EXIF IFD: nothing said.
      TiffBuilder tiff(order);
      const std::uint32_t first = tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(34665, {0})});
      const std::uint32_t exif = tiff.AddIfd({tiff.Short(36864, {1})});
      tiff.SetNextOffset(first, 0);
      tiff.Put32(field(first, 1), exif);
      // Empty `err` and status 0 make the loop below demand an empty standard error, so a warning
      // about this file would fail the test.
      cases.push_back({"a sound EXIF IFD", tiff, {}, {"IFD 0 at"}, {}, 0, [](const json&) {}});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile file(c.tiff);
    std::vector<std::string> arguments{"dump"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(file.str());
    const Result text = RunClient(arguments);
    EXPECT_EQ(text.status, c.status) << text.err;
    for (const std::string& part : c.out)
      EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    for (const std::string& part : c.err)
      EXPECT_NE(text.err.find(part), std::string::npos) << part << "\n" << text.err;
    // Silence is required just of the cases that list no message and succeed. A failing case also
    // writes its errors there, and the strings in `err` are not the whole of that.
    if (c.err.empty() && c.status == 0) {
      EXPECT_EQ(text.err, "");
    }
    // The option goes in right behind "dump", before the options of the case and the file.
    arguments.insert(arguments.begin() + 1, "--json");
    const Result machine = RunClient(arguments);
    EXPECT_EQ(machine.status, c.status);
    // With --json the errors of a failing file stay in its document, so the notes are looked for
    // on standard error just in the cases that succeed.
    if (c.status == 0) {
      for (const std::string& part : c.err)
        EXPECT_NE(machine.err.find(part), std::string::npos) << part;
    }
    // The output must be a single JSON document: parse throws on anything after it.
    c.check(json::parse(machine.out));
  }
}

TEST(DumpTest, ParallelOutputIsByteIdenticalToSerial) {
  const TempDir tree;
  std::filesystem::create_directories(tree.path() / "sub" / "deeper");
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  // Twelve files in alternating byte order with one to four IFDs, so that the jobs take different
  // times and could finish out of order.
  for (int i = 0; i < 12; ++i) {
    TiffBuilder tiff(i % 2 == 0 ? Order::Little : Order::Big);
    for (int page = 0; page <= i % 4; ++page) {
      tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)}), tiff.Long(273, {1, 2, 3})});
    }
    // Four files in each of the three folders. A run without -r therefore finds just page0 to
    // page3, the four documents counted at the end.
    const auto folder = i < 4   ? tree.path()
                        : i < 8 ? tree.path() / "sub"
                                : tree.path() / "sub" / "deeper";
    write(folder / ("page" + std::to_string(i)), tiff.str());  // found by content, not by name
  }
  write(tree.path() / "sub" / "damaged.tif", Damaged().str());
  {
    // Big enough that a serial run hands its output on in pieces while listing it.
    TiffBuilder many;
    std::vector<morvane::testing::Entry> entries;
    // 30 entries in each of 400 IFDs make 12,000 rows, far more than the other files here give.
    for (std::uint16_t tag = 256; tag < 286; ++tag) entries.push_back(many.Short(tag, {tag}));
    for (int page = 0; page < 400; ++page) many.AddIfd(entries);
    write(tree.path() / "sub" / "many.tif", many.str());
  }
  write(tree.path() / "notes.txt", "not a TIFF file");
  // Links, typed by readdir as links: to a file (dumped), to nothing (reported), to a
  // directory (not followed, so "deeper" is not listed twice).
  std::filesystem::create_symlink(tree.path() / "page0", tree.path() / "sub" / "link.tif");
  std::filesystem::create_symlink(tree.path() / "gone", tree.path() / "sub" / "dangling.tif");
  std::filesystem::create_directory_symlink(tree.path() / "sub" / "deeper",
                                            tree.path() / "shortcut");

  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    std::vector<std::string> serialArgs{"dump", "-r", tree.path().string()};
    if (asJson) serialArgs.insert(serialArgs.begin() + 1, "--json");
    std::vector<std::string> parallelArgs = serialArgs;
    // Both runs share their arguments apart from -j 4, so a difference in the output can come from
    // nothing else.
    parallelArgs.insert(parallelArgs.begin() + 1, {"-j", "4"});
    const Result serial = RunClient(serialArgs);
    const Result parallel = RunClient(parallelArgs);
    EXPECT_EQ(serial.status, 1);  // the damaged file
    EXPECT_EQ(parallel.status, serial.status);
    // Comparing the whole output checks the order of the files as well as their content: parallel
    // jobs must hand over their results in the order of the serial run.
    EXPECT_EQ(parallel.out, serial.out);
    // The messages have to come in the same order too, including the one about the link to
    // nothing.
    EXPECT_EQ(parallel.err, serial.err);
    EXPECT_NE(serial.err.find("dangling.tif: cannot read: the link leads nowhere"),
              std::string::npos)
        << serial.err;
    if (asJson) {
      // 12 pages, damaged.tif, many.tif and link.tif make 15. The dangling link gets a message and
      // no document, and the linked directory adds nothing.
      EXPECT_EQ(Lines(serial.out).size(), 15u);  // the text file is skipped
    }
  }
  // Without -r only the directory's own files.
  EXPECT_EQ(Lines(RunClient({"dump", "--json", tree.path().string()}).out).size(), 4u);
}

// A directory's files are dumped as if each were named on its own, whatever the order of TIFF,
// other and refused files (a file that is not TIFF makes the next ones be looked at before
// they are opened; files that are TIFF are opened straight away).
TEST(DumpTest, DirectoryFilesReadAsTheSameFilesNamedOneByOne) {
  const TempDir dir;
  std::vector<std::string> dumped;
  // Files to be dumped are noted in the order they are written, and this list is later the command
  // line to compare with. The prefixes a_ to h_ make that the order of the names; a new file has
  // to keep to it or the two outputs will differ in order.
  const auto write = [&](const std::string& name, const std::string& bytes, bool isDumped) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    if (isDumped) dumped.push_back((dir.path() / name).string());
  };
  TiffBuilder leaving;
  leaving.AddIfd({leaving.Short(256, {1})});
  // 0x00100000 is 1 MiB, far past the end of this small file, so the chain leaves the file after
  // its first IFD.
  leaving.SetNextOffset(leaving.lastIfd(), 0x00100000);
  write("a_notes.txt", "Hello, world", false);
  for (int i = 0; i < 20; ++i) {
    TiffBuilder tiff(i % 2 == 0 ? Order::Little : Order::Big);
    tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)})});
    // The zero in front keeps the order of names and the order of writing the same: b_page02 sorts
    // before b_page10.
    write("b_page" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".tif", tiff.str(), true);
  }
  // BigTIFF that also reads as a classic chain (one IFD of 16 empty entries at offset 8).
  write("c_big.tif",
        std::string("II\x2b\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16) + std::string(200, '\0'), true);
  write("d_leaving.tif", leaving.str(), true);
  // Version 41 instead of 42: passed over in a directory, whereas the same file named on the
  // command line is reported as an error.
  write("e_v41.tif", std::string("II\x29\0\x08\0\0\0", 8), false);
  write("f_damaged.tif", Damaged().str(), true);
  // Has the right mark, but two bytes are no header, so it counts as another kind of file and is
  // passed over without a message.
  write("g_short.tif", "II", false);
  write("h_last.tif", TwoPages(Order::Big).str(), true);

  for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--json"}}) {
    std::vector<std::string> named{"dump"};
    named.insert(named.end(), flags.begin(), flags.end());
    named.insert(named.end(), dumped.begin(), dumped.end());
    // The reference run names the files one by one. Its status is 1 because of the damaged ones,
    // so the walks below have to agree on errors as well as on sound files.
    const Result expected = RunClient(named);
    EXPECT_EQ(expected.status, 1);
    // One job and three, since both ways of working must give the same bytes as the reference run.
    for (const char* jobs : {"1", "3"}) {
      SCOPED_TRACE(std::string(flags.empty() ? "text" : "json") + ", -j " + jobs);
      std::vector<std::string> walked{"dump", "-j", jobs};
      walked.insert(walked.end(), flags.begin(), flags.end());
      walked.push_back(dir.path().string());
      const Result result = RunClient(walked);
      EXPECT_EQ(result.status, expected.status);
      EXPECT_EQ(result.out, expected.out);
      EXPECT_EQ(result.err, expected.err);
    }
  }
}

TEST(DumpTest, WithoutASubcommandTheArgumentsAreInspects) {
  const TempFile file(TwoPages(Order::Little));
  const std::string dir = file.path().parent_path().string();
  const std::string missing = dir + "/missing.tif";
  struct Case {
    const char* name;
    std::vector<std::string> bare;
    std::vector<std::string> named;
  };
  // The last case is the opposite of the others: an option of the program before the word dump
  // must not turn the command into inspect.
  const Case cases[] = {
      {"file", {file.str()}, {"inspect", file.str()}},
      {"option first", {"--json", file.str()}, {"inspect", "--json", file.str()}},
      {"directory", {"-r", dir}, {"inspect", "-r", dir}},
      {"missing file", {missing}, {"inspect", missing}},
      {"program option before dump",
       {"--module", MORVANE_BINARY_DIR "/lib/libmorvane.so", "dump", file.str()},
       {"dump", file.str()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result bare = RunClient(c.bare);
    const Result named = RunClient(c.named);
    EXPECT_EQ(bare.status, named.status);
    EXPECT_EQ(bare.out, named.out);
    EXPECT_EQ(bare.err, named.err);
    // Two runs that both print nothing would agree as well; this makes sure there was something to
    // compare.
    EXPECT_NE(bare.out, "");
  }
}

TEST(DumpTest, BadCommandLinesAreUsageErrorsWithShortMessages) {
  const TempFile file(TwoPages(Order::Little));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* message;  // in the first line of standard error
  };
  const Case cases[] = {
      {"no command", {}, "A subcommand is required"},
      {"unknown option", {"dump", "--frobnicate", file.str()}, "--frobnicate"},
      {"no input", {"dump"}, "inputs is required"},
      {"negative jobs", {"dump", "-j", "-3", file.str()}, "'-3' is not a whole number"},
      {"jobs not a number", {"dump", "-j", "abc", file.str()}, "'abc' is not a whole number"},
      {"jobs not a number, no dump", {"-j", "abc", file.str()}, "'abc' is not a whole number"},
      {"version with more", {"--version", "extra"}, "--version takes no other arguments"},
      {"unknown command", {"frobnicate"}, "'frobnicate' is neither a subcommand nor a file"},
      // dump's own options and the program's (where the component comes from) need the word.
      {"dump option, no dump", {"--max-ifds", "3", file.str()}, "--max-ifds is dump's: add"},
      {"dump option later", {"--json", "--max-ifds=3", file.str()}, "--max-ifds is dump's: add"},
      {"dump flag, no dump", {file.str(), "--no-progress"}, "--no-progress is dump's: add"},
      {"program option, no dump", {"--registered", file.str()}, "--registered is dump's: add"},
      {"module, no dump",
       {"--module", MORVANE_BINARY_DIR "/lib/libmorvane.so", file.str()},
       "--module is dump's: add the word 'dump'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = RunClient(c.arguments);
    // Status 2 is for a command line that is not understood; files that cannot be read give 1.
    // Nothing may have been dumped by then, hence the empty output.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    const auto lines = Lines(result.err);
    // lines[0] is used below, so the test must stop here if standard error is empty.
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << result.err;
    EXPECT_LE(lines[0].size(), 100u) << "short";
  }
  const Result version = RunClient({"--version"});
  EXPECT_EQ(version.status, 0);
  // rfind with position 0 looks at the start of the text alone, so this checks that the output
  // begins with "morvane ".
  EXPECT_EQ(version.out.rfind("morvane ", 0), 0u) << version.out;
}

// What the client says when a file does not open names the real problem, on standard output
// with the dump and once more on standard error; a file the component refuses that exists gets
// a pointer to `inspect`.
TEST(DumpTest, FilesThatDoNotOpenSayWhy) {
  TiffBuilder leaving;
  leaving.AddIfd({leaving.Short(256, {1})});
  leaving.SetNextOffset(leaving.lastIfd(), 0x00100000);
  const TempDir dir;
  // Returns the path, so that the table below can create its files while it is being filled in.
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return (dir.path() / name).string();
  };
  struct Case {
    const char* name;
    std::string path;
    const char* error;
    bool hint;
  };
  // The hint goes with the files that exist and are ordinary, where another command may get
  // further; it would not help with a missing file or a device. The bytes 0x48 0x65 in the third
  // message are the "He" of "Hello, world".
  const Case cases[] = {
      {"missing", (dir.path() / "missing.tif").string(), "error: no such file", false},
      {"device", "/dev/null", "error: not an ordinary file (a device, FIFO or socket)", false},
      {"bad mark", write("notes.tif", "Hello, world"),
       "error: not a TIFF file: it starts 0x48 0x65, not the byte-order mark II or MM", true},
      {"bad version", write("v41.tif", std::string("II\x29\0\x08\0\0\0", 8)),
       "error: not a TIFF file: version 41, not 42", true},
      {"BigTIFF", write("big.tif", std::string("MM\0\x2b\0\x08\0\0\0\0\0\0\0\0\0\x10", 16)),
       "error: a BigTIFF file (version 43): the component reads classic TIFF (version 42) only; "
       "'morvane inspect' reads BigTIFF",
       true},
      {"chain leaving the file", write("leaving.tif", leaving.str()),
       "error: TIFFOpen failed: 0x800A003E Input past end of file", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = RunClient({"dump", c.path});
    EXPECT_EQ(result.status, 1);
    // The two spaces and the newline hold the message to a whole indented line, so extra words at
    // its end would fail the test.
    EXPECT_NE(result.out.find(std::string("  ") + c.error + "\n"), std::string::npos) << result.out;
    // A file that is not there, or no ordinary file, is said as every command says it, in
    // place of the echo.
    const std::string said =
        c.path.ends_with("missing.tif") ? "cannot read: No such file or directory"
        : c.path == "/dev/null" ? "cannot read: not an ordinary file (a device, FIFO or socket)"
                                : c.error;
    EXPECT_NE(result.err.find("morvane: " + c.path + ": " + said + "\n"), std::string::npos)
        << result.err;
    const std::string hint = "hint: 'morvane inspect " + c.path + "'";
    // Comparing with c.hint checks both directions: the hint has to be there for the last four
    // cases and absent for the first two.
    EXPECT_EQ(result.out.find(hint) != std::string::npos, c.hint) << result.out;
    EXPECT_EQ(result.err.find(hint) != std::string::npos, c.hint) << result.err;
    // A problem the client finds itself has no error code, and it must not be printed as if it had
    // the code zero.
    EXPECT_EQ(result.out.find("0x00000000"), std::string::npos);
    // JSON: the same problem, in the document only; the client's own findings have no member.
    const Result machine = RunClient({"dump", "--json", c.path});
    // `said` differs from the error in the document for the missing file and the device. Those two
    // are still named on standard error; the other cases leave it empty.
    EXPECT_EQ(machine.err, said == c.error ? "" : "morvane: " + c.path + ": " + said + "\n");
    const json error = json::parse(machine.out)["errors"][0];
    if (error["member"].is_null()) {
      // The description in the document is the text form without its "error: " in front, so both
      // forms are held to the same wording.
      EXPECT_EQ("error: " + error["description"].get<std::string>(), c.error);
    } else {
      EXPECT_EQ(error["code"], "0x800A003E");
    }
  }
}

TEST(DumpTest, ErrorsInsideAFileAlsoGoToStandardError) {
  const TempFile file(Damaged());
  const Result result = RunClient({"dump", file.str()});
  EXPECT_EQ(result.status, 1);
  // The whole text is compared: one line with the error and one with the hint, both beginning with
  // the file's name, since standard error may be read apart from the dump.
  EXPECT_EQ(result.err, "morvane: " + file.str() +
                            ": error: TIFFGetTag(0) failed: 0x800A003E Input past end of file\n" +
                            "morvane: " + file.str() + ": hint: 'morvane inspect " + file.str() +
                            "' reads damaged directories as far as they go\n");
  // Sent to one file, the error is written once.
  const TempDir scratch;
  const std::string both = (scratch.path() / "both").string();
  // One descriptor for both outputs, as with 2>&1 in a shell.
  const int fd = ::open(both.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_EQ(Spawn({"dump", file.str()}, fd, fd), 1);
  ::close(fd);
  const std::string shared = ReadFile(both);
  // The dump already contains the error, so the shared file must equal standard output alone; a
  // second copy from standard error would make it longer.
  EXPECT_EQ(shared, result.out);
}

TEST(DumpTest, OutputThatCannotBeWrittenFails) {
  TiffBuilder tiff;
  // 200 IFDs with 50 values each, so there is a good deal of output to lose.
  for (int i = 0; i < 200; ++i) tiff.AddIfd({tiff.Long(273, std::vector<std::uint32_t>(50, 7))});
  const TempFile file(tiff);
  const TempDir scratch;
  const std::string errPath = (scratch.path() / "err").string();
  // This descriptor serves the runs below one after the other. They share its offset, so their
  // messages add up in one file.
  const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // /dev/full opens like an ordinary file and fails each write with "No space left on device", so
  // the failure shows at writing time or later, when buffers are flushed.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Serial dump, parallel dump, inspect without its name, typelib and call: commands with
  // different output must all notice the failed write.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"dump", file.str()},
        {"dump", "-j", "3", file.str(), file.str(), file.str()},
        {file.str()},
        {"typelib"},
        {"call", "TIFFTagName(256)"}}) {
    SCOPED_TRACE(arguments[0] + ", " + std::to_string(arguments.size()) + " arguments");
    EXPECT_EQ(Spawn(arguments, full, err), 1);
  }
  ::close(full);
  EXPECT_NE(ReadFile(errPath).find("morvane: cannot write the output: No space left on device"),
            std::string::npos);
  // A reader that stopped: the quiet end by SIGPIPE that `head` expects, or status 1, never 0.
  int pipeEnds[2];
  // The read end is closed before the client starts, and close-on-exec keeps a copy from reaching
  // the child. The pipe therefore has no reader, and the first write meets SIGPIPE or EPIPE.
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  ::close(pipeEnds[0]);
  const int status = Spawn({"dump", file.str()}, pipeEnds[1], err);
  ::close(pipeEnds[1]);
  ::close(err);
  // An ignored signal stays ignored across exec, so under a parent that ignores SIGPIPE the client
  // sees a failed write and ends with 1 instead of 141.
  EXPECT_TRUE(status == 128 + SIGPIPE || status == 1) << status;
}

TEST(DumpTest, DirectoriesReportWhatTheyCannotGive) {
  const TempDir tree;
  // The empty subdirectory makes the search go down a level and still find nothing.
  std::filesystem::create_directories(tree.path() / "empty" / "inner");
  std::ofstream(tree.path() / "empty" / "notes.txt") << "no TIFF here";
  std::filesystem::create_symlink(tree.path() / "gone.tif", tree.path() / "dangling.tif");
  std::ofstream(tree.path() / "page.tif", std::ios::binary) << TwoPages(Order::Little).str();

  const std::string empty = (tree.path() / "empty").string();
  // A directory without TIFF files is a failure and not an empty success, so a mistyped path does
  // not pass unnoticed.
  Result result = RunClient({"dump", "-r", empty});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "morvane: " + empty + ": no TIFF files in this directory or below it\n");
  result = RunClient({"dump", empty});
  EXPECT_EQ(result.status, 1);
  // Without -r the message is different: files may lie deeper, so it names the option that would
  // look there.
  EXPECT_NE(result.err.find("no TIFF files directly in this directory (-r searches below it)"),
            std::string::npos);

  // The good file is dumped, the link to nothing is reported.
  result = RunClient({"dump", "-r", tree.path().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.out.find("File " + (tree.path() / "page.tif").string()), std::string::npos);
  EXPECT_NE(result.err.find("morvane: " + (tree.path() / "dangling.tif").string() +
                            ": cannot read: the link leads nowhere"),
            std::string::npos)
      << result.err;
}

TEST(DumpTest, NamesThatAreNotUtf8OpenAndAreShownEscaped) {
  const TempDir dir;
  // The space after \xe9 also ends the escape; a hex digit there would be taken as part of it.
  const std::string name = std::string("caf\xe9 \xff.tif");  // Latin-1 bytes, not UTF-8
  const std::string path = (dir.path() / name).string();
  std::ofstream(path, std::ios::binary) << TwoPages(Order::Big).str();
  // The name reaches the client once from the command line and once from reading the directory,
  // and both must keep its bytes.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"dump", path}, {"dump", "-r", dir.path().string()}}) {
    const Result result = RunClient(arguments);
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("File " + dir.path().string() + "/caf\\xe9 \\xff.tif\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("IFDEntryCount 2"), std::string::npos);
  }
  // The component takes the escapes back to the bytes they stand for.
  const Result call =
      RunClient({"call", "TIFFOpen(\"" + dir.path().string() + "/caf\\udce9 \\udcff.tif\")"});
  EXPECT_EQ(call.out, "{\"result\": true}\n") << call.err;
}

// A pseudo-terminal for the client to write to; a thread drains it so the client never blocks.
class Terminal {
 public:
  // If a step fails, the constructor returns early with side_ at -1 and no thread running. Callers
  // have to check side() before they use the object.
  Terminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The other side can be opened only after grantpt and unlockpt have succeeded on the master.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    // Held open for the life of the object. If the client's copy were the last one, reading the
    // master after the client's exit would report an error on Linux.
    side_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Started last, because the thread uses master_ and the members below as soon as it runs.
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        // The 50 ms limit lets an idle thread come back to look at stop_; a plain read would block
        // with no way to end it.
        pollfd ready{master_, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
          const ssize_t got = ::read(master_, buffer, sizeof buffer);
          if (got > 0) {
            const std::lock_guard lock(mutex_);
            text_.append(buffer, static_cast<std::size_t>(got));
            // Goes back to poll without looking at stop_. After Stop the thread thus reads on
            // until a poll brings no more data, and the client's last output is not lost.
            continue;
          }
        }
        if (stop_) return;
      }
    });
  }
  // The object owns two descriptors and a thread that refers to it through `this`, so a copy would
  // close them twice and a move would leave the thread with the old address.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  ~Terminal() {
    // The thread must have ended before master_ is closed, or it could read from a descriptor
    // number that has been given to something else.
    Stop();
    if (side_ >= 0) ::close(side_);
    if (master_ >= 0) ::close(master_);
  }
  [[nodiscard]] int side() const { return side_; }
  // Everything written so far, once the writer is gone.
  std::string Text() {
    // Ends the draining for good, so call this after Spawn has returned. A second call gives the
    // same text.
    Stop();
    const std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  void Stop() {
    stop_ = true;
    // joinable() is false after an earlier Stop and when the constructor gave up early, so Text
    // and the destructor can both call this.
    if (reader_.joinable()) reader_.join();
  }
  int master_ = -1;
  int side_ = -1;
  // Set by the test's thread and read by the reader without the mutex, hence atomic.
  std::atomic<bool> stop_{false};
  // Guards text_, which the reader appends to and Text copies.
  std::mutex mutex_;
  std::string text_;
  // Declared after the members the thread uses, so those are constructed before it can start.
  std::thread reader_;
};

TEST(DumpTest, ProgressOnlyOnATerminalOfItsOwnUnlessAskedFor) {
  const TempDir dir;
  TiffBuilder tiff;
  tiff.AddIfd({tiff.Short(256, {1})});
  // 20 files, a.tif to t.tif, the number that the "/20 files]" below looks for.
  for (char name = 'a'; name < 'a' + 20; ++name) {
    std::ofstream(dir.path() / std::string{name, '.', 't', 'i', 'f'}, std::ios::binary)
        << tiff.str();
  }
  const TempDir scratch;
  const auto toFile = [&](const char* name) {
    return ::open((scratch.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool errorIsTerminal;
    bool outputIsTheSameTerminal;
    bool shown;
  };
  // By default progress appears when standard error is a terminal and standard output is not that
  // same terminal, where it would get mixed up with the dump. The two options override this in
  // either direction.
  const Case cases[] = {
      {"terminal of its own", {}, true, false, true},
      {"terminal shared with the output", {}, true, true, false},
      {"not a terminal", {}, false, false, false},
      {"asked for", {"--progress"}, false, false, true},
      {"refused", {"--no-progress"}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new terminal for each case, so text from the case before cannot be taken for this one's.
    Terminal terminal;
    ASSERT_GE(terminal.side(), 0);
    std::vector<std::string> arguments{"dump"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(dir.path().string());
    const int out = c.outputIsTheSameTerminal ? terminal.side() : toFile("out");
    const int err = c.errorIsTerminal ? terminal.side() : toFile("err");
    EXPECT_EQ(Spawn(arguments, out, err), 0);
    // The terminal's descriptor belongs to `terminal`, whose destructor closes it; just the files
    // opened here are closed here.
    if (out != terminal.side()) ::close(out);
    if (err != terminal.side()) ::close(err);
    const std::string written =
        c.errorIsTerminal ? terminal.Text() : ReadFile(scratch.path() / "err");
    EXPECT_EQ(written.find("/20 files]") != std::string::npos, c.shown) << written;
    // When the terminal takes both outputs no "out" file is written in this round, and the one on
    // disk is left from an earlier case.
    if (!c.outputIsTheSameTerminal) {
      EXPECT_EQ(ReadFile(scratch.path() / "out").find("files]"), std::string::npos);
    }
  }
}

TEST(CallTest, TheDocumentedExample) {
  const TempFile file(TwoPages(Order::Little), "a.tif");
  // The statements of one command line work on the same component: the second counts the IFDs of
  // the file the first one opened. IFD 7 does not exist in a file of two, and the answer is an
  // empty list and not an error.
  const Result result = RunClient({"call", "TIFFOpen(\"" + file.str() + "\")", "TIFFCountIFD",
                                   "TIFFTagName(259)", "TIFFGetTag(7)"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "{\"result\": true}\n"
            "{\"result\": 2}\n"
            "{\"result\": \"Compression\"}\n"
            "{\"result\": []}\n");
}

TEST(CallTest, ResultsOfEveryShape) {
  TiffBuilder tiff;
  tiff.AddIfd({tiff.Short(256, {640})});
  const TempFile file(tiff);
  const Result result = RunClient(
      {"call", "tiffopen(\"" + file.str() + "\")", "TIFFGetHeader", "TIFFGetTag(0)",
       "TIFFFileName=\"q\\\"b\\\\\\n\\t\\x41\\u00e9\\x1b\"", "TIFFFileName", "TIFFClose"});
  EXPECT_EQ(result.status, 0) << result.out;
  // The file has one IFD, so the last one is also the first, and its offset appears in the header
  // and in the record.
  const std::string offset = std::to_string(tiff.lastIfd());
  EXPECT_EQ(result.out,
            "{\"result\": true}\n"
            "{\"result\": {\"ByteOrder\": \"II\", \"Version\": 42, \"FirstOffSet\": " +
                offset +
                ", \"NumberOfTags\": 1, \"IFDEntryCount\": 1}}\n"
                "{\"result\": [{\"TagsOffSet\": " +
                offset +
                ", \"NumberOfTags\": 1, \"TagNumber\": "
                "256, \"TagType\": 3, \"TagLength\": 1, \"TagOffSet\": 0, \"TagData\": \"640\"}, "
                "{\"TagsOffSet\": 0, \"NumberOfTags\": 0, \"TagNumber\": 0, \"TagType\": 0, "
                "\"TagLength\": 0, \"TagOffSet\": 0, \"TagData\": \"\"}]}\n"
                "{\"result\": null}\n"
                "{\"result\": \"q\\\"b\\\\\\n\\tA\xc3\xa9\\u001b\"}\n"
                "{\"result\": null}\n");
}

TEST(CallTest, FailuresAreReportedAndLaterStatementsStillRun) {
  const TempFile file(Damaged());
  // Seven statements for the seven lines below. The trailing comma in TIFFDataInfo(259,) passes an
  // omitted argument, which gives another error than a wrong number of them. 40000 is too large
  // for the 16-bit parameter of TIFFTagType, whose limit is 32767.
  const Result result = RunClient({"call", "TIFFOpen(\"" + file.str() + "\")", "TIFFGetTag(0)",
                                   "NoSuchMember", "TIFFTagName(1, 2)", "TIFFDataInfo(259,)",
                                   "TIFFTagType(40000)", "TIFFTagName(256)"});
  // A single failed statement makes the status 1, even though the last one succeeds.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(
      result.out,
      "{\"result\": true}\n"
      "{\"error\": {\"code\": \"0x800A003E\", \"description\": \"Input past end of file\"}}\n"
      "{\"error\": {\"code\": \"0x80020006\", \"description\": \"Unknown name.\"}}\n"
      "{\"error\": {\"code\": \"0x8002000E\", \"description\": \"Invalid number of "
      "parameters.\"}}\n"
      "{\"error\": {\"code\": \"0x8002000F\", \"description\": \"Parameter not optional.\"}}\n"
      "{\"error\": {\"code\": \"0x8002000A\", \"description\": \"Out of present range.\"}}\n"
      "{\"result\": \"ImageWidth\"}\n");
}

TEST(CallTest, DoublesBooleansNamedArgumentsAndMissingPutValues) {
  const TempFile file(TwoPages(Order::Little), "a.tif");
  struct Case {
    std::string statement;
    std::string line;
  };
  // The statements run in this order in one process, and the later ones depend on it: each plain
  // TIFFFileName reads back what the assignment before it stored, so TRUE returns as "True" and
  // 1e5 as "1e+05". Giving TagNumber both by position and by name counts as a wrong number of
  // arguments.
  const std::vector<Case> cases{
      {"TIFFTagName(259.0)", "{\"result\": \"Compression\"}"},
      {"TIFFTagName(2.59E+2)", "{\"result\": \"Compression\"}"},
      {"TIFFTagName(258.5)", "{\"result\": \"BitsPerSample\"}"},       // half to even
      {"TIFFTagName(1e-400)", "{\"result\": \"*****Unknown*****\"}"},  // 0
      {"TIFFTagName(-0.4)", "{\"result\": \"*****Unknown*****\"}"},
      {"TIFFTagName(1e10)",
       "{\"error\": {\"code\": \"0x8002000A\", \"description\": \"Out of "
       "present range.\"}}"},
      {"TIFFTagName(tagnumber:=256)", "{\"result\": \"ImageWidth\"}"},
      {"TIFFDataInfo(Data:=\"1\", TagNumber:=259)", "{\"result\": \"1 - Uncompressed\"}"},
      {"TIFFDataInfo(259, Data:=\"1\")", "{\"result\": \"1 - Uncompressed\"}"},
      {"TIFFDataInfo(259, TagNumber:=259)",
       "{\"error\": {\"code\": \"0x8002000E\", "
       "\"description\": \"Invalid number of parameters.\"}}"},
      {"TIFFTagName(Nope:=1)",
       "{\"error\": {\"code\": \"0x80020006\", \"description\": "
       "\"Unknown name.\"}}"},
      {"TIFFOpen(FileName:=\"" + file.str() + "\")", "{\"result\": true}"},
      {"TIFFFileName=",
       "{\"error\": {\"code\": \"0x8002000F\", \"description\": \"Parameter "
       "not optional.\"}}"},
      {"TIFFFileName=TRUE", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"True\"}"},
      {"TIFFFileName=2.5", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"2.5\"}"},
      {"TIFFFileName=1e5", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"1e+05\"}"},
      {"TIFFTagType(false)", "{\"result\": \"\"}"},
  };
  // Arguments and expected output are built from the same table, so a new case is one row and the
  // two cannot get out of step.
  std::vector<std::string> arguments{"call"};
  std::string expected;
  for (const Case& c : cases) {
    arguments.push_back(c.statement);
    expected += c.line + "\n";
  }
  const Result result = RunClient(arguments);
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST(CallTest, MalformedStatementsRunNothing) {
  // Each of these is refused by the parser. A number needs digits on both sides of its point, a
  // whole number must fit 32 bits and 1e400 is too large for a double; \x takes two hex digits,
  // and no argument without a name may follow a named one.
  const char* const statements[] = {
      "TIFFTagName(",
      "TIFFTagName(1",
      "TIFFOpen(\"x)",
      "TIFFTagName(.5)",
      "TIFFTagName(2147483648)",
      "TIFFTagName(-2147483649)",
      "9Name",
      "TIFFOpen(\"\\q\")",
      "TIFFOpen(\"\\x4\")",
      "TIFFOpen(x)",
      "TIFFTagName(5.)",
      "TIFFCountIFD extra",
      "",
      "TIFFTagName(1e)",
      "TIFFTagName(1e+)",
      "TIFFTagName(1e400)",
      "TIFFTagName(-1e400)",
      "TIFFTagName(+5)",
      "TIFFTagName(0x10)",
      "TIFFTagName(yes)",
      "TIFFTagName(TagNumber:1)",
      "TIFFTagName(TagNumber=1)",
      "TIFFTagName(:=1)",
      "TIFFDataInfo(Data:=\"1\", 259)",
      "TIFFDataInfo(Data:=\"1\", )",
      "TIFFFileName==1",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    // A valid statement first: it must not run either.
    const Result result = RunClient({"call", "TIFFTagName(256)", statement});
    EXPECT_EQ(result.status, 2);
    // The valid first statement would have printed ImageWidth. Empty output therefore shows that
    // the whole command line is parsed before anything runs.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
  // The outermost 32-bit numbers are accepted, while the list above refuses the next one on either
  // side.
  const Result bounds = RunClient({"call", "TIFFTagName(2147483647)", "TIFFTagName(-2147483648)"});
  EXPECT_EQ(bounds.status, 0) << bounds.err;
}

TEST(RegistrationTest, RegisteredActivationFollowsRegisterAndUnregister) {
  const TempDir home;
  // The variable points the client at a registry inside the temporary directory, so the test
  // neither sees nor changes that of the user who runs it.
  const std::vector<std::string> environment{"MORVANE_REGISTRY=" +
                                             (home.path() / "registry").string()};
  const std::vector<std::string> registeredCall{"--registered", "call", "TIFFTagName(256)"};

  // Run before anything is registered: the same command must fail here, succeed after register and
  // fail again after unregister.
  const Result before = RunClient(registeredCall, environment);
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("not registered"), std::string::npos) << before.err;

  const std::string registry = "registry " + (home.path() / "registry").string() + "\n";
  EXPECT_EQ(RunClient({"registered"}, environment).out, registry + "nothing is registered\n");
  // Removing what is not there is reported with status 1, while listing an empty registry is a
  // normal answer.
  const Result nothing = RunClient({"unregister"}, environment);
  EXPECT_EQ(nothing.status, 1);
  EXPECT_NE(nothing.err.find("nothing of"), std::string::npos) << nothing.err;

  EXPECT_EQ(RunClient({"register"}, environment).status, 0);
  const Result registered = RunClient(registeredCall, environment);
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "{\"result\": \"ImageWidth\"}\n");
  const Result listed = RunClient({"registered"}, environment);
  EXPECT_EQ(listed.status, 0);
  // The listing is expected to show the resolved path, so links and relative parts in the build
  // directory are resolved here too.
  const std::string module = std::filesystem::canonical(MORVANE_BINARY_DIR "/lib/libmorvane.so");
  // Checks the start of the listing up to the brace; the identifier inside the braces is left out,
  // and the next line picks up at the closing brace.
  EXPECT_EQ(listed.out.rfind(registry + "pMorvane.cMorvane  cMorvane  {", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find("}  " + module + "\n"), std::string::npos) << listed.out;
  EXPECT_EQ(RunClient({"register", "--list"}, environment).out, listed.out);

  // Returns to the state at the start, which the next two lines confirm from both sides:
  // activation fails, and so does a second unregister.
  EXPECT_EQ(RunClient({"unregister"}, environment).status, 0);
  EXPECT_EQ(RunClient(registeredCall, environment).status, 1);
  EXPECT_EQ(RunClient({"unregister"}, environment).status, 1) << "nothing left to remove";
  const std::string none = (home.path() / "none.so").string();
  for (const char* command : {"register", "unregister"}) {
    const Result missing = RunClient({command, none}, environment);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, std::string("morvane: cannot ") + command + " " + none +
                               ": the path does not exist\n");
  }
}

// A registry that is not a regular file fails at once, and the message names it.
TEST(RegistrationTest, RegistryThatIsAFifoFailsNamingTheFile) {
  const TempDir home;
  const std::string fifo = (home.path() / "registry").string();
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. A
  // client that simply opened the registry would hang, and this test with it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> environment{"MORVANE_REGISTRY=" + fifo};
  // Commands that write the registry, list it or look something up in it: each has to refuse the
  // file in the same way.
  const std::vector<std::vector<std::string>> commands{
      {"register"}, {"unregister"}, {"registered"}, {"--registered", "call", "TIFFTagName(256)"}};
  for (const auto& command : commands) {
    SCOPED_TRACE(command.back());
    const Result result = RunClient(command, environment);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("registry " + fifo + ": not a regular file"), std::string::npos)
        << result.err;
    // A registry that cannot be read must not be taken for an empty one; "not registered" would
    // send the user looking in the wrong place.
    EXPECT_EQ(result.err.find("not registered"), std::string::npos) << result.err;
  }
}

TEST(TypelibTest, MembersInTableOrderWithDispatchIds) {
  const Result result = RunClient({"typelib"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Library pMorvane"), std::string::npos);
  EXPECT_NE(result.out.find("version 2.0, locale 1033"), std::string::npos);
  // The spacing belongs to the expected text: it fixes the columns of the listing. TIFFFileName
  // appears twice, once for setting and once for reading, with the same dispatch id.
  const char* const members[] = {
      "TIFFFileName    property put  0x68030002  (vData As String)",
      "TIFFFileName    property get  0x68030002",
      "TIFFGetHeader   method        0x60030003",
      "TIFFClose       method        0x60030004",
      "TIFFOpen        method        0x60030005  ([optional] FileName As String) -> Boolean",
      "TIFFCountIFD    property get  0x68030001",
      "TIFFTagCount    property get  0x68030000  (lIFDEntry As Long (32-bit))",
      "TIFFGetTag      method        0x60030006  (IFDNumber As Long (32-bit)) -> array of "
      "TIFFTagInfo",
      "TIFFNextOffset  method        0x60030007",
      "TIFFTagType     method        0x60030009  (TagType As Integer (16-bit))",
      "TIFFDataInfo    method        0x6003000A",
      "TIFFTagName     method        0x6003000B",
      "Record TIFFHeaderInfo",
      "Record TIFFTagInfo",
      "Enumeration eReturnType",
      "etLong          = 3",
  };
  std::size_t at = 0;
  for (const char* member : members) {
    // Each search starts at the previous match, so a member that is present but out of order fails
    // just like a missing one.
    at = result.out.find(member, at);
    ASSERT_NE(at, std::string::npos) << member;
  }
}

}  // namespace
