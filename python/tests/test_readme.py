"""The README's Python example runs as written, and is no longer than ten lines of code."""

import os
import re
import subprocess
import sys

import pytest

import tiff_builder


def test_readme_example_runs(tmp_path):
    readme = os.environ.get("MORVANE_README", "")
    if not os.path.isfile(readme):
        pytest.skip("MORVANE_README does not name the project README")
    text = open(readme, encoding="utf-8").read()
    found = re.search(r"<!-- python example[^>]*-->\n```python\n(.*?)```", text, re.S)
    assert found, "no marked Python example in the README"
    code = found.group(1)
    assert len([line for line in code.splitlines() if line.strip()]) <= 10
    # As written, from the top of a tree that has build/share/sample.tif.
    (tmp_path / "build" / "share").mkdir(parents=True)
    (tmp_path / "build" / "share" / "sample.tif").write_bytes(tiff_builder.sample())
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                          text=True, env=os.environ, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == ("{'ByteOrder': 'II', 'Version': 42, 'FirstOffSet': 30, "
                        "'NumberOfTags': 4, 'IFDEntryCount': 2}")
    assert lines[1:] == ["0 ImageWidth 640", "0 BitsPerSample 8,8,8",
                         "0 ImageDescription Caf\xe9 \x80\xff!", "0 XResolution 72/1",
                         "1 StripOffsets 264"]
