#!/usr/bin/env python3
"""Time to load map pages in headless Chromium: navigation start to the end of the load event,
three times each in one browser, through the DevTools client of the map's browser test.

Usage: bench/map_load.py PAGE.html...
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tools"))
import map_browser_test  # noqa: E402


def main():
    browser = map_browser_test.chromium()
    if browser is None:
        print("chromium not found")
        return 1
    for page in sys.argv[1:]:
        with tempfile.TemporaryDirectory() as profile:
            tools = map_browser_test.DevTools(browser, profile)
            times = []
            for _ in range(3):
                tools.call("Page.navigate", session=True, url="about:blank")
                time.sleep(0.2)
                tools.call("Page.navigate", session=True, url="file://" + os.path.abspath(page))
                while True:
                    took = tools.evaluate(
                        "document.readyState === 'complete' ? performance.timing.loadEventEnd"
                        " - performance.timing.navigationStart : -1")
                    if took and took > 0:
                        break
                    time.sleep(0.02)
                times.append(took)
            tools.close()
        print("%s: %s ms" % (page, ", ".join(str(t) for t in times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
