"""Listings of many files at once: on a Dask cluster's workers, or on a local process pool.

Each task lists a batch of paths through an object it creates itself, on the thread it runs
on (an object serves only its creating thread), and releases it before returning. Results keep
the input order; a file that cannot be listed, or a task that dies, gives a failed report as a
value, never an exception.
"""

import collections
import concurrent.futures
import itertools
import os

from ._listing import Lister

_BATCH = 16


def _failed_report(path, error):
    return {"file": str(path), "header": None, "ifds": [], "ifdsNotListed": 0,
            "errors": [{"member": "scan", "code": "0x%08X" % (getattr(error, "hresult", -2147467259)
                                                            & 0xFFFFFFFF),
                        "description": "%s: %s" % (type(error).__name__, error)}],
            "ok": False}


def list_batch(paths, max_ifds=10000):
    """The reports of `paths`, in order, through one object made on this thread."""
    try:
        lister = Lister(None, max_ifds)
    except Exception as error:  # no object on this worker: every path says why
        return [_failed_report(path, error) for path in paths]
    try:
        reports = []
        for path in paths:
            try:
                reports.append(lister.listing(path))
            except Exception as error:
                reports.append(_failed_report(path, error))
        return reports
    finally:
        lister.close()


def _batches(paths, size):
    iterator = iter(paths)
    while True:
        batch = list(itertools.islice(iterator, size))
        if not batch:
            return
        yield batch


def iter_scan(paths, client=None, *, batch_size=_BATCH, window=None, max_workers=None,
              max_ifds=10000, mp_context=None):
    """Yields one report per path, in input order, as soon as it and all before it are done.

    `paths` may be any iterable (a generator over millions of names): at most `window` batches
    of `batch_size` paths are in flight at once, so neither the paths nor the results are ever
    held whole. With a `distributed.Client` the batches run as tasks on its workers; without,
    on a local pool of `max_workers` processes (default: one per core; `mp_context`, a
    multiprocessing context, chooses how they start)."""
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    executor = None
    if client is None:
        workers = max_workers or os.cpu_count() or 1
        executor = concurrent.futures.ProcessPoolExecutor(max_workers=workers,
                                                          mp_context=mp_context)
        submit = lambda batch: executor.submit(list_batch, batch, max_ifds)
        depth = window or 4 * workers
    else:
        # pure=False: the same paths listed twice are two listings (files change).
        submit = lambda batch: client.submit(list_batch, batch, max_ifds, pure=False)
        depth = window or 4 * max(1, sum(client.nthreads().values()))
    pending = collections.deque()
    try:
        for batch in _batches(paths, batch_size):
            pending.append((batch, submit(batch)))
            while len(pending) >= depth:
                yield from _collect(*pending.popleft())
        while pending:
            yield from _collect(*pending.popleft())
    finally:
        for _, future in pending:
            future.cancel()
        if executor is not None:
            executor.shutdown(wait=True, cancel_futures=True)


def _collect(batch, future):
    try:
        reports = future.result()
    except Exception as error:  # the task itself failed (a worker died, the cluster went away)
        reports = [_failed_report(path, error) for path in batch]
    if len(reports) != len(batch):
        reports = [_failed_report(path, RuntimeError("the task returned %d reports for %d paths"
                                                     % (len(reports), len(batch))))
                   for path in batch]
    return reports


def scan(paths, client=None, **options):
    """The reports of all `paths` as a list in input order (see iter_scan)."""
    return list(iter_scan(paths, client, **options))
