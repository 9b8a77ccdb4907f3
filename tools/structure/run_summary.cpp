// The summary JSON document, written with fmt and the JSON escapes of tools/text.
#include "tools/structure/run_summary.h"

#include <string>

#include "tools/structure/report_page.h"

namespace morvane::tools {
namespace {

// Writes a run's totals into the buffer as one JSON object on a single line, piece by piece, with
// no document tree in between. WriteSummaryJson opens objects in one append and closes them in a
// later one, so the braces balance only if the steps keep their order. PutCounts writes the flat
// objects of label and count under "distributions", and a local lambda writes the two histograms
// there as arrays. Names and free text go through AppendJsonName, which quotes and escapes them.
void PutCounts(Buffer& out, const Distribution& counts) {
  out.push_back('{');
  bool first = true;
  for (const auto& [value, count] : counts) {
    if (!first) out.append(std::string_view(", "));
    first = false;
    AppendJsonName(out, value);
    Put(out, ": {}", count);
  }
  out.push_back('}');
}

}  // namespace

void WriteSummaryJson(Buffer& out, const RunRecord& run) {
  const RunInfo& info = run.info;
  Put(out, "{{\"version\": {}, \"tool\": ", kSummaryJsonVersion);
  AppendJsonName(out, "morvane " + info.version);
  out.append(std::string_view(", \"command_line\": "));
  AppendJsonName(out, info.commandLine);
  out.append(std::string_view(", \"profile\": "));
  AppendJsonName(out, info.profile);
  out.append(std::string_view(", \"policy\": "));
  // An empty policy becomes JSON null, so a reader can tell it from a policy name without testing
  // for "".
  if (info.policy.empty()) {
    out.append(std::string_view("null"));
  } else {
    AppendJsonName(out, info.policy);
  }
  // Placeholders are filled by position, so a new key needs its argument at the same place. The
  // closing "{{" prints one brace and leaves "rules" open until the append after the loop.
  Put(out,
      ", \"started\": \"{}\", \"finished\": \"{}\", \"files\": {}, \"valid\": {}, "
      "\"invalid\": {}, \"unreadable\": {}, \"errors\": {}, \"warnings\": {}, \"infos\": {}, "
      "\"bytes\": {}, \"images\": {}, \"rules\": {{",
      UtcTime(info.started), UtcTime(info.finished), run.files(), run.verdict(Verdict::Valid),
      run.verdict(Verdict::Invalid), run.verdict(Verdict::Unreadable),
      run.findings(structure::Severity::Error), run.findings(structure::Severity::Warning),
      run.findings(structure::Severity::Info), run.bytes(), run.images());
  bool first = true;
  for (const auto& [rule, total] : run.rules()) {
    if (!first) out.append(std::string_view(", "));
    first = false;
    AppendJsonName(out, rule);
    // The findings array is indexed by severity with infos at 0 and errors at 2, so the indexes
    // run down while the keys go from errors to infos.
    Put(out, ": {{\"errors\": {}, \"warnings\": {}, \"infos\": {}, \"files\": {}}}",
        total.findings[2], total.findings[1], total.findings[0], total.files);
  }
  out.append(std::string_view("}, \"distributions\": {"));
  // Facet values and kFacetNames must share one order, since f indexes both.
  for (std::size_t f = 0; f < kFacetCount; ++f) {
    AppendJsonName(out, kFacetNames[f]);
    out.append(std::string_view(": "));
    PutCounts(out, run.distribution(static_cast<Facet>(f)));
    // The comma follows every facet, even the last, because "pages per file" comes next in the
    // same object.
    out.append(std::string_view(", "));
  }
  // Histograms: [label, files] in the order of their bins.
  const auto putBins = [&out](const std::map<int, std::size_t>& bins, auto label) {
    // Arrays keep the bins in key order: counts 3 and 5 give [["a", 3], ["b", 5]], and no bins
    // give [].
    out.push_back('[');
    bool firstBin = true;
    for (const auto& [bin, count] : bins) {
      out.append(std::string_view(firstBin ? "[" : ", ["));
      firstBin = false;
      AppendJsonName(out, label(bin));
      Put(out, ", {}]", count);
    }
    out.push_back(']');
  };
  out.append(std::string_view("\"pages per file\": "));
  putBins(run.pageBins(), PageBinLabel);
  out.append(std::string_view(", \"file size\": "));
  putBins(run.sizeBins(), SizeBinLabel);
  out.append(std::string_view("}}\n"));
}

}  // namespace morvane::tools
