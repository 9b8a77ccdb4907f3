#!/usr/bin/env python3
"""`morvane map` pages rendered in headless Chromium.

For each fixture: the page renders (our own script ran under the page's policy, a screenshot
that is not blank), every expected region is in the DOM at its offset and length, and for the
hostile one no injected script ran and no markup from the file became an element. No request
may leave the page: a listener on 127.0.0.1 that the hostile fixture points at must see no
connection, and Chromium's network log must hold no URL but the page's own. Every page is UTF-8.

Interaction is driven through Chromium's DevTools protocol over --remote-debugging-pipe (no
client library needed): real mouse events click a region and the bytes view must show that
region's bytes from the file; a directory's entries link to what they point at; pointing at a
table row highlights its shapes and the other way round; far down the list the details bar shows
the region pointed at, never an earlier one, and the table's pages and its number box reach any
region; alike pages fold into one row that opens and closes from the table and the ordered view;
a loop is an arrow from its pointer to the directory it returns to; the URL fragment selects a
region, opening the fold that holds it.

Usage: map_browser_test.py MORVANE MAP_FIXTURES
Exits 77 (skipped) when chromium is absent, except under CI, where that is a failure.
"""
import fcntl
import html.parser
import json
import os
import queue
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browser_command(browser, profile, netlog):
    command = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--user-data-dir=" + profile, "--log-net-log=" + netlog,
               "--net-log-capture-mode=Everything"]
    if os.geteuid() == 0:  # Chromium refuses to run its sandbox as root
        command.append("--no-sandbox")
    return command


class Listener:
    """Counts every connection made to it: none may come."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()


class Dom(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.elements = []  # (tag, attributes)
        self.text = []

    def handle_starttag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))

    def handle_startendtag(self, tag, attrs):
        self.elements.append((tag, dict(attrs)))

    def handle_data(self, data):
        self.text.append(data)


def png_is_drawn(path, width, height):
    """True when the PNG has the window's size and more than one colour in it."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return False
    w, h = struct.unpack(">II", data[16:24])
    if (w, h) != (width, height):
        return False
    idat = b""
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            idat += data[at + 8:at + 8 + length]
        at += 12 + length
    raw = zlib.decompress(idat)
    # Filtered scanlines: a blank page is one byte value everywhere after filtering.
    return len(set(raw[: min(len(raw), 4 * 1024 * 1024)])) > 8


def page_requests(netlog):
    """URLs the page asked for. The browser's own background requests (update checks and the
    like, which flags cannot all silence) carry no initiating origin; a page's carry its own
    ("null" for a file:// page)."""
    with open(netlog) as f:
        log = json.load(f)
    types = log["constants"]["logEventTypes"]
    start = types["URL_REQUEST_START_JOB"]
    return sorted(e["params"]["url"] for e in log.get("events", [])
                  if e.get("type") == start and "url" in e.get("params", {})
                  and e["params"].get("initiator") != "not an origin"
                  and not e["params"]["url"].startswith("file:"))


def render(browser, work, url, name):
    """The page's DOM after load, and the URLs it requested."""
    profile = tempfile.mkdtemp(dir=work)
    netlog = os.path.join(work, name + ".netlog.json")
    dom = subprocess.run(browser_command(browser, profile, netlog) + ["--dump-dom", url],
                         capture_output=True, text=True, timeout=120)
    return dom.stdout, page_requests(netlog)


class DevTools:
    """One page in Chromium over the DevTools pipe: JSON messages ended by NUL on fds 3 and 4."""

    def __init__(self, browser, profile):
        to_browser = os.pipe()
        from_browser = os.pipe()
        # Above the low numbers, so moving them onto 3 and 4 in the child clobbers neither.
        self.read_end = fcntl.fcntl(from_browser[0], fcntl.F_DUPFD_CLOEXEC, 20)
        self.write_end = fcntl.fcntl(to_browser[1], fcntl.F_DUPFD_CLOEXEC, 20)
        child_in = fcntl.fcntl(to_browser[0], fcntl.F_DUPFD, 20)
        child_out = fcntl.fcntl(from_browser[1], fcntl.F_DUPFD, 20)
        for fd in to_browser + from_browser:
            os.close(fd)

        def plumb():
            os.dup2(child_in, 3)
            os.dup2(child_out, 4)

        command = browser_command(browser, profile, os.path.join(profile, "netlog.json"))
        self.process = subprocess.Popen(command + ["--remote-debugging-pipe", "about:blank"],
                                        preexec_fn=plumb, close_fds=False,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(child_in)
        os.close(child_out)
        self.next_id = 0
        self.replies = {}
        self.events = queue.Queue()
        self.requests = []
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", targetId=target,
                                 flatten=True)["sessionId"]
        self.call("Network.enable", session=True)
        self.call("Page.enable", session=True)

    def read(self):
        data = b""
        while True:
            chunk = os.read(self.read_end, 65536)
            if not chunk:
                return
            data += chunk
            while b"\0" in data:
                message, data = data.split(b"\0", 1)
                message = json.loads(message)
                if "id" in message:
                    self.replies[message["id"]].put(message)
                elif message.get("method") == "Network.requestWillBeSent":
                    self.requests.append(message["params"]["request"]["url"])
                else:
                    self.events.put(message)

    def call(self, method, session=False, **params):
        self.next_id += 1
        reply = self.replies[self.next_id] = queue.Queue()
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        os.write(self.write_end, json.dumps(message).encode() + b"\0")
        answer = reply.get(timeout=60)
        if "error" in answer:
            raise RuntimeError("%s: %s" % (method, answer["error"]))
        return answer["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", session=True, expression=expression,
                           returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def open(self, url):
        self.call("Page.navigate", session=True, url=url)
        for _ in range(600):
            if self.evaluate("document.readyState === 'complete' && "
                             "document.documentElement.getAttribute('data-script') === 'ran'"):
                return
            time.sleep(0.05)
        raise RuntimeError("the page did not load: " + url)

    def mouse(self, kind, x, y):
        params = {"type": kind, "x": x, "y": y, "button": "left", "clickCount": 1}
        if kind == "mouseMoved":
            params = {"type": kind, "x": x, "y": y}
        self.call("Input.dispatchMouseEvent", session=True, **params)

    def centre(self, selector):
        """Scrolls the element into view; a point inside it in the window, or None. Chromium moves
        hover to what scrolled under the old mouse position a moment later: wait for that."""
        self.evaluate("(function(){var e=document.querySelector(%s);"
                      "if(e)e.scrollIntoView({block:'center'})})()" % json.dumps(selector))
        time.sleep(0.3)
        return self.evaluate(
            "(function(){var e=document.querySelector(%s);if(!e)return null;"
            "var r=e.getBoundingClientRect();"
            # Whole pixels inside it: Chromium hit-tests the mouse at truncated coordinates,
            # and a thin region is under 2 px wide.
            "function at(a,b){var c=Math.round((a+b)/2),lo=Math.ceil(a),hi=Math.floor(b-0.01);"
            "return lo<=hi?Math.min(Math.max(c,lo),hi):c;}"
            "return [at(r.left,r.right),at(r.top,r.bottom)];})()" % json.dumps(selector))

    def point(self, selector):
        at = self.centre(selector)
        if at is None:
            raise RuntimeError("nothing at " + selector)
        self.mouse("mouseMoved", at[0], at[1])

    def click(self, selector):
        at = self.centre(selector)
        if at is None:
            raise RuntimeError("nothing at " + selector)
        self.mouse("mouseMoved", at[0], at[1])
        self.mouse("mousePressed", at[0], at[1])
        self.mouse("mouseReleased", at[0], at[1])

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, queue.Empty, OSError):
            pass
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def hex_line(data):
    return " ".join("%02x" % b for b in data)


def far_regions(tools):
    """Every region is reachable a page at a time; far down the list the details bar shows the
    region pointed at, never an earlier one."""
    problems = []
    text = tools.evaluate
    regions = int(text("document.documentElement.getAttribute('data-regions')"))
    pager = text("document.getElementById('table-pager').textContent")
    if ("of %d" % regions) not in pager:
        problems.append("the table's pager does not count every region: %r" % pager)
    tools.point('#sequence g[data-i="5"] rect')
    far = text("(function(){var all=document.querySelectorAll('#map g.r[data-i]');"
               "for(var k=all.length-1;k>=0;--k)if(+all[k].getAttribute('data-i')>40000)"
               "return all[k].getAttribute('data-i');return null})()")
    if far is None:
        return problems + ["no region far down the list in the picture"]
    tools.point('#map g.r[data-i="%s"] rect' % far)
    shown = text("document.getElementById('details').textContent")
    offset = text("document.querySelector('#map g.r[data-i=\"%s\"]').getAttribute('data-offset')"
                  % far)
    if not shown.startswith("#" + far) or offset not in shown or "#5kind" in shown:
        problems.append("the details bar far down the list shows %r" % shown[:120])
    # The last page of the table holds the last region.
    tools.click("#table-pager button:last-of-type")
    last = text("(function(){var r=document.querySelector('#regions tbody tr:last-child');"
                "return r?r.id:null})()")
    if last != "r%d" % (regions - 1):
        problems.append("the table's last page ends at %s, not r%d" % (last, regions - 1))
    # The number box takes the table and the ordered view to any region and holds it.
    tools.click("#goto")
    text("document.getElementById('goto').value = %s" % far)
    for kind in ("rawKeyDown", "char", "keyUp"):
        tools.call("Input.dispatchKeyEvent", session=True, type=kind, key="Enter", code="Enter",
                   windowsVirtualKeyCode=13, text="\r")
    row = text("(function(){var r=document.getElementById('r%s');"
               "return r?[r.cells[4].textContent,r.classList.contains('on')]:null})()" % far)
    drawn = text("(function(){var g=document.querySelector('#sequence g[data-i=\"%s\"]');"
                 "return g?g.classList.contains('hl'):null})()" % far)
    if row != [offset, True] or drawn is not True or text("location.hash") != "#r=" + far:
        problems.append("going to #%s: row %r, ordered view %r, fragment %s"
                        % (far, row, drawn, text("location.hash")))
    return problems


def folding(tools, url):
    """Twelve alike pages fold into one row that opens on demand, in both lists."""
    problems = []
    text = tools.evaluate
    label = text("(document.querySelector('#regions tr.fold')||{}).textContent||''")
    if "IFD 1\u201312: 12 alike, 12 entries each" not in label:
        return ["no folded row for the twelve alike pages: %r" % label]
    closed = text("document.querySelectorAll('#regions tbody tr').length")
    tools.point("#regions tr.fold td")
    if "12 alike" not in text("document.getElementById('details').textContent"):
        problems.append("pointing at the folded row does not describe it")
    tools.click("#regions tr.fold td")
    opened = text("document.querySelectorAll('#regions tbody tr').length")
    members = text("document.querySelectorAll('#regions tr.member').length")
    expanded = text("document.querySelector('#regions tr.fold').getAttribute('aria-expanded')")
    if expanded != "true" or members != opened - closed or members < 24:
        problems.append("opening the fold: %s rows to %s, %s members, expanded %s"
                        % (closed, opened, members, expanded))
    if text("document.querySelectorAll('#sequence g.r').length") < members:
        problems.append("the ordered view does not show the fold's members once open")
    # The ordered view's fold closes it again.
    tools.click("#sequence g.fold rect")
    if text("document.querySelectorAll('#regions tr.member').length") != 0:
        problems.append("the ordered view's fold did not close it")
    # A link to a region inside a closed fold opens it.
    member = text("(function(){var f=document.getElementById('folds').textContent.split('\\t');"
                  "return +f[0]+3})()")
    tools.open(url + "#r=%d" % member)
    row = text("(function(){var r=document.getElementById('r%d');"
               "return r?r.classList.contains('on'):null})()" % member)
    if row is not True:
        problems.append("#r=%d inside the fold did not open it to its row (%r)" % (member, row))
    return problems


def arrows(tools, data):
    """The loop's next pointer is an arrow from where it lies to the directory it returns to."""
    problems = []
    text = tools.evaluate
    first = struct.unpack("<I", data[4:8])[0]
    found = text("(function(){var g=document.querySelector('#map g.ptr');if(!g)return null;"
                 "var p=g.querySelector('path[marker-end]'),n=p.getTotalLength(),a=p.getPointAtLength(0),"
                 "b=p.getPointAtLength(n);return {from:+g.getAttribute('data-from'),"
                 "to:+g.getAttribute('data-to'),head:p.getAttribute('marker-end'),"
                 "a:[a.x,a.y],b:[b.x,b.y]}})()")
    if found is None:
        return ["no arrow for the loop"]
    if found["to"] != first or found["head"] != "url(#arrow)":
        problems.append("the arrow points at %s (%s), not %d" % (found["to"], found["head"], first))

    # Each end lies on a piece of its region: the pointer's directory and the one it returns to
    # (a region may wrap onto the next row of the picture).
    def on(selector, point):
        return text("(function(){var all=document.querySelectorAll(%s),x=%r,y=%r;"
                    "for(var k=0;k<all.length;++k){var r=all[k],a=r.x.baseVal.value,"
                    "b=r.y.baseVal.value;if(x>=a-1&&x<=a+r.width.baseVal.value+1&&y>=b-2&&"
                    "y<=b+r.height.baseVal.value)return true}return false})()"
                    % (json.dumps(selector), point[0], point[1]))
    source = text("document.querySelector('#map g.ptr').getAttribute('data-i')")
    if not on('#map g.r[data-offset="%d"] rect' % first, found["b"]):
        problems.append("the arrow ends at %r, not on the first directory" % (found["b"],))
    if not on('#map g.r[data-i="%s"] rect' % source, found["a"]):
        problems.append("the arrow starts at %r, not on the pointer's directory" % (found["a"],))
    return problems


def interact(tools, url, tif, name):
    """What the interaction on one page gets wrong, as a list of problems."""
    problems = []
    tools.open(url)
    with open(tif, "rb") as f:
        data = f.read()
    text = tools.evaluate
    if name == "clean.tif":
        # Click the header in the picture: its bytes, from the file, in the bytes view.
        tools.click('#map g.r.k0[data-offset="0"] rect')
        if text("document.getElementById('bytes').hidden"):
            problems.append("clicking a region did not open its bytes")
        dump = text("(document.querySelector('#bytes pre.dump')||{}).textContent||''")
        if not dump.startswith("00000000  " + hex_line(data[:8])):
            problems.append("the bytes view does not show the header's bytes: %r" % dump[:60])
        if text("location.hash") != "#r=0":
            problems.append("the fragment does not name the selection: %s" % text("location.hash"))
        # The directory: its entries, and a link to the values one points at.
        ifd = text("+document.querySelector('#map g.r.k1').getAttribute('data-i')")
        tools.click('#map g.r.k1 rect')
        entries = text("Array.from(document.querySelectorAll('#bytes table.entries tbody tr'))"
                       ".map(function(r){return r.cells[1].textContent})")
        if not entries or entries[0] != "ImageWidth (256)":
            problems.append("the directory's entries are not listed: %r" % entries)
        link = text("(function(){var a=document.querySelector('#bytes a[href^=\"#r=\"]');"
                    "return a?a.getAttribute('href'):null})()")
        if not link:
            problems.append("no pointer in the directory links to its target")
        else:
            tools.click('#bytes a[href="%s"]' % link)
            time.sleep(0.2)
            held = text("location.hash")
            target = text("document.getElementById('r%s').getAttribute('data-offset')"
                          % link[3:])
            dump = text("(document.querySelector('#bytes pre.dump')||{}).textContent||''")
            if held != link or not dump.startswith("%08x" % int(target)):
                problems.append("following a pointer did not show its target (%s, %r)"
                                % (held, dump[:20]))
        # The table and the picture point at each other.
        text("document.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape'}))")
        tools.point("#r%d td" % ifd)
        if not text("document.querySelector('#map g[data-i=\"%d\"]').classList.contains('hl')"
                    % ifd):
            problems.append("pointing at a table row does not highlight its region")
        tools.point('#map g.r.k0[data-offset="0"] rect')
        if not text("document.getElementById('r0').classList.contains('on')"):
            problems.append("pointing at a region does not highlight its row")
        # The keyboard: Tab reaches the rows (one stop each), Enter on one holds it.
        text("document.dispatchEvent(new KeyboardEvent('keydown',{key:'Escape'}))")
        text("document.getElementById('r%d').focus()" % ifd)
        for kind in ("rawKeyDown", "char", "keyUp"):
            tools.call("Input.dispatchKeyEvent", session=True, type=kind, key="Enter",
                       code="Enter", windowsVirtualKeyCode=13, text="\r")
        if text("location.hash") != "#r=%d" % ifd or text("document.getElementById('bytes').hidden"):
            problems.append("Enter on a focused table row did not hold it")
        stops = text("document.querySelectorAll('[tabindex=\"0\"]').length")
        rows = text("document.querySelectorAll('#regions tbody tr').length")
        if stops != rows:
            problems.append("%d tab stops for %d regions" % (stops, rows))
        # A link to a place in the file: one byte into the pointer's target selects it.
        if link:
            tools.open(url + "#o=0x%x" % (int(target) + 1))
            if text("document.getElementById('bytes').hidden") or text("location.hash") != link:
                problems.append("the fragment #o=0x%x selected %s, not %s"
                                % (int(target) + 1, text("location.hash"), link))
    if name == "scattered.tif":
        problems += far_regions(tools)
    if name == "pages.tif":
        problems += folding(tools, url)
    if name == "loop.tif":
        problems += arrows(tools, data)
    outside = [u for u in tools.requests if not u.startswith(("file:", "about:"))]
    if outside:
        problems.append("requests left the page: %s" % ", ".join(outside[:5]))
    return problems


def main():
    morvane, make_fixtures = sys.argv[1], sys.argv[2]
    browser = chromium()
    if browser is None:
        message = "chromium not found: install Debian's chromium (bash .ci/install-deps)"
        if os.environ.get("CI"):
            print("FAIL: " + message)
            return 1
        print("SKIP: " + message)
        return SKIP
    failures = []
    listener = Listener()
    with tempfile.TemporaryDirectory() as work:
        fixtures = os.path.join(work, "fixtures")
        os.mkdir(fixtures)
        subprocess.run([make_fixtures, fixtures, str(listener.port)], check=True)
        # The harness must be able to fail: a page that does load something is caught.
        control = os.path.join(work, "control.html")
        with open(control, "w") as f:
            f.write('<html><body><img src="http://127.0.0.1:%d/control.png"></body></html>'
                    % listener.port)
        _, requested = render(browser, work, "file://" + control, "control")
        if not requested or listener.connections == 0:
            failures.append("the control page's request went unnoticed: the checks are blind")
        listener.connections = 0
        names = sorted(n for n in os.listdir(fixtures) if n.endswith(".tif"))
        for name in names:
            tif = os.path.join(fixtures, name)
            page = os.path.join(work, "page-%d.html" % names.index(name))
            run = subprocess.run([morvane, "map", tif, "-o", page], capture_output=True, text=True)
            if run.returncode != 0:
                failures.append("%s: map exited %d: %s" % (name, run.returncode, run.stderr))
                continue
            url = "file://" + page
            with open(page, "rb") as f:
                try:
                    f.read().decode("utf-8")
                except UnicodeDecodeError as error:
                    problems_utf8 = "the page is not UTF-8: %s" % error
                    failures.append("%s: %s" % (name, problems_utf8))
            dom_text, requested = render(browser, work, url, "page-%d" % names.index(name))
            parsed = Dom()
            parsed.feed(dom_text)
            root = next((a for t, a in parsed.elements if t == "html"), {})
            problems = []
            if root.get("data-script") != "ran":
                problems.append("the page's own script did not run (policy hash?)")
            if "data-pwned" in root:
                problems.append("an injected script ran")
            scripts = [a for t, a in parsed.elements if t == "script"]
            if len(scripts) != 1:
                problems.append("%d script elements, expected the page's one" % len(scripts))
            for tag in ("img", "link", "iframe", "object", "embed"):
                if any(t == tag for t, _ in parsed.elements):
                    problems.append("a <%s> element from the file's text" % tag)
            if any(t == "svg" and "onload" in a for t, a in parsed.elements):
                problems.append("an <svg onload> from the file's text")
            shown = {(a.get("class", "").split()[1] if len(a.get("class", "").split()) > 1 else "",
                      a.get("data-offset"), a.get("data-length"))
                     for t, a in parsed.elements if t == "g" and "data-i" in a}
            rows = {(a.get("data-offset"), a.get("data-length"))
                    for t, a in parsed.elements if t == "tr" and "data-offset" in a}
            # Every region is in the list the table pages through; a folded one only there.
            listing = re.search(r'<div hidden="" id="list"[^>]*>([^<]*)</div>', dom_text)
            listed = {tuple(line.split("\t")[3:5])
                      for line in (listing.group(1).split("\n") if listing else []) if line}
            kinds = {"header": "k0", "entry table": "k1", "values": "k2", "strips": "k3",
                     "unreferenced": "k7"}
            with open(tif + ".regions") as manifest:
                for line in manifest:
                    kind, offset, length = line.rstrip("\n").split("\t")
                    if (kinds[kind], offset, length) not in shown:
                        problems.append("no %s region at %s, %s bytes in the picture"
                                        % (kind, offset, length))
                    if (offset, length) not in listed:
                        problems.append("no region at %s, %s bytes in the list" % (offset, length))
                    if (offset, length) not in rows and name != "pages.tif":
                        problems.append("no table row at %s, %s bytes" % (offset, length))
            if name.startswith("hostile"):
                text = "".join(parsed.text)
                if "<script>document.documentElement.setAttribute" not in text:
                    problems.append("the hostile description is not shown as text")
                if "\x1b" in text:
                    problems.append("a raw control character reached the page")
            if name.startswith("damaged"):
                if not any(t == "g" and a.get("class") == "o" for t, a in parsed.elements):
                    problems.append("the overlap is not marked")
                if not any("past" in a.get("class", "").split() for t, a in parsed.elements):
                    problems.append("the strip past the end of the file is not drawn past it")
            if requested:
                problems.append("requests left the page: %s" % ", ".join(requested[:5]))
            shot = os.path.join(work, "shot-%d.png" % names.index(name))
            subprocess.run(browser_command(browser, tempfile.mkdtemp(dir=work),
                                           os.path.join(work, "shot.netlog.json"))
                           + ["--screenshot=" + shot, "--window-size=1200,900", url],
                           capture_output=True, timeout=120)
            if not os.path.exists(shot) or not png_is_drawn(shot, 1200, 900):
                problems.append("the screenshot is missing or blank")
            tools = DevTools(browser, tempfile.mkdtemp(dir=work))
            try:
                problems += interact(tools, url, tif, name)
            except (RuntimeError, queue.Empty) as error:
                problems.append("interaction failed: %s" % error)
            finally:
                tools.close()
            print("%s: %s" % (name, "ok" if not problems else "; ".join(problems)))
            failures += ["%s: %s" % (name, p) for p in problems]
    if listener.connections:
        failures.append("%d connections reached the listener" % listener.connections)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
