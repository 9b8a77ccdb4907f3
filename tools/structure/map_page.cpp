// The map page writer. Every text that came from the file goes through tools/text/html_text.h;
// numbers are written by fmt. The script reads the table and writes text nodes only.
#include "tools/structure/map_page.h"

#include <fmt/format.h>
#include <nettle/base64.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

#include "tools/text/html_text.h"

namespace morvane::tools {
namespace {

using structure::Layout;
using structure::Region;
using structure::RegionKind;

constexpr std::string_view kStyle = R"(
body{font:13px/1.4 sans-serif;margin:16px;color:#222;background:#fff}
h1{font-size:18px;margin:0 0 4px}
h2{font-size:14px;margin:12px 0 0}
.sum{margin:0 0 8px}
.bad{color:#b00;font-weight:bold}
#details{position:sticky;top:0;z-index:1;background:#fffbe6;border:1px solid #d8b640;padding:4px 8px;min-height:1.5em;margin:6px 0}
#details dt{display:inline;font-weight:bold}
#details dd{display:inline;margin:0 14px 0 4px}
.legend span{display:inline-block;margin:0 12px 4px 0}
.sw{display:inline-block;width:12px;height:12px;border:1px solid #444;vertical-align:-2px;margin-right:4px}
svg{display:block;margin:8px 0}
svg text{font:11px sans-serif;fill:#222}
svg text.in{fill:#fff;pointer-events:none}
.r{cursor:pointer}
.r rect{stroke:#fff;stroke-width:.6}
.r:hover rect,.r:focus rect{stroke:#000;stroke-width:2}
.r:focus{outline:none}
.k0{fill:#4d4d4d;background:#4d4d4d}
.k1{fill:#1f5fbf;background:#1f5fbf}
.k2{fill:#8a4fc9;background:#8a4fc9}
.k3{fill:#2e9a3a;background:#2e9a3a}
.k4{fill:#138f9e;background:#138f9e}
.k5{fill:#b08a00;background:#b08a00}
.k6{fill:#8c564b;background:#8c564b}
.k7{fill:url(#hatch);background:repeating-linear-gradient(45deg,#eee,#eee 3px,#bbb 3px,#bbb 5px)}
.ov{fill:#e00000;background:#e00000}
.ovm{fill:none;stroke:#e00000;stroke-width:2}
.bar{fill:#f4f4f4;stroke:#999;stroke-width:.5}
.beyond{fill:#fde8e8;background:#fde8e8}
.past rect{stroke:#e00000;stroke-width:1.5;stroke-dasharray:4 2}
.eof{stroke:#e00000;stroke-width:2;stroke-dasharray:5 3}
table{border-collapse:collapse;margin-top:8px}
th,td{border:1px solid #ccc;padding:1px 6px;text-align:left;vertical-align:top}
td.n{text-align:right;font-variant-numeric:tabular-nums}
.hex{font-family:monospace;white-space:pre}
tr.on{background:#fff3b0}
tr.past td,tr.ovl td{color:#b00}
)";

constexpr std::string_view kScript = R"(
(function () {
  var details = document.getElementById('details');
  var heads = document.querySelectorAll('#regions thead th');
  function show(event) {
    var target = event.target;
    var region = target && target.closest ? target.closest('[data-i]') : null;
    if (!region) return;
    var row = document.getElementById('r' + region.getAttribute('data-i'));
    if (!row) return;
    details.textContent = '';
    for (var i = 0; i < row.cells.length && i < heads.length; ++i) {
      if (row.cells[i].textContent === '') continue;
      var name = document.createElement('dt');
      name.textContent = heads[i].textContent;
      var value = document.createElement('dd');
      value.textContent = row.cells[i].textContent;
      details.append(name, value);
    }
    var old = document.querySelector('tr.on');
    if (old) old.classList.remove('on');
    row.classList.add('on');
  }
  document.addEventListener('mouseover', show);
  document.addEventListener('focusin', show);
  document.documentElement.setAttribute('data-script', 'ran');
})();
)";

constexpr double kLeft = 110;    // room for the row labels
constexpr double kWidth = 1000;  // one row of the bar
constexpr double kRowHeight = 20;
constexpr double kRowStep = 34;  // row plus the overlap lane and a gap
constexpr double kMinWidth = 2;  // a region never vanishes, however small at this scale
constexpr std::uint64_t kMaxRows = 16;
constexpr std::size_t kMaxPastBlocks = 48;
constexpr double kPastWidth = 122;
constexpr std::size_t kMaxSequence = 2000;
constexpr std::size_t kMaxProblems = 200;
constexpr double kSequenceMaxWidth = 400;
constexpr double kPastStep = 126;
constexpr std::size_t kPastPerLine = 8;

int KindClass(RegionKind kind) { return static_cast<int>(kind); }

// A Content-Security-Policy hash source's value: the text's SHA-256 in base64 with padding.
std::string Hash(std::string_view text) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  std::string encoded(BASE64_ENCODE_RAW_LENGTH(digest.size()), '\0');
  base64_encode_raw(encoded.data(), digest.size(), digest.data());
  return encoded;
}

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

void PutSummary(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  std::uint64_t unreferenced = 0;
  std::size_t past = 0;
  for (const Region& region : layout.regions) {
    if (region.kind == RegionKind::Unreferenced) unreferenced += region.length;
    if (region.end() > layout.fileSize) ++past;
  }
  out.append(std::string_view("<h1>Map of "));
  AppendHtmlName(out, page.fileName);
  out.append(std::string_view("</h1>\n<p class=\"sum\">"));
  AppendHtml(out, page.format);
  Put(out,
      ", {} bytes; each row of the picture is {} bytes, drawn to scale (regions narrower "
      "than {} px are widened to {} px). {} regions ({} pieces merged into runs), "
      "{} unreferenced bytes",
      layout.fileSize, g.perRow, kMinWidth, kMinWidth, layout.regions.size(), layout.pieces,
      unreferenced);
  if (!layout.overlaps.empty()) {
    Put(out, ", <span class=\"bad\" id=\"overlap-count\">{} overlap{}</span>",
        layout.overlaps.size(), layout.overlaps.size() == 1 ? "" : "s");
  }
  if (past > 0) {
    Put(out, ", <span class=\"bad\" id=\"past-count\">{} region{} past the end of the file</span>",
        past, past == 1 ? "" : "s");
  }
  out.append(std::string_view(".</p>\n"));
  if (!page.problems.empty()) {
    out.append(
        std::string_view("<details open><summary class=\"bad\">Problems found while "
                         "reading</summary><ul id=\"problems\">\n"));
    const std::size_t shown = std::min(page.problems.size(), kMaxProblems);
    for (std::size_t i = 0; i < shown; ++i) {
      out.append(std::string_view("<li>"));
      AppendHtml(out, page.problems[i]);
      out.append(std::string_view("</li>\n"));
    }
    out.append(std::string_view("</ul>"));
    if (shown < page.problems.size()) {
      Put(out, "<p>and {} more; <code>morvane inspect</code> lists them all.</p>",
          page.problems.size() - shown);
    }
    out.append(std::string_view("</details>\n"));
  }
}

void PutLegend(Buffer& out) {
  out.append(std::string_view("<p class=\"legend\">"));
  for (int k = 0; k <= KindClass(RegionKind::Unreferenced); ++k) {
    Put(out, "<span><i class=\"sw k{}\"></i>{}</span>", k,
        RegionKindName(static_cast<RegionKind>(k)));
  }
  out.append(
      std::string_view("<span><i class=\"sw ov\"></i>overlap (bytes claimed twice)</span>"
                       "<span><i class=\"sw beyond\"></i>past the end of the file</span></p>\n"));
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

void PutRegionShapes(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  Thinning thinning;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    const Region& region = layout.regions[i];
    if (region.offset > layout.fileSize) continue;  // drawn in the lane past the end
    if (thinning.Skip(g, region.offset, region.end())) continue;
    const std::string label = Label(region, page.details[i]);
    Put(out,
        "<g class=\"r k{}\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\" "
        "tabindex=\"0\"><title>",
        KindClass(region.kind), i, region.offset, region.length);
    AppendHtml(out, label);
    Put(out, " at {}, {} bytes</title>", region.offset, region.length);
    ForEachRowPiece(g, region.offset, region.end(), [&](std::uint64_t row, double x, double w) {
      Put(out, "<rect x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{}\"/>", x,
          Geometry::Y(row), w, kRowHeight);
      const std::size_t fits = static_cast<std::size_t>((w - 6) / 6.5);
      if (fits >= 4) {
        Put(out, "<text class=\"in\" x=\"{:.2f}\" y=\"{:.1f}\">", x + 3, Geometry::Y(row) + 14);
        std::string shown = Fit(label, fits);
        if (region.kind == RegionKind::Unreferenced) shown.clear();
        AppendHtml(out, shown);
        out.append(std::string_view("</text>"));
      }
    });
    out.append(std::string_view("</g>\n"));
  }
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
  Put(out,
      "<svg id=\"map\" width=\"{}\" height=\"{:.0f}\" "
      "role=\"img\" aria-label=\"file layout\"><defs><pattern id=\"hatch\" width=\"6\" "
      "height=\"6\" patternUnits=\"userSpaceOnUse\" patternTransform=\"rotate(45)\">"
      "<rect width=\"6\" height=\"6\" fill=\"#eee\"/><rect width=\"2\" height=\"6\" "
      "fill=\"#aaa\"/></pattern></defs>\n",
      kLeft + kWidth + 10, height);
  for (std::uint64_t row = 0; row < g.rows; ++row) {
    const double y = Geometry::Y(row);
    Put(out,
        "<text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">0x{:x}</text>"
        "<rect class=\"bar\" x=\"{}\" y=\"{:.1f}\" width=\"{}\" height=\"{}\"/>\n",
        kLeft - 6, y + 14, row * g.perRow, kLeft, y, kWidth, kRowHeight);
  }
  // The end of the file, and the rest of its row shaded as beyond it.
  const std::uint64_t eofRow = g.fileSize == 0 ? 0 : (g.fileSize - 1) / g.perRow;
  const double eofX = g.X(g.fileSize - eofRow * g.perRow);
  const double eofY = Geometry::Y(eofRow);
  if (eofX < kLeft + kWidth) {
    Put(out, "<rect class=\"beyond\" x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{}\"/>",
        eofX, eofY, kLeft + kWidth - eofX, kRowHeight);
  }
  PutRegionShapes(out, page, g);
  PutOverlapMarks(out, layout, g);
  Put(out,
      "<line class=\"eof\" id=\"eof\" x1=\"{:.2f}\" y1=\"{:.1f}\" x2=\"{:.2f}\" y2=\"{:.1f}\"/>"
      "<text x=\"{:.2f}\" y=\"{:.1f}\" fill=\"#e00000\">end of file ({})</text>\n",
      eofX, eofY - 9, eofX, eofY + kRowHeight + 9, std::min(eofX + 4, kLeft + kWidth - 150),
      eofY + kRowHeight + 12, g.fileSize);
  if (!past.empty()) {
    Put(out,
        "<text x=\"{}\" y=\"{:.1f}\" fill=\"#e00000\">Past the end of the file (not to "
        "scale){}:</text>\n",
        kLeft, gridHeight + 12,
        past.size() > shownPast ? fmt::format(", the first {} of {}", shownPast, past.size())
                                : std::string());
    for (std::size_t n = 0; n < shownPast; ++n) {
      const std::size_t i = past[n];
      const Region& region = layout.regions[i];
      const double x = kLeft + static_cast<double>(n % kPastPerLine) * kPastStep;
      const double y = gridHeight + 22 + static_cast<double>(n / kPastPerLine) * 44;
      const std::uint64_t from = std::max(region.offset, layout.fileSize);
      Put(out,
          "<g class=\"r k{} past\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\" "
          "tabindex=\"0\"><title>",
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
      y += kRowStep;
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
  const double height = y + kRowStep + 6;
  Put(out,
      "<h2>In file order, not to scale</h2>\n<svg id=\"sequence\" width=\"{}\" "
      "height=\"{:.0f}\" role=\"img\" aria-label=\"regions in file order\">\n",
      kLeft + kWidth + 10, height);
  for (std::size_t i = 0; i < shown; ++i) {
    const Region& region = layout.regions[i];
    const Place& place = places[i];
    const std::string label = Label(region, page.details[i]);
    Put(out,
        "<g class=\"r k{}{}\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\" "
        "tabindex=\"0\"><title>",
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
      "<table id=\"regions\"><thead><tr><th>#</th><th>kind</th><th>directory</th><th>what</th>"
      "<th>offset</th><th>hex</th><th>length</th><th>end</th><th>pieces</th>"
      "<th>first bytes</th><th>notes</th></tr></thead><tbody>\n"));
  const std::size_t rows = std::min(layout.regions.size(), kMaxTableRows);
  for (std::size_t i = 0; i < rows; ++i) {
    const Region& region = layout.regions[i];
    const RegionDetail& detail = page.details[i];
    const bool past = region.end() > layout.fileSize;
    const bool overlapping = !overlapsOf[i].empty();
    Put(out,
        "<tr id=\"r{}\" data-offset=\"{}\" data-length=\"{}\"{}><td class=\"n\">{}</td>"
        "<td><i class=\"sw k{}\"></i>{}</td><td>",
        i, region.offset, region.length,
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
    std::string notes;
    if (past) {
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
    AppendHtml(out, notes);
    if (!detail.text.empty()) {
      out.append(std::string_view(notes.empty() ? "text: " : "; text: "));
      AppendHtmlBytes(out, detail.text);
    }
    out.append(std::string_view("</td></tr>\n"));
  }
  out.append(std::string_view("</tbody></table>\n"));
  if (rows < layout.regions.size()) {
    Put(out,
        "<p>The table lists the first {} of {} regions; <code>morvane inspect</code> and "
        "<code>morvane check</code> list everything.</p>\n",
        rows, layout.regions.size());
  }
}

}  // namespace

void WriteMapPage(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  Geometry g{layout.fileSize, BytesPerRow(layout.fileSize), 1};
  g.rows = std::max<std::uint64_t>(1, (layout.fileSize + g.perRow - 1) / g.perRow);
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'none'; base-uri 'none'; "
      "form-action 'none'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>",
      Hash(kScript), Hash(kStyle));
  AppendHtmlName(out, page.fileName);
  out.append(std::string_view(" \u2014 morvane map</title>\n<style>"));
  out.append(kStyle);
  out.append(std::string_view("</style></head>\n<body>\n"));
  PutSummary(out, page, g);
  PutLegend(out);
  out.append(std::string_view(
      "<div id=\"details\">Point at a region or move to it with Tab for its details.</div>\n"));
  PutPicture(out, page, g);
  PutSequence(out, page);
  PutTable(out, page);
  out.append(std::string_view("<script>"));
  out.append(kScript);
  out.append(std::string_view("</script>\n</body></html>\n"));
}

}  // namespace morvane::tools
