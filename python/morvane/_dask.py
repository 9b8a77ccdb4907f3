"""Scans on a Dask cluster: the client's side (batches submitted away from workers that cannot
read them, results fetched as tasks end and delivered in input order, the loss of the scheduler
told from a failed task) and how a batch's answers leave a worker."""

from __future__ import annotations

import collections
import ipaddress
import pickle
import threading
import time

from . import _scan

# How often a wait looks up from a result to see whether the cluster is still there.
_LOOK_UP = 0.25
# The freed memory a Dask worker keeps for its next batch (see prepare_worker).
_WORKER_TRIM = 64 << 20


class _Wire:
    """A batch's answers for inspect and check as a task returns them: per file its document's
    length or what went wrong, and the documents end to end. Pickled with protocol 5 (as Dask
    does), the documents travel as a buffer of their own, never copied into the pickle."""

    __slots__ = ("outcomes", "documents")

    def __init__(self, outcomes, documents):
        self.outcomes = outcomes
        self.documents = documents

    def __reduce_ex__(self, protocol):
        documents = (pickle.PickleBuffer(self.documents) if protocol >= 5
                     else bytes(self.documents))
        return _Wire, (self.outcomes, documents)


_worker_prepared = False


def prepare_worker() -> None:
    """Once in a Dask worker's process: glibc's malloc keeps up to _WORKER_TRIM of freed memory
    and serves blocks of some megabytes from it. A worker's nanny has it hand back anything
    above 64 KiB, which also maps each document's blocks afresh, and faulting them in again
    doubled the time a batch took (0.9 s against 0.4 s of the workers' time on the corpus x 20).
    What the worker keeps stays bounded, and within what Dask's memory limits count."""
    global _worker_prepared
    if _worker_prepared or _scan._dask_worker_address() is None:
        return
    _worker_prepared = True
    _scan._keep_freed_memory(_WORKER_TRIM)


_Serialized = None


def _serialized_type():
    """Distributed's already-serialised value, sized by its frames for the worker's memory
    accounting."""
    global _Serialized
    if _Serialized is None:
        from distributed.protocol.serialize import Serialized

        class SerializedBatch(Serialized):
            def __sizeof__(self):
                return sum(memoryview(frame).nbytes for frame in self.frames)

        _Serialized = SerializedBatch
    return _Serialized


def task_result(what: str, wire, options: dict):
    """What a task returns for `wire`. For inspect and check, a _Wire; serialised here without
    compression when the client said it is on this machine (options["near"]): distributed
    compresses large frames by default (lz4 when installed), which over loopback costs more
    than it saves, the client decompressing every batch on its one thread (0.25 to 0.3 s of a
    0.7 s scan of 128 MB). Elsewhere the frames are distributed's to compress."""
    if what == "listing":
        return wire
    result = _Wire(*wire)
    if not options.get("near"):
        return result
    try:
        address = _scan._dask_worker_address()
        if address is None or address.startswith("inproc://"):
            return result  # handed over in this process, never serialised
        from distributed.protocol import serialize
        header, frames = serialize(result, serializers=("pickle",))
    except Exception:  # a distributed that serialises otherwise: its own way
        return result
    header["compression"] = (False,) * len(frames)
    return _serialized_type()(header, frames)


def _received(what, wire):
    """A batch's wire as the caller reads it (see _scan._delivered)."""
    if what == "listing" or isinstance(wire, tuple):  # a tuple from an older worker
        return wire
    if not isinstance(wire, _Wire):
        from distributed.protocol.serialize import Serialized, deserialize
        if isinstance(wire, Serialized):  # handed over unopened
            wire = deserialize(wire.header, wire.frames)
    return wire.outcomes, wire.documents


def _is_loopback(host) -> bool:
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def client_timeout(client, timeout):
    if timeout is not None:
        return float(timeout)
    try:
        import dask
        from dask.utils import parse_timedelta
        return float(parse_timedelta(dask.config.get("distributed.comm.timeouts.connect")))
    except Exception:
        return 30.0


class _Flight:
    """A batch in flight: its task, and its wire once fetched."""

    __slots__ = ("batch", "future", "wire")

    def __init__(self, batch, future):
        self.batch = batch
        self.future = future
        self.wire = None


class _Cluster:
    """The client's side of a scan: submits batches away from workers that cannot load the
    libraries, fetches what ended, and tells a task's failure from the loss of the scheduler."""

    def __init__(self, client, what, options, timeout):
        self.client = client
        self.what = what
        self.timeout = timeout
        self.unusable = {}  # worker address -> why
        self.ended = threading.Event()  # set when a task ends, so a wait looks at once
        near = self._near()
        self.options = dict(options, near=near)
        # Through the scheduler by default, as distributed gathers (a client may not reach
        # the workers); straight from the workers when they are on this machine, which spares
        # each batch a hop and the scheduler's loop, here the client's own.
        chosen = getattr(client, "direct_to_workers", None)
        self.direct = near if chosen is None else bool(chosen)

    def _near(self) -> bool:
        """Whether the scheduler and every worker are on this machine."""
        try:
            from distributed.comm import (get_address_host, get_local_address_for, parse_address,
                                          parse_host_port)
            scheduler = self.client.scheduler.address
            # This machine's address towards the scheduler ("tcp://HOST", no port).
            here = parse_host_port(parse_address(get_local_address_for(scheduler))[1], 0)[0]
            hosts = {get_address_host(address) for address in [scheduler, *self._workers()]}
        except Exception:
            return False
        return all(host == here or _is_loopback(host) for host in hosts)

    def submit(self, batch) -> _Flight:
        return _Flight(batch, self._submit(batch))

    def _submit(self, batch):
        options = {}
        if self.unusable:
            usable = [w for w in self._workers() if w not in self.unusable]
            if not usable:
                return None
            options = {"workers": usable, "allow_other_workers": False}
        # pure=False: the same paths listed twice are two listings (files change).
        future = self.client.submit(_scan.run_batch, self.what, batch, self.options, pure=False,
                                    **options)
        future.add_done_callback(lambda _: self.ended.set())
        return future

    def _workers(self):
        try:
            return list(self.client.scheduler_info()["workers"])
        except Exception:
            return []

    def _connected(self, delivered):
        """Returns once the client is connected; ScanError when it stays away past the
        timeout."""
        if self._running():
            return False
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            time.sleep(_LOOK_UP)
            if self._running():
                return True
        raise _scan.ScanError(
            "lost the Dask scheduler%s: no connection for %g s (status %r); %d reports were "
            "delivered, the rest of the scan is not listed"
            % (self._where(), self.timeout, self.client.status, delivered))

    def _where(self):
        try:
            return " at " + self.client.scheduler.address
        except Exception:
            return ""

    def _fetch(self, flights, head):
        """Fetches, in one call, the wires of every flight whose task has ended, so results
        come over while later tasks run and while the caller looks at earlier reports. When
        that fails, the oldest (`head`) is fetched alone; a batch whose ended task cannot be
        fetched while the scheduler is there (its result does not unpickle here) gets failed
        reports with the reason, rather than being asked for again and again."""
        ready = [f for f in flights
                 if f.wire is None and f.future is not None and f.future.status == "finished"]
        if not ready or not self._running():
            return
        try:
            wires = [_received(self.what, wire) for wire in
                     self.client.gather([f.future for f in ready], direct=self.direct)]
        except Exception:
            if head not in ready:
                return
            try:
                head.wire = _received(self.what,
                                      self.client.gather(head.future, direct=self.direct))
            except Exception as error:
                if self._running() and head.future.status == "finished":
                    head.wire = _scan._failed_wire(self.what, head.batch, RuntimeError(
                        "its task ended but its result cannot be fetched: %s: %s"
                        % (type(error).__name__, error)))
            return
        for flight, wire in zip(ready, wires):
            flight.wire = wire

    def _running(self):
        return getattr(self.client, "status", "running") == "running"

    def result(self, flight, flights, delivered):
        """The wire of `flight`, the oldest of `flights`. Submitted again when its worker could
        not load the libraries (to the others), and when it was lost with the scheduler that
        came back (twice at most)."""
        lost = 0
        while True:
            if flight.future is None:
                why = "; ".join(sorted(set(self.unusable.values())))
                return _scan._failed_wire(self.what, flight.batch,
                                          _scan.WorkerSetupError("no worker can read it: " + why))
            if flight.wire is None:
                self.ended.clear()  # before looking, so an end while fetching is not missed
                self._fetch(flights, flight)
            if flight.wire is not None:
                wire, flight.wire = flight.wire, None
                return _scan._counted(self.what, flight.batch, wire)
            future = flight.future
            status = future.status
            if status == "pending":
                self.ended.wait(_LOOK_UP)
            came_back = self._connected(delivered)
            status = future.status
            if status in ("pending", "finished") and not came_back:
                continue  # still running, or done since: look again
            if came_back or (status in ("cancelled", "lost") and lost < 2):
                lost += 1
                flight.future = self._submit(flight.batch)  # the scheduler forgot it
                continue
            error = future.exception() if status == "error" else None
            if error is None:
                error = RuntimeError("the task ended %s" % status)
            if isinstance(error, _scan.WorkerSetupError) and error.worker is not None:
                self.unusable[error.worker] = str(error)
                flight.future = self._submit(flight.batch)
                continue
            return _scan._failed_wire(self.what, flight.batch, error)


def dask_scan(batches, client, window, what, options, timeout):
    cluster = _Cluster(client, what, options, client_timeout(client, timeout))
    depth = window or 4 * max(1, sum(client.nthreads().values()))
    pending = collections.deque()
    delivered = 0

    def oldest():
        reports = _scan._delivered(what, pending[0].batch,
                                   cluster.result(pending[0], pending, delivered))
        pending.popleft()
        return reports

    try:
        for batch in batches:
            pending.append(cluster.submit(batch))
            while len(pending) >= depth:
                reports = oldest()
                delivered += len(reports)
                yield from reports
        while pending:
            reports = oldest()
            delivered += len(reports)
            yield from reports
    finally:
        futures = [f.future for f in pending if f.future is not None]
        # Without a scheduler a cancel would wait for it: its tasks went with it.
        if futures and cluster._running():
            try:
                client.cancel(futures)
            except Exception:  # the connection may go at any moment
                pass
