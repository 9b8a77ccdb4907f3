"""The package's type hints hold: mypy checks the package, and a use of it written as a user
would, where one wrong assignment must be the only finding."""

import os
import shutil
import subprocess

import pytest

USE = '''import pathlib
import morvane

with morvane.Dispatch() as tiff:
    opened = tiff.TIFFOpen(pathlib.Path("a.tif"))
report = morvane.listing(pathlib.Path("a.tif"))
line: bytes = morvane.json_line(report)
reports: list[dict] = morvane.scan(["a.tif"], batch_size=2, timeout=5.0)
workers: int = morvane.default_workers()
try:
    tiff.Nope
except morvane.ComError as error:
    code: str = error.code
wrong: str = morvane.json_line(report)
with morvane.open(pathlib.Path("a.tif")) as typed:
    width: int = typed.ifds[0].tags["ImageWidth"].value
    shape: tuple[int, ...] = typed.ifds[0].shape
findings: list[morvane.Finding] = morvane.check(b"II*", profile="baseline")
tiffs: list = morvane.scan(["a.tif"], what="inspect")
'''


def test_mypy_accepts_the_package_and_its_use(tmp_path):
    mypy = shutil.which("mypy")
    if mypy is None:
        pytest.skip("mypy is not installed (Debian's mypy): the type hints are not checked")
    package = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    use = tmp_path / "use.py"
    use.write_text(USE)
    done = subprocess.run([mypy, "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
                           "--no-error-summary", os.path.join(package, "morvane"), str(use)],
                          capture_output=True, text=True, cwd=tmp_path, timeout=300,
                          env=dict(os.environ, MYPYPATH=package))
    findings = done.stdout.splitlines()
    assert len(findings) == 1, done.stdout + done.stderr
    assert findings[0].startswith("use.py:14: error: Incompatible types in assignment")
