// check --report, --csv, --summary-json: the run's sums (RunRecord), the writers and their
// escaping, and the options end to end on fixtures with hostile names.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"
#include "tests/tools/run_client.h"
#include "tools/structure/page_hash.h"
#include "tools/structure/report_page.h"
#include "tools/structure/run_csv.h"
#include "tools/structure/run_record.h"

namespace {

namespace fs = std::filesystem;
using morvane::structure::Severity;
using morvane::testing::Quote;
using morvane::testing::ReadFile;
using morvane::testing::Result;
using morvane::testing::RunClient;
using morvane::testing::TempDir;
using morvane::testing::TiffBuilder;
using morvane::tools::Buffer;
using morvane::tools::FileRecord;
using morvane::tools::RunRecord;
using morvane::tools::Verdict;
using nlohmann::json;

// The leading quote and bracket would end an HTML attribute and its tag if they were written
// unescaped. The name holds no slash, so the end-to-end test can also create it as a real file.
constexpr std::string_view kHostile = "\"><svg onload=alert(1)>.tif";
// Holds the comma, the double quote and the newline, each of which forces a CSV field into quotes,
// in one valid file name.
constexpr std::string_view kSpreadsheet = "a,b \"c\"\nd.tif";

// Copies by size, so the buffer needs no terminating null and may hold any byte.
std::string Text(const Buffer& buffer) { return {buffer.data(), buffer.size()}; }

// Builds a finished record without reading a file. Each rule adds two errors and the last one
// becomes the worst, so {"overlap", "read"} gives four errors with "read" as worst rule. With no
// rules, the worst message stays empty.
FileRecord Record(std::string path, Verdict verdict, std::vector<std::string_view> rules = {}) {
  FileRecord file;
  file.path = std::move(path);
  file.verdict = verdict;
  file.size = 3000;
  file.pages = 1;
  for (const std::string_view rule : rules) {
    FileRecord::RuleCount hit{rule, {}};
    hit.counts[static_cast<std::size_t>(Severity::Error)] = 2;
    file.rules.push_back(hit);
    // The hit holds this rule's own count, while the file's count runs over all its rules; the
    // per-rule and per-run sums are tested against these separately.
    file.counts[static_cast<std::size_t>(Severity::Error)] += 2;
    file.worstSeverity = Severity::Error;
    file.worstRule = rule;
    file.worstMessage = "bad";
  }
  file.format = "classic TIFF";
  file.CountFacet(morvane::tools::Facet::Format, "classic TIFF");
  // Counted as two although pages is 1, so a total wrongly taken from pages would give 11 for the
  // eleven records below, not 22.
  file.CountFacet(morvane::tools::Facet::Compression, "LZW (5)", 2);
  file.CountFacet(morvane::tools::Facet::Organisation, "stripped", 2);
  return file;
}

// Adds eleven records in a fixed order, so each sum can be worked out by hand: four valid, six
// invalid, one unreadable. The limit applies to valid rows only; the sums must still include the
// file that gets no row.
TEST(RunRecordTest, SumsEveryFileAndListsTheInvalidOnesWhateverTheLimit) {
  RunRecord run(2);  // at most two valid rows
  run.Add(Record("v1", Verdict::Valid));
  run.Add(Record("i1", Verdict::Invalid, {"overlap"}));
  run.Add(Record("v2", Verdict::Valid));
  run.Add(Record("v3", Verdict::Valid));  // beyond the limit: left out
  run.Add(Record("u1", Verdict::Unreadable, {"unreadable"}));
  // Valid, yet the first file its rule hit: listed so that the rule's link has its row.
  run.Add(Record("v4", Verdict::Valid, {"tag-order"}));
  // Makes i2 to i6, at places 6 to 10 of the run.
  for (int i = 0; i < 5; ++i)
    run.Add(Record(fmt::format("i{}", i + 2), Verdict::Invalid, {"overlap"}));

  EXPECT_EQ(run.files(), 11u);
  EXPECT_EQ(run.verdict(Verdict::Valid), 4u);
  EXPECT_EQ(run.verdict(Verdict::Invalid), 6u);
  EXPECT_EQ(run.verdict(Verdict::Unreadable), 1u);
  // Eight records carry one rule with two errors each: i1, u1, v4 and i2 to i6.
  EXPECT_EQ(run.findings(Severity::Error), 16u);
  EXPECT_EQ(run.bytes(), 33000u);
  EXPECT_EQ(run.images(), 22u);
  EXPECT_EQ(run.distribution(morvane::tools::Facet::Compression).at("LZW (5)"), 22u);
  // Only v3 counts as left out. v4 is also valid and past the limit, but its rule hit earned it a
  // row.
  EXPECT_EQ(run.validLeftOut(), 1u);
  std::vector<std::size_t> listed;
  for (const RunRecord::Row& row : run.rows()) listed.push_back(row.number);
  // v1, i1, v2, u1, v4, i2..i6: v3 left out, the numbers their places in the run.
  EXPECT_EQ(listed, (std::vector<std::size_t>{0, 1, 2, 4, 5, 6, 7, 8, 9, 10}));
  // v4's worst rule is the third the rows met; its message the one i1's row gave the table.
  const RunRecord::Row& v4 = run.rows()[4];
  // A row holds its path as finished JSON text, quotes included, while a rule's first hits below
  // hold the bare path.
  EXPECT_EQ(v4.path, "\"v4\"");
  // Must stop the test here: the next line casts the index to an unsigned type, where a negative
  // one would read far outside the vector.
  ASSERT_GE(v4.worstRule, 0);
  EXPECT_EQ(run.ruleOrder()[static_cast<std::size_t>(v4.worstRule)], "tag-order");
  // The message is an index into the table, kept as text. Entry 0 is the empty message that v1
  // brought, and entry 1 is "bad".
  EXPECT_EQ(v4.message, "1");
  EXPECT_EQ(run.messageTable(), "\"\",\"bad\"");
  EXPECT_EQ(v4.map, "\"\"");
  const RunRecord::RuleTotal& overlap = run.rules().at("overlap");
  EXPECT_EQ(overlap.files, 6u);
  EXPECT_EQ(overlap.findings[static_cast<std::size_t>(Severity::Error)], 12u);
  // Six files hit the rule, but the list stops at kFirstHits. The entries keep the order of the
  // run, and i2's number 6 is its place among all files, not among the hits.
  ASSERT_EQ(overlap.first.size(), morvane::tools::kFirstHits);
  EXPECT_EQ(overlap.first[0].path, "i1");
  EXPECT_EQ(overlap.first[1].path, "i2");
  EXPECT_EQ(overlap.first[1].number, 6u);
  EXPECT_EQ(run.rules().at("tag-order").first[0].path, "v4");
}

TEST(RunRecordTest, RowsShareTheirMessagesUpToTheTableLimitThenHoldTheirOwn) {
  // Every other file says the same thing; the others each say their own, one more than the
  // table has room for beside the shared one.
  constexpr std::size_t kLimit = morvane::tools::kTableMessages;
  // No limit is needed here: the files are all invalid, and invalid files are always listed.
  RunRecord run;
  std::vector<std::string> held;
  for (std::size_t i = 0; i < 2 * kLimit + 2; ++i) {
    FileRecord file = Record(fmt::format("f{}", i), Verdict::Invalid, {"overlap"});
    // Even files share one message and odd ones each bring a new one. The shared text takes index
    // 0, so file i, when odd, gets index (i + 1) / 2 until the table is full.
    file.worstMessage = i % 2 == 0 ? "same <b>" : fmt::format("own {}", i);
    run.Add(std::move(file));
    // Each Add appends a row for an invalid file, so back() is the row of the file just added. The
    // text is copied at once, before later files can change the rows.
    held.push_back(run.rows().back().message);
  }
  EXPECT_EQ(held[0], "0");
  EXPECT_EQ(held[1], "1");
  EXPECT_EQ(held[2], "0");
  EXPECT_EQ(held[2 * kLimit - 3], fmt::format("{}", kLimit - 1));  // the table's last
  // File 2 * kLimit - 1 would need index kLimit, one past the table, so its row holds the quoted
  // message itself instead of a number.
  EXPECT_EQ(held[2 * kLimit - 1], fmt::format("\"own {}\"", 2 * kLimit - 1));
  EXPECT_EQ(held[2 * kLimit], "0") << "a message in the table is still shared";
  EXPECT_EQ(held[2 * kLimit + 1], fmt::format("\"own {}\"", 2 * kLimit + 1));
  // rfind with position 0 tests for a prefix without searching further. The brackets are already
  // escaped in the table, as they are for the page's script element.
  EXPECT_EQ(run.messageTable().rfind("\"same \\u003cb\\u003e\",\"own 1\",", 0), 0u);
}

// Bin 0 holds sizes below 1 KiB, and bin n from 1 on holds 2^(9+n) up to but not including
// 2^(10+n). So 1023 falls in bin 0, 1024 and 2047 in bin 1, 2048 in bin 2, and 5 MiB in bin 13,
// which starts at 4 MiB.
TEST(RunRecordTest, HistogramBinsDoubleAndSayTheirRange) {
  RunRecord run;
  for (const std::uint64_t size : {0ull, 1023ull, 1024ull, 2047ull, 2048ull, 5ull << 20}) {
    FileRecord file = Record("f", Verdict::Valid);
    file.size = size;
    file.pages = static_cast<std::size_t>(size % 5);
    run.Add(std::move(file));
  }
  EXPECT_EQ(run.sizeBins().at(0), 2u);
  EXPECT_EQ(run.sizeBins().at(1), 2u);
  EXPECT_EQ(run.sizeBins().at(2), 1u);
  EXPECT_EQ(morvane::tools::SizeBinLabel(1), "1 KiB\u20132 KiB");
  EXPECT_EQ(morvane::tools::SizeBinLabel(13), "4 MiB\u20138 MiB");
  EXPECT_EQ(run.sizeBins().at(13), 1u);
  // Page bins close at the top, unlike size bins: from bin 2 on, bin n runs from 2^(n-2) + 1 to
  // 2^(n-1) pages. Bin 3 is thus 3 to 4 and bin 4 is 5 to 8. Bins with a single value name just
  // that value.
  EXPECT_EQ(morvane::tools::PageBinLabel(0), "0 pages");
  EXPECT_EQ(morvane::tools::PageBinLabel(1), "1 page");
  EXPECT_EQ(morvane::tools::PageBinLabel(2), "2 pages");
  EXPECT_EQ(morvane::tools::PageBinLabel(3), "3\u20134 pages");
  EXPECT_EQ(morvane::tools::PageBinLabel(4), "5\u20138 pages");
}

// A comma, quote, CR or LF puts the field in quotes and doubles the quotes inside it; other fields
// go out unchanged, including the empty one and bytes that are not UTF-8.
TEST(CsvTest, FieldsAreQuotedAsRfc4180Says) {
  const struct {
    std::string_view field;
    std::string_view written;
  } cases[] = {
      {"plain.tif", "plain.tif"},
      {"", ""},
      {"a,b.tif", "\"a,b.tif\""},
      {"say \"hi\".tif", "\"say \"\"hi\"\".tif\""},
      {"line\nbreak.tif", "\"line\nbreak.tif\""},
      {"cr\r.tif", "\"cr\r.tif\""},
      {kSpreadsheet, "\"a,b \"\"c\"\"\nd.tif\""},
      {"caf\xc3\xa9 \xff.tif", "caf\xc3\xa9 \xff.tif"},  // bytes as they are
  };
  for (const auto& c : cases) {
    Buffer out;
    morvane::tools::AppendCsvField(out, c.field);
    EXPECT_EQ(Text(out), c.written) << c.field;
  }
  Buffer out;
  FileRecord file = Record(std::string(kSpreadsheet), Verdict::Invalid, {"overlap", "read"});
  // The record holds the map's bare file name; the writer joins it to the directory given as the
  // last argument.
  file.map = "x.map.html";
  morvane::tools::PutCsvRecord(out, file, "maps");
  // Fixes the column order that readers of the CSV rely on. The two rules give 4 errors, the later
  // rule is the worst, and the rule names share one field, joined by a semicolon. The record ends
  // in CRLF.
  EXPECT_EQ(Text(out),
            "\"a,b \"\"c\"\"\nd.tif\",invalid,4,0,0,error,read,bad,1,3000,classic TIFF,,"
            "overlap;read,maps/x.map.html\r\n");
}

TEST(ReportPageTest, JsonInsideTheScriptElementCannotCloseIt) {
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"</script><script>alert(1)</script>",
       "\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
      {"<!-- a & b", "\"\\u003c!-- a \\u0026 b\""},
      {"tab\tesc\x1b", "\"tab\\\\x09esc\\\\x1b\""},  // the terminal escapes, then JSON's
      {"quote\" back\\", "\"quote\\\" back\\\\\\\\\""},
  };
  for (const auto& c : cases) {
    Buffer out;
    morvane::tools::AppendScriptJson(out, c.text);
    EXPECT_EQ(Text(out), c.json) << c.text;
  }
}

// The page's inline script and style, and the hashes its policy names.
struct Page {
  // The whole page; the other members are copies cut from it, so they stay valid on their own.
  std::string html;
  std::string script, style, policy;
};

Page Parse(std::string html) {
  // The text is moved in first because the helper below searches page.html, not the parameter.
  Page page{std::move(html), {}, {}, {}};
  const auto between = [&page](std::string_view open, std::string_view close) {
    // Searches from the end, so the last match counts. A missing opening text gives an empty
    // string, whose hash the policy would not name.
    const std::size_t at = page.html.rfind(open);
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + open.size();
    // If the closing text is missing, npos minus from is still more than what remains, and substr
    // then returns the rest of the page.
    return page.html.substr(from, page.html.find(close, from) - from);
  };
  // Only an opening tag without attributes matches, which picks the inline script out of the three
  // script elements.
  page.script = between("<script>", "</script>");
  page.style = between("<style>", "</style>");
  // The value ends at the next double quote, which works because the policy puts its own keywords
  // in single quotes.
  page.policy = between("Content-Security-Policy\" content=\"", "\"");
  return page;
}

// Puts markup into each text the run supplies: command line, policy name, path, message and map
// name. Each reaches the page by its own route, so each needs its own check.
TEST(ReportPageTest, HostileNamesAreTextAndThePolicyNamesTheOwnScriptAndStyle) {
  RunRecord run;
  run.info.commandLine = "morvane check '<b>'";
  run.info.profile = "tiff";
  run.info.policy = "<i>policy.toml";
  FileRecord file = Record(std::string(kHostile), Verdict::Invalid, {"overlap"});
  file.worstMessage = "ImageDescription <script>alert(2)</script>";
  file.map = "m\"><b>.map.html";
  run.info.mapsHref = "maps/";
  run.Add(std::move(file));
  Buffer out;
  morvane::tools::WriteReportPage(out, run);
  const Page page = Parse(Text(out));
  EXPECT_NE(page.policy.find("default-src 'none'"), std::string::npos);
  // A browser hashes the exact bytes between the tags and refuses the script on a mismatch, so the
  // hash is recomputed from the finished page rather than from the writer's source text.
  EXPECT_NE(page.policy.find("'sha256-" + morvane::tools::CspHash(page.script) + "'"),
            std::string::npos);
  EXPECT_NE(page.policy.find("'sha256-" + morvane::tools::CspHash(page.style) + "'"),
            std::string::npos);
  // The page's own markup alone: one inline script, two JSON blocks (rows, what they refer
  // to), no tag from the data.
  const auto count = [&page](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = page.html.find(what); at != std::string::npos;
         at = page.html.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  // The message holds a script element of its own, so a fourth match would mean that data was
  // written as markup.
  EXPECT_EQ(count("<script"), 3u);
  EXPECT_EQ(count("</script>"), 3u);
  EXPECT_EQ(count("<svg onload"), 0u);
  EXPECT_EQ(count("<b>"), 0u);
  EXPECT_EQ(count("<i>"), 0u);
  // As text the name uses HTML entities. In a link, checked next, the map name is percent-encoded
  // instead: %22 for the quote, %3E and %3C for the brackets.
  EXPECT_NE(page.html.find("&quot;&gt;&lt;svg onload=alert(1)&gt;.tif"), std::string::npos);
  EXPECT_NE(page.html.find("m%22%3E%3Cb%3E.map.html"), std::string::npos);
}

// End to end.

Result Check(std::vector<std::string> arguments) {
  // The subcommand has to come before its options, so callers pass just what follows it.
  arguments.insert(arguments.begin(), "check");
  return RunClient(arguments, fs::current_path());
}

// An 8 x 8 grey image of one uncompressed 64-byte strip. With `past`, the strip claims 6400 bytes,
// far more than the file holds, which makes the file invalid while its directory stays readable.
TiffBuilder Image(bool past, const std::string& description = {}) {
  TiffBuilder tiff;
  const std::uint32_t strip = tiff.AddFiller(64);
  std::vector<morvane::testing::Entry> entries{tiff.Short(256, {8}), tiff.Short(257, {8}),
                                               tiff.Short(258, {8}), tiff.Short(259, {1}),
                                               tiff.Short(262, {1})};
  // TIFF wants tags in ascending order, so 270 is added between 262 and 273. The null is appended
  // explicitly because an ASCII value counts its terminator.
  if (!description.empty()) entries.push_back(tiff.Ascii(270, description + '\0'));
  for (const auto& entry : {tiff.Long(273, {strip}), tiff.Short(277, {1}), tiff.Long(278, {8}),
                            tiff.Long(279, {past ? 6400u : 64u}), tiff.Rational(282, {{72, 1}}),
                            tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})}) {
    entries.push_back(entry);
  }
  tiff.AddIfd(entries);
  return tiff;
}

// Minimal RFC 4180 reader: records of fields.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  // Starts with one record of one empty field, so back().back() is valid from the first character
  // on.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one; this has to be tested before the closing
      // quote, or the field would end at its first half.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  // The final CRLF opens a record that never gets content; it is dropped, so the count equals the
  // lines written.
  if (records.back().size() == 1 && records.back()[0].empty()) records.pop_back();
  return records;
}

// Runs the same inputs twice, once for the three output files and once for the --json --summary
// text, and compares them. The four images and the short file make five: three valid, one invalid,
// one unreadable.
TEST(CheckReportTest, PageCsvAndSummaryAgreeWithSummaryOnHostileNames) {
  const TempDir dir;
  const fs::path inputs = dir.path() / "in";
  fs::create_directories(inputs / "sub");
  const std::vector<std::pair<std::string, TiffBuilder>> files = {
      {std::string(kHostile), Image(false)},
      {std::string(kSpreadsheet), Image(true)},
      {"sub/described.tif", Image(false, "<script>document.title='pwned'</script> caf\xc3\xa9")},
      {"sub/clean.tif", Image(false)},
  };
  for (const auto& [name, tiff] : files) {
    std::ofstream(inputs / name, std::ios::binary) << tiff.str();
  }
  // Named as an input, a file too short for a header is read, and unreadable.
  const fs::path shortFile = dir.path() / "short.tif";
  std::ofstream(shortFile, std::ios::binary) << "II*";
  const fs::path page = dir.path() / "report.html";
  const fs::path csv = dir.path() / "files.csv";
  const fs::path summary = dir.path() / "summary.json";
  const fs::path maps = dir.path() / "maps";
  const Result run =
      Check({"-r", "-q", inputs.string(), shortFile.string(), "--report", page.string(), "--csv",
             csv.string(), "--summary-json", summary.string(), "--maps", maps.string()});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");  // --quiet
  const Result plain = Check({"-r", "--json", "--summary", inputs.string(), shortFile.string()});
  // The summary object comes last in the output, so the search runs from the end and parses from
  // there.
  const json expected = json::parse(plain.out.substr(plain.out.rfind("{\"version\"")))["summary"];

  const json counts = json::parse(ReadFile(summary));
  for (const char* key :
       {"files", "valid", "invalid", "unreadable", "errors", "warnings", "infos"}) {
    EXPECT_EQ(counts[key], expected[key]) << key;
  }
  for (const auto& [rule, found] : expected["rules"].items()) {
    const json& total = counts["rules"][rule];
    // The summary file splits each rule by severity while --summary gives one number, so the three
    // parts are added up first.
    EXPECT_EQ(total["errors"].get<int>() + total["warnings"].get<int>() + total["infos"].get<int>(),
              found.get<int>())
        << rule;
  }
  EXPECT_EQ(counts["files"], 5);
  EXPECT_EQ(counts["unreadable"], 1);
  EXPECT_EQ(counts["valid"], 3);
  EXPECT_EQ(counts["invalid"], 1);

  const auto records = ReadCsv(ReadFile(csv));
  // A header and five files. The newline inside one file name would make a seventh record if it
  // were not quoted.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0][0], "path");
  std::vector<std::string> paths;
  for (std::size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), records[0].size()) << records[i][0];
    paths.push_back(records[i][0]);
    EXPECT_EQ(records[i][10],
              records[i][1] == "unreadable" ? "not TIFF or unreadable" : "classic TIFF")
        << records[i][0];
    EXPECT_EQ(records[i][11].empty(), records[i][1] == "unreadable") << records[i][0];
    // Every file with findings has its page, where the column says.
    if (records[i][1] != "unreadable" && (records[i][2] != "0" || records[i][3] != "0")) {
      EXPECT_TRUE(fs::exists(records[i][13])) << records[i][0];
    }
  }
  // Compares with the original path, so the name must survive quoting and reading back byte for
  // byte.
  EXPECT_NE(std::find(paths.begin(), paths.end(), (inputs / kSpreadsheet).string()), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), (inputs / kHostile).string()), paths.end());

  const std::string html = ReadFile(page);
  EXPECT_NE(html.find("id=\"n-files\" data-count=\"5\""), std::string::npos);
  EXPECT_EQ(html.find("<svg onload"), std::string::npos);
  EXPECT_EQ(html.find("<script>document.title"), std::string::npos);
  EXPECT_NE(html.find("\\u003cscript\\u003edocument.title"), std::string::npos) << "the message";
  EXPECT_NE(html.find("\"maps/"), std::string::npos) << "rows link their map pages";
}

// Each output lies in a directory that does not exist. The runs omit -q, so an empty standard
// output shows that no result was printed before the failure.
TEST(CheckReportTest, AnOutputThatCannotBeWrittenFailsBeforeAnyFileIsRead) {
  const TempDir dir;
  std::ofstream(dir.path() / "a.tif", std::ios::binary) << Image(false).str();
  for (const std::string option : {"--report", "--csv", "--summary-json"}) {
    const Result run =
        Check({(dir.path() / "a.tif").string(), option, (dir.path() / "missing" / "x").string()});
    EXPECT_EQ(run.status, 1) << option;
    EXPECT_NE(run.err.find("cannot write: No such file or directory"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "") << option << ": the files were checked all the same";
  }
  // Here the maps directory is named as an existing regular file, which fails with a different
  // system error.
  const Result run =
      Check({(dir.path() / "a.tif").string(), "--maps", (dir.path() / "a.tif").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot write: Not a directory"), std::string::npos) << run.err;
}

TEST(CheckReportTest, TheCsvGoesIntoAFifoInPlace) {
  const TempDir dir;
  std::ofstream(dir.path() / "a.tif", std::ios::binary) << Image(true).str();
  const fs::path fifo = dir.path() / "fifo";
  // Opening a FIFO for writing waits for a reader, so check and cat have to run at the same time.
  // The -q option leaves cat's copy as the text on the pipe, and `wait` keeps the shell alive
  // until check has ended.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // check writes into the FIFO while cat reads it.
  std::FILE* reader = ::popen((Quote(MORVANE_BINARY_DIR "/bin/morvane") + " check -q " +
                               Quote((dir.path() / "a.tif").string()) + " --csv " +
                               Quote(fifo.string()) + " & cat " + Quote(fifo.string()) + "; wait")
                                  .c_str(),
                              "r");
  ASSERT_NE(reader, nullptr);
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, reader)) > 0;) text.append(chunk, n);
  ::pclose(reader);
  EXPECT_EQ(text.rfind("path,verdict,", 0), 0u) << text;
  EXPECT_NE(text.find("a.tif,invalid,"), std::string::npos) << text;
  // An output replaced by renaming a temporary file over it would leave a regular file here.
  EXPECT_TRUE(fs::is_fifo(fifo)) << "never renamed over";
}

// A write that fails midway (a device that is always full, made here) fails the run with the
// file's name, serially and when the rows are written on a thread of their own.
TEST(CheckReportTest, AWriteThatFailsMidwayFailsTheRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "mknod needs root; skipped as this user is not root";
  // Enough files for their rows to pass the 64 KiB an output holds before it writes.
  const TempDir dir;
  const std::string valid = Image(false).str();
  const std::string invalid = Image(true).str();
  // Even files are invalid and odd ones valid, 750 of each, so the report has rows of both kinds
  // to write.
  for (int i = 0; i < 1500; ++i) {
    std::ofstream(dir.path() / fmt::format("file-{:04}.tif", i), std::ios::binary)
        << (i % 2 == 0 ? invalid : valid);
  }
  const fs::path full = dir.path() / "full";
  ASSERT_EQ(::mknod(full.c_str(), S_IFCHR | 0600, ::makedev(1, 7)), 0);
  // One job writes in the serial path and four use the writer thread; the error must reach the
  // exit status and the message from both.
  for (const char* jobs : {"1", "4"}) {
    for (const char* option : {"--report", "--csv"}) {
      const Result run =
          Check({"-r", "-q", "-j", jobs, dir.path().string(), option, full.string()});
      EXPECT_EQ(run.status, 1) << option << " -j " << jobs;
      EXPECT_NE(run.err.find("full: cannot write: No space left on device"), std::string::npos)
          << option << " -j " << jobs << ": " << run.err;
    }
  }
}

}  // namespace
