#!/usr/bin/python3
"""morvane.open beside tifffile and `morvane inspect --json` on the 5,000-page benchmark file,
and scans of a corpus copied many times.

    /usr/bin/python3 bench/python_structure.py BUILD_DIR [REPETITIONS] [CORPUS [COPIES]]
    /usr/bin/python3 bench/python_structure.py --scans BUILD_DIR REPETITIONS CORPUS [COPIES]

BUILD_DIR is a build tree with -DMORVANE_BENCH=ON (bin/morvane, bin/morvane_bench_inputs,
lib/libmorvane_structure.so). Writes the inputs into BUILD_DIR/bench-inputs if missing, then
alternates the runs so all sides see the same machine load, and reports medians of: every
directory's every tag's typed values read through `morvane.open` (a warm process), the same
through tifffile (`page.tags` values of every page), `morvane inspect --json` to /dev/null (a
process), and four copies of the file read on four threads beside the same on one thread (each
a pool of threads made once):
through open, through the library's call alone, through tifffile and, with
MORVANE_PLATFORM_LIBRARY and MORVANE_MODULE set, through the component's listing. With CORPUS, its
files linked COPIES times (default 20) into a temporary directory are scanned with
what="inspect" serially (one process), on a pool of 4, on a Dask LocalCluster(4) (warmed by one
untimed scan) and through tifffile on a ProcessPoolExecutor(4), beside `morvane.open` of each in
one process. Prints the tables and writes them, with the date, core count and load, into
bench/PYTHON_STRUCTURE.md: the tables above its Scans section replaced and what follows kept
(with CORPUS, the scans' table rewritten as --scans does); with --scans only the scans' command
and table, keeping the notes under the table and the sections after it. Targets (issue 25): open at most 0.3x tifffile and
1.5x inspect --json; four threads at most 0.5x one; the pool at least 3x faster than `open` of
each in one process and Dask 2.5x, both at least 5x faster than tifffile's pool."""

import concurrent.futures
import gc
import logging
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings


def read_all_morvane(morvane, path):
    values = 0
    with morvane.open(path) as tiff:
        for ifd in tiff.ifds:
            for entry in ifd.entries:
                entry.values
                values += 1
    return values


def read_all_tifffile(tifffile, path):
    values = 0
    with tifffile.TiffFile(path) as tf:
        for page in tf.pages:
            for tag in page.tags.values():
                tag.value
                values += 1
    return values


def _tifffile_shapes(paths):
    import tifffile
    logging.disable(logging.CRITICAL)
    warnings.simplefilter("ignore")
    shapes = []
    for path in paths:
        try:
            with tifffile.TiffFile(path) as tf:
                shapes.append([page.shape for page in tf.pages])
        except Exception:
            shapes.append(None)
    return shapes


def median_of(reps, runs):
    """Medians of each named run, alternating their order each repetition. Each starts after a
    collection (untimed): the garbage one run leaves (tifffile's reference cycles) would
    otherwise be collected, or hold memory, during the next."""
    times = {name: [] for name, _ in runs}
    for rep in range(reps):
        order = runs if rep % 2 == 0 else list(reversed(runs))
        for name, run in order:
            gc.collect()
            start = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(values) for name, values in times.items()}


SCANS = "## Scans"


def main():
    scans_only = sys.argv[1:2] == ["--scans"]
    if scans_only:
        del sys.argv[1]
    if len(sys.argv) < 2 or (scans_only and len(sys.argv) < 4):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    reps = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    corpus = sys.argv[3] if len(sys.argv) > 3 else None
    copies = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    inputs = os.path.join(build, "bench-inputs")
    pages = os.path.join(inputs, "pages5000.tif")
    if not os.path.isfile(pages) and not scans_only:
        os.makedirs(inputs, exist_ok=True)
        subprocess.run([os.path.join(build, "bin", "morvane_bench_inputs"), inputs], check=True,
                       stdout=subprocess.DEVNULL)
    os.environ.setdefault("MORVANE_STRUCTURE_LIBRARY",
                          os.path.join(build, "lib", "libmorvane_structure.so"))
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.join(os.path.dirname(here), "python")
    # The build's C extension (_morvane_fast) beside the package's sources.
    extension = os.path.join(build, "python")
    os.environ["PYTHONPATH"] = os.pathsep.join([package, extension,
                                                os.environ.get("PYTHONPATH", "")])
    sys.path[:0] = [package, extension]
    import morvane
    import tifffile
    logging.disable(logging.CRITICAL)
    warnings.simplefilter("ignore")

    if scans_only:
        return write_scans(here, morvane, corpus, copies, reps)
    ours = read_all_morvane(morvane, pages)
    theirs = read_all_tifffile(tifffile, pages)
    assert ours == theirs, (ours, theirs)
    inspect = [os.path.join(build, "bin", "morvane"), "inspect", "--json", pages]
    load = os.getloadavg()[0]
    median = median_of(reps, [
        ("open", lambda: read_all_morvane(morvane, pages)),
        ("tifffile", lambda: read_all_tifffile(tifffile, pages)),
        ("inspect", lambda: subprocess.run(inspect, stdout=subprocess.DEVNULL, check=True))])

    # Four copies, so four threads read four files as four users would.
    four_files = []
    for index in range(4):
        copy = os.path.join(inputs, "pages5000-%d.tif" % index)
        if not os.path.isfile(copy):
            shutil.copyfile(pages, copy)
        four_files.append(copy)
    lister = os.environ.get("MORVANE_PLATFORM_LIBRARY") and os.environ.get("MORVANE_MODULE")

    # Threads made once, as a program's pool of threads is: the library keeps some memory per
    # thread between calls, which a thread made for each run would fault in afresh every time.
    pools = {threads: concurrent.futures.ThreadPoolExecutor(threads) for threads in (1, 4)}

    def on_threads(threads, read):
        def work(paths):
            for path in paths:
                read(path)
        share = len(four_files) // threads
        list(pools[threads].map(work, [four_files[i * share:(i + 1) * share]
                                       for i in range(threads)]))

    thread_runs = [
        ("open_one", lambda: on_threads(1, lambda path: read_all_morvane(morvane, path))),
        ("open_four", lambda: on_threads(4, lambda path: read_all_morvane(morvane, path))),
        ("call_one", lambda: on_threads(1, morvane._structure.inspect_file)),
        ("call_four", lambda: on_threads(4, morvane._structure.inspect_file)),
        ("tifffile_one", lambda: on_threads(1, lambda path: read_all_tifffile(tifffile, path))),
        ("tifffile_four", lambda: on_threads(4, lambda path: read_all_tifffile(tifffile, path)))]
    if lister:
        thread_runs += [("listing_one", lambda: on_threads(1, morvane.listing)),
                        ("listing_four", lambda: on_threads(4, morvane.listing))]
    threaded = median_of(max(3, reps // 2), thread_runs)
    for pool in pools.values():
        pool.shutdown()

    reader = morvane._tiff._reader.__name__
    lines = ["5,000-page file (%d entries), median of %d (s); documents read by %s:"
             % (ours, reps, reader), "",
             "| run | wall | vs tifffile | vs inspect --json |", "|---|---|---|---|"]
    for name, label in (("open", "morvane.open + every entry's typed values"),
                        ("tifffile", "tifffile: every page's page.tags values"),
                        ("inspect", "morvane inspect --json > /dev/null (process)")):
        lines.append("| %s | %.4f | %.2fx | %.2fx |" % (label, median[name],
                                                         median[name] / median["tifffile"],
                                                         median[name] / median["inspect"]))
    lines += ["", "Four copies of the file, on one thread and on four of a pool made once "
              "(median of %d, s):"
              % max(3, reps // 2), "",
              "| run | one thread | four threads | four vs one |", "|---|---|---|---|"]
    for name, label in (("open", "morvane.open + every entry's typed values"),
                        ("call", "the library's packed document only (no Python objects)"),
                        ("tifffile", "tifffile: every page's page.tags values"),
                        ("listing", "morvane.listing through Dispatch (the component)")):
        if name + "_one" not in threaded:
            continue
        one, four = threaded[name + "_one"], threaded[name + "_four"]
        lines.append("| %s | %.4f | %.4f | %.2fx |" % (label, one, four, four / one))
    print("\n".join(lines))
    # The tables above the scans are replaced; the scans' section and the notes after it are
    # kept (and their table rewritten when a corpus is given).
    report = os.path.join(here, "PYTHON_STRUCTURE.md")
    rest = ""
    if os.path.isfile(report):
        with open(report, encoding="utf-8") as source:
            _, marker, after = source.read().partition("\n" + SCANS + "\n")
            rest = marker + after
    with open(report + ".new", "w", encoding="utf-8") as out:
        out.write("# morvane.open and scans beside tifffile\n\n")
        out.write("`/usr/bin/python3 bench/python_structure.py %s`, %s, %d cores, load average "
                  "%.1f at the start.\n\n" % (" ".join(["BUILD"] + sys.argv[2:]),
                                              time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
                                              os.cpu_count(), load))
        out.write("\n".join(lines) + "\n" + rest)
    os.replace(report + ".new", report)
    if corpus:
        return write_scans(here, morvane, corpus, copies, max(1, reps // 3))
    return 0


def write_scans(here, morvane, corpus, copies, reps):
    """Only the scans, their section of PYTHON_STRUCTURE.md replaced (added when missing)."""
    lines = scan_figures(morvane, corpus, copies, reps)
    print("\n".join(lines))
    report = os.path.join(here, "PYTHON_STRUCTURE.md")
    with open(report, encoding="utf-8") as source:
        kept, _, rest = source.read().partition("\n" + SCANS + "\n")
    kept = kept.rstrip("\n")
    tail = _written_by_hand(rest)
    section = ["", "`/usr/bin/python3 bench/python_structure.py --scans %s`, %s, %d cores."
               % (" ".join(["BUILD"] + sys.argv[2:]),
                  time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count())]
    with open(report + ".new", "w", encoding="utf-8") as out:
        out.write(kept + "\n\n" + lines[0] + "\n" + "\n".join(section + lines[1:]) + "\n"
                  + tail)
    os.replace(report + ".new", report)
    return 0


def _written_by_hand(section):
    """What follows the table this script wrote in `section` (the scans' section and all after
    it): the notes under the table and the sections after it, which stay as they are."""
    lines = section.split("\n")
    start = next((i for i, line in enumerate(lines) if line.startswith("| run |")), None)
    ends = next((i for i, line in enumerate(lines) if line.startswith("## ")), len(lines))
    if start is None or start > ends:  # no table of ours: only the later sections stay
        return "\n" + "\n".join(lines[ends:]) if ends < len(lines) else ""
    end = start
    while end < len(lines) and lines[end].startswith("|"):
        end += 1
    return "\n".join(lines[end:])


def scan_figures(morvane, corpus, copies, reps):
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(corpus) for f in names
                   if not f.endswith(".md"))
    with tempfile.TemporaryDirectory() as room:
        paths = []
        for copy in range(copies):
            for index, path in enumerate(files):
                link = os.path.join(room, "%d-%d.tif" % (copy, index))
                os.symlink(os.path.abspath(path), link)
                paths.append(link)

        def shapes(tiffs):
            return [[ifd.shape for ifd in tiff.ifds] for tiff in tiffs]

        def in_process():  # one process, no pool: the shapes of every directory of each
            shapes(morvane.open(path) for path in paths)

        def in_process_read():  # the same reading, the reports not looked at
            for path in paths:
                morvane.open(path)

        def serial():
            morvane.scan(paths, what="inspect", max_workers=1)

        def pool():
            morvane.scan(paths, what="inspect", max_workers=4)

        def pool_shapes():
            shapes(morvane.scan(paths, what="inspect", max_workers=4))

        def tifffile_pool():
            batches = [paths[i:i + 64] for i in range(0, len(paths), 64)]
            with concurrent.futures.ProcessPoolExecutor(4) as executor:
                list(executor.map(_tifffile_shapes, batches))

        runs = [("in_process", in_process), ("in_process_read", in_process_read),
                ("serial", serial), ("pool", pool),
                ("pool_shapes", pool_shapes), ("tifffile_pool", tifffile_pool)]
        cluster = None
        try:
            import distributed
            cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1,
                                               dashboard_address=None)
            client = distributed.Client(cluster)
            # A cluster is started once and kept: its workers import the package, load the
            # library and grow their memory in a first scan, which is not timed.
            morvane.scan(paths, client, what="inspect")
            runs.append(("dask", lambda: morvane.scan(paths, client, what="inspect")))
            runs.append(("dask_shapes",
                         lambda: shapes(morvane.scan(paths, client, what="inspect"))))
        except ImportError:
            pass
        load = os.getloadavg()[0]
        try:
            median = median_of(reps, runs)
        finally:
            if cluster is not None:
                client.close()
                cluster.close()
    lines = [SCANS, "", "%d files (the corpus's %d linked %d times), median of %d (s), load "
             "average %.1f before the scans:" % (len(paths), len(files), copies, reps, load), "",
             "| run | wall | vs open in one process | vs serial scan | vs tifffile's pool |",
             "|---|---|---|---|---|"]
    for name, label in (("in_process", "morvane.open of each in one process, every shape"),
                        ("in_process_read", "morvane.open of each in one process, not looked "
                                            "at"),
                        ("serial", "scan(what=\"inspect\", max_workers=1), results not looked at"),
                        ("pool", "scan(what=\"inspect\", max_workers=4), results not looked at"),
                        ("pool_shapes", "the same, every directory's shape in the caller"),
                        ("tifffile_pool", "tifffile on ProcessPoolExecutor(4), every page's "
                                          "shape sent back"),
                        ("dask", "scan(what=\"inspect\") on Dask LocalCluster(4), results "
                                 "not looked at"),
                        ("dask_shapes", "the same, every directory's shape in the caller")):
        if name not in median:
            continue
        lines.append("| %s | %.4f | %.2fx | %.2fx | %.2fx |"
                     % (label, median[name], median[name] / median["in_process_read"],
                        median[name] / median["serial"], median[name] / median["tifffile_pool"]))
    return lines


if __name__ == "__main__":
    sys.exit(main())
