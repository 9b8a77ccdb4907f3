#!/usr/bin/env python3
"""`morvane map` pages rendered in headless Chromium.

For each fixture: the page renders (our own script ran under the page's policy, a screenshot
that is not blank), every expected region is in the DOM at its offset and length, and for the
hostile one no injected script ran and no markup from the file became an element. No request
may leave the page: a listener on 127.0.0.1 that the hostile fixture points at must see no
connection, and Chromium's network log must hold no URL but the page's own.

Usage: map_browser_test.py MORVANE MAP_FIXTURES
Exits 77 (skipped) when chromium is absent, except under CI, where that is a failure.
"""
import html.parser
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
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
            kinds = {"header": "k0", "entry table": "k1", "values": "k2", "strips": "k3",
                     "unreferenced": "k7"}
            with open(tif + ".regions") as manifest:
                for line in manifest:
                    kind, offset, length = line.rstrip("\n").split("\t")
                    if (kinds[kind], offset, length) not in shown:
                        problems.append("no %s region at %s, %s bytes in the picture"
                                        % (kind, offset, length))
                    if (offset, length) not in rows:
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
            print("%s: %s" % (name, "ok" if not problems else "; ".join(problems)))
            failures += ["%s: %s" % (name, p) for p in problems]
    if listener.connections:
        failures.append("%d connections reached the listener" % listener.connections)
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
