// The morvane client end to end: the built program run on fixtures, its output and exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"

extern char** environ;

namespace {

using morvane::testing::Order;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using nlohmann::json;

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs build/bin/morvane with `arguments`; `environment` entries (NAME=value) are added.
Result RunClient(const std::vector<std::string>& arguments,
           const std::vector<std::string>& environment = {}) {
  const TempDir scratch;
  const std::string outPath = (scratch.path() / "out").string();
  const std::string errPath = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string program = MORVANE_BINARY_DIR "/bin/morvane";
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  // Ours replace inherited ones of the same name (the first of two would win).
  const auto overridden = [&](std::string_view inherited) {
    for (const std::string& entry : environment) {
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
  Result result;
  if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  return result;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two IFDs: a typical image directory and a small second one.
TiffBuilder TwoPages(Order order) {
  TiffBuilder tiff(order);
  tiff.AddIfd({tiff.Short(256, {640}), tiff.Short(258, {8, 8, 8}), tiff.Short(259, {5}),
               tiff.Ascii(271, std::string("Maker\0", 6)), tiff.Long(273, {8, 100, 200, 300}),
               tiff.Rational(282, {{72, 1}}), tiff.Long(40000, {7})});
  tiff.AddIfd({tiff.Short(262, {1}), tiff.Short(296, {2})});
  return tiff;
}

// IFD 0 holds a value list past the end of the file; IFD 1 is sound.
TiffBuilder Damaged() {
  TiffBuilder tiff;
  tiff.AddIfd({tiff.Short(256, {64}), tiff.Raw(273, 4, 4, 0x00FFFFF0)});
  tiff.AddIfd({tiff.Short(257, {48})});
  return tiff;
}

// A row of the text dump for `tag`, or "" when there is none.
std::string RowFor(const std::string& out, const std::string& tag) {
  for (const std::string& line : Lines(out)) {
    std::istringstream fields(line);
    std::string first;
    if (fields >> first && first == tag) return line;
  }
  return "";
}

TEST(DumpTest, TextShowsHeaderIfdsAndEveryEntryInEitherByteOrder) {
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
  const Result result = RunClient({"dump", "--json", first.str(), second.str()});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2u);  // one document per file, one line each
  for (const std::string& line : lines) {
    const json document = json::parse(line);
    EXPECT_TRUE(document["ok"].get<bool>());
    const json& header = document["header"];
    EXPECT_EQ(header["Version"], 42);
    EXPECT_EQ(header["NumberOfTags"], 7);
    EXPECT_EQ(header["IFDEntryCount"], 2);
    ASSERT_EQ(document["ifds"].size(), 2u);
    const json& ifd0 = document["ifds"][0];
    EXPECT_EQ(ifd0["offset"], header["FirstOffSet"]);
    ASSERT_EQ(ifd0["entries"].size(), 7u);  // the blank element is not listed
    const json& compression = ifd0["entries"][2];
    EXPECT_EQ(compression["TagsOffSet"], ifd0["offset"]);
    EXPECT_EQ(compression["NumberOfTags"], 7);
    EXPECT_EQ(compression["TagNumber"], 259);
    EXPECT_EQ(compression["TagType"], 3);
    EXPECT_EQ(compression["TagLength"], 1);
    EXPECT_EQ(compression["TagOffSet"], 0);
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
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.out.find("error: TIFFGetTag(0) failed: 0x800A003E Input past end of file"),
            std::string::npos)
      << text.out;
  EXPECT_NE(RowFor(text.out, "257").find("ImageLength"), std::string::npos) << text.out;

  const Result machine = RunClient({"dump", "--json", file.str()});
  EXPECT_EQ(machine.status, 1);
  const json document = json::parse(machine.out);
  EXPECT_FALSE(document["ok"].get<bool>());
  const json& ifd0 = document["ifds"][0];
  EXPECT_TRUE(ifd0["entries"].is_null());
  EXPECT_EQ(ifd0["entryCount"], 2);
  EXPECT_EQ(ifd0["error"], (json{{"member", "TIFFGetTag"},
                                 {"code", "0x800A003E"},
                                 {"description", "Input past end of file"}}));
  EXPECT_EQ(document["ifds"][1]["entries"][0]["TagData"], "48");
}

TEST(DumpTest, FilesThatDoNotOpenFailWithoutStoppingTheBatch) {
  const TempFile sound(TwoPages(Order::Little));
  const TempFile tiny(std::string("II*\0\x08", 5));
  // The empty name comes after a file that opened: it must not reopen that one.
  const Result result =
      RunClient({"dump", "--json", (sound.path().parent_path() / "missing.tif").string(), tiny.str(),
           sound.str(), ""});
  EXPECT_EQ(result.status, 1);
  const auto lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 4u);
  const json empty = json::parse(lines[3]);
  EXPECT_TRUE(empty["header"].is_null());
  EXPECT_EQ(empty["errors"][0]["member"], "TIFFOpen");
  const json missing = json::parse(lines[0]);
  EXPECT_EQ(missing["errors"][0]["member"], "TIFFOpen");
  EXPECT_FALSE(missing["ok"].get<bool>());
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
  EXPECT_EQ(text.out.find("\xc2\x9b"), std::string::npos);
  EXPECT_NE(text.out.find("\\x1b[31mred\\x7f\\x9b\\\\\xc3\xa9"), std::string::npos) << text.out;

  const Result machine = RunClient({"dump", "--json", file.str()});
  ASSERT_EQ(machine.status, 0);
  EXPECT_EQ(machine.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(machine.out.find("\xc2\x9b"), std::string::npos);
  const json document = json::parse(machine.out);
  EXPECT_EQ(document["ifds"][0]["entries"][0]["TagData"],
            "\x1b[31mred\x7f\xc2\x9b\\\xc3\xa9");  // every byte as its own code point
}

TEST(DumpTest, LongValuesAreCutUnlessFull) {
  TiffBuilder tiff;
  tiff.AddIfd({tiff.Long(273, std::vector<std::uint32_t>(300, 123456))});
  const TempFile file(tiff);
  const std::string all = [] {
    std::string values = "123456";
    for (int i = 1; i < 300; ++i) values += ",123456";
    return values;
  }();

  const Result cut = RunClient({"dump", file.str()});
  const std::string row = RowFor(cut.out, "273");
  EXPECT_NE(row.find(all.substr(0, 80) + "\u2026 (+" + std::to_string(all.size() - 80) + " more)"),
            std::string::npos)
      << row;
  const Result full = RunClient({"dump", "--full", file.str()});
  EXPECT_NE(RowFor(full.out, "273").find(all), std::string::npos);
}

TEST(DumpTest, MaxIfdsBoundsTheListingAndSaysSo) {
  TiffBuilder tiff;
  for (int i = 0; i < 5; ++i) tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)})});
  const TempFile file(tiff);

  const Result text = RunClient({"dump", "--max-ifds", "2", file.str()});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("IFD 1 at"), std::string::npos);
  EXPECT_EQ(text.out.find("IFD 2 at"), std::string::npos);
  EXPECT_NE(text.out.find("3 more IFDs not listed: --max-ifds 2"), std::string::npos);

  const json document = json::parse(RunClient({"dump", "--json", "--max-ifds", "2", file.str()}).out);
  EXPECT_EQ(document["ifds"].size(), 2u);
  EXPECT_EQ(document["ifdsNotListed"], 3);
  EXPECT_EQ(document["header"]["IFDEntryCount"], 5);
}

TEST(DumpTest, ParallelOutputIsByteIdenticalToSerial) {
  const TempDir tree;
  std::filesystem::create_directories(tree.path() / "sub" / "deeper");
  const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  };
  for (int i = 0; i < 12; ++i) {
    TiffBuilder tiff(i % 2 == 0 ? Order::Little : Order::Big);
    for (int page = 0; page <= i % 4; ++page) {
      tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(i)}), tiff.Long(273, {1, 2, 3})});
    }
    const auto folder = i < 4 ? tree.path() : i < 8 ? tree.path() / "sub" : tree.path() / "sub" / "deeper";
    write(folder / ("page" + std::to_string(i)), tiff.str());  // found by content, not by name
  }
  write(tree.path() / "sub" / "damaged.tif", Damaged().str());
  {
    // Big enough that a serial run hands its output on in pieces while listing it.
    TiffBuilder many;
    std::vector<morvane::testing::Entry> entries;
    for (std::uint16_t tag = 256; tag < 286; ++tag) entries.push_back(many.Short(tag, {tag}));
    for (int page = 0; page < 400; ++page) many.AddIfd(entries);
    write(tree.path() / "sub" / "many.tif", many.str());
  }
  write(tree.path() / "notes.txt", "not a TIFF file");

  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    std::vector<std::string> serialArgs{"dump", "-r", tree.path().string()};
    if (asJson) serialArgs.insert(serialArgs.begin() + 1, "--json");
    std::vector<std::string> parallelArgs = serialArgs;
    parallelArgs.insert(parallelArgs.begin() + 1, {"-j", "4"});
    const Result serial = RunClient(serialArgs);
    const Result parallel = RunClient(parallelArgs);
    EXPECT_EQ(serial.status, 1);  // the damaged file
    EXPECT_EQ(parallel.status, serial.status);
    EXPECT_EQ(parallel.out, serial.out);
    if (asJson) {
      EXPECT_EQ(Lines(serial.out).size(), 14u);  // the text file is skipped
    }
  }
  // Without -r only the directory's own files.
  EXPECT_EQ(Lines(RunClient({"dump", "--json", tree.path().string()}).out).size(), 4u);
}

TEST(DumpTest, FirstArgumentFileMeansDumpAndBadOptionsAreUsageErrors) {
  const TempFile file(TwoPages(Order::Little));
  EXPECT_EQ(RunClient({file.str()}).out, RunClient({"dump", file.str()}).out);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"no command", {}},
      {"unknown option", {"dump", "--frobnicate", file.str()}},
      {"no input", {"dump"}},
      {"negative jobs", {"dump", "-j", "-3", file.str()}},
      {"unknown command", {"frobnicate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = RunClient(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
  }
}

TEST(CallTest, TheDocumentedExample) {
  const TempFile file(TwoPages(Order::Little), "a.tif");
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
  const Result result =
      RunClient({"call", "tiffopen(\"" + file.str() + "\")", "TIFFGetHeader", "TIFFGetTag(0)",
           "TIFFFileName=\"q\\\"b\\\\\\n\\t\\x41\\u00e9\\x1b\"", "TIFFFileName", "TIFFClose"});
  EXPECT_EQ(result.status, 0) << result.out;
  const std::string offset = std::to_string(tiff.lastIfd());
  EXPECT_EQ(result.out,
            "{\"result\": true}\n"
            "{\"result\": {\"ByteOrder\": \"II\", \"Version\": 42, \"FirstOffSet\": " + offset +
                ", \"NumberOfTags\": 1, \"IFDEntryCount\": 1}}\n"
            "{\"result\": [{\"TagsOffSet\": " + offset + ", \"NumberOfTags\": 1, \"TagNumber\": "
                "256, \"TagType\": 3, \"TagLength\": 1, \"TagOffSet\": 0, \"TagData\": \"640\"}, "
                "{\"TagsOffSet\": 0, \"NumberOfTags\": 0, \"TagNumber\": 0, \"TagType\": 0, "
                "\"TagLength\": 0, \"TagOffSet\": 0, \"TagData\": \"\"}]}\n"
            "{\"result\": null}\n"
            "{\"result\": \"q\\\"b\\\\\\n\\tA\xc3\xa9\\u001b\"}\n"
            "{\"result\": null}\n");
}

TEST(CallTest, FailuresAreReportedAndLaterStatementsStillRun) {
  const TempFile file(Damaged());
  const Result result = RunClient({"call", "TIFFOpen(\"" + file.str() + "\")", "TIFFGetTag(0)",
                             "NoSuchMember", "TIFFTagName(1, 2)", "TIFFDataInfo(259,)",
                             "TIFFTagType(40000)", "TIFFTagName(256)"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out,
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
  const std::vector<Case> cases{
      {"TIFFTagName(259.0)", "{\"result\": \"Compression\"}"},
      {"TIFFTagName(2.59E+2)", "{\"result\": \"Compression\"}"},
      {"TIFFTagName(258.5)", "{\"result\": \"BitsPerSample\"}"},  // half to even
      {"TIFFTagName(1e-400)", "{\"result\": \"*****Unknown*****\"}"},  // 0
      {"TIFFTagName(-0.4)", "{\"result\": \"*****Unknown*****\"}"},
      {"TIFFTagName(1e10)", "{\"error\": {\"code\": \"0x8002000A\", \"description\": \"Out of "
                            "present range.\"}}"},
      {"TIFFTagName(tagnumber:=256)", "{\"result\": \"ImageWidth\"}"},
      {"TIFFDataInfo(Data:=\"1\", TagNumber:=259)", "{\"result\": \"1 - Uncompressed\"}"},
      {"TIFFDataInfo(259, Data:=\"1\")", "{\"result\": \"1 - Uncompressed\"}"},
      {"TIFFDataInfo(259, TagNumber:=259)", "{\"error\": {\"code\": \"0x8002000E\", "
                                             "\"description\": \"Invalid number of parameters.\"}}"},
      {"TIFFTagName(Nope:=1)", "{\"error\": {\"code\": \"0x80020006\", \"description\": "
                               "\"Unknown name.\"}}"},
      {"TIFFOpen(FileName:=\"" + file.str() + "\")", "{\"result\": true}"},
      {"TIFFFileName=", "{\"error\": {\"code\": \"0x8002000F\", \"description\": \"Parameter "
                        "not optional.\"}}"},
      {"TIFFFileName=TRUE", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"True\"}"},
      {"TIFFFileName=2.5", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"2.5\"}"},
      {"TIFFFileName=1e5", "{\"result\": null}"},
      {"TIFFFileName", "{\"result\": \"1e+05\"}"},
      {"TIFFTagType(false)", "{\"result\": \"\"}"},
  };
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
  const char* const statements[] = {
      "TIFFTagName(",       "TIFFTagName(1",       "TIFFOpen(\"x)",    "TIFFTagName(.5)",
      "TIFFTagName(2147483648)", "TIFFTagName(-2147483649)", "9Name", "TIFFOpen(\"\\q\")",
      "TIFFOpen(\"\\x4\")", "TIFFOpen(x)",         "TIFFTagName(5.)",  "TIFFCountIFD extra",
      "",                   "TIFFTagName(1e)",     "TIFFTagName(1e+)", "TIFFTagName(1e400)",
      "TIFFTagName(-1e400)", "TIFFTagName(+5)",    "TIFFTagName(0x10)", "TIFFTagName(yes)",
      "TIFFTagName(TagNumber:1)", "TIFFTagName(TagNumber=1)", "TIFFTagName(:=1)",
      "TIFFDataInfo(Data:=\"1\", 259)", "TIFFDataInfo(Data:=\"1\", )", "TIFFFileName==1",
  };
  for (const char* statement : statements) {
    SCOPED_TRACE(statement);
    // A valid statement first: it must not run either.
    const Result result = RunClient({"call", "TIFFTagName(256)", statement});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err, "");
  }
  const Result bounds = RunClient({"call", "TIFFTagName(2147483647)", "TIFFTagName(-2147483648)"});
  EXPECT_EQ(bounds.status, 0) << bounds.err;
}

TEST(RegistrationTest, RegisteredActivationFollowsRegisterAndUnregister) {
  const TempDir home;
  const std::vector<std::string> environment{"MORVANE_REGISTRY=" +
                                             (home.path() / "registry").string()};
  const std::vector<std::string> registeredCall{"--registered", "call", "TIFFTagName(256)"};

  const Result before = RunClient(registeredCall, environment);
  EXPECT_EQ(before.status, 1);
  EXPECT_NE(before.err.find("not registered"), std::string::npos) << before.err;

  EXPECT_EQ(RunClient({"register"}, environment).status, 0);
  const Result registered = RunClient(registeredCall, environment);
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "{\"result\": \"ImageWidth\"}\n");

  EXPECT_EQ(RunClient({"unregister"}, environment).status, 0);
  EXPECT_EQ(RunClient(registeredCall, environment).status, 1);
  EXPECT_EQ(RunClient({"register", (home.path() / "none.so").string()}, environment).status, 1);
}

TEST(TypelibTest, MembersInTableOrderWithDispatchIds) {
  const Result result = RunClient({"typelib"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Library pMorvane"), std::string::npos);
  EXPECT_NE(result.out.find("version 2.0, locale 1033"), std::string::npos);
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
    at = result.out.find(member, at);
    ASSERT_NE(at, std::string::npos) << member;
  }
}

}  // namespace
