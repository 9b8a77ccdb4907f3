#!/usr/bin/env python3
"""`morvane check --report` pages driven in headless Chromium over the DevTools protocol.

The archive of bench case 6 (the corpus files tiffdump reads, copied 25 times) when the corpus
is there, plus files with hostile names and the map test's hostile fixtures: the counts in the
DOM equal those of `check --summary`; the table sorts, filters by verdict, rule and text, pages
and follows a rule's link to its row; no script from a name or a file runs; no request leaves
the page (Chromium's own network events, and a listener on 127.0.0.1 that the hostile fixture
points at). The page's load time is printed, not asserted (bench/STRUCTURE.md has figures).

Usage: report_browser_test.py MORVANE MAP_FIXTURES [CORPUS]
Exits 77 (skipped) when chromium or python3-websocket is absent, except under CI.
"""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SKIP = 77


def skip(message):
    if os.environ.get("CI"):
        print("FAIL: " + message)
        return 1
    print("SKIP: " + message)
    return SKIP


class Listener:
    """Counts every connection made to it: none may come."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.connections = 0
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            conn.close()


class Browser:
    """One headless Chromium and a DevTools session on its first tab."""

    def __init__(self, chromium, work, websocket):
        self.profile = tempfile.mkdtemp(dir=work)
        command = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--remote-debugging-port=0",
                   "--user-data-dir=" + self.profile, "--window-size=1300,900", "about:blank"]
        if os.geteuid() == 0:  # Chromium refuses to run its sandbox as root
            command.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        port = int(open(port_file).read().split()[0])
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port) as answer:
            tabs = json.load(answer)
        tab = next(t for t in tabs if t.get("type") == "page")
        self.ws = websocket.create_connection(tab["webSocketDebuggerUrl"], timeout=120,
                                              suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            self.events.append(message)

    def wait_for(self, method):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method:
                    return self.events.pop(i)
            self.events.append(json.loads(self.ws.recv()))

    def eval(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def close(self):
        self.ws.close()
        # SIGTERM lets Chromium end its own helper processes before the profile is removed.
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def archive(root, corpus, fixtures):
    """Bench case 6's archive (when there is a corpus) and the hostile files; their count."""
    files = []
    if corpus and os.path.isdir(corpus):
        tiffdump = shutil.which("tiffdump")
        for directory, _, names in os.walk(corpus):
            for name in sorted(names):
                path = os.path.join(directory, name)
                if tiffdump and subprocess.run([tiffdump, path], stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL).returncode != 0:
                    continue
                files.append(path)
        for copy in range(25):
            folder = os.path.join(root, "copy%02d" % copy)
            os.makedirs(folder)
            for path in files:
                shutil.copy(path, os.path.join(folder, os.path.relpath(path, corpus)
                                               .replace("/", "_")))
    hostile = os.path.join(root, "hostile")
    os.makedirs(hostile)
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".tif"):
            shutil.copy(os.path.join(fixtures, name), os.path.join(hostile, name))
    source = os.path.join(fixtures, "damaged.tif")
    for name in ['"><svg onload=alert(1)>.tif', "a,b \"c\"\nd.tif",
                 "<img src=x onerror=alert(2)>.tif", "\x1b[31mred.tif"]:
        shutil.copy(source, os.path.join(hostile, name))


def main():
    morvane, make_fixtures = sys.argv[1], sys.argv[2]
    corpus = sys.argv[3] if len(sys.argv) > 3 else ""
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        return skip("chromium not found: install Debian's chromium (bash .ci/install-deps)")
    try:
        import websocket
    except ImportError:
        return skip("python3-websocket not found (bash .ci/install-deps)")
    failures = []
    listener = Listener()
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as work:
        fixtures = os.path.join(work, "fixtures")
        os.mkdir(fixtures)
        subprocess.run([make_fixtures, fixtures, str(listener.port)], check=True)
        root = os.path.join(work, "archive")
        archive(root, corpus, fixtures)
        page = os.path.join(work, "report.html")
        run = subprocess.run([morvane, "check", "-r", "-q", "-j", "4", root, "--report", page,
                              "--maps", os.path.join(work, "maps")],
                             capture_output=True, text=True)
        if run.returncode not in (0, 1) or not os.path.exists(page):
            print("FAIL: check --report exited %d: %s" % (run.returncode, run.stderr))
            return 1
        summary = subprocess.run([morvane, "check", "-r", "--json", "--summary", root],
                                 capture_output=True, text=True).stdout.splitlines()[-1]
        expected = json.loads(summary)["summary"]
        print("archive: %d files, page %d bytes" % (expected["files"], os.path.getsize(page)))

        browser = Browser(chromium, work, websocket)
        try:
            browser.call("Network.enable")
            browser.call("Page.enable")
            browser.call("Page.navigate", url="file://" + page)
            browser.wait_for("Page.loadEventFired")
            check_page(browser, expected, failures)
            requested = [e["params"]["request"]["url"] for e in browser.events
                         if e.get("method") == "Network.requestWillBeSent"
                         and not e["params"]["request"]["url"].startswith("file:")]
            if requested:
                failures.append("requests left the page: %s" % ", ".join(requested[:5]))
        finally:
            browser.close()
    if listener.connections:
        failures.append("%d connections reached the listener" % listener.connections)
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("ok")
    return 1 if failures else 0


def check_page(browser, expected, failures):
    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, expected %r" % (what, got, want))

    expect("the page's own script ran", browser.eval(
        "document.documentElement.getAttribute('data-script')"), "ran")
    timing = browser.eval("JSON.stringify(performance.getEntriesByType('navigation')[0])")
    print("load event after %.0f ms" % json.loads(timing)["loadEventEnd"])
    count = "Number(document.getElementById('%s').getAttribute('data-count'))"
    for key in ("files", "valid", "invalid", "unreadable", "errors", "warnings", "infos"):
        expect("#n-" + key, browser.eval(count % ("n-" + key)), expected[key])
    rules = browser.eval("""JSON.stringify(Object.fromEntries(Array.from(
        document.querySelectorAll('#rules tr[data-rule]'), function (tr) {
          var n = tr.querySelectorAll('td[data-count]');
          return [tr.getAttribute('data-rule'), Number(n[0].getAttribute('data-count')) +
                  Number(n[1].getAttribute('data-count')) + Number(n[2].getAttribute('data-count'))];
        })))""")
    expect("findings per rule", json.loads(rules), expected["rules"])
    # Nothing from a name or a file became markup or ran.
    expect("injected elements", browser.eval(
        "document.querySelectorAll('svg[onload], img, iframe, object, embed, link').length"), 0)
    expect("script elements", browser.eval("document.scripts.length"), 3)
    # Every file is listed (fewer than the limit of valid rows), a page of 200 at a time.
    shown = "Number(document.getElementById('shown').getAttribute('data-count'))"
    expect("rows listed", browser.eval(shown), expected["files"])
    expect("rows drawn", browser.eval("document.querySelectorAll('#files tbody tr').length"),
           min(200, expected["files"]))
    # Worst findings are drawn from the shared texts: severity, message, rule, never a number.
    worst = browser.eval("Array.from(document.querySelectorAll('#files tbody tr'), function (tr)"
                         " { return tr.cells[4].textContent; }).filter(String)")
    bad = [w for w in worst if not re.match(r"^(error|warning|info): .+ \[[a-z0-9-]+\]$", w, re.S)
           or "undefined" in w]
    if not worst or bad:
        failures.append("worst findings drawn wrong: %r" % (bad[:3] or "none drawn"))
    # Filters.
    select = """(function (id, value) { var box = document.getElementById(id); box.value = value;
        box.dispatchEvent(new Event('change')); })('%s', '%s')"""
    for verdict in ("invalid", "valid", "unreadable"):
        browser.eval(select % ("f-verdict", verdict))
        expect("rows with verdict " + verdict, browser.eval(shown), expected[verdict])
        expect("drawn rows of other verdicts", browser.eval(
            "document.querySelectorAll('#files tbody tr:not([data-verdict=%s])').length"
            % verdict), 0)
    browser.eval(select % ("f-verdict", ""))
    rule_files = json.loads(browser.eval("""JSON.stringify(Array.from(
        document.querySelectorAll('#rules tr[data-rule]'), function (tr) {
          return [tr.getAttribute('data-rule'),
                  Number(tr.querySelectorAll('td[data-count]')[3].getAttribute('data-count'))];
        }))"""))
    for rule, files in rule_files[:6]:
        index = browser.eval("Array.from(document.getElementById('f-rule').options)"
                             ".find(function (o) { return o.textContent === %s; }).value"
                             % json.dumps(rule))
        browser.eval(select % ("f-rule", index))
        expect("rows hit by " + rule, browser.eval(shown), files)
    browser.eval(select % ("f-rule", ""))
    text = """(async function (value) { var box = document.getElementById('f-text');
        box.value = value; box.dispatchEvent(new Event('input'));
        await new Promise(function (done) { setTimeout(done, 400); }); })(%s)"""
    browser.eval(text % json.dumps("svg onload"))
    expect("rows matching 'svg onload'", browser.eval(shown), 1)
    expect("the hostile name as text", browser.eval(
        "document.querySelector('#files tbody td.p').firstChild.textContent.split('/').pop()"),
        '"><svg onload=alert(1)>.tif')
    browser.eval(text % json.dumps("\\x1b[31mred"))
    expect("the escape shown as text", browser.eval(shown), 1)
    browser.eval(text % json.dumps(""))
    # Sorting: size descending on the first click of a number column, then ascending.
    sizes = "Array.from(document.querySelectorAll('#files tbody tr'), function (tr) { " \
            "return Number(tr.cells[6].textContent); })"
    for order in ("descending", "ascending"):
        browser.eval("document.querySelector('#files th[data-key=\"6\"]').click()")
        got = browser.eval(sizes)
        if got != sorted(got, reverse=order == "descending"):
            failures.append("size not %s after a click: %s" % (order, got[:8]))
        expect("aria-sort", browser.eval(
            "document.querySelector('#files th[data-key=\"6\"]').getAttribute('aria-sort')"),
            order)
    browser.eval("document.querySelector('#files th[data-key=\"9\"]').click()")
    paths = browser.eval("Array.from(document.querySelectorAll('#files tbody td.p'), "
                         "function (td) { return td.firstChild.textContent; })")
    if paths != sorted(paths):
        failures.append("paths not in order after a click: %s" % paths[:4])
    # Paging.
    if expected["files"] > 200:
        browser.eval("document.querySelector('#pager [data-step=\"1\"]').click()")
        expect("the second page", browser.eval(
            "document.getElementById('shown').textContent"),
            "rows 201\u2013%d of %d" % (min(400, expected["files"]), expected["files"]))
    # A rule's first file: the link leads to its row, wherever it is in the table.
    last = browser.eval("(function () { var links = document.querySelectorAll('#rules a');"
                        " var a = links[links.length - 1]; location.hash = a.getAttribute('href');"
                        " return a.getAttribute('href'); })()")
    time.sleep(0.3)
    expect("the linked row shown and marked", browser.eval(
        "(function () { var row = document.getElementById(%s);"
        " return row !== null && row.classList.contains('on'); })()" % json.dumps(last[1:])),
        True)
    expect("map links", browser.eval(
        "document.querySelectorAll('#files a.map').length > 0"), True)
    expect("the title", browser.eval("document.title").startswith("morvane check report"), True)


if __name__ == "__main__":
    sys.exit(main())
