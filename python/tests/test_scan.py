"""scan and iter_scan: input order, failures as values, streaming, and the same results on a
local process pool and on a Dask cluster as a serial run."""

import itertools

import pytest

import morvane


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
        def submit(self, *args, **kwargs):
            class Future:
                def result(self):
                    raise RuntimeError("worker lost")

                def cancel(self):
                    pass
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
