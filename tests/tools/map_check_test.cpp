// `morvane map` and `morvane check` end to end: files written, lines printed, exit statuses,
// and both over the whole corpus.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tiff_builder.h"
#include "tests/tools/run_client.h"

namespace {

namespace fs = std::filesystem;
using morvane::testing::Quote;
using morvane::testing::ReadFile;
using morvane::testing::Result;
using morvane::testing::RunClient;
using morvane::testing::TempDir;
using morvane::testing::TempFile;
using morvane::testing::TiffBuilder;
using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// True when `text` is well-formed UTF-8 (no cut sequence, no overlong form, no surrogate).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

// A small image; `past` makes its strip run past the end of the file.
TiffBuilder Image(bool past = false) {
  TiffBuilder tiff;
  const std::uint32_t strip = tiff.AddFiller(64);
  tiff.AddIfd({tiff.Short(256, {8}), tiff.Short(257, {8}), tiff.Short(258, {8}),
               tiff.Short(259, {1}), tiff.Short(262, {1}), tiff.Long(273, {strip}),
               tiff.Short(277, {1}), tiff.Long(278, {8}), tiff.Long(279, {past ? 6400u : 64u}),
               tiff.Rational(282, {{72, 1}}), tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})});
  return tiff;
}

TEST(MapCommandTest, WritesBasenameMapHtmlHereOrWhereAsked) {
  const TempFile tif(Image(), "picture.tif");
  const TempDir here;
  const Result result = RunClient({"map", tif.str()}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string page = ReadFile(here.path() / "picture.map.html");
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_EQ(page.find("http:"), std::string::npos);
  EXPECT_EQ(page.find("https:"), std::string::npos);

  const Result named = RunClient({"map", tif.str(), "-o", "elsewhere.html"}, here.path());
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadFile(here.path() / "elsewhere.html"), page);

  const Result piped = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, page);
}

// Markup from the file, in a value and in the file name, arrives as text: one script element
// (the page's own), no tag the file could have opened.
TEST(MapCommandTest, MarkupFromTheFileIsText) {
  TiffBuilder tiff;
  const std::string payload = "</title><script>alert(1)</script><img src=x onerror=alert(2)>'\"&";
  tiff.AddIfd({tiff.Short(256, {1}), tiff.Ascii(270, payload + '\0')});
  const TempFile tif(tiff, "<b>\"name\"<b>.tif");
  const TempDir here;
  const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& page = result.out;
  std::size_t scripts = 0;
  for (std::size_t at = page.find("<script"); at != std::string::npos;
       at = page.find("<script", at + 1))
    ++scripts;
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;/title&gt;&lt;script&gt;alert(1)&lt;/script&gt;&lt;img src=x "
                      "onerror=alert(2)&gt;&#39;&quot;&amp;\\x00"),
            std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;&quot;name&quot;&lt;b&gt;.tif"), std::string::npos);
}

TEST(MapCommandTest, FailuresAreClearAndLeaveNoPage) {
  const TempDir here;
  const TempFile text("not a TIFF at all", "notes.tif");
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
  };
  const Case cases[] = {
      {"not TIFF", {"map", text.str()}, 1},
      {"missing", {"map", (here.path() / "absent.tif").string()}, 1},
      {"no file", {"map"}, 2},
      {"two files to standard output", {"map", text.str(), text.str(), "-o", "-"}, 2},
      {"unwritable output", {"map", TempFile(Image()).str(), "-o", "/nonexistent/x.html"}, 1},
  };
  {  // The page never replaces the file it maps.
    const TempFile tif(Image());
    const Result result = RunClient({"map", tif.str(), "-o", tif.str()}, here.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(tif.path()), Image().str());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = RunClient(c.arguments, here.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(Lines(result.err).size() >= 1, true);
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_TRUE(fs::is_empty(here.path()));
}

// A directory pointer past the end is drawn where it points, from the value the reader took,
// whatever its width: an 8-byte SubIFDs pointer in a classic file once showed its low half.
TEST(MapCommandTest, DirectoriesPointedAtOutsideTheFileAreDrawnWhereThePointerSays) {
  struct Case {
    const char* name;
    std::uint64_t target;
    bool wide;  // a LONG8 SubIFDs pointer rather than the next pointer
  };
  for (const Case& c : {Case{"next pointer", 1'000'000, false},
                        Case{"LONG8 SubIFDs", (std::uint64_t{1} << 32) + 5, true}}) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff = Image();
    if (c.wide) {
      morvane::testing::Entry pointer{330, 16, 1, {}};
      for (int i = 0; i < 8; ++i)
        pointer.value.push_back(static_cast<std::uint8_t>(c.target >> (8 * i)));
      tiff.AddIfd({tiff.Short(256, {8}), pointer});
    } else {
      tiff.SetNextOffset(tiff.lastIfd(), static_cast<std::uint32_t>(c.target));
    }
    const TempFile tif(tiff);
    const TempDir here;
    const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // Its entry table in the list, past the end; at the pointer, the mark of a target outside.
    const std::string line = fmt::format("\t{}\t2\t{}\t\t", c.target, c.target + 2);
    const std::size_t list = result.out.find("<div hidden id=\"list\"");
    ASSERT_NE(list, std::string::npos);
    const std::size_t listed = result.out.find(line, list);
    ASSERT_NE(listed, std::string::npos);
    const std::size_t start = result.out.rfind('\n', listed);
    EXPECT_NE(result.out.substr(start, listed - start).find("\t(outside the file)\t"),
              std::string::npos);
    EXPECT_NE(result.out.find(fmt::format("<g class=\"ptr out\" data-from=\"")), std::string::npos);
    EXPECT_NE(result.out.find(fmt::format("data-to=\"{}\" data-i=\"", c.target)),
              std::string::npos);
  }
}

// A loop in the chain is an arrow from the next pointer that closes it back to the directory it
// returns to, with an arrowhead.
TEST(MapCommandTest, LoopsAreArrowsFromThePointerToItsTarget) {
  TiffBuilder tiff = Image();
  const std::uint32_t first = tiff.lastIfd();
  const std::uint32_t second = tiff.AddIfd({tiff.Short(256, {8}), tiff.Short(257, {8})});
  tiff.SetNextOffset(second, first);
  const TempFile tif(tiff);
  const TempDir here;
  const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::uint32_t pointer = second + 2 + 2 * 12;
  const std::size_t arrow = result.out.find(
      fmt::format("<g class=\"ptr\" data-from=\"{}\" data-to=\"{}\"", pointer, first));
  ASSERT_NE(arrow, std::string::npos) << "no arrow from " << pointer << " to " << first;
  const std::string shape = result.out.substr(arrow, result.out.find("</g>", arrow) - arrow);
  EXPECT_NE(shape.find("marker-end=\"url(#arrow)\""), std::string::npos) << shape;
  EXPECT_NE(shape.find("<title>"), std::string::npos);
  EXPECT_NE(result.out.find("<marker id=\"arrow\""), std::string::npos);
}

// Runs of alike directories fold into one row each; what breaks a run: too few alike, a
// directory of other tags, one whose strip runs past the end of the file (it stays in sight).
TEST(MapCommandTest, AlikeDirectoriesFold) {
  struct Case {
    const char* name;
    int alike;       // pages after a first one that differs
    int otherTags;   // the page with one tag more; -1: none
    int pastTheEnd;  // the page whose strip runs past the end; -1: none
    std::vector<std::string> folds;
    std::size_t regionsEach;  // a strip and a table per directory
  };
  const Case cases[] = {
      {"a run", 5, -1, -1, {"IFD 1\u20135: 5 alike, 5 entries each"}, 10},
      {"too few", 2, -1, -1, {}, 0},
      {"other tags in the middle",
       7,
       4,
       -1,
       {"IFD 1\u20133: 3 alike, 5 entries each", "IFD 5\u20137: 3 alike, 5 entries each"},
       6},
      {"past the end at the last", 7, -1, 7, {"IFD 1\u20136: 6 alike, 5 entries each"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    tiff.AddIfd({tiff.Short(256, {4}), tiff.Short(257, {4}), tiff.Short(262, {1})});
    for (int page = 1; page <= c.alike; ++page) {
      const std::uint32_t strip = tiff.AddFiller(16, static_cast<std::uint8_t>(page));
      const std::uint32_t count = page == c.pastTheEnd ? 1u << 20 : 16u;
      std::vector<morvane::testing::Entry> entries{tiff.Short(256, {4}), tiff.Short(257, {4}),
                                                   tiff.Short(262, {1}), tiff.Long(273, {strip}),
                                                   tiff.Long(279, {count})};
      if (page == c.otherTags) entries.push_back(tiff.Short(296, {2}));
      tiff.AddIfd(entries);
    }
    const TempFile tif(tiff);
    const TempDir here;
    const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::size_t at = result.out.find("<div hidden id=\"folds\">");
    ASSERT_NE(at, std::string::npos);
    const std::string block = result.out.substr(at + 23, result.out.find("</div>", at) - at - 23);
    std::vector<std::string> labels;
    for (const std::string& line : Lines(block))
      labels.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(labels, c.folds);
    // A fold's regions are its directories' tables and strips.
    for (const std::string& line : Lines(block)) {
      const std::size_t tab = line.find('\t');
      const std::size_t first = std::stoul(line.substr(0, tab));
      const std::size_t end = std::stoul(line.substr(tab + 1));
      EXPECT_EQ(end - first, c.regionsEach) << line;
    }
  }
}

// Several files: a page each in the directory -o names (a basename met twice numbered), an
// index linking them with each file's hash and findings, and a file that fails said on stderr
// and in the index, the others still mapped.
TEST(MapCommandTest, SeveralFilesGivePagesAndAnIndex) {
  const TempDir here;
  fs::create_directories(here.path() / "a");
  fs::create_directories(here.path() / "b");
  std::ofstream(here.path() / "a" / "clean.tif", std::ios::binary) << Image().str();
  std::ofstream(here.path() / "b" / "clean.tif", std::ios::binary) << Image(true).str();
  std::ofstream(here.path() / "not.tif") << "plain text";
  const Result result =
      RunClient({"map", "a/clean.tif", "b/clean.tif", "not.tif", "-o", "maps"}, here.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("not.tif: "), std::string::npos) << result.err;
  const std::string first = ReadFile(here.path() / "maps" / "clean.map.html");
  const std::string second = ReadFile(here.path() / "maps" / "clean-2.map.html");
  EXPECT_NE(first.find("<h1>Map of a/clean.tif</h1>"), std::string::npos);
  EXPECT_NE(second.find("<h1>Map of b/clean.tif</h1>"), std::string::npos);
  EXPECT_FALSE(fs::exists(here.path() / "maps" / "not.map.html"));
  const std::string index = ReadFile(here.path() / "maps" / "index.html");
  EXPECT_NE(index.find("<a href=\"./clean.map.html\">a/clean.tif</a>"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"./clean-2.map.html\">b/clean.tif</a>"), std::string::npos);
  EXPECT_NE(index.find("not.tif</td><td colspan=\"5\" class=\"bad\">no map: "), std::string::npos);
  const std::size_t hash = first.find("<code id=\"sha256\">");
  ASSERT_NE(hash, std::string::npos);
  EXPECT_NE(index.find("<code>" + first.substr(hash + 18, 64) + "</code>"), std::string::npos);
  EXPECT_NE(index.find("Content-Security-Policy\" content=\"default-src 'none'"),
            std::string::npos);

  const Result piped = RunClient({"map", "a/clean.tif", "b/clean.tif", "-o", "-"}, here.path());
  EXPECT_EQ(piped.status, 2);
  EXPECT_TRUE(piped.out.empty());
}

// Labels are shortened to what fits their shape: "IFD 0 strips #0–#3" cut at every width
// around its dash (three bytes in UTF-8) must still be UTF-8, the ellipsis whole.
TEST(MapCommandTest, ShortenedLabelsStayUtf8) {
  for (const std::uint32_t strip : {40u, 50u, 60u, 70u, 80u, 90u, 100u, 110u}) {
    SCOPED_TRACE(strip);
    TiffBuilder tiff;
    const std::uint32_t first = tiff.AddFiller(4 * strip);
    tiff.AddIfd({tiff.Short(256, {static_cast<std::uint16_t>(strip)}), tiff.Short(257, {4}),
                 tiff.Short(262, {1}),
                 tiff.Long(273, {first, first + strip, first + 2 * strip, first + 3 * strip}),
                 tiff.Long(278, {1}), tiff.Long(279, {strip, strip, strip, strip})});
    const TempFile tif(tiff);
    const TempDir here;
    const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("strips #0–#3"), std::string::npos);
    EXPECT_TRUE(IsUtf8(result.out));
  }
}

// One directory of `strips` one-byte strips four bytes apart: pieces that cannot merge.
TiffBuilder ScatteredStrips(std::uint32_t strips) {
  TiffBuilder tiff;
  const std::uint32_t first = tiff.AddFiller(4 * strips);
  std::vector<std::uint32_t> offsets, counts(strips, 1);
  for (std::uint32_t i = 0; i < strips; ++i) offsets.push_back(first + 4 * i);
  tiff.AddIfd({tiff.Short(256, {1}), tiff.Long(257, {strips}), tiff.Short(262, {1}),
               tiff.Long(273, offsets), tiff.Long(278, {1}), tiff.Long(279, counts)});
  return tiff;
}

// Thousands of pieces that cannot merge (one byte each, three apart) keep the page small: the
// picture thins what falls within 2 px, the table and the ordered view stop at their caps.
TEST(MapCommandTest, ScatteredPiecesKeepThePageSmall) {
  const TempFile tif(ScatteredStrips(30000));
  const TempDir here;
  const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_LT(result.out.size(), 8u << 20);
  // The contents the bytes view holds keep to their bound (give or take the last region's).
  const std::size_t store = result.out.find("<div hidden id=\"store\">");
  const std::size_t list = result.out.find("<div hidden id=\"list\"", store);
  ASSERT_NE(store, std::string::npos);
  EXPECT_LT(list - store, (1u << 20) + (64u << 10));
  EXPECT_NE(result.out.find("The picture draws "), std::string::npos);
  // Every one of the 60,004 regions (the gaps between the strips are regions too) is listed, a
  // line each, for the table and the ordered view to show a page at a time.
  EXPECT_NE(result.out.find("list all 60,004 regions"), std::string::npos);
  const std::size_t from = result.out.find('>', list) + 1;
  const std::string lines = result.out.substr(from, result.out.find("</div>", from) - from);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 60004);
}

// A hostile file of more pieces than the list's bound holds still gives a bounded page, and says
// how many regions it lists.
TEST(MapCommandTest, TheListOfRegionsKeepsToItsBound) {
  const TempFile tif(ScatteredStrips(300000));
  const TempDir here;
  const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_LT(result.out.size(), 24u << 20);
  const std::size_t note = result.out.find("list the first ");
  ASSERT_NE(note, std::string::npos);
  EXPECT_NE(result.out.substr(note, 80).find(" of 600,004 regions"), std::string::npos)
      << result.out.substr(note, 80);
}

// check's findings on the page: each listed with offset, directory and tag, linked to its
// region, and marked in the picture at its offset; the file's hash and the tool's version.
TEST(MapCommandTest, FindingsProvenanceAndContents) {
  TiffBuilder tiff;
  const std::uint32_t strip = tiff.AddFiller(64);
  const std::uint32_t ifd =
      tiff.AddIfd({tiff.Short(257, {8}), tiff.Short(256, {8}), tiff.Short(258, {8}),
                   tiff.Short(259, {5}), tiff.Short(262, {1}), tiff.Long(273, {strip}),
                   tiff.Short(277, {1}), tiff.Long(278, {8}), tiff.Long(279, {6400})});
  const TempFile tif(tiff);
  const TempDir here;
  const Result result = RunClient({"map", tif.str(), "-o", "-"}, here.path());
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string& page = result.out;
  // Every line of check is on the page, with its rule, and marked at its offset, under each
  // profile (baseline adds its own: LZW is no baseline compression).
  std::vector<std::size_t> counts;
  for (const std::string profile : {"tiff", "baseline"}) {
    SCOPED_TRACE(profile);
    const Result checked = RunClient({"check", "--profile", profile, tif.str()}, here.path());
    EXPECT_EQ(checked.status, 1);
    const Result mapped =
        RunClient({"map", "--profile", profile, tif.str(), "-o", "-"}, here.path());
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    const auto lines = Lines(checked.out);
    ASSERT_FALSE(lines.empty());
    counts.push_back(lines.size());
    EXPECT_NE(mapped.out.find(fmt::format("check finds {} problem", lines.size())),
              std::string::npos);
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const std::size_t colon = line.find(':', tif.str().size() + 1);
      const std::string offset = line.substr(tif.str().size() + 1, colon - tif.str().size() - 1);
      const std::string rule = line.substr(line.rfind('['));
      EXPECT_NE(mapped.out.find(fmt::format(">offset {} (0x", offset)), std::string::npos);
      EXPECT_NE(mapped.out.find(rule + "</li>"), std::string::npos);
      EXPECT_NE(mapped.out.find(fmt::format("data-finding=\"{}\"", offset)), std::string::npos);
    }
  }
  EXPECT_LT(counts.front(), counts.back());
  // check's other rule options give the map the same findings check prints.
  const std::string firstRule = [&] {
    const auto lines = Lines(RunClient({"check", tif.str()}, here.path()).out);
    return lines.front().substr(lines.front().rfind('[') + 1,
                                lines.front().size() - lines.front().rfind('[') - 2);
  }();
  const fs::path policy = here.path() / "p.toml";
  std::ofstream(policy) << "[image]\nrequired = [\"Artist\"]\n";
  for (const std::vector<std::string>& options : std::vector<std::vector<std::string>>{
           {"--select", firstRule}, {"--ignore", firstRule}, {"--policy", policy.string()}}) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> check{"check"}, map{"map"};
    for (const std::string& option : options) {
      check.push_back(option);
      map.push_back(option);
    }
    check.push_back(tif.str());
    map.insert(map.end(), {tif.str(), "-o", "-"});
    const auto lines = Lines(RunClient(check, here.path()).out);
    const Result mapped = RunClient(map, here.path());
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    EXPECT_NE(mapped.out.find(fmt::format("check finds {} problem", lines.size())),
              std::string::npos)
        << lines.size();
    if (options.front() == "--policy") {
      EXPECT_NE(mapped.out.find("[policy-required]</li>"), std::string::npos);
    }
  }
  EXPECT_EQ(
      RunClient({"map", "--select", "no-such-rule", tif.str(), "-o", "-"}, here.path()).status, 2);
  // check --maps draws its pages under the run's own rules.
  const Result run =
      RunClient({"check", "-q", "--profile", "baseline", "--maps", "maps", tif.str()}, here.path());
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<fs::directory_entry> pages(fs::directory_iterator(here.path() / "maps"), {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(
      ReadFile(pages.front().path()).find(fmt::format("check finds {} problem", counts.back())),
      std::string::npos);
  const std::string second = fmt::format(
      ">offset {} (0x{:x})</a>, IFD 0, tag 256 (ImageWidth): ", ifd + 2 + 12, ifd + 2 + 12);
  EXPECT_NE(page.find(second), std::string::npos);

  std::string hashed(64, '\0');  // sha256sum, the oracle
  FILE* sum = popen(("sha256sum " + Quote(tif.str())).c_str(), "r");
  ASSERT_NE(sum, nullptr);
  hashed.resize(std::fread(hashed.data(), 1, hashed.size(), sum));
  pclose(sum);
  EXPECT_NE(page.find("<code id=\"sha256\">" + hashed + "</code>"), std::string::npos);
  const Result version = RunClient({"--version"}, here.path());
  EXPECT_NE(page.find("drawn by " + Lines(version.out).at(0) + "."), std::string::npos);

  // The header's bytes are in the bytes view's store; --bytes 0 leaves every region's out.
  EXPECT_NE(page.find("<div id=\"b0\" data-at=\"0\""), std::string::npos);
  const Result none = RunClient({"map", tif.str(), "--bytes", "0", "-o", "-"}, here.path());
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out.find("<div id=\"b0\""), std::string::npos);
  EXPECT_NE(none.out.find("holds the contents of 0 of"), std::string::npos);
}

TEST(CheckCommandTest, LinesJsonAndExitStatus) {
  const TempDir dir;
  const TempFile clean(Image(), "clean.tif");
  const TempFile damaged(Image(true), "damaged.tif");
  const Result ok = RunClient({"check", clean.str()}, dir.path());
  EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
  EXPECT_TRUE(ok.out.empty());

  const Result bad = RunClient({"check", clean.str(), damaged.str()}, dir.path());
  EXPECT_EQ(bad.status, 1);
  // The strip's claimed bytes also cover the values and the table after it: overlaps that
  // follow from the one impossible byte count, so folded into its finding.
  const auto lines = Lines(bad.out);
  ASSERT_EQ(lines.size(), 1u) << bad.out;
  EXPECT_EQ(lines[0], damaged.str() +
                          ":8: error: IFD 0: 1 of 1 pieces of StripOffsets (273) run past the end "
                          "of the file (238 bytes); the first, #0, is 6400 bytes at 8; so it "
                          "overlaps 3 other regions [past-end]");

  const Result asJson = RunClient({"check", "--json", damaged.str()}, dir.path());
  EXPECT_EQ(asJson.status, 1);
  const json finding = json::parse(Lines(asJson.out).at(0));
  EXPECT_EQ(finding["version"], 2);
  EXPECT_EQ(finding["file"], damaged.str());
  EXPECT_EQ(finding["offset"], 8);
  EXPECT_EQ(finding["severity"], "error");
  EXPECT_EQ(finding["rule"], "past-end");
  EXPECT_EQ(finding["ifd"], "0");
  EXPECT_EQ(finding["tag"], 273);

  const Result missing = RunClient({"check", (dir.path() / "absent.tif").string()}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("[unreadable]"), std::string::npos) << missing.out;
  EXPECT_EQ(RunClient({"check"}, dir.path()).status, 2);
  EXPECT_EQ(RunClient({"check", "--jobs", "x", clean.str()}, dir.path()).status, 2);
}

// Entries out of order: a warning only, which fails nothing unless asked.
TiffBuilder Unsorted() {
  TiffBuilder tiff;
  const std::uint32_t strip = tiff.AddFiller(64);
  tiff.AddIfd({tiff.Short(257, {8}), tiff.Short(256, {8}), tiff.Short(258, {8}),
               tiff.Short(259, {1}), tiff.Short(262, {1}), tiff.Long(273, {strip}),
               tiff.Short(277, {1}), tiff.Long(278, {8}), tiff.Long(279, {64u}),
               tiff.Rational(282, {{72, 1}}), tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})});
  return tiff;
}

TEST(CheckCommandTest, SeveritiesSelectionVerdictsAndSummary) {
  const TempDir dir;
  const TempFile warned(Unsorted(), "warned.tif");
  const TempFile damaged(Image(true), "damaged.tif");
  const Result plain = RunClient({"check", warned.str()}, dir.path());
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Lines(plain.out).size(), 1u) << plain.out;
  EXPECT_NE(plain.out.find(":102: warning: IFD 0: entry 1, ImageWidth (256), follows tag 257"),
            std::string::npos)
      << plain.out;
  EXPECT_TRUE(plain.out.ends_with(" [tag-order]\n")) << plain.out;

  struct Case {
    std::vector<std::string> options;
    int status;
    std::size_t lines;
  };
  const Case cases[] = {
      {{"--fail-on", "warning"}, 1, 1},
      {{"--fail-on", "info"}, 1, 1},
      {{"--ignore", "tag-order"}, 0, 0},
      {{"--select", "overlap,past-end"}, 0, 0},
      {{"--select", "tag-order", "--fail-on", "warning"}, 1, 1},
      {{"--profile", "baseline"}, 1, 1},  // tag order is an error there
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"check"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(warned.str());
    SCOPED_TRACE(fmt::format("{}", fmt::join(arguments, " ")));
    const Result result = RunClient(arguments, dir.path());
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_EQ(Lines(result.out).size(), c.lines) << result.out;
  }

  const Result verdicts =
      RunClient({"check", "--verdicts", "--summary", "--ignore", "unreferenced", warned.str(),
                 damaged.str(), (dir.path() / "absent.tif").string()},
                dir.path());
  EXPECT_EQ(verdicts.status, 1);
  const auto lines = Lines(verdicts.out);
  ASSERT_GE(lines.size(), 4u) << verdicts.out;
  EXPECT_EQ(lines[1], warned.str() + ": valid (0 errors, 1 warning)");
  EXPECT_NE(verdicts.out.find(damaged.str() + ": invalid ("), std::string::npos) << verdicts.out;
  EXPECT_NE(verdicts.out.find("absent.tif: unreadable (1 error, 0 warnings)"), std::string::npos)
      << verdicts.out;
  EXPECT_NE(verdicts.out.find("3 files: 1 valid, 1 invalid, 1 unreadable;"), std::string::npos)
      << verdicts.out;
  EXPECT_NE(verdicts.out.find("\n  tag-order: 1\n"), std::string::npos) << verdicts.out;

  const Result asJson =
      RunClient({"check", "--json", "--verdicts", "--summary", warned.str()}, dir.path());
  const auto objects = Lines(asJson.out);
  ASSERT_EQ(objects.size(), 3u) << asJson.out;
  EXPECT_EQ(json::parse(objects[0])["severity"], "warning");
  EXPECT_EQ(json::parse(objects[1])["verdict"], "valid");
  EXPECT_EQ(json::parse(objects[1])["warnings"], 1);
  EXPECT_EQ(json::parse(objects[2])["summary"]["rules"]["tag-order"], 1);

  const Result rules = RunClient({"check", "--rules"}, dir.path());
  EXPECT_EQ(rules.status, 0);
  EXPECT_NE(
      rules.out.find("\nrequired-resolution  structure    warning  error    warning  warning"),
      std::string::npos)
      << rules.out;
  // A policy on top: its own findings and levels; a bad one is a usage error with its place.
  std::ofstream(dir.path() / "policy.toml") << "[rules]\ntag-order = \"error\"\n"
                                               "[image]\nrequired = [\"ICCProfile\"]\n";
  const Result policed = RunClient({"check", "--policy", "policy.toml", warned.str()}, dir.path());
  EXPECT_EQ(policed.status, 1);
  EXPECT_NE(policed.out.find(": error: IFD 0: entry 1, ImageWidth (256)"), std::string::npos)
      << policed.out;
  EXPECT_NE(policed.out.find("ICCProfile (34675) is missing; the policy requires it "
                             "[policy-required]"),
            std::string::npos)
      << policed.out;
  std::ofstream(dir.path() / "bad.toml") << "[image]\nrequired = [\"Nothing\"]\n";
  const Result bad = RunClient({"check", "--policy", "bad.toml", warned.str()}, dir.path());
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "morvane: bad.toml:2:13: no tag named 'Nothing'\n");
  EXPECT_TRUE(bad.out.empty());

  for (const auto& wrong :
       std::vector<std::vector<std::string>>{{"check", "--select", "no-such-rule", warned.str()},
                                             {"check", "--ignore", "overlap,nope", warned.str()},
                                             {"check", "--fail-on", "fatal", warned.str()},
                                             {"check", "--profile", "tiff7", warned.str()}}) {
    const Result result = RunClient(wrong, dir.path());
    EXPECT_EQ(result.status, 2) << wrong[2];
    EXPECT_TRUE(result.out.empty());
  }
}

// Files a new user expects to fail, each with exit 1 from its own rule; the bundled sample
// gives no finding at all.
TEST(CheckCommandTest, FilesThatMustFailFailAndTheSampleIsClean) {
  const TempDir dir;
  struct Case {
    const char* name;
    std::string rule;
    std::function<morvane::testing::Entry(const TiffBuilder&)> entry;
  };
  const Case cases[] = {
      {"datetime.tif", "[datetime]",
       [](const TiffBuilder& t) { return t.Ascii(306, std::string("04.03.2010 09:59:17\0", 20)); }},
      {"ascii-width.tif", "[field-type]",
       [](const TiffBuilder& t) { return t.Ascii(256, std::string("8\0", 2)); }},
      {"no-nul.tif", "[ascii]", [](const TiffBuilder& t) { return t.Ascii(305, "editor"); }},
      {"count-0.tif", "[field-count]", [](const TiffBuilder& t) { return t.Raw(305, 2, 0, 0); }},
      {"colormap-rgb.tif", "[palette]",
       [](const TiffBuilder& t) { return t.Short(320, std::vector<std::uint16_t>(768)); }},
      // An IFD8 pointer in a classic file: 8 bytes at an offset, which the reader follows.
      {"exif-ifd8.tif", "[field-type]",
       [](const TiffBuilder& t) { return t.Raw(34665, 18, 1, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TiffBuilder tiff;
    const std::uint32_t strip = tiff.AddFiller(64);
    std::vector<morvane::testing::Entry> entries{
        tiff.Short(256, {8}),          tiff.Short(257, {8}),          tiff.Short(258, {8, 8, 8}),
        tiff.Short(259, {1}),          tiff.Short(262, {2}),          tiff.Long(273, {strip}),
        tiff.Short(277, {3}),          tiff.Long(278, {8}),           tiff.Long(279, {64u}),
        tiff.Rational(282, {{72, 1}}), tiff.Rational(283, {{72, 1}}), tiff.Short(296, {2})};
    const morvane::testing::Entry odd = c.entry(tiff);
    std::erase_if(entries, [&](const auto& e) { return e.tag == odd.tag; });
    entries.push_back(odd);
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.tag < b.tag; });
    const std::uint32_t ifd = tiff.AddIfd(entries);
    if (odd.tag == 34665) {
      // Point it at an EXIF directory through 8 bytes after the table.
      const std::uint32_t exif = tiff.AddIfd({tiff.Short(41987, {0})});
      tiff.SetNextOffset(ifd, 0);
      const std::uint32_t at = tiff.Append(std::string(8, '\0'));
      tiff.Put32(at, exif);
      tiff.Put32(ifd + 2 + 12 * static_cast<std::uint32_t>(entries.size() - 1) + 8, at);
    }
    const TempFile file(tiff, c.name);
    const Result result = RunClient({"check", file.str()}, dir.path());
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find(": error: "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(c.rule), std::string::npos) << result.out;
  }
  const Result sample =
      RunClient({"check", "--fail-on", "info", MORVANE_BINARY_DIR "/share/sample.tif"}, dir.path());
  EXPECT_EQ(sample.status, 0) << sample.out;
  EXPECT_TRUE(sample.out.empty()) << sample.out;
}

TEST(CheckCommandTest, ParallelRunsKeepInputOrder) {
  const TempDir dir;
  for (int i = 0; i < 30; ++i) {
    const TiffBuilder tiff = Image(i % 3 == 0);
    std::ofstream(dir.path() / fmt::format("f{}.tif", 100 + i), std::ios::binary)
        << tiff.str();  // f100.tif ...
  }
  const Result serial = RunClient({"check", dir.path().string()}, dir.path());
  const Result parallel = RunClient({"check", "-j", "8", dir.path().string()}, dir.path());
  EXPECT_EQ(serial.status, 1);
  EXPECT_EQ(Lines(serial.out).size(), 10u);  // one finding per damaged file, as above
  EXPECT_EQ(parallel.status, serial.status);
  EXPECT_EQ(parallel.out, serial.out);
}

fs::path Corpus() { return MORVANE_CORPUS_DIR; }

// Every corpus file gives a page or one clear line of error; check runs over it all with -j.
TEST(MapCheckCorpusTest, EveryFileGivesAPageOrAClearError) {
  if (!fs::is_directory(Corpus())) {
    GTEST_SKIP() << "no corpus at " << Corpus() << "; put the TIFF corpus there (../shared/corpus)";
  }
  const TempDir here;
  std::size_t pages = 0, refused = 0;
  for (const auto& item : fs::recursive_directory_iterator(Corpus())) {
    if (!item.is_regular_file()) continue;
    const std::string name = item.path().string();
    if (name.ends_with("README") || name.ends_with(".md") || name.ends_with("COPYRIGHT")) continue;
    SCOPED_TRACE(name);
    const Result result = RunClient({"map", name, "-o", "page.html"}, here.path());
    if (result.status == 0) {
      ++pages;
      const auto size = fs::file_size(here.path() / "page.html");
      EXPECT_LT(size, 4u << 20);
      const std::string page = ReadFile(here.path() / "page.html");
      EXPECT_TRUE(page.ends_with("</html>\n"));
      EXPECT_TRUE(IsUtf8(page));
      fs::remove(here.path() / "page.html");
    } else {
      ++refused;
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(Lines(result.err).size(), 1u) << result.err;
      EXPECT_FALSE(fs::exists(here.path() / "page.html"));
    }
  }
  EXPECT_GT(pages, 300u);
  std::printf("corpus: %zu pages, %zu refused\n", pages, refused);

  const Result checked = RunClient({"check", "-r", "-j", "6", Corpus().string()}, here.path());
  EXPECT_EQ(checked.status, 1);
  for (const std::string& line : Lines(checked.out)) {
    ASSERT_TRUE(line.starts_with(Corpus().string())) << line;
    ASSERT_TRUE(line.ends_with("]")) << line;
  }
  const Result serial = RunClient({"check", "-r", Corpus().string()}, here.path());
  EXPECT_EQ(serial.out, checked.out);
}

// Every error-level finding on the corpus's ordinary files (not fuzz_images/), each confirmed
// from the bytes with tiffdump: a new one, or one gone, fails here until the table says why.
TEST(MapCheckCorpusTest, EveryErrorOnTheOrdinaryFilesIsKnown) {
  if (!fs::is_directory(Corpus())) {
    GTEST_SKIP() << "no corpus at " << Corpus() << "; put the TIFF corpus there (../shared/corpus)";
  }
  struct Known {
    const char* file;
    std::uint64_t offset;
    const char* rule;
    const char* why;
  };
  const Known known[] = {
      {"images/bigtiff/BigTIFF.tif", 12304, "required-field", "no Compression (259) entry at all"},
      {"images/bigtiff/BigTIFFLong.tif", 12304, "required-field", "the same file, LONG fields"},
      {"images/bigtiff/BigTIFFMotorola.tif", 12304, "required-field", "the same, big-endian"},
      {"images/no_rows_per_strip.tiff", 786440, "required-field",
       "no RowsPerStrip (278), as named"},
      {"images/seq/seq-3c-i16-f7fcf423.tiff", 1594, "photometric-samples",
       "BlackIsZero with SamplesPerPixel 3 and no ExtraSamples"},
      {"images/seq/seq-3c-i8-d7550ce4.tiff", 826, "photometric-samples", "the same, 8 bits"},
      {"libtiffpic/cramps-tile.tif", 786440, "required-field",
       "TileWidth/TileLength with the offsets in StripOffsets/StripByteCounts, not TileOffsets"},
      {"libtiffpic/cramps-tile.tif", 786502, "geometry",
       "12 StripOffsets (the tiles'), where 607 rows in strips of 256 give 3"},
      {"libtiffpic/cramps-tile.tif", 786550, "geometry", "the same, StripByteCounts"},
      {"libtiffpic/cramps-tile.tif", 786598, "strips-tiles", "strip and tile fields together"},
      {"libtiffpic/pc260001.tif", 652, "overlap",
       "tag 50341's 16 value bytes lie on the EXIF directory's entry table"},
      {"libtiffpic/quad-tile.tif", 208878, "required-field", "as cramps-tile.tif"},
      {"libtiffpic/quad-tile.tif", 208940, "geometry", "as cramps-tile.tif"},
      {"libtiffpic/quad-tile.tif", 208988, "geometry", "as cramps-tile.tif"},
      {"libtiffpic/quad-tile.tif", 209036, "strips-tiles", "as cramps-tile.tif"},
      {"libtiffpic/smallliz.tif", 610, "overlap",
       "old-style JPEG: the JPEGInterchangeFormat stream spans the strips"},
      {"libtiffpic/smallliz.tif", 4918, "field-type", "ReferenceBlackWhite of type LONG"},
      {"libtiffpic/zackthecat.tif", 7326, "field-type", "ReferenceBlackWhite of type LONG"},
  };
  std::vector<std::string> arguments{"check", "--json", "-r"};
  for (const auto& item : fs::directory_iterator(Corpus())) {
    if (item.is_directory() && item.path().filename() != "fuzz_images") {
      arguments.push_back(item.path().string());
    }
  }
  std::sort(arguments.begin() + 3, arguments.end());
  const TempDir here;
  const Result result = RunClient(arguments, here.path());
  std::set<std::string> found;
  for (const std::string& line : Lines(result.out)) {
    const json finding = json::parse(line);
    if (finding["severity"] != "error") continue;
    const std::string file = fs::relative(finding["file"].get<std::string>(), Corpus()).string();
    found.insert(fmt::format("{}:{} [{}]", file, finding["offset"].get<std::uint64_t>(),
                             finding["rule"].get<std::string>()));
  }
  std::set<std::string> expected;
  for (const Known& k : known) expected.insert(fmt::format("{}:{} [{}]", k.file, k.offset, k.rule));
  EXPECT_EQ(found, expected) << result.out;
}

}  // namespace
