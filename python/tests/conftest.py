"""Fixtures for the package's tests: the real module, built sample files, an isolated registry.
CTest sets MORVANE_PLATFORM_LIBRARY, MORVANE_MODULE and MORVANE_CLIENT to the build tree's."""

import os
import signal
import subprocess
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))
import tiff_builder  # noqa: E402


@pytest.fixture(autouse=True)
def own_registry(tmp_path, monkeypatch):
    # Never the user's registry: a test that registers must not leave anything behind.
    monkeypatch.setenv("MORVANE_REGISTRY", str(tmp_path / "registry"))


@pytest.fixture
def sample(tmp_path):
    path = tmp_path / "sample.tif"
    path.write_bytes(tiff_builder.sample())
    return str(path)


@pytest.fixture
def tiff():
    import morvane
    with morvane.Dispatch(module=os.environ.get("MORVANE_MODULE")) as obj:
        yield obj


@pytest.fixture
def corpus():
    path = os.environ.get("MORVANE_CORPUS", "")
    if not path or not os.path.isdir(path):
        pytest.skip("no TIFF corpus: set MORVANE_CORPUS (or configure with -DMORVANE_CORPUS=DIR) "
                    "to a directory of TIFF files")
    files = sorted(os.path.join(d, f) for d, _, names in os.walk(path) for f in names)
    if not files:
        pytest.skip("the corpus at %s holds no files" % path)
    return files


@pytest.fixture
def client():
    path = os.environ.get("MORVANE_CLIENT", "")
    if not os.path.isfile(path):
        pytest.skip("MORVANE_CLIENT does not name the built morvane client")
    return path


def descriptors_on(path):
    """How many of this process's descriptors are open on `path`."""
    target = os.path.realpath(path)
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            if os.path.realpath(os.readlink("/proc/self/fd/" + fd)) == target:
                count += 1
        except OSError:
            pass
    return count


def interrupted_at_first_report(script, paths, timeout):
    """Runs `script` in a session of its own with `paths` as arguments, sends the session
    SIGINT once the script prints "listing", and returns (out, err, exit status)."""
    # A session of its own, so the interrupt reaches every process of it as a terminal's would.
    child = subprocess.Popen([sys.executable, "-c", script, *paths], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=os.environ, start_new_session=True,
                             # As in a terminal's foreground job, whatever this process ignores.
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        assert child.stdout.readline() == b"listing\n"
        os.killpg(child.pid, signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    return out, err, child.returncode
