#!/usr/bin/python3
"""A scan of very many small files on Dask: the client's memory stays bounded.

    /usr/bin/python3 bench/python_scan_many.py BUILD_DIR CORPUS [FILES [WORKERS]]

Links the corpus's small TIFF files (under 64 KiB, whose structure document is under 16 KiB)
FILES times over (default 1,000,000) into a temporary directory, scans them with
what="inspect" through iter_scan on a Dask LocalCluster(WORKERS, default 4), the paths made
as they are needed, and looks at every 1,000th report. Prints the wall time, the files per
second, the client's resident memory after the first tenth and its peak (getrusage), and
removes the links."""

import logging
import os
import resource
import shutil
import sys
import tempfile
import time
import warnings


def _resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1_000_000
    workers = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    os.environ.setdefault("MORVANE_STRUCTURE_LIBRARY",
                          os.path.join(build, "lib", "libmorvane_structure.so"))
    package = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python")
    os.environ["PYTHONPATH"] = os.pathsep.join([package, os.environ.get("PYTHONPATH", "")])
    sys.path[:0] = [package]
    import distributed
    import morvane
    from morvane import _structure
    logging.disable(logging.CRITICAL)
    warnings.simplefilter("ignore")

    small = []
    for directory, _, names in os.walk(corpus):
        for name in sorted(names):
            path = os.path.abspath(os.path.join(directory, name))
            if os.path.getsize(path) < 65536:
                try:
                    if len(_structure.inspect_file(path, 0)) < 16384:
                        small.append(path)
                except Exception:
                    pass
    room = tempfile.mkdtemp(prefix="morvane-many-")
    try:
        start = time.perf_counter()
        for i in range(count):
            os.symlink(small[i % len(small)], os.path.join(room, "%07d.tif" % i))
        linked = time.perf_counter() - start
        cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1,
                                           dashboard_address=None)
        client = distributed.Client(cluster)
        try:
            paths = (os.path.join(room, "%07d.tif" % i) for i in range(count))
            load = os.getloadavg()[0]
            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            start = time.perf_counter()
            ok = looked = 0
            tenth = None
            for i, tiff in enumerate(morvane.iter_scan(paths, client, what="inspect")):
                ok += tiff.ok
                if i % 1000 == 0:
                    looked += len(tiff.ifds)
                if i == count // 10:
                    tenth = _resident_kib()
            wall = time.perf_counter() - start
            peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        finally:
            client.close()
            cluster.close()
    finally:
        shutil.rmtree(room)
    print("%d files (%d small corpus files linked over; links made in %.1f s), Dask "
          "LocalCluster(%d), load average %.1f at the start" % (count, len(small), linked,
                                                                workers, load))
    print("scan: %.1f s, %.0f files/s, %d ok, %d directories in the reports looked at"
          % (wall, count / wall, ok, looked))
    print("client resident memory: %.0f MiB after a tenth, %.0f MiB at the end; peak %.0f MiB "
          "(%.0f MiB before the scan)" % (tenth / 1024, _resident_kib() / 1024, peak / 1024,
                                         before / 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
