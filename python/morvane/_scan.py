"""Many files at once, on a Dask cluster's workers or on a local process pool: listings through
the component (what="listing"), or the whole structure (what="inspect") or the findings
(what="check") through the structure library.

Each task takes a batch of paths: a listing through an object made on the thread it runs on (an
object serves only its creating thread); inspect and check through the structure library, whose
answers for a batch travel back as one buffer, each file's document decoded only when looked
at. Results keep the input order; a file that cannot be read gives a failed report as a value.
What cannot be answered file by file ends the scan with an exception: a cluster that is gone
(ScanError) or an interrupt.
"""

from __future__ import annotations

import collections
import ctypes
import itertools
import mmap
import multiprocessing
import multiprocessing.connection
import os
import queue
import signal
import socket
import sys
import threading
import time
from multiprocessing import reduction
from typing import Any, Callable, Iterable, Iterator, Optional, Sized, Union

from . import _structure
from ._inputs import tiff_files
from ._listing import Lister, _display_name
from ._tiff import CheckReport, Finding, Tiff, _findings

# Paths per batch when their number is not known, and at most.
_BATCH = 64
_BATCH_MOST = 512
# Batches a pool process holds at once.
_AHEAD = 2
# A batch's documents from this size on travel in a memory file rather than through the pipe.
_INLINE = 1 << 18

Report = Any  # a listing's dict, a Tiff (inspect) or a CheckReport (check)
KINDS = ("listing", "inspect", "check")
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


def _setup_error(error, what="listing") -> WorkerSetupError:
    where = _dask_worker_address() or "%s pid %d" % (socket.gethostname(), os.getpid())
    made = "make pMorvane.cMorvane" if what == "listing" else "load the structure library"
    return WorkerSetupError("cannot %s on %s: %s: %s"
                            % (made, where, type(error).__name__, error), _dask_worker_address())


# What a worker sends back for a batch ("wire", small to pickle): for a listing, the reports as
# they are; for inspect and check, (outcomes, documents): per file the length of its document
# within `documents` (all of them end to end, one buffer) or, when it could not be read, what
# went wrong. One buffer per batch keeps pickling and the caller's work per file near nothing.
def _failed(what, path, error):
    if what == "listing":
        return _failed_report(path, error)
    return getattr(error, "reader_message", None) or "%s: %s" % (type(error).__name__, error)


def _failed_wire(what, paths, error):
    items = [_failed(what, path, error) for path in paths]
    return items if what == "listing" else (items, b"")


def _wire_size(what, wire) -> int:
    return len(wire) if what == "listing" else len(wire[0])


def _counted(what, paths, wire):
    """`wire`, or failed reports of all `paths` when it holds another number of reports."""
    if _wire_size(what, wire) == len(paths):
        return wire
    return _failed_wire(what, paths, RuntimeError("the task returned %d reports for %d paths"
                                                  % (_wire_size(what, wire), len(paths))))


class _Documents:
    """A batch's documents in one buffer (bytes, or the mapping of the memory file a pool
    process wrote), each cut out only when its report is first looked at."""

    __slots__ = ("buffer", "starts")

    def __init__(self, buffer, lengths):
        self.buffer = buffer
        self.starts = list(itertools.accumulate(lengths, initial=0))

    def cut(self, index) -> bytes:
        return bytes(self.buffer[self.starts[index]:self.starts[index + 1]])

    def __del__(self):
        if isinstance(self.buffer, mmap.mmap):
            _unmap_later(self.buffer)


# The thread that unmaps the memory files of reports dropped in this process, and its process:
# freeing a scan's pages (35 ms for the 128 MB of the corpus x 20) would otherwise hold up
# whoever drops the reports. munmap runs without the interpreter's lock.
_unmapping: tuple[int, queue.SimpleQueue] | None = None


def _start_unmapping():
    global _unmapping
    if _unmapping is None or _unmapping[0] != os.getpid():  # a forked child has no such thread
        mappings = queue.SimpleQueue()
        threading.Thread(target=_unmap, args=(mappings,), name="morvane-unmap",
                         daemon=True).start()
        _unmapping = (os.getpid(), mappings)


def _unmap_later(mapping):
    """Hands `mapping` to the unmapping thread; without one in this process it is unmapped
    where it is dropped. A SimpleQueue's put may be called from __del__."""
    try:
        if _unmapping is not None and _unmapping[0] == os.getpid():
            _unmapping[1].put(mapping)
    except Exception:  # at interpreter exit
        pass


def _unmap(mappings):
    while True:
        mapping = mappings.get()
        try:
            mapping.close()
        except BufferError:  # still exported: unmapped when the last view goes
            pass
        del mapping


class _ScannedTiff(Tiff):
    """A Tiff whose document stays in its batch's buffer until it is first looked at."""

    def __init__(self, documents: _Documents, index: int, name: str):
        super().__init__(None, name)
        self._documents: _Documents | None = documents
        self._index = index

    def _cut(self):
        if self._documents is not None:
            self._document = self._documents.cut(self._index)
            self._documents = None

    def _decoded(self) -> dict:
        self._cut()
        return super()._decoded()

    def __getstate__(self):
        self._cut()  # pickled or copied with its own document, not the batch's mapping
        return self.__dict__

    def close(self) -> None:
        self._documents = None
        super().close()


def _delivered(what, paths, wire) -> list[Report]:
    """The reports a batch's wire stands for, as the caller gets them."""
    if what == "listing":
        return wire
    outcomes, buffer = wire
    documents = _Documents(buffer, [o if isinstance(o, int) else 0 for o in outcomes])
    reports: list[Report] = []
    for index, (path, outcome) in enumerate(zip(paths, outcomes)):
        name = _display_name(path)
        if what == "inspect":
            reports.append(_ScannedTiff(documents, index, name) if isinstance(outcome, int)
                           else Tiff(None, name, outcome))
        elif isinstance(outcome, int):
            reports.append(CheckReport(name, _findings(documents.cut(index)), None))
        else:
            # As `morvane check` reports a file it cannot read: never passed over.
            reports.append(CheckReport(
                name, [Finding("unreadable", "error", 0, outcome, None, None)], outcome))
    return reports


class _Runner:
    """What reads each file of a batch on a worker. Raises on making when the worker cannot
    read any file (its libraries do not load)."""

    def __init__(self, what, options):
        self.what = what
        self.options = options
        self.lister = None
        if what == "listing":
            self.lister = Lister(None, options.get("max_ifds", 10000))
        else:
            _structure.library()

    def one(self, path) -> bytes:
        if self.what == "inspect":
            flags = _structure.INSPECT_LAYOUT if self.options.get("layout") else 0
            return _structure.inspect_file(path, flags)
        return _structure.check_file(path, self.options.get("profile"),
                                     self.options.get("policy"))

    def run(self, paths):
        """The wire of `paths` (see _failed); its documents may be a view of the library's
        memory (see _pickled)."""
        if self.what == "listing":
            reports = []
            for path in paths:
                try:
                    reports.append(self.lister.listing(path))
                except Exception as error:
                    reports.append(_failed_report(path, error))
            return reports
        if self.what == "inspect":
            flags = _structure.INSPECT_LAYOUT if self.options.get("layout") else 0
            try:
                outcomes, buffer = _structure.inspect_files(paths, flags)
            except Exception as error:
                return _failed_wire(self.what, paths, error)
            return [o if isinstance(o, int) else _failed(self.what, path, o)
                    for path, o in zip(paths, outcomes)], buffer
        outcomes = []
        documents = []
        for path in paths:
            try:
                document = self.one(path)
            except Exception as error:
                outcomes.append(_failed(self.what, path, error))
                continue
            outcomes.append(len(document))
            documents.append(document)
        return outcomes, b"".join(documents)

    def close(self):
        if self.lister is not None:
            self.lister.close()


def run_batch(what: str, paths, options: dict):
    """The wire of `paths`, in order, read on this worker, as a Dask task returns it (see
    _dask.task_result). Raises WorkerSetupError when this worker cannot read any (its
    libraries do not load)."""
    from . import _dask
    _dask.prepare_worker()
    try:
        runner = _Runner(what, options)
    except Exception as error:
        raise _setup_error(error, what) from None
    try:
        wire = runner.run(paths)
    finally:
        runner.close()
    return _dask.task_result(what, wire, options)


def _pickled(what, wire):
    """`wire` with its documents as bytes, to be pickled."""
    if what == "listing" or isinstance(wire[1], bytes):
        return wire
    return wire[0], bytes(wire[1])


def list_batch(paths, max_ifds: int = 10000) -> list[Report]:
    """The reports of `paths`, in order, through one object made on this thread. Raises
    WorkerSetupError when this worker cannot make the object at all."""
    return run_batch("listing", paths, {"max_ifds": max_ifds})


def _batches(paths, size, count=None, workers=1):
    """Batches of `size` paths. When their number `count` is known, the batches shrink once
    less than two of them a worker are left, down to an eighth of `size`: a worker given the
    last large batch would otherwise keep the others waiting for it."""
    iterator = iter(paths)
    left = count
    least = max(1, size // 8)
    while True:
        if left is not None:
            size = max(least, min(size, -(-left // (2 * workers))))
        batch = list(itertools.islice(iterator, size))
        if not batch:
            return
        if left is not None:
            left -= len(batch)
        yield batch


def _paths_of(paths):
    """A list or other iterable of paths as given; a single path only when it is a directory,
    standing for its TIFF files (as `morvane dump DIR` picks them)."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        if not os.path.isdir(paths):
            raise TypeError("scan takes a list or other iterable of paths, or a directory; %r "
                            "is neither (to scan one file, pass [%r])" % (paths, paths))
        # Listed whole, for the total; unreadable ones fail in the scan.
        return [child for child, _ in tiff_files(paths)]
    return paths


Progress = Union[bool, Callable[[int, Optional[int]], Any], None]


class _Line:
    """Progress on standard error without tqdm: one line, rewritten at most twice a second."""

    def __init__(self, what):
        self.what = what
        self.shown = 0.0

    def __call__(self, done, total):
        now = time.monotonic()
        if done != total and now - self.shown < 0.5:
            return
        self.shown = now
        of = "" if total is None else "/%d" % total
        sys.stderr.write("\rscan (%s): %d%s files" % (self.what, done, of))
        sys.stderr.flush()

    def close(self):
        if self.shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


class _Bar:
    """Progress on a tqdm bar."""

    def __init__(self, tqdm, total, what):
        self.bar = tqdm(total=total, unit="file", desc="scan (%s)" % what)
        self.done = 0

    def __call__(self, done, total):
        if total is not None and self.bar.total != total:
            self.bar.total = total
        self.bar.update(done - self.done)
        self.done = done

    def close(self):
        self.bar.close()


def _progress_of(progress, total, what):
    if callable(progress):
        return progress
    try:
        from tqdm import tqdm
    except ImportError:
        return _Line(what)
    return _Bar(tqdm, total, what)


def _reported(reports, progress, total, step):
    """`reports` as they come, telling `progress` (done, total) every `step` of them, and at
    the end, when the total is what was done."""
    done = 0
    try:
        for report in reports:
            yield report
            done += 1
            if done % step == 0:
                progress(done, total)
        progress(done, done)
    finally:
        reports.close()
        if isinstance(progress, (_Bar, _Line)):
            progress.close()


def _batch_size_for(count, workers):
    """Eight batches a worker, so all stay busy to the end; none so large that the scan's
    window holds too much, nor so small that each task's own cost counts."""
    if count is None:
        return _BATCH
    return max(1, min(_BATCH_MOST, -(-count // (8 * workers))))


def default_workers() -> int:
    """One worker per CPU this process may run on (taskset, cgroups' cpusets)."""
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def iter_scan(paths: Iterable[PathLike] | PathLike, client=None, *, what: str = "listing",
              batch_size: int | None = None, window: int | None = None,
              max_workers: int | None = None, max_ifds: int = 10000, mp_context=None,
              timeout: float | None = None, profile: str = "tiff",
              policy: PathLike | None = None, layout: bool = False,
              progress: Progress = None, total: int | None = None) -> Iterator[Report]:
    """Yields one report per path, in input order, as soon as it and all before it are done.

    `what` chooses the report: "listing", the component's listing as a dict (`listing(path)`);
    "inspect", a Tiff (`open(path)`, decoded when first looked at; a file that cannot be read
    has `ok` False and its `error`); "check", a CheckReport (file, findings under `profile` and
    `policy`, error), a file that cannot be read having an "unreadable" finding as
    `morvane check` gives it.

    `paths` may be any iterable (a generator over millions of names), or a directory (its TIFF
    files); a single path that is not a directory is refused (TypeError). At most `window`
    batches of `batch_size` paths are in flight at once, so neither the paths nor the results
    are ever held whole. By default a batch holds an eighth of each worker's share of the
    paths when they have a length (at most 512; smaller towards the end, so that the workers
    finish together), else 64.

    Without a client, a local pool of `max_workers` processes (default: one per CPU this
    process may use; `mp_context`, a multiprocessing context, chooses how they start). A worker
    that dies has its batch listed again, file by file; a file whose worker dies again gets a
    failed report. With a `distributed.Client` the batches run as tasks on its workers; a
    batch whose worker cannot load the libraries runs on another; when the scheduler is gone
    for longer than `timeout` seconds (default: the client's connect timeout) the scan raises
    ScanError. A worker that runs a batch keeps up to 64 MiB of the memory it frees (see
    _dask.prepare_worker).

    `progress` True shows a tqdm bar when tqdm is installed (Debian's python3-tqdm), else a
    line on standard error; a callable is called as progress(done, total) after each batch
    delivered and at the end. The total is `total`, else len(paths) when paths has one (a
    list, a directory), else None."""
    if batch_size is not None and batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    if what not in KINDS:
        raise ValueError("what must be one of %s, not %r" % (", ".join(KINDS), what))
    options: dict = {"max_ifds": max_ifds}
    if what == "inspect":
        options["layout"] = layout
    elif what == "check":
        options["profile"] = profile
        options["policy"] = None if policy is None else os.fsdecode(policy)
        # A bad profile or policy is the caller's mistake, said once, not a failure per file.
        _structure.check_bytes(b"", profile, options["policy"])
    chosen = _paths_of(paths)
    if total is None and isinstance(chosen, Sized):
        total = len(chosen)
    workers = max_workers or default_workers()
    count = len(chosen) if isinstance(chosen, Sized) else None
    threads = workers if client is None else max(1, sum(client.nthreads().values()))
    if batch_size is None:
        batch_size = _batch_size_for(count, threads)
        # One worker waits for nobody, and a Dask task's own cost outweighs the wait (its
        # scheduler also moves queued tasks to idle workers): their batches stay whole.
        guided = threads > 1 and client is None
        batches = _batches(chosen, batch_size, count if guided else None, threads)
    else:
        batches = _batches(chosen, batch_size)
    if client is None:
        reports = _pool_scan(batches, workers, window or 4 * workers, what, options, mp_context)
    else:
        from ._dask import dask_scan
        reports = dask_scan(batches, client, window, what, options, timeout)
    if not progress:
        return reports
    return _reported(reports, _progress_of(progress, total, what), total, batch_size)


def scan(paths: Iterable[PathLike] | PathLike, client=None, **options) -> list[Report]:
    """The reports of all `paths` as a list in input order (see iter_scan)."""
    return list(iter_scan(paths, client, **options))


# -- the local pool ---------------------------------------------------------------------------

# glibc's malloc parameters (malloc.h).
_M_TRIM_THRESHOLD, _M_MMAP_THRESHOLD = -1, -3


def _keep_freed_memory(trim=256 << 20):
    """Has this process's malloc (glibc's) keep the memory a file's document is made in for
    the next file, up to `trim` bytes of it: by default it maps each block of some megabytes
    afresh and hands it back when freed, and faulting those pages in again was a third of a
    pool process's time. A pool process lives for one scan, so what it keeps is its largest
    batch's worth."""
    try:
        mallopt = ctypes.CDLL(None).mallopt
    except (OSError, AttributeError):  # not glibc
        return
    mallopt.argtypes = [ctypes.c_int, ctypes.c_int]
    mallopt(_M_MMAP_THRESHOLD, 32 << 20)
    mallopt(_M_TRIM_THRESHOLD, trim)


def _pool_worker(connection, what, options):
    """A pool process: reads each batch it is sent through one runner made here, until told
    to stop or its parent goes away."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # on Ctrl-C the parent stops the scan
    _keep_freed_memory()
    try:
        runner = _Runner(what, options)
        problem = None
    except Exception as error:
        runner, problem = None, _setup_error(error, what)
    try:
        while True:
            try:
                job = connection.recv()
            except (EOFError, OSError):
                return
            if job is None:
                return
            key, paths = job
            if runner is None:
                connection.send((key, _failed_wire(what, paths, problem)))
            else:
                _send_wire(connection, key, what, runner.run(paths))
    finally:
        if runner is not None:
            runner.close()


def _send_wire(connection, key, what, wire):
    """Sends a batch's wire. Many documents go in a memory file whose descriptor travels
    beside the message: the caller maps it rather than reading it all through the pipe (which
    would make the caller the scan's bottleneck), and looks only at what it needs."""
    if (what == "listing" or not wire[1] or len(wire[1]) < _INLINE
            or not hasattr(os, "memfd_create")):
        connection.send((key, _pickled(what, wire)))
        return
    outcomes, documents = wire
    memory = os.memfd_create("morvane-scan", os.MFD_CLOEXEC)
    try:
        with open(memory, "wb", closefd=False) as out:
            out.write(documents)
        connection.send((key, (outcomes, len(documents))))
        reduction.send_handle(connection, memory, None)
    finally:
        os.close(memory)


def _received_wire(connection, what):
    """(key, wire) of the next answer on `connection` (see _send_wire)."""
    key, wire = connection.recv()
    if what != "listing" and isinstance(wire[1], int):
        _start_unmapping()
        memory = reduction.recv_handle(connection)
        try:
            wire = (wire[0], mmap.mmap(memory, wire[1], prot=mmap.PROT_READ))
        finally:
            os.close(memory)
    return key, wire


class _Pool:
    """Processes, each with its own pipe, so the batches a process held are known when it dies.
    Each holds up to _AHEAD batches, so it starts the next as soon as it sends one."""

    def __init__(self, size, what, options, context):
        self.size = size
        self.what = what
        self.options = options
        self.context = context or multiprocessing.get_context()
        self.idle = []
        self.busy = {}  # connection -> (process, deque of its tasks, oldest first)

    def offer(self, task) -> bool:
        """Hands `task` to a process with room for it; False when none has. A retried task
        goes to a process holding nothing else: if its file kills the process, nothing else
        goes with it."""
        alone = task[3] > 0
        if self.idle:
            process, connection = self.idle.pop()
            self.busy[connection] = (process, collections.deque())
        elif len(self.busy) < self.size:
            process, connection = self._start()
            self.busy[connection] = (process, collections.deque())
        elif alone:
            return False
        else:
            room = [c for c, (_, tasks) in self.busy.items()
                    if len(tasks) < _AHEAD and tasks[0][3] == 0]
            if not room:
                return False
            connection = room[0]
        self.busy[connection][1].append(task)
        # A process that died before reading it is seen by wait(), its tasks with it.
        try:
            connection.send((task[0], task[2]))
        except OSError:
            pass
        return True

    def _start(self):
        connection, child = self.context.Pipe()
        process = self.context.Process(target=_pool_worker, args=(child, self.what, self.options),
                                       daemon=True)
        process.start()
        child.close()
        return process, connection

    def wait(self):
        """[(task, its wire or None when its process died, exit code)] for the tasks that
        ended; blocks until one does."""
        sentinels = {process.sentinel: connection
                     for connection, (process, _) in self.busy.items()}
        ready = multiprocessing.connection.wait(list(self.busy) + list(sentinels))
        ended = []
        for connection in {sentinels.get(item, item) for item in ready}:
            process, tasks = self.busy[connection]
            wire = None
            try:
                if connection.poll():
                    key, wire = _received_wire(connection, self.what)
                    if key != tasks[0][0]:
                        wire = None
            except (EOFError, OSError):
                wire = None
            if wire is not None:
                ended.append((tasks.popleft(), wire, None))
                if not tasks:
                    del self.busy[connection]
                    self.idle.append((process, connection))
                continue
            del self.busy[connection]
            connection.close()
            process.join(1)
            ended += [(task, None, process.exitcode) for task in tasks]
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


def _pool_scan(batches, workers, depth, what, options, context):
    """Batches go to free processes; a task is (batch number, first index, paths, attempt)."""
    pool = _Pool(workers, what, options, context)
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
            # Work is handed out before reports are: the processes go on while the caller
            # looks at them.
            while waiting and pool.offer(waiting[0]):
                waiting.popleft()
            while head in slots and not missing[head]:
                reports = slots.pop(head)
                del missing[head]
                head += 1
                yield from reports
            if exhausted and head == next_batch:
                finished = True
                return
            if not pool.busy:
                continue
            for (number, first, paths, attempt), wire, code in pool.wait():
                if wire is None and attempt == 0:
                    # Again, one file per task: a file that kills its process loses only itself.
                    waiting.extendleft((number, first + i, [path], 1)
                                       for i, path in reversed(list(enumerate(paths))))
                    continue
                if wire is None:
                    wire = _failed_wire(what, paths, WorkerDied(
                        "the pool process listing it ended (%s), also when retried"
                        % _death(code)))
                reports = _delivered(what, paths, _counted(what, paths, wire))
                slots[number][first:first + len(paths)] = reports
                missing[number] -= len(paths)
    finally:
        pool.close(quickly=not finished)
