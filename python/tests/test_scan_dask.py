"""Scans on a Dask cluster that loses parts of itself: a worker that cannot load the libraries, a
worker killed under its nanny, the scheduler killed. The cluster is real: a dask-scheduler and
dask-workers started as processes of their own."""

import os
import signal
import subprocess
import sys
import threading
import time

import pytest

import morvane
import tiff_builder
from conftest import interrupted_at_first_report

distributed = pytest.importorskip(
    "distributed", reason="Dask's distributed is not installed (Debian's python3-distributed): "
                          "the cluster cases are not run")


class Cluster:
    """A scheduler and workers (each under a nanny) on this machine, stopped at the end."""

    def __init__(self, tmp_path):
        self.dir = tmp_path
        self.file = str(tmp_path / "scheduler.json")
        self.processes = []
        self.scheduler = self._start("scheduler", ["distributed.cli.dask_scheduler", "--host",
                                                   "127.0.0.1", "--port", "0", "--no-dashboard",
                                                   "--scheduler-file", self.file])
        deadline = time.monotonic() + 60
        while not os.path.exists(self.file):
            assert time.monotonic() < deadline and self.scheduler.poll() is None, self.log(
                "scheduler")
            time.sleep(0.05)

    def _start(self, name, arguments, env=None):
        log = open(self.dir / (name + ".log"), "wb")
        # A session each, so stopping one takes its nanny's worker with it.
        process = subprocess.Popen([sys.executable, "-m"] + arguments, stdout=log, stderr=log,
                                   env=env or os.environ, cwd=self.dir, start_new_session=True)
        self.processes.append(process)
        return process

    def worker(self, name, **env):
        self._start(name, ["distributed.cli.dask_worker", "--scheduler-file", self.file,
                           "--nworkers", "1", "--nthreads", "1", "--no-dashboard", "--name",
                           name], dict(os.environ, **env))

    def log(self, name):
        return (self.dir / (name + ".log")).read_text(errors="replace")

    def client(self, workers):
        client = distributed.Client(scheduler_file=self.file, timeout=30)
        client.wait_for_workers(workers, timeout=60)
        return client

    def stop(self):
        for process in self.processes:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


@pytest.fixture
def cluster(tmp_path):
    made = Cluster(tmp_path)
    yield made
    made.stop()


def _files(tmp_path, count, ifds=1):
    """`count` files; with many IFDs, a listing takes a while (a window to kill something in)."""
    data = tiff_builder.build([[tiff_builder.entry(256, tiff_builder.SHORT, [1])]] * ifds)
    paths = []
    for i in range(count):
        path = tmp_path / ("f%02d.tif" % i)
        path.write_bytes(data)
        paths.append(str(path))
    return paths


def _serial(paths):
    with morvane.Lister() as lister:
        return [lister.listing(p) for p in paths]


def test_batches_leave_a_worker_that_cannot_load_the_libraries(cluster, tmp_path):
    cluster.worker("broken", MORVANE_PLATFORM_LIBRARY=str(tmp_path / "missing.so"))
    cluster.worker("good")
    paths = _files(tmp_path, 24)
    with cluster.client(2) as client:
        results = morvane.scan(paths, client, batch_size=1)
    assert results == _serial(paths)
    assert "cannot make pMorvane.cMorvane on tcp://" in cluster.log("broken")  # it says why


def test_structure_scans_leave_a_worker_without_the_structure_library(cluster, tmp_path):
    cluster.worker("broken", MORVANE_STRUCTURE_LIBRARY=str(tmp_path / "missing.so"))
    cluster.worker("good")
    paths = _files(tmp_path, 12, ifds=3) + [str(tmp_path / "missing.tif")]
    with cluster.client(2) as client:
        tiffs = morvane.scan(paths, client, what="inspect", batch_size=1)
        reports = morvane.scan(paths, client, what="check", profile="baseline", batch_size=2)
    assert [t.name for t in tiffs] == paths and [r.file for r in reports] == paths
    assert [[ifd.offset for ifd in t.ifds] for t in tiffs[:-1]] == \
        [[ifd.offset for ifd in morvane.open(p).ifds] for p in paths[:-1]]
    assert not tiffs[-1].ok and "No such file" in tiffs[-1].error
    assert [r.findings for r in reports[:-1]] == [morvane.check(p, "baseline") for p in paths[:-1]]
    assert [f.rule for f in reports[-1].findings] == ["unreadable"]
    assert "cannot load the structure library on tcp://" in cluster.log("broken")


def test_a_worker_killed_under_its_nanny_loses_nothing(cluster, tmp_path):
    cluster.worker("one")
    cluster.worker("two")
    paths = _files(tmp_path, 16, ifds=1500)
    results = []
    with cluster.client(2) as client:
        for report in morvane.iter_scan(paths, client, batch_size=1):
            if not results:
                pids = client.run(os.getpid)  # the workers' own processes, not the nannies
                os.kill(sorted(pids.values())[0], signal.SIGKILL)
            results.append(report)
    assert results == _serial(paths)


def test_a_lost_scheduler_ends_the_scan_with_an_exception(cluster, tmp_path):
    cluster.worker("one")
    paths = _files(tmp_path, 16, ifds=1500)
    outcome = {}
    client = cluster.client(1)

    def run():
        delivered = 0
        try:
            for _ in morvane.iter_scan(paths, client, batch_size=1, timeout=2):
                if not delivered:
                    cluster.scheduler.kill()
                delivered += 1
        except Exception as error:  # handed to the test's thread
            outcome["error"] = error
        outcome["delivered"] = delivered
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(120)  # a guard against a hang only: the scan gives up after its 2 s
    try:
        assert not thread.is_alive(), "the scan still waits for a scheduler that is gone"
        assert isinstance(outcome.get("error"), morvane.ScanError), outcome
        assert "lost the Dask scheduler" in str(outcome["error"])
        assert 1 <= outcome["delivered"] < len(paths)
    finally:
        client.close(timeout=5)


def test_ctrl_c_stops_a_dask_scan(tmp_path):
    paths = _files(tmp_path, 40, ifds=1500)
    script = """
import sys
import distributed
import morvane
with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                              dashboard_address=None) as cluster, \\
        distributed.Client(cluster) as client:
    try:
        for i, report in enumerate(morvane.iter_scan(sys.argv[1:], client, batch_size=1)):
            if i == 0:
                print("listing", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
        sys.exit(130)
"""
    out, err, status = interrupted_at_first_report(script, paths, 60)
    assert (out, status) == (b"interrupted\n", 130), err
    assert b"Traceback" not in err, err
