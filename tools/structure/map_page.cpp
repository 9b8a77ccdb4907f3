// The map page writer. Every text that came from the file goes through tools/text/html_text.h;
// numbers are written by fmt. The script reads the table and writes text nodes only.
#include "tools/structure/map_page.h"

#include <fmt/format.h>
#include <nettle/base64.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/structure/page_hash.h"
#include "tools/text/html_text.h"

namespace morvane::tools {
namespace {

using structure::Layout;
using structure::Region;
using structure::RegionKind;

// Colours: the Okabe-Ito set, whose kinds stay apart under protanopia, deuteranopia and
// tritanopia; overlaps and bytes past the end carry patterns too, so no mark is colour alone.
// Label text is black or white, whichever gives at least 4.5:1 on its kind.
constexpr std::string_view kStyle = R"(
body{font:13px/1.4 sans-serif;margin:16px;color:#222;background:#fff;max-width:1180px}
h1{font-size:18px;margin:0 0 4px;overflow-wrap:anywhere}
h2{font-size:14px;margin:12px 0 0}
.skip{position:absolute;left:-9999px}
.skip:focus{left:16px;top:4px;background:#fff;padding:2px 6px;border:2px solid #0072b2}
.sum{margin:0 0 8px}
.prov{margin:0 0 8px;color:#444;overflow-wrap:anywhere}
.prov code{font-size:12px}
.bad{color:#a30000;font-weight:bold}
#findings ul{max-height:12em;overflow:auto;margin:4px 0;padding-left:20px;border:1px solid #ddd}
#findings li.error strong{color:#a30000}
#findings li.warning strong{color:#7a4a00}
#top{position:sticky;top:0;z-index:1;margin:6px 0}
#details{background:#fffbe6;border:1px solid #d8b640;padding:4px 8px;height:4.2em;overflow:auto}
#details dt{display:inline;font-weight:bold}
#details dd{display:inline;margin:0 14px 0 4px}
#bytes{background:#fff;border:1px solid #888;border-top:0;padding:4px 8px;max-height:35vh;overflow:auto}
#bytes h2{margin:0 0 4px;display:inline-block}
#bytes button{margin-left:8px}
#bytes pre{margin:4px 0;font-size:12px}
.legend span{display:inline-block;margin:0 12px 4px 0}
.sw{display:inline-block;width:12px;height:12px;border:1px solid #444;vertical-align:-2px;margin-right:4px}
svg{display:block;margin:8px 0;max-width:100%;height:auto}
svg text{font:11px sans-serif;fill:#222}
svg text.in{fill:#000;pointer-events:none}
.k0 text.in,.k1 text.in{fill:#fff}
.r{cursor:pointer}
.r rect{stroke:#fff;stroke-width:.6}
.r.thin rect{fill:transparent;stroke:none}
.r:hover rect,.r.hl rect{stroke:#000;stroke-width:2.5}
.cov{pointer-events:none}
.k0{fill:#3b3b3b;background:#3b3b3b}
.k1{fill:#0072b2;background:#0072b2}
.k2{fill:#e69f00;background:#e69f00}
.k3{fill:#009e73;background:#009e73}
.k4{fill:#56b4e9;background:#56b4e9}
.k5{fill:#cc79a7;background:#cc79a7}
.k6{fill:#f0e442;background:#f0e442}
.k7{fill:url(#hatch);background:repeating-linear-gradient(45deg,#eee,#eee 3px,#bbb 3px,#bbb 5px)}
.ov{fill:url(#cross);background:repeating-linear-gradient(45deg,#d55e00,#d55e00 2px,#000 2px,#000 3px)}
.ovm{fill:none;stroke:#000;stroke-width:2;stroke-dasharray:3 2}
.bar{fill:#f4f4f4;stroke:#999;stroke-width:.5}
.beyond{fill:url(#beyond);background:repeating-linear-gradient(-45deg,#fff,#fff 3px,#d55e00 3px,#d55e00 4px)}
.past rect{stroke:#000;stroke-width:1.5;stroke-dasharray:4 2}
.eof{stroke:#a30000;stroke-width:2;stroke-dasharray:5 3}
.f{cursor:pointer}
.f.error path{fill:#000}
.f.warning path{fill:#fff;stroke:#000;stroke-width:1.5}
.f.info path{fill:#fff;stroke:#555;stroke-width:1.2}
.wrap{overflow-x:auto}
table{border-collapse:collapse;margin-top:8px}
caption{text-align:left;font-weight:bold}
th,td{border:1px solid #ccc;padding:1px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.hex{font-family:monospace;white-space:pre}
#regions tbody tr{cursor:pointer}
tr.on{background:#fff3b0}
tr:focus{outline:2px solid #0072b2}
tr.past td,tr.ovl td{color:#a30000}
)";

// The script writes text nodes and clones the page's own hidden tables; it never parses markup.
constexpr std::string_view kScript = R"(
(function () {
  var root = document.documentElement;
  var details = document.getElementById('details');
  var panel = document.getElementById('bytes');
  var hint = details.textContent;
  var heads = document.querySelectorAll('#regions thead th');
  var locked = null, current = null;
  function rowOf(i) { return document.getElementById('r' + i); }
  function anyOf(i) { return rowOf(i) || document.querySelector('[data-i="' + i + '"]'); }
  function mark(i, on) {
    var all = document.querySelectorAll('[data-i="' + i + '"]');
    for (var k = 0; k < all.length; ++k) all[k].classList.toggle(all[k].tagName === 'TR' ? 'on' : 'hl', on);
  }
  function term(name, text) {
    var dt = document.createElement('dt'), dd = document.createElement('dd');
    dt.textContent = name;
    dd.textContent = text;
    details.append(dt, dd);
  }
  function describe(i) {
    details.textContent = '';
    if (locked !== null) term('locked', 'Esc releases');
    var row = rowOf(i);
    if (row) {
      for (var c = 0; c < row.cells.length && c < heads.length; ++c) {
        if (row.cells[c].textContent !== '') term(heads[c].textContent, row.cells[c].textContent);
      }
      return;
    }
    var shape = anyOf(i), title = shape.querySelector('title');
    term('#', i);
    if (title) term('what', title.textContent);
    term('offset', shape.getAttribute('data-offset'));
    term('length', shape.getAttribute('data-length'));
    term('note', 'not listed in the table: ' + root.getAttribute('data-table'));
  }
  function point(i) {
    if (locked !== null || i === current) return;
    if (current !== null) mark(current, false);
    current = i;
    if (i === null) { details.textContent = hint; return; }
    mark(i, true);
    describe(i);
  }
  var starts = null;  // [offset, length, index] of every region on the page, by offset
  function regionAt(offset) {
    var exact = document.querySelector('[data-i][data-offset="' + offset + '"]');
    if (exact) return +exact.getAttribute('data-i');
    if (!starts) {
      starts = [];
      var all = document.querySelectorAll('[data-i][data-offset]');
      for (var k = 0; k < all.length; ++k) {
        starts.push([+all[k].getAttribute('data-offset'), +all[k].getAttribute('data-length'),
                     +all[k].getAttribute('data-i')]);
      }
      starts.sort(function (a, b) { return a[0] - b[0]; });
    }
    var low = 0, high = starts.length;
    while (low < high) { var mid = (low + high) >> 1; if (starts[mid][0] <= offset) low = mid + 1; else high = mid; }
    for (var n = low - 1; n >= 0 && n >= low - 64; --n) {
      if (offset < starts[n][0] + starts[n][1]) return starts[n][2];
    }
    return null;
  }
  function hex(n, width) { var s = n.toString(16); while (s.length < width) s = '0' + s; return s; }
  function button(text, action) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', action);
    return b;
  }
  function openBytes(i) {
    panel.textContent = '';
    var head = document.createElement('h2'), shape = anyOf(i), title = shape.querySelector('title');
    head.textContent = '#' + i + ' ' + (title ? title.textContent : '');
    panel.append(head);
    if (anyOf(i - 1)) panel.append(button('\u2190 #' + (i - 1), function () { lock(i - 1); }));
    if (anyOf(i + 1)) panel.append(button('#' + (i + 1) + ' \u2192', function () { lock(i + 1); }));
    panel.append(button('close (Esc)', unlock));
    var entries = document.getElementById('e' + i);
    if (entries) {
      var table = entries.cloneNode(true);
      table.removeAttribute('id');
      table.hidden = false;
      var targets = table.querySelectorAll('[data-to]');
      for (var k = 0; k < targets.length; ++k) {
        var to = regionAt(+targets[k].getAttribute('data-to'));
        if (to === null) continue;
        var link = document.createElement('a');
        link.href = '#r=' + to;
        link.textContent = targets[k].textContent;
        targets[k].textContent = '';
        targets[k].append(link);
      }
      panel.append(table);
    }
    var store = document.getElementById('b' + i), note = document.createElement('p');
    if (store) {
      var bytes = atob(store.textContent), at = +store.getAttribute('data-at'), lines = [];
      for (var o = 0; o < bytes.length; o += 16) {
        var h = '', a = '';
        for (var j = o; j < o + 16; ++j) {
          if (j < bytes.length) {
            var b = bytes.charCodeAt(j);
            h += hex(b, 2) + ' ';
            a += b >= 32 && b < 127 ? bytes.charAt(j) : '.';
          } else {
            h += '   ';
          }
        }
        lines.push(hex(at + o, 8) + '  ' + h + ' ' + a);
      }
      var pre = document.createElement('pre');
      pre.className = 'dump';
      pre.textContent = lines.join('\n');
      panel.append(pre);
      var more = +store.getAttribute('data-more');
      if (more > 0) note.textContent = '\u2026 cut here: ' + more + ' more bytes not embedded. ' + root.getAttribute('data-more');
    } else {
      note.textContent = 'Bytes not embedded: ' + root.getAttribute('data-bound');
    }
    if (note.textContent) panel.append(note);
    panel.hidden = false;
  }
  function lock(i) {
    if (!anyOf(i)) return;
    locked = null;
    point(null);
    point(i);
    locked = i;
    describe(i);
    openBytes(i);
    history.replaceState(null, '', '#r=' + i);
  }
  function unlock() {
    if (locked === null) return;
    locked = null;
    panel.hidden = true;
    point(null);
  }
  function follow() {
    var r = /^#r=(\d+)$/.exec(location.hash), o = /^#o=(0x[0-9a-fA-F]+|\d+)$/.exec(location.hash);
    if (r) lock(+r[1]);
    else if (o) { var at = regionAt(Number(o[1])); if (at !== null) lock(at); }
  }
  function region(event) {
    var t = event.target;
    return t && t.closest ? t.closest('[data-i]') : null;
  }
  document.addEventListener('mouseover', function (event) {
    var found = region(event);
    if (found) point(+found.getAttribute('data-i'));
    else if (event.target.closest && event.target.closest('#map,#sequence,#regions')) point(null);
  });
  document.addEventListener('focusin', function (event) {
    var found = region(event);
    if (found) point(+found.getAttribute('data-i'));
  });
  document.addEventListener('click', function (event) {
    var found = region(event);
    if (found && !(event.target.closest && event.target.closest('#bytes'))) lock(+found.getAttribute('data-i'));
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') unlock();
    else if (event.key === 'Enter') { var found = region(event); if (found) lock(+found.getAttribute('data-i')); }
  });
  // The table's further rows, listed from the page's own lines on demand.
  var rest = document.getElementById('rest'), moreRows = document.getElementById('more-rows');
  var restLines = null, restAt = 0;
  function cell(row, text, className) {
    var td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }
  function listMore() {
    if (!restLines) restLines = rest.textContent.split('\n').filter(function (l) { return l; });
    var body = document.querySelector('#regions tbody');
    var end = Math.min(restAt + 4000, restLines.length);
    for (; restAt < end; ++restAt) {
      var f = restLines[restAt].split('\t'), row = body.insertRow();
      row.id = 'r' + f[0];
      row.setAttribute('data-i', f[0]);
      row.setAttribute('data-offset', f[5]);
      row.setAttribute('data-length', f[6]);
      row.tabIndex = 0;
      if (f[9]) row.className = f[9].indexOf('past the end') >= 0 ? 'past' : 'ovl';
      cell(row, f[0], 'n');
      var kind = cell(row, f[2]), swatch = document.createElement('i');
      swatch.className = 'sw k' + f[1];
      kind.prepend(swatch);
      cell(row, f[3]);
      cell(row, f[4]);
      cell(row, f[5], 'n');
      cell(row, '0x' + BigInt(f[5]).toString(16), 'n hex');
      cell(row, f[6], 'n');
      cell(row, f[7], 'n');
      cell(row, f[8], 'n');
      cell(row, '', 'hex');
      cell(row, f[9]);
    }
    var listed = document.querySelectorAll('#regions tbody tr').length;
    root.setAttribute('data-table', 'it lists the first ' + listed + ' of ' +
                      root.getAttribute('data-regions') + ' regions');
    if (restAt >= restLines.length) moreRows.hidden = true;
  }
  if (rest && moreRows) {
    moreRows.hidden = false;
    moreRows.addEventListener('click', listMore);
  }
  window.addEventListener('hashchange', follow);
  follow();
  root.setAttribute('data-script', 'ran');
})();
)";

constexpr double kLeft = 110;    // room for the row labels
constexpr double kWidth = 1000;  // one row of the bar
constexpr double kRowHeight = 20;
constexpr double kRowStep = 46;  // row plus the overlap lane above and the findings lane below
constexpr double kMinWidth = 2;  // a region never vanishes, however small at this scale
constexpr std::uint64_t kMaxRows = 16;
constexpr std::size_t kMaxPastBlocks = 48;
constexpr double kPastWidth = 122;
constexpr std::size_t kMaxSequence = 2000;
constexpr std::size_t kMaxFindings = 1000;
constexpr std::size_t kRestBytes = 1 << 20;  // page bytes for the table's rows listed on demand
constexpr std::size_t kMaxMarks = 3000;
constexpr double kSequenceMaxWidth = 400;
constexpr double kSequenceStep = 34;
constexpr double kPastStep = 126;
constexpr std::size_t kPastPerLine = 8;

int KindClass(RegionKind kind) { return static_cast<int>(kind); }
constexpr std::size_t kKinds = static_cast<std::size_t>(RegionKind::Unreferenced) + 1;
std::size_t KindIndex(RegionKind kind) { return static_cast<std::size_t>(kind); }

// Bytes per row: a power of two, so row labels are round hex numbers, and at most kMaxRows rows.
std::uint64_t BytesPerRow(std::uint64_t size) {
  std::uint64_t perRow = 16;
  while (perRow < (std::uint64_t{1} << 62) && perRow * kMaxRows < size) perRow *= 2;
  return perRow;
}

std::string Label(const Region& region, const RegionDetail& detail) {
  std::string label(RegionKindName(region.kind));
  if (!detail.label.empty()) label = detail.label;
  return label;
}

// The label shortened to `fits` characters, the last an ellipsis; characters are counted, not
// bytes, so a cut never splits a UTF-8 sequence (a label may hold a dash or an ellipsis).
std::string Fit(std::string_view label, std::size_t fits) {
  std::size_t characters = 0;
  std::size_t cut = 0;  // where the (fits - 1)th character ends
  for (std::size_t i = 0; i < label.size(); ++i) {
    if ((static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) continue;  // continuation
    if (characters == fits - 1) cut = i;
    ++characters;
  }
  if (characters <= fits) return std::string(label);
  return std::string(label.substr(0, cut)) + "\u2026";
}

void PutHex(Buffer& out, std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    Put(out, "{}{:02x}", i == 0 ? "" : " ", static_cast<unsigned char>(bytes[i]));
  }
}

struct Geometry {
  std::uint64_t fileSize;
  std::uint64_t perRow;
  std::uint64_t rows;
  [[nodiscard]] double X(std::uint64_t offsetInRow) const {
    return kLeft + static_cast<double>(offsetInRow) * kWidth / static_cast<double>(perRow);
  }
  [[nodiscard]] static double Y(std::uint64_t row) {
    return 14 + static_cast<double>(row) * kRowStep;
  }
};

// The rectangles of [begin, end) inside the file, one per row it touches.
template <typename Emit>
void ForEachRowPiece(const Geometry& g, std::uint64_t begin, std::uint64_t end, Emit emit) {
  end = std::min(end, g.fileSize);
  if (begin > g.fileSize) return;
  if (begin >= end) {  // empty: a tick where it starts
    const std::uint64_t row = std::min(begin / g.perRow, g.rows - 1);
    const double x = g.X(begin - row * g.perRow);
    emit(row, x - kMinWidth / 2, kMinWidth);
    return;
  }
  for (std::uint64_t row = begin / g.perRow; row <= (end - 1) / g.perRow; ++row) {
    const std::uint64_t rowStart = row * g.perRow;
    const double x0 = g.X(std::max(begin, rowStart) - rowStart);
    const double x1 = g.X(std::min(end, rowStart + g.perRow) - rowStart);
    emit(row, x0, std::max(x1 - x0, kMinWidth));
  }
}

std::string Plural(std::uint64_t n, std::string_view word) {
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Bytes inside the file that each kind covers (bytes claimed twice counted twice).
std::array<std::uint64_t, kKinds> BytesByKind(const Layout& layout) {
  std::array<std::uint64_t, kKinds> bytes{};
  for (const Region& region : layout.regions) {
    if (region.offset >= layout.fileSize) continue;
    bytes[KindIndex(region.kind)] += std::min(region.end(), layout.fileSize) - region.offset;
  }
  return bytes;
}

void PutProvenance(Buffer& out, const MapPage& page) {
  const Provenance& p = page.provenance;
  Put(out, "<p class=\"prov\" id=\"provenance\">{} bytes", p.size);
  if (!p.modified.empty()) {
    out.append(std::string_view(", modified "));
    AppendHtml(out, p.modified);
  }
  Put(out, "; SHA-256 <code id=\"sha256\">{}</code>; drawn by morvane {}.</p>\n", p.sha256,
      p.version);
}

void PutFindings(Buffer& out, const MapPage& page) {
  if (page.findings.empty()) {
    out.append(std::string_view("<p id=\"findings\">check finds nothing in this file.</p>\n"));
    return;
  }
  std::array<std::size_t, 3> bySeverity{};  // error, warning, info
  for (const auto& finding : page.findings) {
    ++bySeverity[finding.severity == "error" ? 0 : finding.severity == "warning" ? 1 : 2];
  }
  Put(out,
      "<details id=\"findings\" open><summary class=\"bad\">check finds {}: {} {}, {} {}, {} "
      "info (marked below the rows of the picture)</summary><ul>\n",
      Plural(page.findings.size(), "problem"), bySeverity[0],
      bySeverity[0] == 1 ? "error" : "errors", bySeverity[1],
      bySeverity[1] == 1 ? "warning" : "warnings", bySeverity[2]);
  const std::size_t shown = std::min(page.findings.size(), kMaxFindings);
  for (std::size_t i = 0; i < shown; ++i) {
    const PageFinding& finding = page.findings[i];
    out.append(std::string_view("<li class=\""));
    AppendHtml(out, finding.severity);
    out.append(std::string_view("\">"));
    if (finding.region != static_cast<std::size_t>(-1)) {
      Put(out, "<a href=\"#r={}\">offset {} (0x{:x})</a>", finding.region, finding.offset,
          finding.offset);
    } else {
      Put(out, "offset {} (0x{:x})", finding.offset, finding.offset);
    }
    if (!finding.where.empty()) {
      out.append(std::string_view(", "));
      AppendHtml(out, finding.where);
    }
    out.append(std::string_view(": <strong>"));
    AppendHtml(out, finding.severity);
    out.append(std::string_view("</strong> "));
    AppendHtml(out, finding.message);
    out.append(std::string_view(" ["));
    AppendHtml(out, finding.rule);
    out.append(std::string_view("]</li>\n"));
  }
  out.append(std::string_view("</ul>"));
  if (shown < page.findings.size()) {
    Put(out, "<p>and {} more; <code>morvane check</code> lists them all.</p>",
        page.findings.size() - shown);
  }
  out.append(std::string_view("</details>\n"));
}

void PutSummary(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  std::uint64_t unreferenced = 0;
  std::size_t past = 0;
  for (const Region& region : layout.regions) {
    if (region.kind == RegionKind::Unreferenced) unreferenced += region.length;
    if (region.end() > layout.fileSize) ++past;
  }
  out.append(std::string_view(
      "<a class=\"skip\" href=\"#regions\">Skip to the table of regions</a>\n<h1>Map of "));
  AppendHtmlName(out, page.fileName);
  out.append(std::string_view("</h1>\n"));
  PutProvenance(out, page);
  out.append(std::string_view("<p class=\"sum\">"));
  AppendHtml(out, page.format);
  Put(out, "; each row of the picture is {} bytes, drawn to scale. {} ({} merged into runs), {}",
      g.perRow, Plural(layout.regions.size(), "region"), Plural(layout.pieces, "piece"),
      Plural(unreferenced, "unreferenced byte"));
  if (!layout.overlaps.empty()) {
    Put(out, ", <span class=\"bad\" id=\"overlap-count\">{}</span>",
        Plural(layout.overlaps.size(), "overlap"));
  }
  if (past > 0) {
    Put(out, ", <span class=\"bad\" id=\"past-count\">{} past the end of the file</span>",
        Plural(past, "region"));
  }
  out.append(std::string_view(".</p>\n"));
  const auto bytes = BytesByKind(layout);
  std::array<std::size_t, kKinds> order{};
  for (std::size_t k = 0; k < kKinds; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  Put(out, "<p class=\"sum\" id=\"shares\">Bytes by kind, as shares of the file's {}{}:",
      Plural(layout.fileSize, "byte"),
      layout.overlaps.empty() ? "" : " (bytes claimed twice count once for each claim)");
  bool first = true;
  for (const std::size_t k : order) {
    if (bytes[k] == 0 || layout.fileSize == 0) continue;
    const double share =
        100.0 * static_cast<double>(bytes[k]) / static_cast<double>(layout.fileSize);
    Put(out, "{} {} {}", first ? "" : ",", RegionKindName(static_cast<RegionKind>(k)),
        share < 1 ? std::string("&lt;1 %") : fmt::format("{:.0f} %", share));
    first = false;
  }
  out.append(std::string_view(".</p>\n"));
  PutFindings(out, page);
}

void PutLegend(Buffer& out) {
  out.append(std::string_view("<p class=\"legend\">"));
  for (int k = 0; k <= KindClass(RegionKind::Unreferenced); ++k) {
    Put(out, "<span><i class=\"sw k{}\"></i>{}</span>", k,
        RegionKindName(static_cast<RegionKind>(k)));
  }
  out.append(std::string_view(
      "<span><i class=\"sw ov\"></i>overlap (bytes claimed twice; dashed outline)</span>"
      "<span><i class=\"sw beyond\"></i>past the end of the file</span>"
      "<span>below a row: \u25bc error, \u25c6 warning, \u25cb info</span></p>\n"));
}

// Per pixel column of the to-scale picture (rows one after another), the kind that covers most
// of its bytes, or -1 for none: what a column shows when its regions are narrower than it.
std::vector<int> Coverage(const Layout& layout, const Geometry& g) {
  const auto columnsPerRow = static_cast<std::size_t>(kWidth);
  const std::size_t columns = static_cast<std::size_t>(g.rows) * columnsPerRow;
  const double perColumn = static_cast<double>(g.perRow) / kWidth;
  std::vector<double> share(columns * kKinds, 0.0);
  std::vector<double> whole((columns + 1) * kKinds, 0.0);  // difference array of full columns
  for (const Region& region : layout.regions) {
    const std::uint64_t end = std::min(region.end(), layout.fileSize);
    if (region.offset >= end) continue;
    const std::size_t k = KindIndex(region.kind);
    const double p0 = static_cast<double>(region.offset) / perColumn;
    const double p1 = static_cast<double>(end) / perColumn;
    const auto c0 = std::min(static_cast<std::size_t>(p0), columns - 1);
    const auto c1 = std::min(static_cast<std::size_t>(p1), columns);
    if (c0 >= c1) {
      share[c0 * kKinds + k] += p1 - p0;
      continue;
    }
    share[c0 * kKinds + k] += static_cast<double>(c0 + 1) - p0;
    if (c1 < columns) share[c1 * kKinds + k] += p1 - static_cast<double>(c1);
    whole[(c0 + 1) * kKinds + k] += 1;
    whole[c1 * kKinds + k] -= 1;
  }
  std::vector<int> dominant(columns, -1);
  std::array<double, kKinds> running{};
  for (std::size_t c = 0; c < columns; ++c) {
    double best = 0;
    for (std::size_t k = 0; k < kKinds; ++k) {
      running[k] += whole[c * kKinds + k];
      const double covered = share[c * kKinds + k] + running[k];
      if (covered > best + 1e-9) {
        best = covered;
        dominant[c] = static_cast<int>(k);
      }
    }
  }
  return dominant;
}

void PutCoverage(Buffer& out, const Layout& layout, const Geometry& g) {
  const std::vector<int> dominant = Coverage(layout, g);
  const auto columnsPerRow = static_cast<std::size_t>(kWidth);
  out.append(std::string_view("<g class=\"cov\" aria-hidden=\"true\">"));
  for (std::uint64_t row = 0; row < g.rows; ++row) {
    const std::size_t base = static_cast<std::size_t>(row) * columnsPerRow;
    for (std::size_t c = 0; c < columnsPerRow;) {
      const int k = dominant[base + c];
      std::size_t run = c + 1;
      while (run < columnsPerRow && dominant[base + run] == k) ++run;
      if (k >= 0) {
        Put(out, "<rect class=\"k{}\" x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{}\"/>", k,
            kLeft + static_cast<double>(c), Geometry::Y(row), run - c, kRowHeight);
      }
      c = run;
    }
  }
  out.append(std::string_view("</g>\n"));
}

// A region that would fall inside the 2 px already drawn for its neighbour adds nothing to the
// picture, so it is left to the table: a row holds at most a few hundred shapes, however many
// thousand scattered pieces a file claims.
class Thinning {
 public:
  bool Skip(const Geometry& g, std::uint64_t begin, std::uint64_t end) {
    if (begin >= g.fileSize) return false;
    const std::uint64_t row = begin / g.perRow;
    const double x = g.X(begin - row * g.perRow);
    const double w = g.X(std::min(end, g.fileSize) - row * g.perRow) - x;
    if (w >= kMinWidth || (end > begin && (end - 1) / g.perRow != row)) {
      row_ = row;
      reach_ = x + w;
      return false;
    }
    if (row == row_ && x < reach_) return true;
    row_ = row;
    reach_ = x + kMinWidth;
    return false;
  }

 private:
  std::uint64_t row_ = static_cast<std::uint64_t>(-1);
  double reach_ = 0;
};

// Regions at least kMinWidth wide are drawn as shapes with their labels; narrower ones as
// transparent targets over the coverage beneath (thinned to one per 2 px), so the colour of a
// column is the share of its bytes, never whichever shape came first. Returns the shapes drawn.
std::size_t PutRegionShapes(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  Thinning thinning;
  std::size_t drawn = 0;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    const Region& region = layout.regions[i];
    if (region.offset > layout.fileSize) continue;  // drawn in the lane past the end
    if (thinning.Skip(g, region.offset, region.end())) continue;
    ++drawn;
    const std::uint64_t inside = std::min(region.end(), layout.fileSize) - region.offset;
    const bool thin =
        static_cast<double>(inside) * kWidth / static_cast<double>(g.perRow) < kMinWidth;
    const std::string label = Label(region, page.details[i]);
    Put(out, "<g class=\"r k{}{}\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"><title>",
        KindClass(region.kind), thin ? " thin" : "", i, region.offset, region.length);
    AppendHtml(out, label);
    Put(out, " at {}, {} bytes</title>", region.offset, region.length);
    ForEachRowPiece(g, region.offset, region.end(), [&](std::uint64_t row, double x, double w) {
      Put(out, "<rect x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{}\"/>", x,
          Geometry::Y(row), w, kRowHeight);
      const std::size_t fits = static_cast<std::size_t>((w - 6) / 6.5);
      if (fits >= 4 && !thin && region.kind != RegionKind::Unreferenced) {
        Put(out, "<text class=\"in\" x=\"{:.2f}\" y=\"{:.1f}\">", x + 3, Geometry::Y(row) + 14);
        AppendHtml(out, Fit(label, fits));
        out.append(std::string_view("</text>"));
      }
    });
    out.append(std::string_view("</g>\n"));
  }
  return drawn;
}

void PutOverlapMarks(Buffer& out, const Layout& layout, const Geometry& g) {
  Thinning thinning;
  for (std::size_t i = 0; i < layout.overlaps.size(); ++i) {
    const auto& overlap = layout.overlaps[i];
    if (thinning.Skip(g, overlap.offset, overlap.offset + overlap.length)) continue;
    Put(out,
        "<g class=\"o\" data-overlap=\"{}\" data-offset=\"{}\" data-length=\"{}\">"
        "<title>overlap at {}, {} bytes claimed twice</title>",
        i, overlap.offset, overlap.length, overlap.offset, overlap.bytes);
    ForEachRowPiece(g, overlap.offset, overlap.offset + overlap.length,
                    [&](std::uint64_t row, double x, double w) {
                      const double y = Geometry::Y(row);
                      const double width = std::max(w, 4.0);
                      Put(out,
                          "<rect class=\"ov\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" "
                          "height=\"6\"/><rect class=\"ovm\" x=\"{:.2f}\" y=\"{:.1f}\" "
                          "width=\"{:.2f}\" height=\"{}\"/>",
                          x, y - 8, width, x, y, width, kRowHeight);
                    });
    out.append(std::string_view("</g>\n"));
  }
}

// Each finding below its row at its offset, the shape telling its severity; of marks of one
// severity within 3 px the first stands for the rest (the list holds them all).
void PutFindingMarks(Buffer& out, const MapPage& page, const Geometry& g) {
  std::array<double, 3> reach{-1e9, -1e9, -1e9};
  std::array<std::uint64_t, 3> rowOf{};
  std::size_t marks = 0;
  for (const PageFinding& finding : page.findings) {
    if (marks == kMaxMarks) break;
    if (finding.offset >= g.fileSize) continue;
    const std::size_t severity = finding.severity == "error"     ? 0
                                 : finding.severity == "warning" ? 1
                                                                 : 2;
    const std::uint64_t row = finding.offset / g.perRow;
    const double x = g.X(finding.offset - row * g.perRow);
    if (rowOf[severity] == row && x < reach[severity]) continue;
    rowOf[severity] = row;
    reach[severity] = x + 3;
    ++marks;
    const double y = Geometry::Y(row) + kRowHeight + 2;
    out.append(std::string_view("<g class=\"f "));
    AppendHtml(out, finding.severity);
    out.append(std::string_view("\""));
    if (finding.region != static_cast<std::size_t>(-1)) {
      Put(out, " data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"", finding.region,
          page.layout->regions[finding.region].offset, page.layout->regions[finding.region].length);
    }
    Put(out, " data-finding=\"{}\"><title>", finding.offset);
    AppendHtml(out, finding.severity);
    Put(out, " at {}: ", finding.offset);
    AppendHtml(out, finding.message);
    out.append(std::string_view(" ["));
    AppendHtml(out, finding.rule);
    out.append(std::string_view("]</title>"));
    if (severity == 0) {
      Put(out, "<path d=\"M{:.2f} {:.1f}h10l-5 9z\"/>", x - 5, y);
    } else if (severity == 1) {
      Put(out, "<path d=\"M{:.2f} {:.1f}l5 5-5 5-5-5z\"/>", x, y);
    } else {
      Put(out, "<path d=\"M{:.2f} {:.1f}a4 4 0 1 0 0.01 0z\"/>", x, y + 1);
    }
    out.append(std::string_view("</g>\n"));
  }
}

void PutPicture(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  std::vector<std::size_t> past;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    if (layout.regions[i].end() > layout.fileSize) past.push_back(i);
  }
  const std::size_t shownPast = std::min(past.size(), kMaxPastBlocks);
  const std::size_t pastLines = (shownPast + kPastPerLine - 1) / kPastPerLine;
  const double gridHeight = Geometry::Y(g.rows);
  const double height =
      gridHeight + (past.empty() ? 0.0 : 30.0 + static_cast<double>(pastLines) * 44.0);
  Buffer shapes;
  const std::size_t drawn = PutRegionShapes(shapes, page, g);
  Put(out,
      "<p>The picture draws {} of the {} regions as shapes; where regions are narrower than "
      "{} px, each pixel column takes the colour of the kind that covers most of its bytes.</p>\n",
      drawn, layout.regions.size(), kMinWidth);
  Put(out,
      "<svg id=\"map\" viewBox=\"0 0 {0} {1:.0f}\" width=\"{0}\" height=\"{1:.0f}\" "
      "role=\"img\" aria-label=\"the file's layout to scale; the table below lists its "
      "regions\"><defs><pattern id=\"hatch\" width=\"6\" "
      "height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
      "<rect width=\"6\" height=\"6\" fill=\"#eee\"/><rect width=\"2\" height=\"6\" "
      "fill=\"#aaa\"/></pattern><pattern id=\"cross\" width=\"4\" height=\"4\" "
      "patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\"><rect width=\"4\" "
      "height=\"4\" fill=\"#d55e00\"/><rect width=\"1.2\" height=\"4\" fill=\"#000\"/>"
      "</pattern><pattern id=\"beyond\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\" "
      "patternTransform=\"rotate(-45)\"><rect width=\"5\" height=\"5\" fill=\"#fff\"/>"
      "<rect width=\"1.2\" height=\"5\" fill=\"#d55e00\"/></pattern></defs>\n",
      kLeft + kWidth + 10, height);
  // Each row's bar, the last only as far as the end of the file.
  const std::uint64_t eofRow = g.fileSize == 0 ? 0 : (g.fileSize - 1) / g.perRow;
  const double eofX = g.X(g.fileSize - eofRow * g.perRow);
  const double eofY = Geometry::Y(eofRow);
  for (std::uint64_t row = 0; row < g.rows; ++row) {
    const double y = Geometry::Y(row);
    Put(out,
        "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">0x{:x}</text>"
        "<rect class=\"bar\" x=\"{}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{}\"/>\n",
        kLeft - 6, y + 14, row * g.perRow, kLeft, y, row == eofRow ? eofX - kLeft : kWidth,
        kRowHeight);
  }
  PutCoverage(out, layout, g);
  out.append(shapes.data(), shapes.data() + shapes.size());
  PutOverlapMarks(out, layout, g);
  PutFindingMarks(out, page, g);
  Put(out,
      "<line class=\"eof\" id=\"eof\" x1=\"{:.2f}\" y1=\"{:.1f}\" x2=\"{:.2f}\" y2=\"{:.1f}\"/>"
      "<text x=\"{:.2f}\" y=\"{:.1f}\" fill=\"#a30000\">end of file ({})</text>\n",
      eofX, eofY - 9, eofX, eofY + kRowHeight + 9, std::min(eofX + 4, kLeft + kWidth - 150),
      eofY + kRowHeight + 22, g.fileSize);
  if (!past.empty()) {
    Put(out,
        "<rect class=\"beyond\" x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{:.0f}\"/>"
        "<text x=\"{}\" y=\"{:.1f}\" fill=\"#a30000\">Past the end of the file (not to "
        "scale){}:</text>\n",
        kLeft - 4, gridHeight + 16, kWidth + 8, static_cast<double>(pastLines) * 44.0, kLeft,
        gridHeight + 12,
        past.size() > shownPast ? fmt::format(", the first {} of {}", shownPast, past.size())
                                : std::string());
    for (std::size_t n = 0; n < shownPast; ++n) {
      const std::size_t i = past[n];
      const Region& region = layout.regions[i];
      const double x = kLeft + static_cast<double>(n % kPastPerLine) * kPastStep;
      const double y = gridHeight + 22 + static_cast<double>(n / kPastPerLine) * 44;
      const std::uint64_t from = std::max(region.offset, layout.fileSize);
      Put(out,
          "<g class=\"r k{} past\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"><title>",
          KindClass(region.kind), i, region.offset, region.length);
      AppendHtml(out, Label(region, page.details[i]));
      Put(out,
          " at {}, {} bytes</title><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{}\" height=\"{}\"/>"
          "<text class=\"in\" x=\"{:.1f}\" y=\"{:.1f}\">0x{:x}</text></g>\n",
          region.offset, region.length, x, y, kPastWidth, kRowHeight, x + 3, y + 14, from);
    }
  }
  out.append(std::string_view("</svg>\n"));
}

// The same regions in file order with widths that grow with the logarithm of their length, so a
// 12-byte directory in a 2 GB file is as legible as its strips.
void PutSequence(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  std::vector<bool> overlapping(layout.regions.size(), false);
  for (const auto& overlap : layout.overlaps) {
    overlapping[overlap.first] = true;
    overlapping[overlap.second] = true;
  }
  const std::size_t shown = std::min(layout.regions.size(), kMaxSequence);
  struct Place {
    double x, y, w;
  };
  std::vector<Place> places;
  places.reserve(shown);
  double x = 0, y = 0;
  bool eofDrawn = false;
  double eofX = 0, eofY = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const Region& region = layout.regions[i];
    const double w = std::min(kSequenceMaxWidth,
                              24.0 + 12.0 * std::log2(1.0 + static_cast<double>(region.length)));
    if (x + w > kLeft + kWidth) {
      x = 0;
      y += kSequenceStep;
    }
    if (!eofDrawn && region.offset >= layout.fileSize) {
      eofDrawn = true;
      eofX = x;
      eofY = y;
      x += 8;
    }
    places.push_back({x, y, w});
    x += w + 2;
  }
  const double height = y + kSequenceStep + 6;
  Put(out,
      "<h2>In file order, not to scale</h2>\n<svg id=\"sequence\" viewBox=\"0 0 {0} {1:.0f}\" "
      "width=\"{0}\" height=\"{1:.0f}\" role=\"img\" aria-label=\"regions in file order\">\n",
      kLeft + kWidth + 10, height);
  for (std::size_t i = 0; i < shown; ++i) {
    const Region& region = layout.regions[i];
    const Place& place = places[i];
    const std::string label = Label(region, page.details[i]);
    Put(out, "<g class=\"r k{}{}\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"><title>",
        KindClass(region.kind), region.end() > layout.fileSize ? " past" : "", i, region.offset,
        region.length);
    AppendHtml(out, label);
    Put(out,
        " at {}, {} bytes</title><rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" "
        "height=\"{}\"/>",
        region.offset, region.length, place.x, place.y + 8, place.w, kRowHeight);
    if (overlapping[i]) {
      Put(out, "<rect class=\"ov\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"5\"/>",
          place.x, place.y + 1, place.w);
    }
    const std::size_t fits = static_cast<std::size_t>((place.w - 6) / 6.5);
    if (fits >= 4 && region.kind != RegionKind::Unreferenced) {
      Put(out, "<text class=\"in\" x=\"{:.1f}\" y=\"{:.1f}\">", place.x + 3, place.y + 22);
      AppendHtml(out, Fit(label, fits));
      out.append(std::string_view("</text>"));
    }
    out.append(std::string_view("</g>\n"));
  }
  if (eofDrawn) {
    Put(out, "<line class=\"eof\" x1=\"{:.1f}\" y1=\"{:.1f}\" x2=\"{:.1f}\" y2=\"{:.1f}\"/>\n",
        eofX + 3, eofY + 2, eofX + 3, eofY + 8 + kRowHeight + 4);
  }
  out.append(std::string_view("</svg>\n"));
  if (shown < layout.regions.size()) {
    Put(out, "<p>This view shows the first {} of {} regions.</p>\n", shown, layout.regions.size());
  }
}

void PutTable(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  std::vector<std::vector<std::size_t>> overlapsOf(layout.regions.size());
  for (std::size_t i = 0; i < layout.overlaps.size(); ++i) {
    overlapsOf[layout.overlaps[i].first].push_back(layout.overlaps[i].second);
    overlapsOf[layout.overlaps[i].second].push_back(layout.overlaps[i].first);
  }
  out.append(std::string_view(
      "<div class=\"wrap\"><table id=\"regions\"><caption>Regions by offset (Tab moves "
      "between them, Enter shows their bytes)</caption><thead><tr><th scope=\"col\">#</th>"
      "<th scope=\"col\">kind</th><th scope=\"col\">directory</th><th scope=\"col\">what</th>"
      "<th scope=\"col\">offset</th><th scope=\"col\">hex</th><th scope=\"col\">length</th>"
      "<th scope=\"col\">end</th><th scope=\"col\">pieces</th>"
      "<th scope=\"col\">first bytes</th><th scope=\"col\">notes</th></tr></thead><tbody>\n"));
  const auto Notes = [&](std::size_t i) {
    const Region& region = layout.regions[i];
    std::string notes;
    if (region.end() > layout.fileSize) {
      notes += region.offset >= layout.fileSize
                   ? "past the end of the file"
                   : fmt::format("runs {} bytes past the end of the file",
                                 region.end() - layout.fileSize);
    }
    constexpr std::size_t kMaxNamed = 4;
    for (std::size_t n = 0; n < std::min(overlapsOf[i].size(), kMaxNamed); ++n) {
      notes += fmt::format("{}overlaps #{}", notes.empty() ? "" : "; ", overlapsOf[i][n]);
    }
    if (overlapsOf[i].size() > kMaxNamed) {
      notes += fmt::format(" and {} more", overlapsOf[i].size() - kMaxNamed);
    }
    return notes;
  };
  const std::size_t rows = std::min(layout.regions.size(), kMaxTableRows);
  for (std::size_t i = 0; i < rows; ++i) {
    const Region& region = layout.regions[i];
    const RegionDetail& detail = page.details[i];
    const bool past = region.end() > layout.fileSize;
    const bool overlapping = !overlapsOf[i].empty();
    Put(out,
        "<tr id=\"r{}\" data-i=\"{}\" tabindex=\"0\" data-offset=\"{}\" data-length=\"{}\"{}>"
        "<td class=\"n\">{}</td><td><i class=\"sw k{}\"></i>{}</td><td>",
        i, i, region.offset, region.length,
        past          ? " class=\"past\""
        : overlapping ? " class=\"ovl\""
                      : "",
        i, KindClass(region.kind), RegionKindName(region.kind));
    AppendHtml(out, detail.directory);
    out.append(std::string_view("</td><td>"));
    AppendHtml(out, detail.label);
    Put(out,
        "</td><td class=\"n\">{}</td><td class=\"n hex\">0x{:x}</td><td class=\"n\">{}</td>"
        "<td class=\"n\">{}</td><td class=\"n\">",
        region.offset, region.offset, region.length, region.end());
    if (region.count > 1) {
      Put(out, "{} (#{}\u2013#{})", region.count, region.firstIndex, region.lastIndex);
    }
    out.append(std::string_view("</td><td class=\"hex\">"));
    PutHex(out, detail.firstBytes);
    out.append(std::string_view("</td><td>"));
    const std::string notes = Notes(i);
    AppendHtml(out, notes);
    if (!detail.text.empty()) {
      out.append(std::string_view(notes.empty() ? "text: " : "; text: "));
      AppendHtmlBytes(out, detail.text);
    }
    out.append(std::string_view("</td></tr>\n"));
  }
  out.append(std::string_view("</tbody></table></div>\n"));
  if (rows == layout.regions.size()) return;
  // The rest, one line of tab-separated cells each (the first bytes and texts left out), for the
  // script to list on demand, up to a bound of page bytes.
  Buffer rest;
  std::size_t held = rows;
  for (; held < layout.regions.size() && rest.size() < kRestBytes; ++held) {
    const Region& region = layout.regions[held];
    Put(rest, "{}\t{}\t{}\t", held, KindClass(region.kind), RegionKindName(region.kind));
    AppendHtml(rest, page.details[held].directory);
    rest.push_back('\t');
    AppendHtml(rest, page.details[held].label);
    Put(rest, "\t{}\t{}\t{}\t", region.offset, region.length, region.end());
    if (region.count > 1) {
      Put(rest, "{} (#{}\u2013#{})", region.count, region.firstIndex, region.lastIndex);
    }
    rest.push_back('\t');
    AppendHtml(rest, Notes(held));
    rest.push_back('\n');
  }
  Put(out,
      "<p id=\"table-note\">The table lists the first {} of {} regions; the page holds {} more "
      "to list (<button type=\"button\" id=\"more-rows\" hidden>list {} more</button>), "
      "without their first bytes and texts; <code>morvane inspect</code> and <code>morvane "
      "check</code> "
      "list everything.</p>\n<div hidden id=\"rest\">",
      rows, layout.regions.size(), held - rows, kMaxTableRows, held);
  out.append(rest.data(), rest.data() + rest.size());
  out.append(std::string_view("</div>\n"));
}

// The contents the bytes view shows, hidden: each region's first bytes in base64 and a
// directory's entries as a table, in region order while the page's bound has room.
// Returns the regions whose contents are in.
std::size_t PutStore(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  out.append(std::string_view("<div hidden id=\"store\">\n"));
  const std::size_t begin = out.size();
  std::size_t stored = 0;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    const RegionDetail& detail = page.details[i];
    if (!detail.bytesRead || out.size() - begin >= page.bytesBound) break;
    const Region& region = layout.regions[i];
    const std::uint64_t inFile = region.offset >= layout.fileSize
                                     ? 0
                                     : std::min(region.end(), layout.fileSize) - region.offset;
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(detail.bytes.size()), '\0');
    base64_encode_raw(encoded.data(), detail.bytes.size(),
                      reinterpret_cast<const std::uint8_t*>(detail.bytes.data()));
    Put(out, "<div id=\"b{}\" data-at=\"{}\" data-more=\"{}\">{}</div>\n", i, region.offset,
        inFile - detail.bytes.size(), encoded);
    if (!detail.entries.empty()) {
      Put(out,
          "<table id=\"e{}\" class=\"entries\"><caption>{} entries</caption><thead><tr>"
          "<th scope=\"col\">at</th><th scope=\"col\">tag</th><th scope=\"col\">type</th>"
          "<th scope=\"col\">count</th><th scope=\"col\">value or offset</th></tr></thead><tbody>",
          i, detail.entries.size() + detail.entriesLeftOut);
      for (const EntryLine& entry : detail.entries) {
        Put(out, "<tr><td class=\"n hex\">0x{:x}</td><td>", entry.offset);
        AppendHtml(out, entry.name);
        out.append(std::string_view("</td><td>"));
        AppendHtml(out, entry.type);
        Put(out, "</td><td class=\"n\">{}</td>", entry.count);
        if (entry.pointer) {
          Put(out, "<td data-to=\"{}\">\u2192 {} (0x{:x})</td></tr>", entry.target, entry.target,
              entry.target);
        } else {
          out.append(std::string_view("<td>"));
          if (entry.valueFromFile) {
            AppendHtmlBytes(out, entry.value);
          } else {
            AppendHtml(out, entry.value);
          }
          out.append(std::string_view("</td></tr>"));
        }
      }
      if (detail.entriesLeftOut > 0) {
        Put(out, "<tr><td colspan=\"5\">and {} more entries</td></tr>", detail.entriesLeftOut);
      }
      out.append(std::string_view("</tbody></table>\n"));
    }
    ++stored;
  }
  out.append(std::string_view("</div>\n"));
  return stored;
}

}  // namespace

void WriteMapPage(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  Geometry g{layout.fileSize, BytesPerRow(layout.fileSize), 1};
  g.rows = std::max<std::uint64_t>(1, (layout.fileSize + g.perRow - 1) / g.perRow);
  // The contents go last in the page but are measured first, so the top can say what they hold.
  Buffer store;
  const std::size_t stored = PutStore(store, page);
  const std::size_t listed = std::min(layout.regions.size(), kMaxTableRows);
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\" data-regions=\"{}\" data-table=\"it lists the first {} "
      "of {} regions\" data-more=\"morvane map --bytes N embeds more; xxd -s OFFSET -l LENGTH "
      "shows all.\" data-bound=\"the page embeds the contents of the first {} of {} regions "
      "within its bound of {} bytes (morvane map --bytes N for more; xxd -s OFFSET -l LENGTH "
      "shows them).\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'none'; base-uri 'none'; "
      "form-action 'none'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>",
      layout.regions.size(), listed, layout.regions.size(), stored, layout.regions.size(),
      page.bytesBound, CspHash(kScript), CspHash(kStyle));
  AppendHtmlName(out, page.fileName);
  out.append(std::string_view(" \u2014 morvane map</title>\n<style>"));
  out.append(kStyle);
  out.append(std::string_view("</style></head>\n<body>\n"));
  PutSummary(out, page, g);
  PutLegend(out);
  out.append(std::string_view(
      "<div id=\"top\"><div id=\"details\" aria-live=\"polite\">Point at a region for its "
      "details; click it (or Enter on a table row) to hold it and see its bytes.</div>"
      "<section id=\"bytes\" hidden aria-label=\"the bytes of the region "
      "held\"></section></div>\n"));
  PutPicture(out, page, g);
  PutSequence(out, page);
  PutTable(out, page);
  Put(out,
      "<p id=\"contents\">The bytes view holds the contents of {} of {} regions (at most {} "
      "bytes each, within the page's bound of {} bytes; <code>--bytes N</code> changes it).</p>\n",
      stored, layout.regions.size(), kRegionBytes, page.bytesBound);
  out.append(store.data(), store.data() + store.size());
  out.append(std::string_view("<script>"));
  out.append(kScript);
  out.append(std::string_view("</script>\n</body></html>\n"));
}

}  // namespace morvane::tools
