// What `check --report`, `--csv` and `--summary-json` say about a whole run: one FileRecord per
// file, made on the worker that read it, and the RunRecord that sums them up on the writing
// thread in input order. Memory stays bounded whatever the batch: counts and distributions
// are sums, and the rows kept for the page are every file that is not valid, the valid ones up
// to a limit, and the first files each rule hit.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "structure/lint.h"
#include "structure/model.h"
#include "structure/rules.h"

namespace morvane::tools {

enum class Verdict : std::uint8_t { Valid, Invalid, Unreadable };
inline constexpr std::string_view kVerdictNames[] = {"valid", "invalid", "unreadable"};

// What the batch is made of, counted over files (format, byte order) or over images (each
// directory of the main chain and every SubIFD: the rest).
enum class Facet : std::uint8_t {
  Format,
  ByteOrder,
  Compression,
  Photometric,
  BitsPerSample,
  SampleFormat,
  Organisation,  // tiled, stripped
};
inline constexpr std::size_t kFacetCount = 7;
inline constexpr std::string_view kFacetNames[kFacetCount] = {
    "format",          "byte order",    "compression",     "photometric",
    "bits per sample", "sample format", "tiled / stripped"};

// Messages are kept for the page up to this many bytes.
inline constexpr std::size_t kMessageBytes = 300;

struct FileRecord {
  std::string path;
  Verdict verdict = Verdict::Valid;
  std::array<std::size_t, 3> counts{};  // findings by structure::Severity
  std::uint64_t size = 0;               // bytes
  std::size_t pages = 0;                // directories of the main chain
  // The first finding of the highest severity; rule ids are the catalogue's and last.
  std::optional<structure::Severity> worstSeverity;
  std::string_view worstRule;
  std::string worstMessage;  // as the file gave it, at most kMessageBytes
  struct RuleCount {
    std::string_view rule;
    std::array<std::size_t, 3> counts{};  // by severity
  };
  std::vector<RuleCount> rules;  // each rule that found something here, sorted by id
  // (facet, value, images): format and byte order once per file, the others once per image.
  // The values are held in one text, so a refilled record allocates nothing for them.
  struct FacetCount {
    Facet facet;
    std::uint32_t at = 0;  // the value: facetTexts[at, at + size)
    std::uint32_t size = 0;
    std::size_t count = 0;
  };
  std::vector<FacetCount> facets;
  std::string facetTexts;
  // `images` more of `value` for `facet`.
  void CountFacet(Facet facet, std::string_view value, std::size_t images = 1);
  [[nodiscard]] std::string_view ValueOf(const FacetCount& facet) const {
    return std::string_view(facetTexts).substr(facet.at, facet.size);
  }
  // The file's format and byte order as named in `facets` (static text; empty: not TIFF).
  std::string_view format;
  std::string_view byteOrder;
  std::string map;  // the name of its map page in --maps DIR, when one was written
  // The path and the map link as the report page's row holds them (FillRowText), made on the
  // worker that read the file when there is a report; empty: made by RunRecord::List.
  std::string rowText;
  std::string rowMap;
};

// The record of one checked file. `tiff` is what could be read (nothing when it could not be
// opened); `size` the file's size when the reader did not get that far.
[[nodiscard]] FileRecord RecordOf(const std::string& path, const structure::TiffStructure& tiff,
                                  const std::vector<structure::Finding>& findings, Verdict verdict);
// The same into `file`, every field set anew but in the memory it holds from an earlier file
// (a worker refills one record file after file).
void FillRecord(FileRecord& file, const std::string& path, const structure::TiffStructure& tiff,
                const std::vector<structure::Finding>& findings, Verdict verdict);

// About the run itself, for the page's head and the summary JSON.
struct RunInfo {
  std::string commandLine;  // the arguments, each shown as a terminal shows names
  std::string profile;
  std::string policy;  // empty: none
  std::string version;
  std::string mapsDirectory;  // --maps as given
  std::string mapsHref;       // the same as a URL path from the report, with its final '/'
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point finished;
};

// The path and the map link as JSON literals of the page's row, escaped for a <script>
// element, into `path` and `map`; `mapsHref` leads from the page to --maps DIR.
void FillRowText(std::string& path, std::string& map, const FileRecord& file,
                 std::string_view mapsHref);

// This process's own command line, from /proc/self/cmdline; empty when it cannot be read.
[[nodiscard]] std::string OwnCommandLine();

// Rows the page lists at most of valid files (invalid and unreadable ones are all listed).
inline constexpr std::size_t kValidRowLimit = 100'000;
// Distinct worst messages the page's rows share at most.
inline constexpr std::size_t kTableMessages = 16'384;
// Files each rule names as the first it hit.
inline constexpr std::size_t kFirstHits = 5;

// Images (or files) by value, in the order of the values.
using Distribution = std::map<std::string, std::size_t, std::less<>>;

class RunRecord {
 public:
  // One row of the page's table: the file record without what only the sums need.
  struct Row {
    std::size_t number = 0;  // the file's place in the run, from 0
    Verdict verdict = Verdict::Valid;
    std::array<std::size_t, 3> counts{};
    std::uint64_t size = 0;
    std::size_t pages = 0;
    std::optional<structure::Severity> worstSeverity;
    std::vector<std::uint16_t> rules;  // indices into ruleOrder()
    int worstRule = -1;                // index into ruleOrder(); -1: no finding
    std::string path;                  // FillRowText's
    std::string map;
    // The worst message as the row holds it: its number in messageTable(), or the JSON string.
    std::string message;
  };
  struct FirstHit {
    std::size_t number = 0;  // the file's place in the run (its row's id)
    std::string path;
  };
  struct RuleTotal {
    std::array<std::size_t, 3> findings{};  // by severity
    std::size_t files = 0;
    std::vector<FirstHit> first;  // the first kFirstHits files, each listed
  };

  explicit RunRecord(std::size_t validRowLimit = kValidRowLimit) : validRowLimit_(validRowLimit) {}

  // Sum and List: for a run on one thread.
  void Add(const FileRecord& file) {
    Sum(file);
    List(file);
  }
  // The sums alone (counts, distributions, rule totals), in any order: each worker into a
  // record of its own, merged into the run's at the end, so the writing thread does not.
  void Sum(const FileRecord& file);
  // The file's place in the run, its row and the first hits: in input order.
  void List(const FileRecord& file);
  // Adds the sums of another record (one that only Sum was given).
  void Merge(const RunRecord& sums);
  // Rows go to `sink` as List places them, and are not kept (rows() stays empty).
  void SetRowSink(std::function<void(const Row&)> sink) { rowSink_ = std::move(sink); }

  [[nodiscard]] std::size_t files() const noexcept { return files_; }
  [[nodiscard]] std::size_t verdict(Verdict v) const noexcept {
    return verdicts_[static_cast<int>(v)];
  }
  [[nodiscard]] std::size_t findings(structure::Severity s) const noexcept {
    return counts_[static_cast<int>(s)];
  }
  [[nodiscard]] std::uint64_t bytes() const noexcept { return bytes_; }
  [[nodiscard]] std::size_t images() const noexcept { return images_; }
  [[nodiscard]] const std::map<std::string_view, RuleTotal>& rules() const noexcept {
    return rules_;
  }
  // Rule ids in the order they were first met (the rows' rule indices point here).
  [[nodiscard]] const std::vector<std::string_view>& ruleOrder() const noexcept {
    return ruleOrder_;
  }
  [[nodiscard]] const Distribution& distribution(Facet facet) const {
    return distributions_[static_cast<int>(facet)];
  }
  // Files by size: bin b holds sizes in [2^(b-1), 2^b) KiB, bin 0 those under 1 KiB.
  [[nodiscard]] const std::map<int, std::size_t>& sizeBins() const noexcept { return sizeBins_; }
  // Files by pages: bin b holds counts in (2^(b-1), 2^b], bin 0 files of no page.
  [[nodiscard]] const std::map<int, std::size_t>& pageBins() const noexcept { return pageBins_; }
  // The rows placed, unless a sink took them.
  [[nodiscard]] const std::vector<Row>& rows() const noexcept { return rows_; }
  // The worst messages of the rows, each distinct one once, as JSON strings separated by commas.
  [[nodiscard]] const std::string& messageTable() const noexcept { return messageTable_; }
  // Valid files the page does not list (beyond the limit).
  [[nodiscard]] std::size_t validLeftOut() const noexcept { return validLeftOut_; }

  RunInfo info;

 private:
  std::size_t validRowLimit_;
  std::size_t validRows_ = 0;
  std::size_t placed_ = 0;  // files given to List
  std::size_t files_ = 0;
  std::size_t verdicts_[3] = {};
  std::size_t counts_[3] = {};
  std::uint64_t bytes_ = 0;
  std::size_t images_ = 0;
  std::map<std::string_view, RuleTotal> rules_;
  std::map<std::string_view, std::uint16_t> ruleIndex_;
  std::vector<std::string_view> ruleOrder_;
  Distribution distributions_[kFacetCount];
  std::map<int, std::size_t> sizeBins_;
  std::map<int, std::size_t> pageBins_;
  std::vector<Row> rows_;
  std::function<void(const Row&)> rowSink_;
  // `message` as a row holds it (Row::message), numbered in the table when there is room.
  void PutMessage(std::string& into, std::string_view message);

  Row sunk_;  // the row given to the sink, refilled for each file
  // The rows share their worst messages (one defect gives one message file after file), up to
  // kTableMessages of them, so memory stays bounded; past that a row holds its own.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> messageIndex_;
  std::string messageTable_;
  std::size_t validLeftOut_ = 0;
};

// The labels of the histograms' bins: "1–2 KiB", "3–4 pages".
[[nodiscard]] std::string SizeBinLabel(int bin);
[[nodiscard]] std::string PageBinLabel(int bin);

}  // namespace morvane::tools
