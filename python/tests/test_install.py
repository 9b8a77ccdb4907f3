"""cmake --install puts the package beside the libraries, and it runs from there with no
settings: the platform library, the module and the C loop are all found under the prefix."""

import json
import os
import subprocess
import sys

import pytest


def test_installed_package_runs_without_settings(tmp_path):
    build, cmake = os.environ.get("MORVANE_BUILD_DIR"), os.environ.get("MORVANE_CMAKE")
    if not build or not cmake:
        pytest.skip("MORVANE_BUILD_DIR and MORVANE_CMAKE name the build tree and cmake (CTest "
                    "sets them)")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", build, "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=300)
    env = {k: v for k, v in os.environ.items()
           if k not in ("MORVANE_PLATFORM_LIBRARY", "MORVANE_MODULE", "PYTHONPATH")}
    env["PYTHONPATH"] = str(prefix / "lib" / "python3" / "dist-packages")
    sample = prefix / "share" / "morvane" / "sample.tif"
    script = ("import json, morvane, morvane._listing as l, morvane._platform as p; "
              "print(json.dumps([p.platform_library_path(), l._fast is not None, "
              "morvane.listing(%r)['ok']]))" % str(sample))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          env=env, timeout=60)
    assert done.returncode == 0, done.stderr
    library, fast, ok = json.loads(done.stdout)
    assert library == os.path.realpath(prefix / "lib" / "libmorvane_platform.so")
    assert (prefix / "lib" / "python3" / "dist-packages" / "morvane" / "py.typed").is_file()
    assert ok is True
    assert fast == (os.environ.get("MORVANE_EXPECT_FAST") == "ON")
    listed = subprocess.run([sys.executable, "-m", "morvane", str(sample)], capture_output=True,
                            env=env, timeout=60)
    client = subprocess.run([str(prefix / "bin" / "morvane"), "dump", "--json", str(sample)],
                            capture_output=True, env=env, timeout=60)
    assert listed.returncode == 0 and listed.stdout == client.stdout
