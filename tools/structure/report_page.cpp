// The report page writer. Every text that came from a file or a file name goes through
// tools/text/html_text.h or AppendScriptJson; numbers are written by fmt. The script renders
// the table with text nodes only.
#include "tools/structure/report_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "tools/structure/map_file.h"
#include "tools/structure/page_hash.h"
#include "tools/text/html_text.h"

namespace morvane::tools {
namespace {

using structure::Severity;

// WriteReportHead hashes this text and then writes it unchanged, so the newline after the opening
// parenthesis counts too. The short class names are shared with the writers and the script: v0 to
// v2 colour the verdict bars and s0 to s2 the severities in the charts, while t0 to t2 and w0 to
// w2 are built in the script from a row's verdict and worst severity. Rename one here and the
// place that writes it must follow.
constexpr std::string_view kStyle = R"(
body{font:13px/1.4 sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:18px;margin:0 0 6px}
h2{font-size:15px;margin:18px 0 4px}
h3{font-size:13px;margin:10px 0 2px}
table{border-collapse:collapse}
th,td{border:1px solid #ccc;padding:1px 6px;text-align:left;vertical-align:top}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
table.kv th{background:#f4f4f4;font-weight:normal}
.cmd{font-family:monospace;white-space:pre-wrap;word-break:break-all}
svg{display:block;margin:4px 0}
svg text{font:12px sans-serif;fill:#222}
.v0{fill:#2e9a3a}.v1,.s2{fill:#c62828}.v2{fill:#6d4c41}.s1{fill:#e69500}.b,.s0{fill:#1f5fbf}
.facets{display:flex;flex-wrap:wrap;gap:8px 28px}
.facets section{min-width:320px}
#controls{margin:6px 0;display:flex;flex-wrap:wrap;gap:8px;align-items:center}
#files th{cursor:pointer;background:#f4f4f4;user-select:none}
#files th[aria-sort=ascending]::after{content:" \25B2"}
#files th[aria-sort=descending]::after{content:" \25BC"}
#files td.p{word-break:break-all;max-width:40em}
tr.on{background:#fff3b0}
.t0{color:#2e7d32}.t1{color:#c62828;font-weight:bold}.t2{color:#6d4c41;font-weight:bold}
.w2{color:#c62828}.w1{color:#b26a00}.w0{color:#1f5fbf}
.note{color:#555}
a.map{margin-left:6px;font-size:11px}
)";

// Runs when the parser reaches it at the end of the body, so the tables and both JSON elements are
// there to be looked up. apply() filters the rows into a new array, sorts it and returns to the
// first page; render() clamps the page number and builds table rows for that page alone, which is
// why goTo() must turn to the right page before it can scroll to #fN. Row fields are read by
// position, so their order is tied to AppendReportRow. The text must not contain a closing script
// tag, and the policy's hash covers every byte of it.
constexpr std::string_view kScript = R"(
(function () {
  var rows = JSON.parse(document.getElementById('rows').textContent);
  var meta = JSON.parse(document.getElementById('meta').textContent);
  var rules = meta.rules, texts = meta.texts;
  var VERDICTS = ['valid', 'invalid', 'unreadable'], SEVERITIES = ['info', 'warning', 'error'];
  var PAGE = meta.perPage;
  var body = document.querySelector('#files tbody');
  var verdictBox = document.getElementById('f-verdict');
  var ruleBox = document.getElementById('f-rule');
  var textBox = document.getElementById('f-text');
  var pager = document.getElementById('pager');
  var heads = document.querySelectorAll('#files thead th');
  // Row fields: 0 number, 1 verdict, 2 errors, 3 warnings, 4 infos, 5 pages, 6 size, 7 worst
  // severity (-1: none), 8 rule indices, 9 path, 10 worst rule, 11 worst message, 12 map page.
  // The worst rule comes as its index in the rules (-1: none) and the message as its number in
  // the shared texts or as itself: both become texts here.
  for (var n = 0; n < rows.length; ++n) {
    var row = rows[n];
    row[10] = row[10] < 0 ? '' : rules[row[10]];
    if (typeof row[11] === 'number') row[11] = texts[row[11]];
  }
  rules.map(function (r, i) { return [r, i]; }).sort().forEach(function (p) {
    var option = document.createElement('option');
    option.value = String(p[1]);
    option.textContent = p[0];
    ruleBox.append(option);
  });
  var lower = null;
  var view = rows, page = 0, sortKey = 0, sortDir = 1;
  function worstKey(r) { return r[7]; }
  function compare(a, b) {
    var x, y;
    if (sortKey === 7) { x = worstKey(a); y = worstKey(b);
      if (x === y) { x = a[10]; y = b[10]; } }
    else { x = a[sortKey]; y = b[sortKey]; }
    if (x < y) return -sortDir;
    if (x > y) return sortDir;
    return a[0] - b[0];
  }
  function apply() {
    var verdict = verdictBox.value, rule = ruleBox.value, text = textBox.value.toLowerCase();
    if (text && !lower) lower = rows.map(function (r) {
      return (r[9] + '\n' + r[10] + '\n' + r[11]).toLowerCase(); });
    var ruleIndex = rule === '' ? -1 : Number(rule);
    var picked = [];
    for (var i = 0; i < rows.length; ++i) {
      var r = rows[i];
      if (verdict !== '' && VERDICTS[r[1]] !== verdict) continue;
      if (ruleIndex >= 0 && r[8].indexOf(ruleIndex) < 0) continue;
      if (text && lower[i].indexOf(text) < 0) continue;
      picked.push(r);
    }
    picked.sort(compare);
    view = picked;
    page = 0;
    render();
  }
  function cell(tr, text, className) {
    var td = document.createElement('td');
    td.textContent = text;
    if (className) td.className = className;
    tr.append(td);
    return td;
  }
  function render() {
    var pages = Math.max(1, Math.ceil(view.length / PAGE));
    page = Math.min(Math.max(page, 0), pages - 1);
    var from = page * PAGE, to = Math.min(view.length, from + PAGE);
    var fragment = document.createDocumentFragment();
    for (var i = from; i < to; ++i) {
      var r = view[i];
      var tr = document.createElement('tr');
      tr.id = 'f' + r[0];
      tr.setAttribute('data-verdict', VERDICTS[r[1]]);
      var path = cell(tr, r[9], 'p');
      if (r[12]) {
        var a = document.createElement('a');
        a.className = 'map';
        a.setAttribute('href', r[12]);
        a.textContent = 'map';
        path.append(a);
      }
      cell(tr, VERDICTS[r[1]], 't' + r[1]);
      cell(tr, String(r[2]), 'n');
      cell(tr, String(r[3]), 'n');
      cell(tr, r[7] < 0 ? '' : SEVERITIES[r[7]] + ': ' + r[11] + ' [' + r[10] + ']',
           r[7] < 0 ? '' : 'w' + r[7]);
      cell(tr, String(r[5]), 'n');
      cell(tr, String(r[6]), 'n');
      fragment.append(tr);
    }
    body.textContent = '';
    body.append(fragment);
    document.getElementById('shown').textContent = view.length === 0 ? 'no rows' :
        'rows ' + (from + 1) + '\u2013' + to + ' of ' + view.length;
    document.getElementById('shown').setAttribute('data-count', String(view.length));
    document.getElementById('page-no').textContent = 'page ' + (page + 1) + ' of ' + pages;
  }
  function sortBy(th) {
    var key = Number(th.getAttribute('data-key'));
    sortDir = key === sortKey ? -sortDir : (th.classList.contains('n') ? -1 : 1);
    sortKey = key;
    heads.forEach(function (h) { h.removeAttribute('aria-sort'); });
    th.setAttribute('aria-sort', sortDir > 0 ? 'ascending' : 'descending');
    apply();
  }
  heads.forEach(function (th) {
    th.addEventListener('click', function () { sortBy(th); });
    th.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); sortBy(th); } });
  });
  var timer = 0;
  textBox.addEventListener('input', function () {
    clearTimeout(timer); timer = setTimeout(apply, 120); });
  verdictBox.addEventListener('change', apply);
  ruleBox.addEventListener('change', apply);
  pager.addEventListener('click', function (e) {
    var step = e.target && e.target.getAttribute ? e.target.getAttribute('data-step') : null;
    if (step === null) return;
    if (step === 'first') page = 0;
    else if (step === 'last') page = Infinity;
    else page += Number(step);
    render();
  });
  // A link to a file's row (#fN): to the page of the table that holds it, filters cleared if
  // they hide it.
  function goTo() {
    var m = /^#f(\d+)$/.exec(location.hash);
    if (!m) return;
    var number = Number(m[1]);
    var at = view.findIndex(function (r) { return r[0] === number; });
    if (at < 0) {
      verdictBox.value = ''; ruleBox.value = ''; textBox.value = '';
      apply();
      at = view.findIndex(function (r) { return r[0] === number; });
      if (at < 0) return;
    }
    page = Math.floor(at / PAGE);
    render();
    var row = document.getElementById('f' + number);
    if (!row) return;
    var old = document.querySelector('tr.on');
    if (old) old.classList.remove('on');
    row.classList.add('on');
    row.scrollIntoView({block: 'center'});
  }
  window.addEventListener('hashchange', goTo);
  apply();
  goTo();
  document.documentElement.setAttribute('data-script', 'ran');
})();
)";

constexpr std::size_t kMaxBars = 30;  // values a distribution draws; the rest are summed
// Chart measures in SVG units. Bars start at x = 230 and the longest ends at 590; the charts add
// 90 more for the count written after the bar, 680 in all.
constexpr double kLabelWidth = 230;
constexpr double kBarWidth = 360;
// Distance from one bar's top to the next. The bars themselves are drawn 4 less, 14 high, which
// leaves the gap between them.
constexpr double kBarStep = 18;

std::string Thousands(std::uint64_t n) {
  const std::string digits = fmt::format("{}", n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in when the digits still to come are a multiple of three: 1234567 gets one
    // before the 2 (six left) and one before the 5 (three left), giving 1,234,567. The test on i
    // keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// The exact count always comes first and the rounded one in brackets, in steps of 1024: 1536 gives
// "1,536 bytes (1.5 KiB)". Below 1024 there is no larger unit to show, so 1023 gives "1023 bytes".
std::string Bytes(std::uint64_t n) {
  static constexpr std::string_view kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (n < 1024) return fmt::format("{} bytes", n);
  double value = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  // The first division is already done above, so unit 0 is KiB. The second condition keeps the
  // index inside kUnits whatever the value.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{} bytes ({:.1f} {})", Thousands(n), value, kUnits[unit]);
}

struct Bar {
  std::string label;
  std::size_t count = 0;
  // The CSS class that colours the bar. It goes into the attribute without escaping, so it must be
  // a fixed name from kStyle and not text from a file.
  std::string className = "b";
};

// A horizontal bar chart: label, bar to scale of the largest, count.
void PutBars(Buffer& out, std::string_view id, const std::vector<Bar>& bars) {
  // Starting at 1 rather than 0 keeps the division below defined when there are no bars or all
  // counts are zero.
  std::size_t most = 1;
  for (const Bar& bar : bars) most = std::max(most, bar.count);
  // Two units of margin above the first bar and two below the last step: three bars make 3 * 18 +
  // 4 = 58.
  const double height = static_cast<double>(bars.size()) * kBarStep + 4;
  Put(out, "<svg id=\"{}\" width=\"{}\" height=\"{:.0f}\" role=\"img\">", id,
      kLabelWidth + kBarWidth + 90, height);
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& bar = bars[i];
    const double y = static_cast<double>(i) * kBarStep + 2;
    // A count above zero gets at least one unit, or it would vanish beside a large one: 1 against
    // a largest of 1000 would be 0.36 wide. A zero count keeps width 0, so the two can be told
    // apart.
    const double w =
        std::max(bar.count == 0 ? 0.0 : 1.0,
                 kBarWidth * static_cast<double>(bar.count) / static_cast<double>(most));
    // The title element is the browser's tooltip. It carries the full label, since the one drawn
    // beside the bar may be shortened.
    out.append(std::string_view("<g><title>"));
    AppendHtml(out, bar.label);
    Put(out, ": {}</title><text x=\"{}\" y=\"{:.0f}\" text-anchor=\"end\">", bar.count,
        kLabelWidth - 6, y + 12);
    std::string label = bar.label;
    if (label.size() > 34) {
      label.resize(33);
      label += "\u2026";
    }
    AppendHtml(out, label);
    // The bar's number is written twice, plain in data-count for programs and with commas for the
    // reader. Its x follows the bar's end, so it moves with the width: a bar 36 wide ends at 266
    // and its count starts at 270.
    Put(out,
        "</text><rect class=\"{}\" x=\"{}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"{}\"/>"
        "<text x=\"{:.1f}\" y=\"{:.0f}\" data-count=\"{}\">{}</text></g>",
        bar.className, kLabelWidth, y, w, kBarStep - 4, kLabelWidth + w + 4, y + 12, bar.count,
        Thousands(bar.count));
  }
  out.append(std::string_view("</svg>\n"));
}

// The findings of each rule as one bar, in three parts by severity.
void PutRuleBars(Buffer& out, const RunRecord& run) {
  // Names and totals are borrowed from the record, not copied, so the record must stay unchanged
  // until the chart is written.
  std::vector<std::pair<std::string_view, const RunRecord::RuleTotal*>> ordered;
  std::size_t most = 1;
  for (const auto& [rule, total] : run.rules()) {
    ordered.emplace_back(rule, &total);
    // The scale is set by the largest sum of all three severities, not by the largest single one,
    // because the parts stand end to end in one bar. Index 0 is info, 1 warning and 2 error.
    most = std::max(most, total.findings[0] + total.findings[1] + total.findings[2]);
  }
  const double height = static_cast<double>(ordered.size()) * kBarStep + 4;
  Put(out, "<svg id=\"rule-chart\" width=\"{}\" height=\"{:.0f}\" role=\"img\">",
      kLabelWidth + kBarWidth + 90, height);
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const auto& [rule, total] = ordered[i];
    const double y = static_cast<double>(i) * kBarStep + 2;
    out.append(std::string_view("<g><title>"));
    AppendHtml(out, rule);
    Put(out, ": {} errors, {} warnings, {} infos</title>", total->findings[2], total->findings[1],
        total->findings[0]);
    Put(out, "<text x=\"{}\" y=\"{:.0f}\" text-anchor=\"end\">", kLabelWidth - 6, y + 12);
    AppendHtml(out, rule);
    out.append(std::string_view("</text>"));
    double x = kLabelWidth;
    std::size_t sum = 0;
    // Errors come first and so start at the common left edge, where their lengths can be compared
    // between rules. With a largest sum of 100, a rule with 10 errors and 5 warnings gets parts 36
    // and 18 wide: x goes from 230 to 266 to 284, and the total is written at 288.
    for (const std::size_t severity : {2u, 1u, 0u}) {
      const std::size_t n = total->findings[severity];
      // Skipped before the minimum width applies, or a severity without findings would still draw
      // a sliver.
      if (n == 0) continue;
      sum += n;
      const double w =
          std::max(1.0, kBarWidth * static_cast<double>(n) / static_cast<double>(most));
      Put(out, "<rect class=\"s{}\" x=\"{:.1f}\" y=\"{:.0f}\" width=\"{:.1f}\" height=\"{}\"/>",
          severity, x, y, w, kBarStep - 4);
      // Advances by the width drawn, which the minimum may have raised, so that the parts never
      // overlap.
      x += w;
    }
    Put(out, "<text x=\"{:.1f}\" y=\"{:.0f}\">{}</text></g>", x + 4, y + 12, Thousands(sum));
  }
  out.append(std::string_view("</svg>\n"));
}

// The command line, profile, policy and version are escaped on the way out, as they come from
// outside this writer. The counts are read from the finished record, so this can be written only
// after the last file has been added.
void PutRunTable(Buffer& out, const RunRecord& run) {
  const RunInfo& info = run.info;
  out.append(
      std::string_view("<table class=\"kv\" id=\"run\">\n<tr><th>command line</th>"
                       "<td class=\"cmd\">"));
  AppendHtml(out, info.commandLine);
  out.append(std::string_view("</td></tr>\n<tr><th>profile</th><td>"));
  AppendHtml(out, info.profile);
  out.append(std::string_view("</td></tr>\n<tr><th>policy</th><td>"));
  if (info.policy.empty()) {
    out.append(std::string_view("none"));
  } else {
    AppendHtmlName(out, info.policy);
  }
  out.append(std::string_view("</td></tr>\n<tr><th>tool</th><td>morvane "));
  AppendHtml(out, info.version);
  Put(out,
      "</td></tr>\n<tr><th>started</th><td>{}</td></tr>\n<tr><th>finished</th><td>{}"
      "</td></tr>\n",
      UtcTime(info.started), UtcTime(info.finished));
  // Writes the count twice, plain in data-count and grouped in the cell, so a program need not
  // undo the commas. The name and id go out unescaped and must stay literals.
  const auto countRow = [&out](std::string_view name, std::string_view id, std::size_t n) {
    Put(out, "<tr><th>{}</th><td class=\"n\" id=\"{}\" data-count=\"{}\">{}</td></tr>\n", name, id,
        n, Thousands(n));
  };
  countRow("files seen", "n-files", run.files());
  countRow("valid", "n-valid", run.verdict(Verdict::Valid));
  countRow("invalid", "n-invalid", run.verdict(Verdict::Invalid));
  countRow("unreadable", "n-unreadable", run.verdict(Verdict::Unreadable));
  countRow("errors", "n-errors", run.findings(Severity::Error));
  countRow("warnings", "n-warnings", run.findings(Severity::Warning));
  countRow("infos", "n-infos", run.findings(Severity::Info));
  countRow("images", "n-images", run.images());
  Put(out,
      "<tr><th>total size</th><td class=\"n\" id=\"n-bytes\" data-count=\"{}\">{}</td>"
      "</tr>\n</table>\n",
      run.bytes(), Bytes(run.bytes()));
}

// A run without findings gets the heading and one sentence, and then neither the chart nor the
// table with id "rules" exists in the page. Otherwise chart and table both walk run.rules(), so
// their rows stand in the same order.
void PutRules(Buffer& out, const RunRecord& run) {
  out.append(std::string_view("<h2>Findings by rule</h2>\n"));
  if (run.rules().empty()) {
    out.append(std::string_view("<p>No rule found anything.</p>\n"));
    return;
  }
  // The key to the colours is a small drawing of its own that uses the chart's classes s2, s1 and
  // s0, so a change of colour in kStyle reaches both.
  out.append(std::string_view(
      "<p class=\"note\"><svg width=\"300\" height=\"14\"><rect class=\"s2\" "
      "width=\"12\" height=\"12\"/><text x=\"16\" y=\"11\">error</text><rect class=\"s1\" "
      "x=\"70\" width=\"12\" height=\"12\"/><text x=\"86\" y=\"11\">warning</text><rect "
      "class=\"s0\" x=\"150\" width=\"12\" height=\"12\"/><text x=\"166\" y=\"11\">info</text>"
      "</svg></p>\n"));
  PutRuleBars(out, run);
  out.append(std::string_view(
      "<table id=\"rules\"><thead><tr><th>rule</th><th class=\"n\">errors</th><th class=\"n\">"
      "warnings</th><th class=\"n\">infos</th><th class=\"n\">files</th><th>first files it hit"
      "</th></tr></thead><tbody>\n"));
  for (const auto& [rule, total] : run.rules()) {
    out.append(std::string_view("<tr data-rule=\""));
    AppendHtml(out, rule);
    out.append(std::string_view("\"><td>"));
    AppendHtml(out, rule);
    Put(out,
        "</td><td class=\"n\" data-count=\"{}\">{}</td><td class=\"n\" data-count=\"{}\">{}</td>"
        "<td class=\"n\" data-count=\"{}\">{}</td><td class=\"n\" data-count=\"{}\">{}</td><td>",
        total.findings[2], Thousands(total.findings[2]), total.findings[1],
        Thousands(total.findings[1]), total.findings[0], Thousands(total.findings[0]), total.files,
        Thousands(total.files));
    for (std::size_t i = 0; i < total.first.size(); ++i) {
      // The target #fN is an id that the script gives a table row when it draws it. The row is
      // often not in the document when the link is followed, and the script's goTo() then finds
      // its page by this number.
      Put(out, "{}<a href=\"#f{}\">", i == 0 ? "" : "<br>", total.first[i].number);
      AppendHtmlName(out, total.first[i].path);
      out.append(std::string_view("</a>"));
    }
    // The record may keep fewer example files than the rule hit: with 5 kept of 25 the cell ends
    // in "and 20 more". The comparison also keeps the unsigned subtraction from wrapping.
    if (total.files > total.first.size()) {
      Put(out, "<br><span class=\"note\">and {} more</span>",
          Thousands(total.files - total.first.size()));
    }
    out.append(std::string_view("</td></tr>\n"));
  }
  out.append(std::string_view("</tbody></table>\n"));
}

// Takes the bars by value because it may shorten the list. They are drawn in the order given, so
// the caller decides which ones are at the end and may be summed up.
void PutDistribution(Buffer& out, std::string_view id, std::string_view title,
                     std::string_view unit, std::vector<Bar> bars) {
  // Added up before the folding below, though that would not change it: the folded bar carries the
  // sum of what it replaces.
  std::size_t sum = 0;
  for (const Bar& bar : bars) sum += bar.count;
  // Room is kept for the summary bar, so a long list ends with exactly kMaxBars bars. With 45
  // values the first 29 stay and the last 16 become "16 other values". The smallest case is 31
  // values, where 2 are folded, so the label's plural always fits; 30 values are all drawn.
  if (bars.size() > kMaxBars) {
    std::size_t rest = 0;
    std::size_t values = bars.size() - (kMaxBars - 1);
    for (std::size_t i = kMaxBars - 1; i < bars.size(); ++i) rest += bars[i].count;
    bars.resize(kMaxBars - 1);
    bars.push_back({fmt::format("{} other values", values), rest});
  }
  out.append(std::string_view("<section><h3>"));
  AppendHtml(out, title);
  Put(out, " <span class=\"note\">({} {})</span></h3>\n", Thousands(sum), unit);
  PutBars(out, id, bars);
  out.append(std::string_view("</section>\n"));
}

void PutBatch(Buffer& out, const RunRecord& run) {
  out.append(std::string_view("<h2>What the batch is</h2>\n<div class=\"facets\">\n"));
  // Indexed by the number of the Facet, as kFacetNames is, so a new or moved facet needs its id at
  // the same place here. The ids end up on the charts' svg elements.
  static constexpr std::string_view kIds[kFacetCount] = {
      "d-format", "d-byte-order",    "d-compression", "d-photometric",
      "d-bits",   "d-sample-format", "d-organisation"};
  for (std::size_t f = 0; f < kFacetCount; ++f) {
    std::vector<Bar> bars;
    for (const auto& [value, count] : run.distribution(static_cast<Facet>(f))) {
      bars.push_back({value, count});
    }
    // Most common first.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const Bar& a, const Bar& b) { return a.count > b.count; });
    // The first two facets, format and byte order, are counted once per file and the others once
    // per image, so the two kinds of chart can have different totals.
    PutDistribution(out, kIds[f], kFacetNames[f], f < 2 ? "files" : "images", std::move(bars));
  }
  std::vector<Bar> pages;
  // Bins go in as the record holds them, without sorting by count, so the page counts keep their
  // own order. Unlike the sizes below, bins the record does not hold are not filled in.
  for (const auto& [bin, count] : run.pageBins()) pages.push_back({PageBinLabel(bin), count});
  PutDistribution(out, "d-pages", "pages per file", "files", std::move(pages));
  std::vector<Bar> sizes;
  // An empty map has no first or last bin to read, so a run without sizes leaves the list empty
  // and the chart is drawn without bars.
  if (!run.sizeBins().empty()) {
    // Every bin from the smallest to the largest, empty ones too: a histogram.
    for (int bin = run.sizeBins().begin()->first; bin <= run.sizeBins().rbegin()->first; ++bin) {
      // Looked up with find because the record is const and a gap must not add an entry. If the
      // record has bins 10 and 12, bin 11 is drawn with count 0.
      const auto found = run.sizeBins().find(bin);
      sizes.push_back({SizeBinLabel(bin), found == run.sizeBins().end() ? 0 : found->second});
    }
  }
  PutDistribution(out, "d-size", "file size", "files", std::move(sizes));
  out.append(std::string_view("</div>\n"));
}

// What the rows' numbers refer to, after the rows.
void PutMeta(Buffer& out, const RunRecord& run) {
  // Rows name a rule by its index in this list, so it must be written in ruleOrder() and no other
  // order: index 3 in a row means the fourth name here. The doubled brace is fmt's way to write a
  // single one.
  Put(out, "<script type=\"application/json\" id=\"meta\">{{\"perPage\": {}, \"rules\": [",
      kRowsPerPage);
  for (std::size_t i = 0; i < run.ruleOrder().size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendScriptJson(out, run.ruleOrder()[i]);
  }
  out.append(std::string_view("], \"texts\": ["));
  // Goes out unchanged between the brackets, so it must already be JSON values with commas between
  // them. A row whose message is a number refers to a place in this array.
  out.append(run.messageTable());
  out.append(std::string_view("]}</script>\n"));
}

// Writes the controls and an empty table body, which the script fills. The script finds them by
// id, so the ids here and in kScript must change together.
void PutFiles(Buffer& out, const RunRecord& run) {
  out.append(std::string_view("<h2>Files</h2>\n"));
  // Says so when the table is not complete, or its row count would seem to contradict the sums
  // above. With 12,000 valid files and 2,000 left out, it speaks of the first 10,000.
  if (run.validLeftOut() > 0) {
    Put(out,
        "<p class=\"note\" id=\"left-out\" data-count=\"{}\">The table lists every file that is "
        "not valid and the first {} valid ones; {} valid files are left out (the CSV of "
        "<code>--csv</code> has every file).</p>\n",
        run.validLeftOut(), Thousands(run.verdict(Verdict::Valid) - run.validLeftOut()),
        Thousands(run.validLeftOut()));
  }
  // Each data-key is the position of a field in a row's array: 9 is the path, 7 the worst
  // severity. Class "n" does more than align numbers, since the script sorts such a column from
  // the largest down on the first click. The verdict options have no value attribute, so their
  // text is what the script compares with its VERDICTS and must match it exactly. The rule list
  // holds just "any" until the script adds the names.
  out.append(std::string_view(
      "<div id=\"controls\"><label>verdict <select id=\"f-verdict\"><option value=\"\">any"
      "</option><option>valid</option><option>invalid</option><option>unreadable</option>"
      "</select></label> <label>rule <select id=\"f-rule\"><option value=\"\">any</option>"
      "</select></label> <label>text <input id=\"f-text\" type=\"search\" size=\"30\" "
      "placeholder=\"path, rule or message\"></label> <span id=\"pager\"><button type=\"button\" "
      "data-step=\"first\">\u00ab</button><button type=\"button\" data-step=\"-1\">\u2039"
      "</button> <span id=\"page-no\"></span> <button type=\"button\" data-step=\"1\">\u203a"
      "</button><button type=\"button\" data-step=\"last\">\u00bb</button></span> "
      "<span id=\"shown\"></span></div>\n"
      "<table id=\"files\"><thead><tr><th data-key=\"9\" tabindex=\"0\">path</th>"
      "<th data-key=\"1\" tabindex=\"0\">verdict</th><th class=\"n\" data-key=\"2\" "
      "tabindex=\"0\">errors</th><th class=\"n\" data-key=\"3\" tabindex=\"0\">warnings</th>"
      "<th data-key=\"7\" tabindex=\"0\">worst finding</th><th class=\"n\" data-key=\"5\" "
      "tabindex=\"0\">pages</th><th class=\"n\" data-key=\"6\" tabindex=\"0\">size</th></tr>"
      "</thead><tbody></tbody></table>\n"
      "<noscript><p>The table of files needs the page's script.</p></noscript>\n"));
}

}  // namespace

// Plain text is copied between quotes in one step; everything else takes the slower way through
// DisplayName and the JSON writer. For plain text both are meant to read the same in the page, so
// the choice is one of speed.
void AppendScriptJson(Buffer& out, std::string_view text) {
  // Most names and messages are printable ASCII with nothing to escape: as they are.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes from 0x80 up fail this test whether char is signed or not: as negative values they are
    // below 0x20, as positive ones above 0x7e. UTF-8 text therefore takes the slow way.
    return c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  });
  if (plain) {
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return;
  }
  // A buffer of its own, so that the replacement below touches this text alone and not the markup
  // already in out.
  Buffer json;
  AppendJsonName(json, DisplayName(text));
  for (const char c : std::string_view(json.data(), json.size())) {
    switch (c) {
      case '<':
        out.append(std::string_view("\\u003c"));
        break;
      case '>':
        out.append(std::string_view("\\u003e"));
        break;
      case '&':
        out.append(std::string_view("\\u0026"));
        break;
      default:
        out.push_back(c);
    }
  }
}

// The time is always UTC, whatever the machine's zone, and parts of a second are not shown.
// gmtime_r fills the caller's struct instead of a shared one, so calls from several threads do not
// disturb each other.
std::string UtcTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  // A year of four digits needs 20 characters and the terminating zero, so 32 leaves room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

void WriteReportHead(Buffer& out) {
  // The hashes are computed from the same constants that are written later, so an edit to the
  // style or script updates the policy by itself. The policy stands ahead of the style element
  // because a meta policy does not cover what comes before it.
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'none'; base-uri 'none'; "
      "form-action 'none'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>morvane check report</title>\n<style>",
      CspHash(kScript), CspHash(kStyle));
  // Nothing may be added between the tags, not even a newline: the browser hashes all the text
  // between them and ignores a style that does not match.
  out.append(kStyle);
  // The rows first, as they come; the page's text, which needs the whole run, after them.
  out.append(std::string_view(
      "</style></head>\n<body>\n<script type=\"application/json\" id=\"rows\">[\n"));
}

// Writes one array whose fields the script reads by position. For example
// [7,1,2,0,1,1,5120,2,[0,3],"a.tif",3,12,""] is file 7, invalid, with 2 errors, no warning and 1
// info, 1 page and 5120 bytes, worst severity error, rules 0 and 3 hit, the worst being rule 3
// with shared message 12, and no map link. A new field belongs at the end, or every index in
// kScript and every data-key moves.
void AppendReportRow(Buffer& out, const RunRecord::Row& row, bool first) {
  // The comma goes before each row but the first, since JSON allows none after the last and a run
  // that writes rows as they come does not know which that is.
  Put(out, "{}[{},{},{},{},{},{},{},{},[", first ? "" : ",\n", row.number,
      static_cast<int>(row.verdict), row.counts[static_cast<std::size_t>(Severity::Error)],
      row.counts[static_cast<std::size_t>(Severity::Warning)],
      row.counts[static_cast<std::size_t>(Severity::Info)], row.pages, row.size,
      row.worstSeverity ? static_cast<int>(*row.worstSeverity) : -1);
  for (std::size_t i = 0; i < row.rules.size(); ++i) Put(out, "{}{}", i ? "," : "", row.rules[i]);
  out.append(std::string_view("],"));
  // Path, message and map are appended as they stand, so the row must already hold them as JSON
  // that may sit in a script element. The message can be a quoted string or a bare number.
  out.append(row.path);
  Put(out, ",{},", row.worstRule);
  out.append(row.message);
  out.push_back(',');
  out.append(row.map);
  out.push_back(']');
}

// Closes the array that WriteReportHead opened; with no rows it is simply empty and still valid
// JSON. The record must be complete by now, as every sum and chart is read from it here.
void WriteReportTail(Buffer& out, const RunRecord& run) {
  out.append(std::string_view("]</script>\n"));
  PutMeta(out, run);
  out.append(std::string_view("<h1>morvane check report</h1>\n"));
  PutRunTable(out, run);
  out.append(std::string_view("<h2>Verdicts</h2>\n"));
  // The classes give each verdict its own colour. All three bars are drawn even when a count is
  // zero.
  PutBars(out, "verdict-chart",
          {{"valid", run.verdict(Verdict::Valid), "v0"},
           {"invalid", run.verdict(Verdict::Invalid), "v1"},
           {"unreadable", run.verdict(Verdict::Unreadable), "v2"}});
  PutRules(out, run);
  PutBatch(out, run);
  PutFiles(out, run);
  // Last in the body, because the script looks up elements as soon as it runs and those after it
  // would not exist yet. Like the style, it is written without added characters so that its hash
  // holds.
  out.append(std::string_view("<script>"));
  out.append(kScript);
  out.append(std::string_view("</script>\n</body></html>\n"));
}

// Shows the order that a caller writing rows itself must keep: the head once, then each row with
// first true for the first one alone, then the tail.
void WriteReportPage(Buffer& out, const RunRecord& run) {
  WriteReportHead(out);
  bool first = true;
  for (const RunRecord::Row& row : run.rows()) {
    AppendReportRow(out, row, first);
    first = false;
  }
  WriteReportTail(out, run);
}

}  // namespace morvane::tools
