#!/usr/bin/python3
"""The packed inspect document (`morvane._structure.inspect_file`) of two builds side by side.

    /usr/bin/python3 bench/packed_before_after.py BEFORE_BUILD AFTER_BUILD [ROUNDS] [FILE...]

Each BUILD is a build tree (lib/libmorvane_structure.so, python/). Every round runs one process
per build, in alternating order, so both see the same machine load. A process times the
corpus's three largest documents (fuzzed files whose one directory faults in every entry) and
each FILE alone (best of 7 runs of 20 calls), then every corpus file in one pass (best of 7
passes in total, and each file's best within them). The first pass, before anything else, is
reported apart: what one pass over the corpus in a fresh process costs. Prints the median over the rounds of each
figure for both builds and their ratio. The corpus is $MORVANE_CORPUS, else ../shared/corpus
beside the source tree."""

import json
import os
import statistics
import subprocess
import sys
import time

LARGEST = ("oom_crash/id=000048", "oom_crash/id=000056", "inf_loop/id=000043")


def corpus_files(corpus):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(corpus) for f in names)


def measure(corpus, extra):
    from morvane import _structure

    inspect = _structure.inspect_file
    clock = time.perf_counter
    files = corpus_files(corpus)
    alone = {}
    for name in LARGEST:
        found = [f for f in files if name + "," in f]
        if found:
            alone[name.split("/")[1]] = found[0]
    for path in extra:
        alone[os.path.basename(path)] = path

    def timed_pass():
        times = {}
        for path in files:
            start = clock()
            try:
                inspect(path)
            except OSError:
                pass
            times[path] = clock() - start
        return times

    figures = {}
    start = clock()
    cold = timed_pass()
    figures["corpus, first pass"] = clock() - start
    for name, path in alone.items():
        if path in cold:
            figures[name + " in the first pass"] = cold[path]
    for name, path in alone.items():
        inspect(path)
        best = float("inf")
        for _ in range(7):
            start = clock()
            for _ in range(20):
                inspect(path)
            best = min(best, (clock() - start) / 20)
        figures[name + " alone"] = best
    each = timed_pass()
    best = float("inf")
    for _ in range(7):
        start = clock()
        times = timed_pass()
        best = min(best, clock() - start)
        each = {path: min(each[path], times[path]) for path in files}
    figures["corpus, %d files" % len(files)] = best
    for name, path in alone.items():
        if path in each:
            figures[name + " in the corpus pass"] = each[path]
    return figures


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--child":
        print(json.dumps(measure(sys.argv[2], sys.argv[3:])))
        return 0
    if len(sys.argv) < 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) >= 2 else 2
    builds = [os.path.abspath(b) for b in sys.argv[1:3]]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    extra = [os.path.abspath(f) for f in sys.argv[4:]]
    here = os.path.dirname(os.path.abspath(__file__))
    corpus = os.environ.get("MORVANE_CORPUS") or os.path.join(here, "..", "..", "shared",
                                                               "corpus")
    if not os.path.isdir(corpus):
        print("no corpus at %s (set MORVANE_CORPUS)" % corpus, file=sys.stderr)
        return 2
    source_python = os.path.join(here, "..", "python")
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    results = {build: [] for build in builds}
    for round_number in range(rounds):
        order = builds if round_number % 2 == 0 else builds[::-1]
        for build in order:
            environment = dict(os.environ)
            environment["MORVANE_STRUCTURE_LIBRARY"] = os.path.join(build, "lib",
                                                                    "libmorvane_structure.so")
            environment["PYTHONPATH"] = os.pathsep.join([source_python,
                                                         os.path.join(build, "python")])
            answer = subprocess.run([sys.executable, __file__, "--child", corpus] + extra,
                                    env=environment, check=True, capture_output=True, text=True)
            results[build].append(json.loads(answer.stdout))
    print("load average %.2f %.2f %.2f" % os.getloadavg())
    print("median of %d rounds, ms | %s | %s | after/before" % (rounds, builds[0], builds[1]))
    for figure in results[builds[0]][0]:
        before = statistics.median(r[figure] for r in results[builds[0]]) * 1e3
        after = statistics.median(r[figure] for r in results[builds[1]]) * 1e3
        print("%s | %.3f | %.3f | %.2f" % (figure, before, after, after / before))
    return 0


if __name__ == "__main__":
    sys.exit(main())
