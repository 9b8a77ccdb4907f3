#!/usr/bin/env python3
"""How a `check --report` page behaves in headless Chromium: the time from navigation to the
end of the load event, then how long the table takes to answer a sort (a click on the size
heading, twice, and on the path heading), each filter (verdict, rule, text) and a page step,
measured in the page from the event to the table drawn again. Each page is loaded three times
in one browser (a fresh profile per page); the interactions are timed on the last load.
Reuses the DevTools client of the report's browser test.

Usage: bench/report_load.py PAGE.html...
"""
import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import report_browser_test  # noqa: E402

# Runs one interaction and resolves with the milliseconds until the table was drawn after it
# (the next animation frame: the work is done and the rows are in the DOM).
TIMED = """(async function () {
  var start = performance.now();
  %s
  await new Promise(function (done) { requestAnimationFrame(function () { done(); }); });
  return performance.now() - start;
})()"""

SELECT = """var box = document.getElementById('%s'); box.value = %s;
  box.dispatchEvent(new Event('change'));"""

# The text box waits 120 ms after the last key before it filters: the filter itself is timed by
# calling the same handler the delay ends in (the 'change' of the rule box runs it too).
TEXT = """var box = document.getElementById('f-text'); box.value = %s;
  document.getElementById('f-rule').dispatchEvent(new Event('change'));"""


def interactions(tools):
    rule = tools.eval("(function () { var o = document.getElementById('f-rule').options;"
                      " return o.length > 1 ? o[1].value : ''; })()")
    steps = [
        ("sort by size", "document.querySelector('#files th[data-key=\"6\"]').click();"),
        ("sort by size again (ascending)",
         "document.querySelector('#files th[data-key=\"6\"]').click();"),
        ("sort by path", "document.querySelector('#files th[data-key=\"9\"]').click();"),
        ("filter: verdict invalid", SELECT % ("f-verdict", json.dumps("invalid"))),
        ("filter: verdict any", SELECT % ("f-verdict", json.dumps(""))),
        ("filter: first rule", SELECT % ("f-rule", json.dumps(rule))),
        ("filter: rule any", SELECT % ("f-rule", json.dumps(""))),
        ("filter: text 'copy01' (first time: the texts lowered)", TEXT % json.dumps("copy01")),
        ("filter: text 'fuzz'", TEXT % json.dumps("fuzz")),
        ("filter: text cleared", TEXT % json.dumps("")),
        ("next page", "document.querySelector('#pager [data-step=\"1\"]').click();"),
        ("last page", "document.querySelector('#pager [data-step=\"last\"]').click();"),
    ]
    for name, action in steps:
        took = tools.eval(TIMED % action)
        shown = tools.eval("document.getElementById('shown').textContent")
        print("  %-55s %7.0f ms  (%s)" % (name, took, shown))


def main():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if chromium is None:
        print("chromium not found")
        return 1
    try:
        import websocket
    except ImportError:
        print("python3-websocket not found")
        return 1
    for page in sys.argv[1:]:
        with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as work:
            tools = report_browser_test.Browser(chromium, work, websocket)
            try:
                tools.call("Page.enable")
                times = []
                for _ in range(3):
                    tools.call("Page.navigate", url="about:blank")
                    tools.wait_for("Page.loadEventFired")
                    tools.call("Page.navigate", url="file://" + os.path.abspath(page))
                    tools.wait_for("Page.loadEventFired")
                    timing = json.loads(tools.eval(
                        "JSON.stringify(performance.getEntriesByType('navigation')[0])"))
                    times.append(timing["loadEventEnd"])
                rows = tools.eval("Number(document.getElementById('shown')"
                                  ".getAttribute('data-count'))")
                print("%s: %d bytes, %d rows; load event ended after %s ms" % (
                    page, os.path.getsize(page), rows, ", ".join("%.0f" % t for t in times)))
                heap = tools.eval("performance.memory ? performance.memory.usedJSHeapSize : 0")
                if heap:
                    print("  JS heap used after load: %.0f MiB" % (heap / 1048576))
                interactions(tools)
            finally:
                tools.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
