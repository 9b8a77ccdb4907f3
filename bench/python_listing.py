#!/usr/bin/python3
"""Python beside the C++ client on the 5,000-page benchmark file, and one late-bound call's cost.

    /usr/bin/python3 bench/python_listing.py BUILD_DIR [REPETITIONS]

BUILD_DIR is a build tree with -DMORVANE_BENCH=ON (bin/morvane, bin/morvane_bench_inputs,
lib/libmorvane_platform.so, lib/libmorvane.so). Writes the inputs into BUILD_DIR/bench-inputs
if missing, then alternates the runs so both sides see the same machine load, and reports
medians: `morvane dump --json` (a process), `python3 -m morvane` (a process, the same bytes),
`morvane.listing()` in a warm process (every IFD listed, no output), four listings on four
threads (an object each) beside the same four on one thread, and the cost of single late-bound
calls from Python. The target: the listing within 3x of `morvane dump --json`.
Prints the table and writes it, with the date, core count and load, to bench/PYTHON_RESULTS.md;
the exit status is 1 when the listing misses the target."""

import os
import statistics
import subprocess
import sys
import threading
import time


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    inputs = os.path.join(build, "bench-inputs")
    pages = os.path.join(inputs, "pages5000.tif")
    if not os.path.isfile(pages):
        os.makedirs(inputs, exist_ok=True)
        subprocess.run([os.path.join(build, "bin", "morvane_bench_inputs"), inputs], check=True,
                       stdout=subprocess.DEVNULL)
    os.environ.setdefault("MORVANE_PLATFORM_LIBRARY",
                          os.path.join(build, "lib", "libmorvane_platform.so"))
    os.environ.setdefault("MORVANE_MODULE", os.path.join(build, "lib", "libmorvane.so"))
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.join(os.path.dirname(here), "python")
    fast = os.path.join(build, "python")  # the C loop, when the build made it
    os.environ["PYTHONPATH"] = os.pathsep.join([package, fast, os.environ.get("PYTHONPATH", "")])
    sys.path[:0] = [package, fast]
    import morvane
    from morvane import _listing

    client = [os.path.join(build, "bin", "morvane"), "dump", "--json", "--max-ifds", "20000",
              pages]
    module = [sys.executable, "-m", "morvane", "--max-ifds", "20000", pages]
    expected = subprocess.run(client, capture_output=True, check=True).stdout
    assert subprocess.run(module, capture_output=True).stdout == expected, "outputs differ"

    def wall(command):
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=False)
        return time.perf_counter() - start

    obj = morvane.Dispatch()
    lister = morvane.Lister(obj, 20000)

    def listing():
        start = time.perf_counter()
        report = lister.listing(pages)
        elapsed = time.perf_counter() - start
        assert len(report["ifds"]) == 5000
        return elapsed

    load = os.getloadavg()[0]
    times = {"dump": [], "module": [], "listing": []}
    for rep in range(reps):
        order = [("dump", lambda: wall(client)), ("module", lambda: wall(module)),
                 ("listing", listing)]
        if rep % 2:
            order.reverse()
        for name, run in order:
            times[name].append(run())
    median = {name: statistics.median(values) for name, values in times.items()}

    def four_listings(threads):
        def work(count):
            with morvane.Lister(None, 20000) as own:
                for _ in range(count):
                    assert len(own.listing(pages)["ifds"]) == 5000
        workers = [threading.Thread(target=work, args=(4 // threads,)) for _ in range(threads)]
        start = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return time.perf_counter() - start

    threaded = {1: [], 4: []}
    for rep in range(max(3, reps // 2)):
        for threads in ((1, 4) if rep % 2 == 0 else (4, 1)):
            threaded[threads].append(four_listings(threads))
    threaded = {threads: statistics.median(values) for threads, values in threaded.items()}

    obj.TIFFOpen(pages)
    tag_name = obj.TIFFTagName
    calls = [("TIFFTagName(259) (method, one int)", lambda: tag_name(259)),
             ("TIFFCountIFD (property get, walks 5,000 IFDs)", lambda: obj.TIFFCountIFD),
             ("TIFFDataInfo(262, \"2\") (int and text)", lambda: obj.TIFFDataInfo(262, "2")),
             ("TIFFDataInfo(TagNumber=262, Data=\"2\")",
              lambda: obj.TIFFDataInfo(TagNumber=262, Data="2"))]
    costs = []
    for label, call in calls:
        try:
            call()
        except morvane.ComError as error:
            costs.append((label, None, str(error)))
            continue
        n = 2000 if "CountIFD" in label else 50000
        samples = []
        for _ in range(5):
            start = time.perf_counter()
            for _ in range(n):
                call()
            samples.append((time.perf_counter() - start) / n)
        costs.append((label, statistics.median(samples), ""))
    obj.close()

    lines = ["5,000-page file, median of %d (s), listing loop in %s:"
             % (reps, "C (_morvane_fast)" if _listing._fast else "pure Python"), "",
             "| run | wall | vs dump --json |", "|---|---|---|"]
    for name, label in (("dump", "morvane dump --json (process)"),
                        ("module", "python3 -m morvane (process, same bytes)"),
                        ("listing", "morvane.listing() in a warm process")):
        lines.append("| %s | %.4f | %.2fx |" % (label, median[name],
                                                median[name] / median["dump"]))
    lines += ["", "| four listings of the file | wall | vs one thread |", "|---|---|---|",
              "| one thread, one after another | %.4f | 1.00x |" % threaded[1],
              "| four threads, an object each | %.4f | %.2fx |" % (threaded[4],
                                                                 threaded[4] / threaded[1])]
    lines += ["", "| one late-bound call from Python | microseconds |", "|---|---|"]
    for label, cost, error in costs:
        lines.append("| %s | %s |" % (label, "%.2f" % (cost * 1e6) if cost is not None
                                      else error))
    print("\n".join(lines))
    with open(os.path.join(here, "PYTHON_RESULTS.md"), "w", encoding="utf-8") as out:
        out.write("# Python beside `morvane dump --json`\n\n")
        out.write("`/usr/bin/python3 bench/python_listing.py BUILD %d`, %s, %d cores, load "
                  "average %.1f at the start.\n\n" % (reps, time.strftime("%Y-%m-%d %H:%M UTC",
                                                                            time.gmtime()),
                                                          os.cpu_count(), load))
        out.write("\n".join(lines) + "\n")
    return 0 if median["listing"] <= 3 * median["dump"] else 1


if __name__ == "__main__":
    sys.exit(main())
