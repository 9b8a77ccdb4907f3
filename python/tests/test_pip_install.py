"""`pip install` of the package, offline, into the two kinds of venv Debian's Python makes: one
without pip or setuptools (the system's pip installs into it), one that sees the system's
packages. The installed package runs with no settings, on the native libraries it bundled."""

import json
import os
import shutil
import subprocess
import sys

import pytest

import tiff_builder

_SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture
def library_dir():
    build = os.environ.get("MORVANE_BUILD_DIR")
    if not build:
        pytest.skip("MORVANE_BUILD_DIR names the build tree whose libraries are bundled (CTest "
                    "sets it)")
    done = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True)
    if done.returncode != 0:
        pytest.skip("this interpreter has no pip (Debian: python3-pip)")
    return os.path.join(build, "lib")


@pytest.mark.parametrize("kind", ["without-pip", "system-site-packages"])
def test_offline_install_into_a_venv_runs_without_settings(tmp_path, library_dir, kind):
    source = tmp_path / "source"  # a copy: a build writes beside the sources
    shutil.copytree(_SOURCE, source, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__", "tests"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--" + kind, str(venv)], check=True,
                   capture_output=True, timeout=120)
    python = str(venv / "bin" / "python")
    (tmp_path / "pip.conf").write_text("")  # none of the machine's indexes or links
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("MORVANE_", "PIP_")) and k != "PYTHONPATH"}
    env.update(PIP_CONFIG_FILE=str(tmp_path / "pip.conf"), MORVANE_LIBRARY_DIR=library_dir)
    pip = ([python, "-m", "pip"] if kind == "system-site-packages"
           else [sys.executable, "-m", "pip", "--python", python])
    done = subprocess.run(pip + ["install", "--no-build-isolation", "--no-index",
                                 "--disable-pip-version-check", str(source)],
                          capture_output=True, text=True, env=env, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr

    del env["MORVANE_LIBRARY_DIR"]
    sample = tmp_path / "sample.tif"
    sample.write_bytes(tiff_builder.sample())
    script = ("import json, sys, morvane, morvane._listing as l, morvane._platform as p\n"
              "t = morvane.open(sys.argv[1])\n"
              "s = morvane.scan([sys.argv[1]] * 3, what='inspect', max_workers=2)\n"
              "print(json.dumps([p.platform_library_path(), l._fast is not None,\n"
              "    morvane.listing(sys.argv[1])['ok'], t.ifds[0].shape, [r.ok for r in s]]))\n")
    done = subprocess.run([python, "-c", script, str(sample)], capture_output=True, text=True,
                          env=env, cwd=str(tmp_path), timeout=120)
    assert done.returncode == 0, done.stderr
    library, fast, listed, shape, scanned = json.loads(done.stdout)
    site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"],
                          capture_output=True, text=True, check=True).stdout.strip()
    assert library == os.path.join(site, "morvane", "native", "libmorvane_platform.so")
    assert listed is True and shape == list(morvane_shape(sample)) and scanned == [True] * 3
    # The C loop needs setuptools to build it, which only the second venv sees.
    expect_fast = kind == "system-site-packages" and os.environ.get("MORVANE_EXPECT_FAST") == "ON"
    assert fast == expect_fast
    assert os.path.isfile(os.path.join(site, "morvane", "py.typed"))


def morvane_shape(path):
    import morvane
    return morvane.open(str(path)).ifds[0].shape
