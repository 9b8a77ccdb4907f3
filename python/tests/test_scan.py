"""scan and iter_scan: input order, failures as values, streaming, and the same results on a
local process pool and on a Dask cluster as a serial run."""

import itertools
import multiprocessing
import os
import pathlib
import pickle
import signal
import subprocess
import sys
import time

import pytest

import morvane
import tiff_builder
from conftest import interrupted_at_first_report


def _serial(paths):
    with morvane.Lister() as lister:
        return [lister.listing(p) for p in paths]


def test_local_pool_matches_a_serial_run(sample, tmp_path):
    paths = [sample, str(tmp_path / "missing.tif"), str(tmp_path), sample] * 5
    results = morvane.scan(paths, max_workers=2, batch_size=3)
    assert results == _serial(paths)
    assert [r["ok"] for r in results[:4]] == [True, False, False, True]
    assert results[1]["errors"][0]["description"] == "no such file"


def test_generator_streams_without_taking_every_path(sample):
    taken = itertools.count()

    def paths():
        for _ in range(10**9):  # far more than could ever be held
            next(taken)
            yield sample
    stream = morvane.iter_scan(paths(), max_workers=2, batch_size=4, window=3)
    first = list(itertools.islice(stream, 10))
    stream.close()
    assert len(first) == 10 and all(r["ok"] for r in first)
    assert next(taken) <= 4 * 3 + 4 * 3 + 1  # a bounded window ahead, no more


def test_failures_are_values_even_when_the_task_dies(monkeypatch, sample):
    class Dead:
        status = "running"

        def submit(self, *args, **kwargs):
            class Future:
                status = "error"

                def result(self, timeout=None):
                    raise self.exception()

                def exception(self):
                    return RuntimeError("worker lost")

                def cancel(self):
                    pass

                def add_done_callback(self, callback):
                    callback(self)
            return Future()

        def nthreads(self):
            return {"w": 1}
    results = morvane.scan([sample, sample, sample], client=Dead(), batch_size=2)
    assert [r["ok"] for r in results] == [False] * 3
    assert results[0]["errors"][0]["description"] == "RuntimeError: worker lost"
    assert results[2]["file"] == sample


def test_dask_cluster_matches_a_serial_run(corpus):
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=2, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        results = morvane.scan(corpus, client=client, batch_size=8)
        streamed = list(morvane.iter_scan(corpus, client, batch_size=5, window=2))
    serial = _serial(corpus)
    assert results == serial
    assert streamed == serial
    assert [r["file"] for r in results] == corpus


def _structure_files(tmp_path):
    """Files, one of them large enough for distributed to compress its batch, one that is not
    TIFF, one missing."""
    paths = _files(tmp_path, 5)
    many = tmp_path / "many.tif"
    many.write_bytes(tiff_builder.build([[tiff_builder.entry(256, tiff_builder.SHORT, [1])]] * 300))
    (tmp_path / "text.tif").write_bytes(b"not a TIFF file")
    return paths[:2] + [str(many), str(tmp_path / "text.tif")] + paths[2:] + \
        [str(tmp_path / "missing.tif")]


@pytest.mark.parametrize("near", [True, False],
                         ids=["uncompressed from the workers", "as distributed sends"])
def test_dask_inspect_and_check_match_a_serial_run(tmp_path, monkeypatch, near):
    distributed = pytest.importorskip("distributed")
    if not near:  # as from a client on another machine
        monkeypatch.setattr("morvane._dask._Cluster._near", lambda self: False)
    paths = _structure_files(tmp_path)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        tiffs = morvane.scan(paths, client, what="inspect", batch_size=3)
        reports = morvane.scan(paths, client, what="check", batch_size=2)
    assert [t.name for t in tiffs] == paths and [r.file for r in reports] == paths
    for path, tiff, report in zip(paths, tiffs, reports):
        if not os.path.isfile(path):
            assert not tiff.ok and "No such file" in tiff.error
            assert [f.rule for f in report.findings] == ["unreadable"]
            continue
        alone = morvane.open(path)
        assert (tiff.format, tiff.problems) == (alone.format, alone.problems)
        assert [(e.tag, e.values) for i in tiff.ifds for e in i.entries] == \
            [(e.tag, e.values) for i in alone.ifds for e in i.entries]
        assert report.findings == morvane.check(path)


def test_a_dask_result_the_client_cannot_read_fails_its_files(tmp_path, monkeypatch):
    distributed = pytest.importorskip("distributed")
    paths = _structure_files(tmp_path)[:4]

    def unreadable(*args):
        raise TypeError("not readable here")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        monkeypatch.setattr("morvane._dask._Wire", unreadable)  # in this process only
        tiffs = morvane.scan(paths, client, what="inspect", batch_size=2, timeout=5)
    assert [t.name for t in tiffs] == paths
    assert not any(t.ok for t in tiffs)
    assert all("its result cannot be fetched" in t.error for t in tiffs), tiffs[0].error


def test_a_single_path_is_refused_unless_it_is_a_directory(sample, tmp_path):
    for single in (sample, pathlib.Path(sample), os.fsencode(sample)):
        with pytest.raises(TypeError, match="iterable of paths, or a directory"):
            morvane.scan(single)
    (tmp_path / "notes.txt").write_text("not a TIFF")
    (tmp_path / "b.tif").write_bytes(tiff_builder.sample())
    (tmp_path / "sub").mkdir()
    expected = _serial([str(tmp_path / "b.tif"), sample])
    assert morvane.scan(tmp_path, max_workers=1) == expected
    assert morvane.scan(str(tmp_path), max_workers=1) == expected
    assert morvane.scan([pathlib.Path(sample)], max_workers=1) == _serial([sample])


def test_default_pool_is_the_cpus_the_process_may_use():
    cpu = min(os.sched_getaffinity(0))
    done = subprocess.run([sys.executable, "-c", "import morvane; print(morvane.default_workers())"],
                          capture_output=True, text=True, env=os.environ, timeout=60,
                          preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    assert done.returncode == 0, done.stderr
    assert done.stdout == "1\n"


def _slow_listing(monkeypatch, seconds, poison=None):
    """Pool processes forked from here list slowly; a file named `poison` kills its process."""
    listing = morvane.Lister.listing

    def slow(self, path):
        if poison and os.path.basename(path) == poison:
            os.kill(os.getpid(), signal.SIGKILL)
        time.sleep(seconds)
        return listing(self, path)
    monkeypatch.setattr(morvane.Lister, "listing", slow)


def _files(tmp_path, count):
    paths = []
    for i in range(count):
        path = tmp_path / ("f%02d.tif" % i)
        path.write_bytes(tiff_builder.sample())
        paths.append(str(path))
    return paths


def test_a_killed_pool_worker_loses_nothing(tmp_path, monkeypatch):
    paths = _files(tmp_path, 24)
    expected = _serial(paths)
    _slow_listing(monkeypatch, 0.05)
    results = []
    for report in morvane.iter_scan(paths, max_workers=3, batch_size=4,
                                    mp_context=multiprocessing.get_context("fork")):
        if not results:  # the other processes hold batches now
            workers = multiprocessing.active_children()
            assert len(workers) == 3
            os.kill(workers[0].pid, signal.SIGKILL)
        results.append(report)
    assert results == expected


def test_a_worker_killed_while_idle_is_replaced(tmp_path, monkeypatch):
    paths = _files(tmp_path, 8)
    expected = _serial(paths)
    _slow_listing(monkeypatch, 0.01)
    results = []
    # A window of one batch: when the first report comes, the only process is idle.
    for report in morvane.iter_scan(paths, max_workers=1, batch_size=2, window=1,
                                    mp_context=multiprocessing.get_context("fork")):
        if not results:
            (worker,) = multiprocessing.active_children()
            os.kill(worker.pid, signal.SIGKILL)
            worker.join(10)
        results.append(report)
    assert results == expected


def test_a_file_that_kills_its_worker_fails_alone(tmp_path, monkeypatch):
    paths = _files(tmp_path, 12)
    poison = paths[5]
    expected = _serial(paths)
    _slow_listing(monkeypatch, 0.01, poison=os.path.basename(poison))
    results = morvane.scan(paths, max_workers=2, batch_size=4,
                           mp_context=multiprocessing.get_context("fork"))
    assert [r["file"] for r in results] == paths
    assert [r for r in results if r["file"] != poison] == expected[:5] + expected[6:]
    failed = results[5]
    assert failed["ok"] is False
    assert failed["errors"][0]["description"].startswith(
        "WorkerDied: the pool process listing it ended (killed by SIGKILL), also when retried")


def test_ctrl_c_stops_a_pool_scan_quietly(tmp_path):
    paths = _files(tmp_path, 40)
    script = """
import multiprocessing, sys, time
import morvane
listing = morvane.Lister.listing
def slow(self, path):
    time.sleep(0.2)
    return listing(self, path)
morvane.Lister.listing = slow
try:
    for i, report in enumerate(morvane.iter_scan(sys.argv[1:], max_workers=2, batch_size=1,
                                                 mp_context=multiprocessing.get_context("fork"))):
        if i == 0:
            print("listing", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
    sys.exit(130)
"""
    assert interrupted_at_first_report(script, paths, 30) == (b"interrupted\n", b"", 130)


@pytest.mark.parametrize("inline", [True, False], ids=["through the pipe", "memory file"])
def test_inspect_documents_arrive_whole_and_in_order(tmp_path, monkeypatch, inline):
    if not inline:
        if not hasattr(os, "memfd_create"):
            pytest.skip("no memory files on this system: documents always go through the pipe")
        monkeypatch.setattr("morvane._scan._INLINE", 0)  # inherited by the forked workers
    paths = _files(tmp_path, 7) + [str(tmp_path / "missing.tif"), str(tmp_path)]
    (tmp_path / "text.tif").write_bytes(b"not a TIFF file")
    paths.insert(3, str(tmp_path / "text.tif"))
    tiffs = morvane.scan(paths, what="inspect", max_workers=2, batch_size=4,
                         mp_context=multiprocessing.get_context("fork"))
    assert [t.name for t in tiffs] == paths
    again = pickle.loads(pickle.dumps(tiffs[1]))  # not looked at: carries its own document
    for path, tiff in zip(paths, tiffs):
        if os.path.isfile(path):
            alone = morvane.open(path)
            assert tiff.ok and tiff.format == alone.format
            assert [(e.tag, e.values) for i in tiff.ifds for e in i.entries] == \
                [(e.tag, e.values) for i in alone.ifds for e in i.entries]
        else:
            assert not tiff.ok and tiff.error
    assert [e.values for e in again.ifds[0].entries] == [e.values for e in tiffs[1].ifds[0].entries]
    tiffs[0].close()
    assert tiffs[0].ifds == [] and tiffs[1].ifds


def test_dropped_reports_give_back_their_memory_files(tmp_path, monkeypatch):
    if not hasattr(os, "memfd_create"):
        pytest.skip("no memory files on this system: documents always go through the pipe")
    monkeypatch.setattr("morvane._scan._INLINE", 0)  # inherited by the forked workers

    def mapped():
        with open("/proc/self/maps") as maps:
            return sum("morvane-scan" in line for line in maps)
    paths = _files(tmp_path, 8)
    tiffs = morvane.scan(paths, what="inspect", max_workers=2, batch_size=2,
                         mp_context=multiprocessing.get_context("fork"))
    assert mapped() == 4
    kept = tiffs[0]
    del tiffs  # unmapped on a thread of their own, but one batch is still in use
    deadline = time.monotonic() + 30
    while mapped() > 1 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert mapped() == 1
    assert [e.values for e in kept.ifds[0].entries] == \
        [e.values for e in morvane.open(paths[0]).ifds[0].entries]
    del kept
    while mapped() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert mapped() == 0


def test_names_the_library_is_never_given_fail_in_their_place(tmp_path):
    paths = _files(tmp_path, 3)
    odd = [paths[0], "", paths[1], "bad\0name.tif", paths[2]]
    tiffs = morvane.scan(odd, what="inspect", max_workers=1)
    assert [t.ok for t in tiffs] == [True, False, True, False, True]
    assert "empty" in tiffs[1].error and "NUL" in tiffs[3].error
    assert [len(t.ifds) for t in tiffs[::2]] == [len(morvane.open(p).ifds) for p in paths]


@pytest.mark.parametrize("count,size,workers",
                         [(6840, 214, 4), (100, 16, 3), (5, 1, 4), (9, 64, 2)])
def test_batches_take_every_path_once_and_shrink_towards_the_end(count, size, workers):
    from morvane._scan import _batches
    batches = list(_batches(range(count), size, count, workers))
    assert [p for batch in batches for p in batch] == list(range(count))
    sizes = [len(batch) for batch in batches]
    assert max(sizes) <= size and sizes == sorted(sizes, reverse=True)
    # The last batches are small, and all but the very last at least an eighth of the size.
    assert all(s >= max(1, size // 8) for s in sizes[:-1])
    assert sizes[-1] <= max(1, size // 8) or len(sizes) == 1
    assert [len(b) for b in _batches(range(count), size)] == \
        [min(size, count - i) for i in range(0, count, size)]


def test_progress_is_told_the_total_and_ends_at_it(tmp_path):
    paths = _files(tmp_path, 10)
    told = []
    reports = morvane.scan(paths, max_workers=2, batch_size=3,
                           progress=lambda done, total: told.append((done, total)))
    assert len(reports) == 10
    assert told == [(3, 10), (6, 10), (9, 10), (10, 10)]
    told.clear()
    # A generator has no length: the total is what the caller says, or None until the end.
    morvane.scan(iter(paths), max_workers=1, batch_size=4, progress=lambda *a: told.append(a))
    assert told == [(4, None), (8, None), (10, 10)]
    told.clear()
    morvane.scan(str(tmp_path), what="check", progress=lambda *a: told.append(a))
    assert told[-1] == (10, 10) and all(total == 10 for _, total in told)


def test_progress_true_draws_a_tqdm_bar(tmp_path, capsys):
    pytest.importorskip("tqdm", reason="tqdm is not installed (Debian: python3-tqdm)")
    morvane.scan(_files(tmp_path, 5), max_workers=1, progress=True)
    assert "5/5" in capsys.readouterr().err


def test_progress_true_without_tqdm_writes_one_line(tmp_path, capsys, monkeypatch):
    monkeypatch.setitem(sys.modules, "tqdm", None)  # as if not installed
    morvane.scan(_files(tmp_path, 5), max_workers=1, progress=True)
    err = capsys.readouterr().err
    assert err.endswith("scan (listing): 5/5 files\n") and err.count("\n") == 1
