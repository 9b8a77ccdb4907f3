"""Listings of many files at once: on a Dask cluster's workers, or on a local process pool.

Each task lists a batch of paths through an object made on the thread it runs on (an object
serves only its creating thread). Results keep the input order; a file that cannot be listed
gives a failed report as a value. What cannot be answered file by file ends the scan with an
exception: a cluster that is gone (ScanError) or an interrupt.
"""

from __future__ import annotations

import collections
import itertools
import multiprocessing
import multiprocessing.connection
import os
import signal
import socket
import time
from typing import Any, Iterable, Iterator, Union

from ._inputs import tiff_files
from ._listing import Lister, _display_name

_BATCH = 16
# How often a wait looks up from a result to see whether the cluster is still there.
_LOOK_UP = 0.25

Report = dict[str, Any]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class ScanError(RuntimeError):
    """The scan cannot go on: its Dask scheduler is gone and did not come back in time."""


class WorkerSetupError(RuntimeError):
    """A worker cannot make the object (its platform library or module does not load). Raised
    by the task, so the scan runs the batch on another worker."""

    def __init__(self, message: str, worker: str | None = None):
        super().__init__(message, worker)
        self.worker = worker

    def __str__(self) -> str:
        return self.args[0]


class WorkerDied(RuntimeError):
    """The pool process listing a batch ended before it answered."""


def _failed_report(path, error) -> Report:
    return {"file": _display_name(path), "header": None, "ifds": [], "ifdsNotListed": 0,
            "errors": [{"member": "scan",
                        "code": "0x%08X" % (getattr(error, "hresult", -2147467259) & 0xFFFFFFFF),
                        "description": "%s: %s" % (type(error).__name__, error)}],
            "ok": False}


def _dask_worker_address() -> str | None:
    try:
        from distributed import get_worker
        return get_worker().address
    except Exception:  # not on a Dask worker
        return None


def _setup_error(error) -> WorkerSetupError:
    where = _dask_worker_address() or "%s pid %d" % (socket.gethostname(), os.getpid())
    return WorkerSetupError("cannot make pMorvane.cMorvane on %s: %s: %s"
                            % (where, type(error).__name__, error), _dask_worker_address())


def _list_all(lister, paths) -> list[Report]:
    reports = []
    for path in paths:
        try:
            reports.append(lister.listing(path))
        except Exception as error:
            reports.append(_failed_report(path, error))
    return reports


def list_batch(paths, max_ifds: int = 10000) -> list[Report]:
    """The reports of `paths`, in order, through one object made on this thread. Raises
    WorkerSetupError when this worker cannot make the object at all."""
    try:
        lister = Lister(None, max_ifds)
    except Exception as error:
        raise _setup_error(error) from None
    try:
        return _list_all(lister, paths)
    finally:
        lister.close()


def _batches(paths, size):
    iterator = iter(paths)
    while True:
        batch = list(itertools.islice(iterator, size))
        if not batch:
            return
        yield batch


def _paths_of(paths):
    """A list or other iterable of paths as given; a single path only when it is a directory,
    standing for its TIFF files (as `morvane dump DIR` picks them)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        if not os.path.isdir(paths):
            raise TypeError("scan takes a list or other iterable of paths, or a directory; %r "
                            "is neither (to scan one file, pass [%r])" % (paths, paths))
        return (child for child, _ in tiff_files(paths))  # unreadable ones fail in the listing
    return paths


def default_workers() -> int:
    """One worker per CPU this process may run on (taskset, cgroups' cpusets)."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def iter_scan(paths: Iterable[PathLike] | PathLike, client=None, *, batch_size: int = _BATCH,
              window: int | None = None, max_workers: int | None = None, max_ifds: int = 10000,
              mp_context=None, timeout: float | None = None) -> Iterator[Report]:
    """Yields one report per path, in input order, as soon as it and all before it are done.

    `paths` may be any iterable (a generator over millions of names), or a directory (its TIFF
    files); a single path that is not a directory is refused (TypeError). At most `window`
    batches of `batch_size` paths are in flight at once, so neither the paths nor the results
    are ever held whole.

    Without a client, a local pool of `max_workers` processes (default: one per CPU this
    process may use; `mp_context`, a multiprocessing context, chooses how they start). A worker
    that dies has its batch listed again, file by file; a file whose worker dies again gets a
    failed report. With a `distributed.Client` the batches run as tasks on its workers; a
    batch whose worker cannot load the libraries runs on another; when the scheduler is gone
    for longer than `timeout` seconds (default: the client's connect timeout) the scan raises
    ScanError."""
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    batches = _batches(_paths_of(paths), batch_size)
    if client is None:
        workers = max_workers or default_workers()
        return _pool_scan(batches, workers, window or 4 * workers, max_ifds, mp_context)
    return _dask_scan(batches, client, window, max_ifds, timeout)


def scan(paths: Iterable[PathLike] | PathLike, client=None, **options) -> list[Report]:
    """The reports of all `paths` as a list in input order (see iter_scan)."""
    return list(iter_scan(paths, client, **options))


# -- the local pool ---------------------------------------------------------------------------

def _pool_worker(connection, max_ifds):
    """A pool process: lists each batch it is sent through one object made here, until told
    to stop or its parent goes away."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # on Ctrl-C the parent stops the scan
    try:
        lister = Lister(None, max_ifds)
        problem = None
    except Exception as error:
        lister, problem = None, _setup_error(error)
    try:
        while True:
            try:
                job = connection.recv()
            except (EOFError, OSError):
                return
            if job is None:
                return
            key, paths = job
            if lister is None:
                connection.send((key, [_failed_report(path, problem) for path in paths]))
            else:
                connection.send((key, _list_all(lister, paths)))
    finally:
        if lister is not None:
            lister.close()


class _Pool:
    """Processes, each with its own pipe, so the batch a process held is known when it dies."""

    def __init__(self, size, max_ifds, context):
        self.size = size
        self.max_ifds = max_ifds
        self.context = context or multiprocessing.get_context()
        self.idle = []
        self.busy = {}  # connection -> (process, task)

    def has_room(self):
        return bool(self.idle) or len(self.busy) < self.size

    def send(self, task):
        while self.idle:
            process, connection = self.idle.pop()
            try:
                connection.send((task[0], task[2]))
            except OSError:  # it died while idle: nothing of the scan was lost with it
                connection.close()
                process.join(1)
                continue
            self.busy[connection] = (process, task)
            return
        connection, child = self.context.Pipe()
        process = self.context.Process(target=_pool_worker, args=(child, self.max_ifds),
                                       daemon=True)
        process.start()
        child.close()
        # A new process reads its pipe only once started; if it dies first, wait() sees it.
        try:
            connection.send((task[0], task[2]))
        except OSError:
            pass
        self.busy[connection] = (process, task)

    def wait(self):
        """[(task, reports or None when its process died, exit code)] for the tasks that
        ended; blocks until one does."""
        sentinels = {process.sentinel: connection
                     for connection, (process, _) in self.busy.items()}
        ready = multiprocessing.connection.wait(list(self.busy) + list(sentinels))
        ended = []
        for connection in {sentinels.get(item, item) for item in ready}:
            process, task = self.busy.pop(connection)
            reports = None
            try:
                if connection.poll():
                    key, reports = connection.recv()
            except (EOFError, OSError):
                reports = None
            if reports is not None:
                self.idle.append((process, connection))
            else:
                connection.close()
                process.join(1)
            ended.append((task, reports, process.exitcode))
        return ended

    def close(self, quickly):
        """Stops every process: told to finish when the scan is done, terminated when it was
        interrupted or abandoned."""
        processes = [process for process, _ in self.idle]
        processes += [process for process, _ in self.busy.values()]
        for process, connection in self.idle:
            try:
                connection.send(None)
            except OSError:
                pass
        if quickly or self.busy:
            for process, _ in self.busy.values():
                process.terminate()
        deadline = time.monotonic() + (0.5 if quickly else 5)
        for process in processes:
            process.join(max(0, deadline - time.monotonic()))
            if process.is_alive():
                process.kill()
                process.join()
        for connection in [c for _, c in self.idle] + list(self.busy):
            connection.close()
        self.idle, self.busy = [], {}


def _death(code):
    if code is not None and code < 0:
        try:
            return "killed by %s" % signal.Signals(-code).name
        except ValueError:
            return "killed by signal %d" % -code
    return "exit status %s" % code


def _pool_scan(batches, workers, depth, max_ifds, context):
    """Batches go to free processes; a task is (batch number, first index, paths, attempt)."""
    pool = _Pool(workers, max_ifds, context)
    slots = {}  # batch number -> [reports or None], until yielded
    missing = {}
    waiting = collections.deque()
    next_batch = 0  # the next to admit
    head = 0  # the next to yield
    exhausted = False
    finished = False
    try:
        while True:
            while not exhausted and next_batch - head < depth:
                batch = next(batches, None)
                if batch is None:
                    exhausted = True
                    break
                slots[next_batch] = [None] * len(batch)
                missing[next_batch] = len(batch)
                waiting.append((next_batch, 0, batch, 0))
                next_batch += 1
            while head in slots and not missing[head]:
                reports = slots.pop(head)
                del missing[head]
                head += 1
                yield from reports
            if exhausted and head == next_batch:
                finished = True
                return
            while waiting and pool.has_room():
                pool.send(waiting.popleft())
            if not pool.busy:
                continue
            for (number, first, paths, attempt), reports, code in pool.wait():
                if reports is None and attempt == 0:
                    # Again, one file per task: a file that kills its process loses only itself.
                    waiting.extendleft((number, first + i, [path], 1)
                                       for i, path in reversed(list(enumerate(paths))))
                    continue
                if reports is None or len(reports) != len(paths):
                    error = (WorkerDied("the pool process listing it ended (%s), also when "
                                        "retried" % _death(code)) if reports is None else
                             RuntimeError("the task returned %d reports for %d paths"
                                          % (len(reports), len(paths))))
                    reports = [_failed_report(path, error) for path in paths]
                slots[number][first:first + len(paths)] = reports
                missing[number] -= len(paths)
    finally:
        pool.close(quickly=not finished)


# -- Dask ---------------------------------------------------------------------------------------

def _client_timeout(client, timeout):
    if timeout is not None:
        return float(timeout)
    try:
        import dask
        from dask.utils import parse_timedelta
        return float(parse_timedelta(dask.config.get("distributed.comm.timeouts.connect")))
    except Exception:
        return 30.0


class _Cluster:
    """The client's side of a scan: submits batches away from workers that cannot load the
    libraries, and tells a task's failure from the loss of the scheduler."""

    def __init__(self, client, max_ifds, timeout):
        self.client = client
        self.max_ifds = max_ifds
        self.timeout = timeout
        self.unusable = {}  # worker address -> why

    def submit(self, batch):
        options = {}
        if self.unusable:
            usable = [w for w in self._workers() if w not in self.unusable]
            if not usable:
                return None
            options = {"workers": usable, "allow_other_workers": False}
        # pure=False: the same paths listed twice are two listings (files change).
        return self.client.submit(list_batch, batch, self.max_ifds, pure=False, **options)

    def _workers(self):
        try:
            return list(self.client.scheduler_info()["workers"])
        except Exception:
            return []

    def _connected(self, delivered):
        """Returns once the client is connected; ScanError when it stays away past the
        timeout."""
        if getattr(self.client, "status", "running") == "running":
            return False
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            time.sleep(_LOOK_UP)
            if self.client.status == "running":
                return True
        raise ScanError("lost the Dask scheduler%s: no connection for %g s (status %r); %d "
                        "reports were delivered, the rest of the scan is not listed"
                        % (self._where(), self.timeout, self.client.status, delivered))

    def _where(self):
        try:
            return " at " + self.client.scheduler.address
        except Exception:
            return ""

    def result(self, batch, future, delivered):
        """The batch's reports. Submitted again when its worker could not load the libraries
        (to the others), and when it was lost with the scheduler that came back (twice at
        most)."""
        lost = 0
        while True:
            if future is None:
                why = "; ".join(sorted(set(self.unusable.values())))
                return [_failed_report(path, WorkerSetupError("no worker can list it: " + why))
                        for path in batch]
            try:
                reports = future.result(timeout=_LOOK_UP)
            except Exception:
                came_back = self._connected(delivered)
                status = future.status
                if status in ("pending", "finished") and not came_back:
                    continue  # still running, or done since the wait ended: look again
                if came_back or (status in ("cancelled", "lost") and lost < 2):
                    lost += 1
                    future = self.submit(batch)  # the scheduler forgot it
                    continue
                error = future.exception() if status == "error" else None
                if error is None:
                    error = RuntimeError("the task ended %s" % status)
                if isinstance(error, WorkerSetupError) and error.worker is not None:
                    self.unusable[error.worker] = str(error)
                    future = self.submit(batch)
                    continue
                return [_failed_report(path, error) for path in batch]
            if len(reports) != len(batch):
                return [_failed_report(path, RuntimeError(
                    "the task returned %d reports for %d paths" % (len(reports), len(batch))))
                    for path in batch]
            return reports


def _dask_scan(batches, client, window, max_ifds, timeout):
    cluster = _Cluster(client, max_ifds, _client_timeout(client, timeout))
    depth = window or 4 * max(1, sum(client.nthreads().values()))
    pending = collections.deque()
    delivered = 0
    try:
        for batch in batches:
            pending.append((batch, cluster.submit(batch)))
            while len(pending) >= depth:
                reports = cluster.result(*pending.popleft(), delivered)
                delivered += len(reports)
                yield from reports
        while pending:
            reports = cluster.result(*pending.popleft(), delivered)
            delivered += len(reports)
            yield from reports
    finally:
        futures = [future for _, future in pending if future is not None]
        # Without a scheduler a cancel would wait for it: its tasks went with it.
        if futures and getattr(client, "status", "running") == "running":
            try:
                client.cancel(futures)
            except Exception:  # the connection may go at any moment
                pass
