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
#include "tools/text/number_text.h"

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
.ptr{cursor:pointer}
.ptr path{fill:none;stroke:#000;stroke-width:1.6}
.ptr path.halo{stroke:#fff;stroke-width:4.5}
.ptr.out path{stroke:#a30000;stroke-width:2}
.ptr:hover path,.ptr.hl path{stroke-width:3}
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
tr.fold td{background:#eef4fa;font-weight:bold}
tr.member td:first-child{border-left:4px solid #0072b2}
.pager{margin:4px 0}
.pager button{margin-right:4px}
.fold{cursor:pointer}
.fold rect{fill:#fff;stroke:#000;stroke-width:1.5}
.fold:hover rect{stroke-width:3}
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
  var heads = Array.prototype.map.call(document.querySelectorAll('#regions thead th'),
                                       function (th) { return th.textContent; });
  var size = +root.getAttribute('data-size');
  var list = document.getElementById('list');
  var kinds = list.getAttribute('data-kinds').split('|');
  var lines = list.textContent.split('\n');
  if (lines.length && lines[lines.length - 1] === '') lines.pop();
  var n = lines.length, cache = new Array(n);
  // kind, directory, what, offset, length, end, pieces, first bytes (hex), flags, notes
  function rec(i) { return cache[i] || (cache[i] = lines[i].split('\t')); }
  var folds = document.getElementById('folds').textContent.split('\n').filter(function (l) { return l; })
    .map(function (l) { var f = l.split('\t'); return { first: +f[0], end: +f[1], label: f[2], open: false }; });
  function foldOf(i) {
    var low = 0, high = folds.length;
    while (low < high) { var mid = (low + high) >> 1; if (folds[mid].first <= i) low = mid + 1; else high = mid; }
    return low > 0 && i < folds[low - 1].end ? low - 1 : -1;
  }
  // What the table and the view in file order list: region numbers, and -1 - f for fold f.
  var items = [];
  function rebuild() {
    items = [];
    for (var i = 0, f = 0; i < n;) {
      if (f < folds.length && folds[f].first === i) {
        items.push(-1 - f);
        if (!folds[f].open) { i = folds[f++].end; continue; }
        ++f;
      }
      items.push(i++);
    }
  }
  function itemOf(i) {
    var low = 0, high = items.length;
    function key(k) { return items[k] >= 0 ? items[k] : folds[-1 - items[k]].first - 0.5; }
    while (low < high) { var mid = (low + high) >> 1; if (key(mid) < i) low = mid + 1; else high = mid; }
    return low < items.length && items[low] === i ? low : -1;
  }
  var locked = null, current = null;
  function listed(i) { return i >= 0 && i < n; }
  function shapeOf(i) { return document.querySelector('#map [data-i="' + i + '"]'); }
  function exists(i) { return listed(i) || !!shapeOf(i); }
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
  function spaced(hex) { return hex.replace(/(..)(?!$)/g, '$1 '); }
  function cellsOf(i) {
    var r = rec(i);
    return [String(i), kinds[+r[0]], r[1], r[2], r[3], '0x' + BigInt(r[3]).toString(16), r[4], r[5],
            r[6], spaced(r[7]), r[9]];
  }
  function titleOf(i) {
    if (listed(i)) { var r = rec(i); return (r[2] || kinds[+r[0]]) + ' at ' + r[3] + ', ' + r[4] + ' bytes'; }
    var shape = shapeOf(i), title = shape && shape.querySelector('title');
    return title ? title.textContent : '';
  }
  function describe(i) {
    details.textContent = '';
    if (locked !== null) term('locked', 'Esc releases');
    if (listed(i)) {
      var cells = cellsOf(i);
      for (var c = 0; c < cells.length && c < heads.length; ++c) if (cells[c] !== '') term(heads[c], cells[c]);
      var f = foldOf(i);
      if (f >= 0) term('in', folds[f].label);
      return;
    }
    var shape = shapeOf(i);
    term('#', i);
    term('what', titleOf(i));
    if (shape) { term('offset', shape.getAttribute('data-offset')); term('length', shape.getAttribute('data-length')); }
    term('note', 'past the list\'s bound: ' + document.getElementById('table-note').textContent);
  }
  function describeFold(f) {
    var fold = folds[f], a = rec(fold.first), b = rec(fold.end - 1);
    details.textContent = '';
    term('folded', fold.label);
    term('regions', '#' + fold.first + '\u2013#' + (fold.end - 1) + ' (' + (fold.end - fold.first) + ')');
    term('offset', a[3]);
    term('end', b[5]);
    term('', fold.open ? 'click or Enter folds it again' : 'click or Enter opens it');
  }
  function point(i) {
    if (locked !== null || i === current) return;
    if (current !== null) mark(current, false);
    current = i;
    if (i === null) { details.textContent = hint; return; }
    if (typeof i === 'string') { describeFold(+i.slice(1)); return; }
    mark(i, true);
    describe(i);
  }
  var starts = null;  // offset of every listed region, by region number (they are by offset)
  function regionAt(offset) {
    if (!starts) {  // the offsets alone: splitting every line whole would hold them all twice
      starts = new Array(n);
      for (var k = 0; k < n; ++k) starts[k] = +lines[k].split('\t', 4)[3];
    }
    var low = 0, high = n;
    while (low < high) { var mid = (low + high) >> 1; if (starts[mid] < offset) low = mid + 1; else high = mid; }
    if (low < n && starts[low] === offset) return low;
    for (var m = low - 1; m >= 0 && m >= low - 64; --m) if (offset < starts[m] + +rec(m)[4]) return m;
    return null;
  }
  // A pager: buttons to the first, previous, next and last page, and where it stands.
  function Pager(nav, per, draw, word) {
    var self = this, where = document.createElement('span');
    where.setAttribute('aria-live', 'polite');
    self.page = 0;
    function to(page) { self.page = page; draw(); }
    function button(text, target) {
      var b = document.createElement('button');
      b.type = 'button';
      b.textContent = text;
      b.addEventListener('click', function () { to(Math.max(0, Math.min(target(), self.last()))); });
      nav.append(b);
      return b;
    }
    self.last = function () { return Math.max(0, Math.ceil(items.length / per) - 1); };
    self.first = function () { return self.page * per; };
    self.end = function () { return Math.min(items.length, (self.page + 1) * per); };
    // Turns to the page holding item k, without drawing; true when that is another page.
    self.turn = function (k) { var page = Math.floor(k / per), moved = page !== self.page; self.page = page; return moved; };
    var buttons = [button('\u00ab first', function () { return 0; }),
                   button('\u2039 previous', function () { return self.page - 1; })];
    nav.append(where);
    buttons.push(button('next \u203a', function () { return self.page + 1; }),
                 button('last \u00bb', function () { return self.last(); }));
    self.update = function () {
      where.textContent = ' ' + word + ' ' + (self.first() + 1) + '\u2013' + self.end() + ' of ' + items.length + ' ';
      buttons[0].disabled = buttons[1].disabled = self.page === 0;
      buttons[2].disabled = buttons[3].disabled = self.page >= self.last();
    };
  }
  var body = document.querySelector('#regions tbody');
  function cell(row, text, className) {
    var td = row.insertCell();
    td.textContent = text;
    if (className) td.className = className;
    return td;
  }
  var numeric = [1, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0];
  function drawTable() {
    body.textContent = '';
    for (var k = table.first(); k < table.end(); ++k) {
      var item = items[k], row = body.insertRow(), c;
      row.tabIndex = 0;
      if (item < 0) {
        var f = -1 - item, fold = folds[f], a = rec(fold.first), b = rec(fold.end - 1);
        row.id = 'f' + f;
        row.className = 'fold';
        row.setAttribute('data-fold', f);
        row.setAttribute('aria-expanded', fold.open ? 'true' : 'false');
        cell(row, fold.open ? '\u25be' : '\u25b8', 'n');
        cell(row, 'folded');
        cell(row, '');
        cell(row, fold.label);
        cell(row, a[3], 'n');
        cell(row, '0x' + BigInt(a[3]).toString(16), 'n hex');
        cell(row, String(BigInt(b[5]) - BigInt(a[3])), 'n');
        cell(row, b[5], 'n');
        cell(row, (fold.end - fold.first) + ' regions', 'n');
        cell(row, '');
        cell(row, fold.open ? 'open: its regions follow' : 'Enter or click lists its regions');
        continue;
      }
      var r = rec(item), cells = cellsOf(item);
      row.id = 'r' + item;
      row.setAttribute('data-i', item);
      row.setAttribute('data-offset', r[3]);
      row.setAttribute('data-length', r[4]);
      if (r[8].indexOf('p') >= 0) row.className = 'past';
      else if (r[8].indexOf('o') >= 0) row.className = 'ovl';
      if (foldOf(item) >= 0) row.classList.add('member');
      if (item === current || item === locked) row.classList.add('on');
      for (c = 0; c < cells.length; ++c) {
        var td = cell(row, cells[c], (numeric[c] ? 'n' : '') + (c === 5 || c === 9 ? ' hex' : ''));
        if (c === 1) { var swatch = document.createElement('i'); swatch.className = 'sw k' + r[0]; td.prepend(swatch); }
      }
    }
    table.update();
  }
  var sequence = document.getElementById('sequence'), svgns = sequence.namespaceURI;
  function shape(name, attributes, parent) {
    var e = document.createElementNS(svgns, name);
    for (var key in attributes) e.setAttribute(key, attributes[key]);
    parent.append(e);
    return e;
  }
  function fit(label, fits) { return label.length <= fits ? label : label.slice(0, fits - 1) + '\u2026'; }
  function drawSequence() {
    sequence.textContent = '';
    var x = 0, y = 0, right = 1110, eof = false;
    for (var k = seq.first(); k < seq.end(); ++k) {
      var item = items[k], g, w, label;
      if (item < 0) {
        var f = -1 - item;
        label = folds[f].label;
        w = 330;
        if (x + w > right) { x = 0; y += 34; }
        g = shape('g', { 'class': 'fold', 'data-fold': f }, sequence);
        shape('title', {}, g).textContent = label + (folds[f].open ? ' (open)' : ' (click to open)');
        shape('rect', { x: x + 4, y: y + 4, width: w - 4, height: 20 }, g);
        shape('rect', { x: x, y: y + 8, width: w - 4, height: 20 }, g);
        shape('text', { 'class': 'in', x: x + 3, y: y + 22 }, g).textContent = fit((folds[f].open ? '\u25be ' : '\u25b8 ') + label, 48);
        x += w + 2;
        continue;
      }
      var r = rec(item);
      w = Math.min(400, 24 + 12 * Math.log2(1 + Number(r[4])));
      if (x + w > right) { x = 0; y += 34; }
      if (!eof && Number(r[3]) >= size) {
        eof = true;
        shape('line', { 'class': 'eof', x1: x + 3, y1: y + 2, x2: x + 3, y2: y + 32 }, sequence);
        x += 8;
      }
      label = r[2] || kinds[+r[0]];
      g = shape('g', { 'class': 'r k' + r[0] + (r[8].indexOf('p') >= 0 ? ' past' : '') + (item === current || item === locked ? ' hl' : ''),
                       'data-i': item, 'data-offset': r[3], 'data-length': r[4] }, sequence);
      shape('title', {}, g).textContent = titleOf(item);
      shape('rect', { x: x.toFixed(1), y: y + 8, width: w.toFixed(1), height: 20 }, g);
      if (r[8].indexOf('o') >= 0) shape('rect', { 'class': 'ov', x: x.toFixed(1), y: y + 1, width: w.toFixed(1), height: 5 }, g);
      var fits = Math.floor((w - 6) / 6.5);
      if (fits >= 4 && r[0] !== '7') shape('text', { 'class': 'in', x: (x + 3).toFixed(1), y: y + 22 }, g).textContent = fit(label, fits);
      x += w + 2;
    }
    var height = y + 40;
    sequence.setAttribute('viewBox', '0 0 1110 ' + height);
    sequence.setAttribute('height', height);
    seq.update();
  }
  rebuild();
  var table = new Pager(document.getElementById('table-pager'), 200, drawTable, 'rows');
  var seq = new Pager(document.getElementById('sequence-pager'), 1500, drawSequence, 'shapes');
  function redraw() { drawTable(); drawSequence(); }
  // The goto box: any region by its number.
  var go = document.createElement('input'), goLabel = document.createElement('label');
  go.type = 'number';
  go.min = 0;
  go.max = n - 1;
  go.id = 'goto';
  goLabel.textContent = ' region # ';
  goLabel.append(go);
  document.getElementById('table-pager').append(goLabel);
  go.addEventListener('keydown', function (event) {
    if (event.key === 'Enter') { event.stopPropagation(); if (go.value !== '') lock(+go.value); }
  });
  function toggle(f) {
    folds[f].open = !folds[f].open;
    rebuild();
    var k = items.indexOf(-1 - f);
    table.turn(k);
    seq.turn(k);
    redraw();
    var row = document.getElementById('f' + f);
    if (row) row.focus({ preventScroll: true });
    if (locked === null) {  // the row's own words change: describe it again
      if (current !== null) mark(current, false);
      current = null;
      point('f' + f);
    }
  }
  // Brings region i into both lists: opens its fold, turns to its page.
  function reveal(i) {
    if (!listed(i)) return;
    var f = foldOf(i), opened = false;
    if (f >= 0 && !folds[f].open) { folds[f].open = true; rebuild(); opened = true; }
    var k = itemOf(i), moved = table.turn(k);
    if (seq.turn(k) || moved || opened) redraw();
  }
  function hex(v, width) { var s = v.toString(16); while (s.length < width) s = '0' + s; return s; }
  function button(text, action) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.addEventListener('click', action);
    return b;
  }
  function openBytes(i) {
    panel.textContent = '';
    var head = document.createElement('h2');
    head.textContent = '#' + i + ' ' + titleOf(i);
    panel.append(head);
    if (exists(i - 1)) panel.append(button('\u2190 #' + (i - 1), function () { lock(i - 1); }));
    if (exists(i + 1)) panel.append(button('#' + (i + 1) + ' \u2192', function () { lock(i + 1); }));
    panel.append(button('close (Esc)', unlock));
    var entries = document.getElementById('e' + i);
    if (entries) {
      var copy = entries.cloneNode(true);
      copy.removeAttribute('id');
      copy.hidden = false;
      var targets = copy.querySelectorAll('[data-to]');
      for (var k = 0; k < targets.length; ++k) {
        var to = regionAt(+targets[k].getAttribute('data-to'));
        if (to === null) continue;
        var link = document.createElement('a');
        link.href = '#r=' + to;
        link.textContent = targets[k].textContent;
        targets[k].textContent = '';
        targets[k].append(link);
      }
      panel.append(copy);
    }
    var store = document.getElementById('b' + i), note = document.createElement('p');
    if (store) {
      var bytes = atob(store.textContent), at = +store.getAttribute('data-at'), out = [];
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
        out.push(hex(at + o, 8) + '  ' + h + ' ' + a);
      }
      var pre = document.createElement('pre');
      pre.className = 'dump';
      pre.textContent = out.join('\n');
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
    if (!exists(i)) return;
    locked = null;
    point(null);
    reveal(i);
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
  function target(event) {
    var t = event.target;
    return t && t.closest ? t.closest('[data-i],[data-fold]') : null;
  }
  function act(found) {
    if (found.hasAttribute('data-fold')) toggle(+found.getAttribute('data-fold'));
    else lock(+found.getAttribute('data-i'));
  }
  function hover(found) {
    if (found.hasAttribute('data-fold')) point('f' + found.getAttribute('data-fold'));
    else point(+found.getAttribute('data-i'));
  }
  document.addEventListener('mouseover', function (event) {
    var found = target(event);
    if (found) hover(found);
    else if (event.target.closest && event.target.closest('#map,#sequence,#regions')) point(null);
  });
  document.addEventListener('focusin', function (event) {
    var found = target(event);
    if (found) hover(found);
  });
  document.addEventListener('click', function (event) {
    var found = target(event);
    if (found && !(event.target.closest && event.target.closest('#bytes'))) act(found);
  });
  document.addEventListener('keydown', function (event) {
    if (event.key === 'Escape') unlock();
    else if (event.key === 'Enter') { var found = target(event); if (found) act(found); }
  });
  redraw();
  window.addEventListener('hashchange', follow);
  follow();
  root.setAttribute('data-script', 'ran');
})();
)";

// The picture's measures, in SVG user units. A row spans x 110 to 1110 in an image 1120 wide.
// Coverage and PutCoverage also take kWidth as the number of pixel columns in a row, so it must
// stay a whole number.
constexpr double kLeft = 110;    // room for the row labels
constexpr double kWidth = 1000;  // one row of the bar
constexpr double kRowHeight = 20;
// Row tops lie 46 apart: the bar takes 20, overlap marks use the 8 above it, and finding marks lie
// from 2 to 12 below it. Lowering this can run the marks under one row into the overlap lane of
// the next.
constexpr double kRowStep = 46;  // row plus the overlap lane above and the findings lane below
// ForEachRowPiece, Thinning and PutRegionShapes all go by this width and must agree, since
// Thinning drops a region on the strength of the width its neighbour was drawn with.
constexpr double kMinWidth = 2;  // a region never vanishes, however small at this scale
// Bounds the height of the grid, and with it Coverage's arrays, which hold a place for each kind
// in each of at most 16 × 1,000 columns.
constexpr std::uint64_t kMaxRows = 16;
constexpr std::size_t kMaxPastBlocks = 48;
constexpr double kPastWidth = 122;
constexpr std::size_t kMaxFindings = 1000;
// This cap and the next count what is drawn, not what is looked at: a finding or pointer that is
// passed over does not use up a place.
constexpr std::size_t kMaxMarks = 3000;
constexpr std::size_t kMaxArrows = 1000;
// Step from block to block in the lane past the end: 122 wide plus a gap of 4. Eight blocks end at
// 110 + 7 × 126 + 122 = 1114, just where PutPicture's backdrop ends, so a change to one of these
// figures calls for a look at the others.
constexpr double kPastStep = 126;
constexpr std::size_t kPastPerLine = 8;

// The number becomes the class k0, k1 and so on, which kStyle colours, and the first cell of a
// list line, which the script looks up in data-kinds. Reordering RegionKind therefore changes the
// colours unless the style rules move with it.
int KindClass(RegionKind kind) { return static_cast<int>(kind); }
// Needs Unreferenced to keep the highest value of the kinds: arrays are sized by this and indexed
// by kind, and the legend and data-kinds loop up to it. A kind placed after it would index past
// the end of those arrays.
constexpr std::size_t kKinds = static_cast<std::size_t>(RegionKind::Unreferenced) + 1;
std::size_t KindIndex(RegionKind kind) { return static_cast<std::size_t>(kind); }

// Bytes per row: a power of two, so row labels are round hex numbers, and at most kMaxRows rows.
std::uint64_t BytesPerRow(std::uint64_t size) {
  // For 1,000 bytes this tries 16, 32 and 64: 16 × 32 = 512 falls short, 16 × 64 = 1,024 does not,
  // so a row holds 64 bytes and the file takes 16 rows. Files of up to 256 bytes stay at 16 per
  // row.
  std::uint64_t perRow = 16;
  while (perRow < (std::uint64_t{1} << 62) && perRow * kMaxRows < size) perRow *= 2;
  return perRow;
}

std::string Label(const Region& region, const RegionDetail& detail) {
  // The kind's name stands in where the detail has no label. The script does the same for an empty
  // label cell, so a region has one name in the picture and in the view in file order.
  std::string label(RegionKindName(region.kind));
  if (!detail.label.empty()) label = detail.label;
  return label;
}

// The label shortened to `fits` characters, the last an ellipsis; characters are counted, not
// bytes, so a cut never splits a UTF-8 sequence (a label may hold a dash or an ellipsis).
std::string Fit(std::string_view label, std::size_t fits) {
  // Walks the label once, counting the bytes that begin a character. With fits 4, "Strips" is cut
  // where its fourth character starts and comes back as "Str…", while a label of four characters
  // or fewer comes back whole. fits must be at least 1, because fits - 1 is unsigned;
  // PutRegionShapes asks only from 4 up.
  std::size_t characters = 0;
  std::size_t cut = 0;  // where the (fits - 1)th character ends
  for (std::size_t i = 0; i < label.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character begun earlier, so they neither count nor
    // move the cut.
    if ((static_cast<unsigned char>(label[i]) & 0xC0) == 0x80) continue;  // continuation
    if (characters == fits - 1) cut = i;
    ++characters;
  }
  if (characters <= fits) return std::string(label);
  return std::string(label.substr(0, cut)) + "\u2026";
}

// Turns file offsets into places in the picture. WriteMapPage fills it once and the drawing
// functions share it, so they agree on the scale. perRow must not be 0, since X divides by it, and
// rows is at least 1 even for an empty file, since ForEachRowPiece uses rows - 1.
struct Geometry {
  std::uint64_t fileSize;
  std::uint64_t perRow;
  std::uint64_t rows;
  // Takes an offset within the row, from 0 to perRow inclusive, so the caller subtracts the row's
  // start first. With 4,096 bytes per row, 2,048 gives 110 + 500 = 610, and 4,096 gives the right
  // edge, 1110.
  [[nodiscard]] double X(std::uint64_t offsetInRow) const {
    return kLeft + static_cast<double>(offsetInRow) * kWidth / static_cast<double>(perRow);
  }
  // The top of a row's bar: 14, 60, 106 and so on. The 14 leaves the first row room for its
  // overlap lane, which reaches 8 above the bar. Y(rows), one past the last row, is where
  // PutPicture ends the grid.
  [[nodiscard]] static double Y(std::uint64_t row) {
    return 14 + static_cast<double>(row) * kRowStep;
  }
};

// The rectangles of [begin, end) inside the file, one per row it touches.
template <typename Emit>
void ForEachRowPiece(const Geometry& g, std::uint64_t begin, std::uint64_t end, Emit emit) {
  // Clipping comes first, so a region that runs over the end of the file is reduced to its inner
  // part, and one that starts exactly at the end becomes empty and gets a tick. One that starts
  // beyond the end emits nothing.
  end = std::min(end, g.fileSize);
  if (begin > g.fileSize) return;
  if (begin >= end) {  // empty: a tick where it starts
    // An offset equal to the file size can divide to a row that does not exist: 256 bytes at 16
    // per row give row 16, where the rows are 0 to 15. Taking the last row instead puts the tick
    // at that row's right edge.
    const std::uint64_t row = std::min(begin / g.perRow, g.rows - 1);
    const double x = g.X(begin - row * g.perRow);
    emit(row, x - kMinWidth / 2, kMinWidth);
    return;
  }
  // end is exclusive, hence end - 1: at 4,096 bytes per row, [4,000, 8,192) touches rows 0 and 1
  // but not row 2. Its pieces run from x 1086.56 to 1110 and from 110 to 1110.
  for (std::uint64_t row = begin / g.perRow; row <= (end - 1) / g.perRow; ++row) {
    const std::uint64_t rowStart = row * g.perRow;
    const double x0 = g.X(std::max(begin, rowStart) - rowStart);
    const double x1 = g.X(std::min(end, rowStart + g.perRow) - rowStart);
    // A narrow piece is widened to the right only, so it may lie over the start of the next region
    // or reach slightly past the row's end.
    emit(row, x0, std::max(x1 - x0, kMinWidth));
  }
}

std::string Plural(std::uint64_t n, std::string_view word) {
  // Gives "0 regions", "1 region", "2 regions". It only adds an s, so it suits words whose plural
  // is formed that way.
  return fmt::format("{} {}{}", n, word, n == 1 ? "" : "s");
}

// Bytes inside the file that each kind covers (bytes claimed twice counted twice).
std::array<std::uint64_t, kKinds> BytesByKind(const Layout& layout) {
  std::array<std::uint64_t, kKinds> bytes{};
  for (const Region& region : layout.regions) {
    // A region that starts at or past the end is dropped first, because the subtraction below
    // would wrap round. One that runs over the end counts its inner part: in a file of 1,000
    // bytes, [900, 1,100) adds 100.
    if (region.offset >= layout.fileSize) continue;
    bytes[KindIndex(region.kind)] += std::min(region.end(), layout.fileSize) - region.offset;
  }
  return bytes;
}

void PutProvenance(Buffer& out, const MapPage& page) {
  const Provenance& p = page.provenance;
  Put(out, "<p class=\"prov\" id=\"provenance\">{} bytes", p.size);
  // The time is optional, and its comma goes with it, so the sentence reads on without it.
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
    // A severity other than "error" and "warning" counts as info, here and in PutFindingMarks, so
    // the three counts add up to the number of findings.
    ++bySeverity[finding.severity == "error" ? 0 : finding.severity == "warning" ? 1 : 2];
  }
  Put(out,
      "<details id=\"findings\" open><summary class=\"bad\">check finds {}: {} {}, {} {}, {} "
      "info (marked below the rows of the picture)</summary><ul>\n",
      Plural(page.findings.size(), "problem"), bySeverity[0],
      bySeverity[0] == 1 ? "error" : "errors", bySeverity[1],
      bySeverity[1] == 1 ? "warning" : "warnings", bySeverity[2]);
  // The counts in the heading cover all findings, while the list stops at kMaxFindings and a
  // closing line gives the remainder: of 1,200 findings, 1,000 are listed, followed by "and 200
  // more".
  const std::size_t shown = std::min(page.findings.size(), kMaxFindings);
  for (std::size_t i = 0; i < shown; ++i) {
    const PageFinding& finding = page.findings[i];
    out.append(std::string_view("<li class=\""));
    AppendHtml(out, finding.severity);
    out.append(std::string_view("\">"));
    // The largest size_t stands for a finding tied to no region, which gets plain text. Otherwise
    // the link takes the #r= form that follow() in the script reads when the hash changes: it
    // locks that region, opens its fold and turns both lists to its page.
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
  // A region counts as past the end when any part of it is. PutPicture uses the same test to fill
  // its lane and PutList to set the p flag, so the number given here matches what they show.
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
  // Largest amount first. The sort is stable, so kinds with equal amounts stay in the order of
  // their numbers.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  Put(out, "<p class=\"sum\" id=\"shares\">Bytes by kind, as shares of the file's {}{}:",
      Plural(layout.fileSize, "byte"),
      layout.overlaps.empty() ? "" : " (bytes claimed twice count once for each claim)");
  bool first = true;
  for (const std::size_t k : order) {
    // Kinds without bytes are left out of the sentence, and the test on the file size keeps the
    // division below from dividing by zero.
    if (bytes[k] == 0 || layout.fileSize == 0) continue;
    const double share =
        100.0 * static_cast<double>(bytes[k]) / static_cast<double>(layout.fileSize);
    // A share under 1 is written as less than 1, since rounding would turn 0.3 into 0. Shares are
    // rounded one by one and need not add up to 100: three of 33.3 print as 33 each. With overlaps
    // the sum can also pass 100.
    Put(out, "{} {} {}", first ? "" : ",", RegionKindName(static_cast<RegionKind>(k)),
        share < 1 ? std::string("&lt;1 %") : fmt::format("{:.0f} %", share));
    first = false;
  }
  out.append(std::string_view(".</p>\n"));
  PutFindings(out, page);
}

void PutLegend(Buffer& out) {
  out.append(std::string_view("<p class=\"legend\">"));
  // Goes by number through the last kind and shows each one whether or not the file has it, so the
  // legend is the same on every page.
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
  // Rows are laid end to end: column c of row r is number r × 1,000 + c, and the places for the
  // kinds lie side by side within a column. Amounts are measured in columns, not bytes, so 1.0
  // means covered once from edge to edge.
  const auto columnsPerRow = static_cast<std::size_t>(kWidth);
  const std::size_t columns = static_cast<std::size_t>(g.rows) * columnsPerRow;
  const double perColumn = static_cast<double>(g.perRow) / kWidth;
  std::vector<double> share(columns * kKinds, 0.0);
  // Has one column more than the picture, because a region that reaches the last column closes its
  // run at index columns. The running sums further down turn each +1 and -1 back into a count of
  // regions, so a region costs the same few steps here however wide it is.
  std::vector<double> whole((columns + 1) * kKinds, 0.0);  // difference array of full columns
  for (const Region& region : layout.regions) {
    const std::uint64_t end = std::min(region.end(), layout.fileSize);
    if (region.offset >= end) continue;
    const std::size_t k = KindIndex(region.kind);
    const double p0 = static_cast<double>(region.offset) / perColumn;
    const double p1 = static_cast<double>(end) / perColumn;
    // c0 names a column that is written to, so it is held to columns - 1 even if rounding in the
    // division pushes it further. c1 may equal columns, which means that the region ends at the
    // picture's edge and leaves no partly covered column there.
    const auto c0 = std::min(static_cast<std::size_t>(p0), columns - 1);
    const auto c1 = std::min(static_cast<std::size_t>(p1), columns);
    // The region lies within one column, so its width is its share. Such shares add up: at 4,096
    // bytes per row one byte is 0.244 of a column, and three bytes of one kind in the same column
    // outweigh one of another.
    if (c0 >= c1) {
      share[c0 * kKinds + k] += p1 - p0;
      continue;
    }
    // The first and last columns are covered in part, those between in full. At 4,096 bytes per
    // row a column is 4.096 bytes, so [0, 10) runs from 0 to 2.44: column 0 gets 1, column 2 gets
    // 0.44, and the +1 at 1 and -1 at 2 mark column 1 as full.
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
      // The small margin keeps rounding noise from deciding a tie, so among equal kinds the lowest
      // number wins. A column that no region covers keeps its -1.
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
    // Neighbouring columns of one kind become one rectangle, which keeps the markup small. A run
    // stops at the row's end even when the kind goes on, because the next row is drawn elsewhere,
    // so a row yields at most 1,000 rectangles.
    for (std::size_t c = 0; c < columnsPerRow;) {
      const int k = dominant[base + c];
      std::size_t run = c + 1;
      while (run < columnsPerRow && dominant[base + run] == k) ++run;
      // A run of -1 is passed over without a rectangle, and the plain bar behind it stays visible.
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
    // Calls must come by ascending offset, with one Thinning for one pass. It remembers only the
    // last row and how far right that row is taken, so an earlier offset on the same row would
    // seem covered and be dropped. An offset at or past the end has no place on a row, so it is
    // left for the caller to handle.
    if (begin >= g.fileSize) return false;
    const std::uint64_t row = begin / g.perRow;
    const double x = g.X(begin - row * g.perRow);
    const double w = g.X(std::min(end, g.fileSize) - row * g.perRow) - x;
    // Wide regions are drawn whatever came before. So are those that cross into another row: one
    // with a byte on either side of a row's end can be less than 2 wide, yet its piece on the next
    // row is one that no neighbour on this row stands for.
    if (w >= kMinWidth || (end > begin && (end - 1) / g.perRow != row)) {
      row_ = row;
      reach_ = x + w;
      return false;
    }
    // At 4,096 bytes per row, take one-byte regions at 0, 4 and 9. The first is drawn and reaches
    // x 112, the second starts at 110.98 and is skipped, the third starts at 112.20 and is drawn.
    // A skipped region does not move reach_, so a long chain of tiny regions still leaves a mark
    // about every 2 units.
    if (row == row_ && x < reach_) return true;
    row_ = row;
    reach_ = x + kMinWidth;
    return false;
  }

 private:
  // A row number that no region has, so the first region is not compared with a neighbour that
  // does not exist.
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
    // A region that starts exactly at the end gets through. Its inside is then 0 and it is drawn
    // as a tick at the end of the file, which is the only mark an empty region there receives,
    // since the lane takes only regions whose end lies beyond the file.
    if (region.offset > layout.fileSize) continue;  // drawn in the lane past the end
    if (thinning.Skip(g, region.offset, region.end())) continue;
    ++drawn;
    const std::uint64_t inside = std::min(region.end(), layout.fileSize) - region.offset;
    // Measured on the part inside the file as if it lay on one row, so a region that crosses a
    // row's end is judged by its total width. The thin class makes the shape transparent, but it
    // still answers to the pointer and carries its title.
    const bool thin =
        static_cast<double>(inside) * kWidth / static_cast<double>(g.perRow) < kMinWidth;
    const std::string label = Label(region, page.details[i]);
    Put(out, "<g class=\"r k{}{}\" data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"><title>",
        KindClass(region.kind), thin ? " thin" : "", i, region.offset, region.length);
    AppendHtml(out, label);
    Put(out, " at {}, {} bytes</title>", region.offset, region.length);
    // The pieces on several rows share one group, so the title and data-i are written once and a
    // highlight set on the group shows on each row the region touches.
    ForEachRowPiece(g, region.offset, region.end(), [&](std::uint64_t row, double x, double w) {
      Put(out, "<rect x=\"{:.2f}\" y=\"{:.1f}\" width=\"{:.2f}\" height=\"{}\"/>", x,
          Geometry::Y(row), w, kRowHeight);
      // Reckons 6.5 units to a character and 3 of margin on either side, so a piece 100 wide fits
      // 14. The narrowest piece, 2 wide, gives about -0.6, which truncates to 0; a value of -1 or
      // less would not convert to an unsigned type.
      const std::size_t fits = static_cast<std::size_t>((w - 6) / 6.5);
      if (fits >= 4 && !thin && region.kind != RegionKind::Unreferenced) {
        Put(out, "<text class=\"in\" x=\"{:.2f}\" y=\"{:.1f}\">", x + 3, Geometry::Y(row) + 14);
        // The label is cut first and escaped afterwards. The other way round, the count would
        // include the escapes and the cut could land inside one.
        AppendHtml(out, Fit(label, fits));
        out.append(std::string_view("</text>"));
      }
    });
    out.append(std::string_view("</g>\n"));
  }
  return drawn;
}

void PutOverlapMarks(Buffer& out, const Layout& layout, const Geometry& g) {
  // Overlaps need a Thinning of their own, because theirs is a new pass that starts again at the
  // front of the file.
  Thinning thinning;
  for (std::size_t i = 0; i < layout.overlaps.size(); ++i) {
    const auto& overlap = layout.overlaps[i];
    if (thinning.Skip(g, overlap.offset, overlap.offset + overlap.length)) continue;
    // data-overlap is the index in layout.overlaps, so numbers are missing from the page where an
    // overlap was thinned out. The drawn extent and data-length come from length, while the title
    // counts overlap.bytes, a separate field.
    Put(out,
        "<g class=\"o\" data-overlap=\"{}\" data-offset=\"{}\" data-length=\"{}\">"
        "<title>overlap at {}, {} bytes claimed twice</title>",
        i, overlap.offset, overlap.length, overlap.offset, overlap.bytes);
    ForEachRowPiece(g, overlap.offset, overlap.offset + overlap.length,
                    [&](std::uint64_t row, double x, double w) {
                      const double y = Geometry::Y(row);
                      // Wider than kMinWidth, because the striped band and the dashed outline
                      // could hardly be made out at 2. The band lies from 8 to 2 above the bar,
                      // and the outline frames the bar itself.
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
  // rowOf starts at row 0, which is a real row, so reach starts far to the left; otherwise the
  // first mark on row 0 could be taken for covered. There is a slot for each severity, so a
  // warning never hides an error at the same place.
  std::array<double, 3> reach{-1e9, -1e9, -1e9};
  std::array<std::uint64_t, 3> rowOf{};
  std::size_t marks = 0;
  for (const PageFinding& finding : page.findings) {
    if (marks == kMaxMarks) break;
    // A finding at or past the end has no place on a row, so only the list in PutFindings shows
    // it. An empty file gets no marks at all.
    if (finding.offset >= g.fileSize) continue;
    const std::size_t severity = finding.severity == "error"     ? 0
                                 : finding.severity == "warning" ? 1
                                                                 : 2;
    const std::uint64_t row = finding.offset / g.perRow;
    const double x = g.X(finding.offset - row * g.perRow);
    // An error at x 200 covers a second one at 202, while one at 203 gets its own mark. As in
    // Thinning, only the last mark is remembered, so this relies on findings that come by
    // ascending offset.
    if (rowOf[severity] == row && x < reach[severity]) continue;
    rowOf[severity] = row;
    reach[severity] = x + 3;
    ++marks;
    const double y = Geometry::Y(row) + kRowHeight + 2;
    out.append(std::string_view("<g class=\"f "));
    AppendHtml(out, finding.severity);
    out.append(std::string_view("\""));
    // With these attributes the script treats the mark like the region itself: pointing at it
    // describes the region and a click locks it. The number indexes layout.regions without a
    // check, so it must be a valid region or the value for none.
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
    // The shapes hang from y, which is 2 below the bar. The triangle and the diamond have their
    // middle at x, with the triangle's tip pointing down, so each form can be told from the others
    // without its colour.
    if (severity == 0) {
      Put(out, "<path d=\"M{:.2f} {:.1f}h10l-5 9z\"/>", x - 5, y);
    } else if (severity == 1) {
      Put(out, "<path d=\"M{:.2f} {:.1f}l5 5-5 5-5-5z\"/>", x, y);
    } else {
      // SVG leaves out an arc whose two ends coincide, so this one ends 0.01 to the right of its
      // start and the large-arc flag takes it the long way round, which looks like a full circle.
      Put(out, "<path d=\"M{:.2f} {:.1f}a4 4 0 1 0 0.01 0z\"/>", x, y + 1);
    }
    out.append(std::string_view("</g>\n"));
  }
}

// Each pointer the reader would not follow, as an arrow from where it lies to the top of where it
// points (a loop bends back), or, for a target outside the file or at 0, as a broken stub at the
// pointer: a mark of its own, never mistaken for an arrow to a place in the file.
void PutPointerArrows(Buffer& out, const MapPage& page, const Geometry& g) {
  std::size_t drawn = 0;
  for (const PagePointer& pointer : page.pointers) {
    if (drawn == kMaxArrows) break;
    // A pointer that itself lies outside the file has nowhere to start from. It is passed over
    // before it is counted, so it does not use up one of the kMaxArrows places.
    if (pointer.from >= g.fileSize) continue;
    ++drawn;
    const std::uint64_t row = pointer.from / g.perRow;
    const double x1 = g.X(pointer.from - row * g.perRow);
    const double y1 = Geometry::Y(row);
    // Chooses both the class and the form drawn. Offset 0 counts as outside although it is within
    // the file, so such a pointer gets the stub and no arrow to the first row.
    const bool inside = pointer.to != 0 && pointer.to < g.fileSize;
    const std::size_t region = pointer.region;
    Put(out, "<g class=\"ptr{}\" data-from=\"{}\" data-to=\"{}\"", inside ? "" : " out",
        pointer.from, pointer.to);
    // As with finding marks, a known region makes the arrow a handle for it: a click locks that
    // region. The number must be a valid index or the value for none.
    if (region != static_cast<std::size_t>(-1)) {
      Put(out, " data-i=\"{}\" data-offset=\"{}\" data-length=\"{}\"", region,
          page.layout->regions[region].offset, page.layout->regions[region].length);
    }
    out.append(std::string_view("><title>"));
    AppendHtmlBytes(out, pointer.what);
    out.append(std::string_view("</title>"));
    if (inside) {
      // The target gets a row and x of its own, since it may lie on another row than the pointer.
      // For x1 = 300 and x2 = 305 on the same row, the ends are under 12 apart, so the control
      // points move to 286 and 319, both 30 above, and the curve opens into a loop.
      const std::uint64_t toRow = pointer.to / g.perRow;
      const double x2 = g.X(pointer.to - toRow * g.perRow);
      const double y2 = Geometry::Y(toRow);
      // Control points above both ends; spread apart when the ends nearly meet, so a pointer to
      // its own directory still draws a visible loop.
      const double spread = std::abs(x2 - x1) < 12 ? 14 : 0;
      // A white halo under the line keeps it legible across the shapes it crosses.
      const std::string curve =
          fmt::format("M{:.2f} {:.1f}C{:.2f} {:.1f} {:.2f} {:.1f} {:.2f} {:.1f}", x1, y1,
                      x1 - spread, y1 - 30, x2 + spread, y2 - 30, x2, y2 - 1);
      // One path is drawn twice. The halo must come first, because later shapes are painted over
      // earlier ones, and only the second path carries the arrowhead.
      Put(out, "<path class=\"halo\" d=\"{0}\"/><path d=\"{0}\" marker-end=\"url(#arrow)\"/>",
          curve);
    } else {
      // The stub rises 12 and goes 9 to the right, and a short stroke that starts 9 above the row
      // crosses it near its middle. Its length says nothing about the target; the title and
      // data-to hold that.
      Put(out,
          "<path d=\"M{0:.2f} {1:.1f}l9 -12\" marker-end=\"url(#arrow)\"/>"
          "<path class=\"cut\" d=\"M{2:.2f} {3:.1f}l8 6\"/>",
          x1, y1, x1 + 1, y1 - 9);
    }
    out.append(std::string_view("</g>\n"));
  }
}

void PutPicture(Buffer& out, const MapPage& page, const Geometry& g) {
  const Layout& layout = *page.layout;
  std::vector<std::size_t> past;
  for (std::size_t i = 0; i < layout.regions.size(); ++i) {
    // Collects region numbers, since details and data-i go by number. A region that only runs over
    // the end appears twice, on its row and in the lane, with the same data-i, and the script's
    // mark() highlights both.
    if (layout.regions[i].end() > layout.fileSize) past.push_back(i);
  }
  const std::size_t shownPast = std::min(past.size(), kMaxPastBlocks);
  // Rounds up, so 9 blocks take 2 lines. With the cap of 48 and eight to a line there are at most
  // 6.
  const std::size_t pastLines = (shownPast + kPastPerLine - 1) / kPastPerLine;
  const double gridHeight = Geometry::Y(g.rows);
  const double height =
      gridHeight + (past.empty() ? 0.0 : 30.0 + static_cast<double>(pastLines) * 44.0);
  // The shapes go into a buffer of their own because the sentence ahead of the picture states how
  // many were drawn, and that is known only after PutRegionShapes has thinned them.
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
      "<rect width=\"1.2\" height=\"5\" fill=\"#d55e00\"/></pattern><marker id=\"arrow\" "
      "viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" markerHeight=\"7\" "
      "orient=\"auto\"><path d=\"M0 0L10 5L0 10z\" fill=\"#000\"/></marker></defs>\n",
      kLeft + kWidth + 10, height);
  // Each row's bar, the last only as far as the end of the file.
  const std::uint64_t eofRow = g.fileSize == 0 ? 0 : (g.fileSize - 1) / g.perRow;
  // Goes by the row of the last byte, not of the offset after it: 256 bytes at 16 per row end at
  // the right edge of row 15, x 1110, not at the left of a row 16 that is not drawn. An empty file
  // ends at x 110 on row 0.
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
  // SVG paints in document order, so the order of these calls is the stacking: coverage over the
  // bars, shapes with their labels over the coverage, then overlap marks, finding marks and
  // arrows. Coverage written after the shapes would paint over the labels and the wide regions.
  PutCoverage(out, layout, g);
  out.append(shapes.data(), shapes.data() + shapes.size());
  PutOverlapMarks(out, layout, g);
  PutFindingMarks(out, page, g);
  PutPointerArrows(out, page, g);
  // The line reaches 9 above and below the bar to stand out from the shapes. Its text starts 4 to
  // the right but never beyond x 960, which leaves it 150 units before the right edge when the
  // file ends near the end of a row.
  Put(out,
      "<line class=\"eof\" id=\"eof\" x1=\"{:.2f}\" y1=\"{:.1f}\" x2=\"{:.2f}\" y2=\"{:.1f}\"/>"
      "<text x=\"{:.2f}\" y=\"{:.1f}\" fill=\"#a30000\">end of file ({})</text>\n",
      eofX, eofY - 9, eofX, eofY + kRowHeight + 9, std::min(eofX + 4, kLeft + kWidth - 150),
      eofY + kRowHeight + 22, g.fileSize);
  if (!past.empty()) {
    // The backdrop is written before the blocks so that they lie on top of it. Its 44 for each
    // line is the same figure that went into the picture's height above; changing one alone would
    // cut the lane off or leave a gap.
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
      // Blocks fill lines of eight from the left: n = 9 is the second block of the second line, at
      // x 110 + 126 = 236 and 44 lower than the first line. The position shows order only, not
      // distance in the file.
      const double x = kLeft + static_cast<double>(n % kPastPerLine) * kPastStep;
      const double y = gridHeight + 22 + static_cast<double>(n / kPastPerLine) * 44;
      // The block shows the first offset beyond the file that the region claims. In a file of
      // 1,000 bytes, [900, 1,100) shows 0x3e8, the file's end, and [1,200, 1,300) shows 0x4b0, its
      // own start.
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
// 12-byte directory in a 2 GB file is as legible as its strips. The script draws it from the
// list a page at a time, folds closed, so no region is out of reach however many there are.
void PutSequence(Buffer& out) {
  // The script finds the pager and the svg by these ids. It clears the svg and sets the viewBox
  // and height anew whenever it draws a page, so the height of 40 only holds room for one line of
  // shapes until then.
  Put(out,
      "<h2>In file order, not to scale</h2>\n<nav class=\"pager\" id=\"sequence-pager\" "
      "aria-label=\"pages of the view in file order\"></nav>\n<svg id=\"sequence\" "
      "viewBox=\"0 0 {0} 40\" width=\"{0}\" height=\"40\" role=\"img\" aria-label=\"regions in "
      "file order\"></svg>\n",
      kLeft + kWidth + 10);
}

// The table's frame; the script lists its rows a page at a time from the list PutList writes.
void PutTable(Buffer& out, const MapPage& page, std::size_t listed) {
  const Layout& layout = *page.layout;
  // The order of these eleven heads is shared with the script: cellsOf() returns its cells in the
  // same order, and describe() pairs each cell with the head at the same position. A column added
  // or moved here has to change there too.
  out.append(std::string_view(
      "<nav class=\"pager\" id=\"table-pager\" aria-label=\"pages of the table\"></nav>\n"
      "<div class=\"wrap\"><table id=\"regions\"><caption>Regions by offset (Tab moves "
      "between them, Enter shows their bytes or opens a folded run)</caption><thead><tr>"
      "<th scope=\"col\">#</th><th scope=\"col\">kind</th><th scope=\"col\">directory</th>"
      "<th scope=\"col\">what</th><th scope=\"col\">offset</th><th scope=\"col\">hex</th>"
      "<th scope=\"col\">length</th><th scope=\"col\">end</th><th scope=\"col\">pieces</th>"
      "<th scope=\"col\">first bytes</th><th scope=\"col\">notes</th></tr></thead><tbody>"
      "</tbody></table></div>\n"));
  std::size_t folded = 0;
  for (const Fold& fold : page.folds) folded += fold.end - fold.first;
  Put(out, "<p id=\"table-note\">The table and the view in file order list ");
  // listed is what PutList returned, so this sentence must be written after the list is made. The
  // script also shows it as the note for a region that the picture has but the list does not.
  if (listed == layout.regions.size()) {
    Put(out, "all {} regions", Thousands(listed));
  } else {
    Put(out,
        "the first {} of {} regions, as many as the page's bound of {} bytes holds "
        "(<code>morvane inspect</code> and <code>morvane check</code> list everything)",
        Thousands(listed), Thousands(layout.regions.size()), kListBytes);
  }
  out.append(std::string_view(", a page at a time"));
  if (!page.folds.empty()) {
    Put(out,
        "; {} of them lie in {} of alike directories, each folded into one row that opens "
        "on demand (alike: the same tags of the same types in the same order, their regions "
        "in the same order)",
        Thousands(folded), Plural(page.folds.size(), "run"));
  }
  out.append(std::string_view(".</p>\n"));
}

// Every region as one line of tab-separated cells for the script: kind, directory, what, offset,
// length, end, pieces, first bytes in hex, flags (p: past the end, o: overlaps), notes. Up to
// kListBytes of page; returns the regions listed.
std::size_t PutList(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  // Each overlap is entered under both of its regions, so a row can name its partners without
  // searching through all overlaps. overlap.first and overlap.second are region numbers and index
  // this table without a check.
  std::vector<std::vector<std::size_t>> overlapsOf(layout.regions.size());
  for (const auto& overlap : layout.overlaps) {
    overlapsOf[overlap.first].push_back(overlap.second);
    overlapsOf[overlap.second].push_back(overlap.first);
  }
  out.append(std::string_view("<div hidden id=\"list\" data-kinds=\""));
  for (std::size_t k = 0; k < kKinds; ++k) {
    // The script splits this at the bars and looks names up by the kind's number, so they must
    // come in numeric order and contain no bar themselves.
    Put(out, "{}{}", k == 0 ? "" : "|", RegionKindName(static_cast<RegionKind>(k)));
  }
  out.append(std::string_view("\">"));
  const std::size_t begin = out.size();
  std::size_t listed = 0;
  // The script takes the line number for the region number, so no region may be skipped on the
  // way: the list is a run from region 0 up to where it stops. The bound is tested before a line
  // and a line is written whole, so the list can pass kListBytes by part of one line.
  for (; listed < layout.regions.size() && out.size() - begin < kListBytes; ++listed) {
    const Region& region = layout.regions[listed];
    const RegionDetail& detail = page.details[listed];
    // rec() in the script splits a line at its tabs and reads the cells by position: 0 is the
    // kind, 3 the offset, 4 the length, 5 the end, 8 the flags, 9 the notes. An empty cell still
    // needs its tab, or the cells after it shift.
    Put(out, "{}\t", KindClass(region.kind));
    AppendHtml(out, detail.directory);
    out.push_back('\t');
    AppendHtml(out, detail.label);
    Put(out, "\t{}\t{}\t{}\t", region.offset, region.length, region.end());
    // Filled only for a region merged from several pieces: a count of 3 with indices 7 and 9 gives
    // "3 (#7–#9)". For a single piece the cell stays empty and the details box leaves the term
    // out.
    if (region.count > 1) {
      Put(out, "{} (#{}\u2013#{})", region.count, region.firstIndex, region.lastIndex);
    }
    out.push_back('\t');
    // The cast keeps bytes from 0x80 up from being taken as negative where char is signed, so 0xFF
    // gives ff. Two digits a byte matter, since the script spaces the text out in pairs.
    for (const char byte : detail.firstBytes) Put(out, "{:02x}", static_cast<unsigned char>(byte));
    // A region can have both flags. The script tests p first when it picks the row's class, so
    // being past the end wins over an overlap there, and the notes tell of both.
    Put(out, "\t{}{}\t", region.end() > layout.fileSize ? "p" : "",
        overlapsOf[listed].empty() ? "" : "o");
    std::string notes;
    if (region.end() > layout.fileSize) {
      // A region that starts at or past the end lies wholly outside, so no count is needed. For
      // one that starts inside, the excess is given: [900, 1,100) in a file of 1,000 bytes runs
      // 100 bytes past.
      notes += region.offset >= layout.fileSize
                   ? "past the end of the file"
                   : fmt::format("runs {} bytes past the end of the file",
                                 region.end() - layout.fileSize);
    }
    constexpr std::size_t kMaxNamed = 4;
    const auto& others = overlapsOf[listed];
    // Names at most four partners: with six, four are named and "and 2 more" follows. Without the
    // limit, a region that overlaps thousands of others could use up much of the list's bound in
    // one line.
    for (std::size_t n = 0; n < std::min(others.size(), kMaxNamed); ++n) {
      notes += fmt::format("{}overlaps #{}", notes.empty() ? "" : "; ", others[n]);
    }
    if (others.size() > kMaxNamed) notes += fmt::format(" and {} more", others.size() - kMaxNamed);
    AppendHtml(out, notes);
    if (!detail.text.empty()) {
      // The semicolon separates the text from notes already written; with no notes the cell starts
      // with "text:" itself.
      out.append(std::string_view(notes.empty() ? "text: " : "; text: "));
      AppendHtmlBytes(out, detail.text);
    }
    out.push_back('\n');
  }
  out.append(std::string_view("</div>\n<div hidden id=\"folds\">"));
  for (const Fold& fold : page.folds) {
    // The script reads the last region of a fold for its row, so a fold that the list's bound cuts
    // through cannot be sent: with 500 regions listed, a fold [490, 510) is left out and regions
    // 490 to 499 stay plain rows. Stopping here relies on folds in ascending order, as does the
    // script's binary search in foldOf().
    if (fold.end > listed) break;
    Put(out, "{}\t{}\t", fold.first, fold.end);
    AppendHtml(out, fold.label);
    out.push_back('\n');
  }
  out.append(std::string_view("</div>\n"));
  return listed;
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
    // Stops at the first region whose bytes were not read or once the bound is reached, and does
    // not go on to later ones. So the stored regions are an unbroken run from region 0, which lets
    // WriteMapPage say "the first N". The bound is tested between regions, so the last one may
    // carry the store past it.
    if (!detail.bytesRead || out.size() - begin >= page.bytesBound) break;
    const Region& region = layout.regions[i];
    // The bytes of the region that the file really has, 0 when it starts at or past the end.
    // Testing the offset first keeps the subtraction from wrapping.
    const std::uint64_t inFile = region.offset >= layout.fileSize
                                     ? 0
                                     : std::min(region.end(), layout.fileSize) - region.offset;
    // Sized for the padded encoding, four characters for every three bytes begun, so 5 bytes take
    // 8. base64_encode_raw writes exactly that many and no terminator, so the string's length is
    // right as it stands.
    std::string encoded(BASE64_ENCODE_RAW_LENGTH(detail.bytes.size()), '\0');
    base64_encode_raw(encoded.data(), detail.bytes.size(),
                      reinterpret_cast<const std::uint8_t*>(detail.bytes.data()));
    // The script looks for b and the region number, decodes the text with atob and numbers the
    // dump's lines from data-at. data-more is what the file holds beyond the bytes kept, so
    // detail.bytes must not be longer than inFile, or the unsigned difference would wrap.
    Put(out, "<div id=\"b{}\" data-at=\"{}\" data-more=\"{}\">{}</div>\n", i, region.offset,
        inFile - detail.bytes.size(), encoded);
    if (!detail.entries.empty()) {
      // The caption gives the directory's whole count, the entries shown plus those left out: 200
      // shown and 50 left out read as 250 entries. The script clones the table by its id, e and
      // the region number, into the bytes panel.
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
        // For a pointer the script looks up data-to and, if a listed region starts at or covers
        // that offset, turns the cell's text into a link that locks it. Where it finds none, the
        // arrow and the number stay as plain text.
        if (entry.pointer) {
          Put(out, "<td data-to=\"{}\">\u2192 {} (0x{:x})</td></tr>", entry.target, entry.target,
              entry.target);
        } else {
          out.append(std::string_view("<td>"));
          // Values that hold bytes of the file go through AppendHtmlBytes and the others through
          // AppendHtml, so whoever fills an EntryLine has to set valueFromFile to match its value.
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

// Puts the page together from the functions above. page.layout must point to a layout, and
// page.details needs an entry for each of its regions, in the same order, because the two are
// indexed by one region number; folds, findings and pointers refer to regions by that number as
// well.
void WriteMapPage(Buffer& out, const MapPage& page) {
  const Layout& layout = *page.layout;
  Geometry g{layout.fileSize, BytesPerRow(layout.fileSize), 1};
  // Rounds up, so a last row that is only partly filled still counts: 1,000 bytes at 64 per row
  // take 16 rows. An empty file gets one row, which gives the end-of-file mark a place.
  g.rows = std::max<std::uint64_t>(1, (layout.fileSize + g.perRow - 1) / g.perRow);
  // The contents and the list go last in the page but are made first, so the top can say what
  // they hold.
  Buffer store;
  const std::size_t stored = PutStore(store, page);
  Buffer list;
  const std::size_t listed = PutList(list, page);
  // The script reads data-size, data-more and data-bound from the root element by these names. The
  // policy allows no script or style but the two whose hashes it holds, so an inline style
  // attribute or event handler added elsewhere in the page would be refused by the browser.
  Put(out,
      "<!DOCTYPE html>\n<html lang=\"en\" data-regions=\"{}\" data-size=\"{}\" "
      "data-more=\"morvane map --bytes N embeds more; xxd -s OFFSET -l LENGTH "
      "shows all.\" data-bound=\"the page embeds the contents of the first {} of {} regions "
      "within its bound of {} bytes (morvane map --bytes N for more; xxd -s OFFSET -l LENGTH "
      "shows them).\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "script-src 'sha256-{}'; style-src 'sha256-{}'; img-src 'none'; base-uri 'none'; "
      "form-action 'none'\">\n<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>",
      layout.regions.size(), layout.fileSize, stored, layout.regions.size(), page.bytesBound,
      CspHash(kScript), CspHash(kStyle));
  AppendHtmlName(out, page.fileName);
  out.append(std::string_view(" \u2014 morvane map</title>\n<style>"));
  // Must be the very text that was hashed above. A space or newline added between the tags and the
  // style would change the hash, and the browser would drop the whole style.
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
  PutSequence(out);
  PutTable(out, page, listed);
  Put(out,
      "<p id=\"contents\">The bytes view holds the contents of {} of {} regions (at most {} "
      "bytes each, within the page's bound of {} bytes; <code>--bytes N</code> changes it).</p>\n",
      stored, layout.regions.size(), kRegionBytes, page.bytesBound);
  // The store and the list were finished earlier and are only copied in here. Both are hidden and
  // serve the script as data, so their place in the body does not affect what the reader sees.
  out.append(store.data(), store.data() + store.size());
  out.append(list.data(), list.data() + list.size());
  // The script has to come after the elements it uses. It runs as soon as it is read and at once
  // looks up the details box, the pagers, the list and the folds by id; one placed further down
  // would not be found.
  out.append(std::string_view("<script>"));
  // As with the style, the text goes in unchanged so that it matches its hash. It is not escaped
  // either, so kScript must never contain a closing script tag, even inside a string.
  out.append(kScript);
  out.append(std::string_view("</script>\n</body></html>\n"));
}

}  // namespace morvane::tools
