"""Threads and release: an object serves only its creating thread, and goes away exactly once
however it is released (with, close, garbage collection), also after its module was unloaded."""

import copy
import gc
import os
import pickle
import subprocess
import sys
import threading

import pytest

import morvane
from conftest import descriptors_on


def _in_thread(function):
    box = {}

    def run():
        try:
            box["value"] = function()
        except BaseException as error:  # handed back to the test's thread
            box["error"] = error
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    return box


def test_calls_from_another_thread_are_refused(tiff, sample):
    assert tiff.TIFFOpen(sample)
    for call in (lambda: tiff.TIFFCountIFD, lambda: tiff.TIFFGetTag(0),
                 lambda: tiff.TIFFDataInfo(TagNumber=262, Data="2"),
                 lambda: setattr(tiff, "TIFFFileName", "x"), lambda: tiff.TIFFNewName):
        box = _in_thread(call)
        assert isinstance(box.get("error"), morvane.ComError), box
        assert box["error"].hresult == -0x7FFEFEF2  # 0x8001010E
        assert box["error"].code == "0x8001010E"
    assert tiff.TIFFCountIFD == 2  # still fine on its own thread


def test_objects_made_on_worker_threads_work_there(sample):
    def work():
        with morvane.Dispatch() as obj:
            obj.TIFFOpen(sample)
            return obj.TIFFCountIFD
    results = [None] * 4
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, work()))
               for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == [2, 2, 2, 2]


def test_with_close_and_gc_release_the_file(sample):
    with morvane.Dispatch() as obj:
        obj.TIFFOpen(sample)
        assert descriptors_on(sample) == 1
    assert descriptors_on(sample) == 0 and obj.closed
    obj.close()  # twice is fine
    with pytest.raises(morvane.ComError) as error:
        obj.TIFFCountIFD
    assert error.value.code == "0x80010108"

    obj = morvane.Dispatch()
    obj.TIFFOpen(sample)
    obj.close()
    assert descriptors_on(sample) == 0

    obj = morvane.Dispatch()
    obj.TIFFOpen(sample)
    header = obj.TIFFGetHeader()
    del obj
    gc.collect()
    assert descriptors_on(sample) == 0
    assert header.ByteOrder == "II"  # results are copies: they outlive the object


def test_release_after_unload_never_crashes(sample):
    # In a process of its own, so the unload does not disturb the other tests' objects.
    script = """
import gc, morvane
first = morvane.Dispatch()
first.TIFFOpen(%r)
entries = first.TIFFGetTag(0)
first.close()
morvane.free_unused_modules()
assert morvane.loaded_module_count() == 0, morvane.loaded_module_count()
first.close()
del first
gc.collect()
assert entries[0].TagNumber == 256
again = morvane.Dispatch()  # loads the module anew
assert again.TIFFOpen(%r) and again.TIFFCountIFD == 2
print("ok")
""" % (sample, sample)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=os.environ, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


def test_registry_creation_and_default(sample, tmp_path):
    # Nothing registered: the module beside the platform library (or $MORVANE_MODULE).
    with morvane.Dispatch("pMorvane.cMorvane") as obj:
        assert obj.TIFFOpen(sample)
    client = os.environ.get("MORVANE_CLIENT")
    if not client:
        pytest.skip("MORVANE_CLIENT not set: cannot register the module")
    module = os.environ["MORVANE_MODULE"]
    subprocess.run([client, "register", module], check=True, env=os.environ)
    try:
        with morvane.Dispatch("pMorvane.cMorvane") as obj:
            assert obj.TIFFOpen(sample) and obj.TIFFCountIFD == 2
    finally:
        subprocess.run([client, "unregister", module], check=True, env=os.environ)


def test_a_copy_holds_a_reference_of_its_own(tiff, sample):
    other = copy.copy(tiff)
    assert other.TIFFOpen(sample) and other.TIFFCountIFD == 2
    del other
    gc.collect()
    assert tiff.TIFFCountIFD == 2  # the same object, still alive for the original
    kept = copy.copy(tiff)
    tiff.close()
    assert kept.TIFFCountIFD == 2
    kept.close()
    with pytest.raises(TypeError, match="cannot be deep-copied"):
        copy.deepcopy(morvane.Dispatch())


def test_a_live_object_is_not_pickled(tiff):
    with pytest.raises(TypeError, match="cannot be pickled"):
        pickle.dumps(tiff)
    with pytest.raises(TypeError, match="cannot be pickled"):
        pickle.dumps(morvane.Lister(tiff))
