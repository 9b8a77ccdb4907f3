"""listing() and python3 -m morvane against the C++ client: the same structure, the same bytes."""

import ctypes
import json
import os
import stat
import struct
import subprocess
import sys

import pytest

import morvane
import tiff_builder


def _files(tmp_path):
    """Files covering every shape of a report: whole, failing IFD, no file, not a TIFF,
    a directory, a name that is not UTF-8."""
    (tmp_path / "sample.tif").write_bytes(tiff_builder.sample())
    (tmp_path / "past_end.tif").write_bytes(tiff_builder.past_end())
    (tmp_path / "text.txt").write_bytes(b"not a TIFF at all")
    (tmp_path / "control \x1b\x7f.tif").write_bytes(tiff_builder.build([[tiff_builder.entry(
        270, tiff_builder.ASCII, b"\x01\x1b\x7f\x85\x9f\xa0\\\"\0end")]]))
    (tmp_path / "dir").mkdir()
    bad_name = os.path.join(os.fsencode(tmp_path), b"bad\xff\xfe.tif")
    with open(bad_name, "wb") as out:
        out.write(tiff_builder.sample())
    return [str(tmp_path / name) for name in ("sample.tif", "past_end.tif", "text.txt",
                                              "control \x1b\x7f.tif", "dir", "missing.tif")] + [
        os.fsdecode(bad_name), ""]


def _both(client, paths, *options, pure=False):
    arguments = [os.fsencode(p) for p in paths]
    env = dict(os.environ, MORVANE_PURE_PYTHON="1") if pure else os.environ
    ours = subprocess.run([sys.executable, "-m", "morvane", *options, *arguments],
                          capture_output=True, env=env, timeout=600)
    theirs = subprocess.run([client, "dump", "--json", *options, *arguments],
                            capture_output=True, env=os.environ, timeout=600)
    return ours, theirs


@pytest.mark.parametrize("pure", [False, True], ids=["C loop", "pure Python"])
def test_module_prints_what_dump_json_prints(client, tmp_path, pure):
    paths = _files(tmp_path)
    ours, theirs = _both(client, paths, pure=pure)
    assert ours.stdout == theirs.stdout
    assert ours.returncode == theirs.returncode == 1
    assert ours.stdout.count(b"\n") == len(paths) - 1  # the empty directory lists nothing
    ours, theirs = _both(client, paths[:1], "--max-ifds", "1", pure=pure)
    assert ours.stdout == theirs.stdout and b'"ifdsNotListed": 1' in ours.stdout
    assert ours.returncode == theirs.returncode == 0


def test_the_c_loop_is_there_when_built():
    from morvane import _listing
    if os.environ.get("MORVANE_EXPECT_FAST") != "ON":
        pytest.skip("the build has no C loop (no Python headers): nothing to check")
    assert _listing._fast is not None, "built, but not found on PYTHONPATH"


def test_both_entry_loops_give_the_same_entries(tiff, sample):
    """The C loop and its Python form on the same array, with the names and descriptions kept
    so far only partly known: the same entries, and the same left to ask for."""
    from morvane import _entry_loop, _listing
    if _listing._fast is None:
        pytest.skip("the build has no C loop (no Python headers): only one loop to run")
    assert tiff.TIFFOpen(sample)
    layout, array, holder = tiff._take_array(tiff._member("TIFFGetTag"), 0)
    try:
        fields = layout.cls._fields
        at = [fields.index(f) for f in ("TagNumber", "TagType", "TagData")]
        tag_names, type_names, kept = {256: "ImageWidth"}, {3: "SHORT"}, {(256, "640"): "640"}
        results = [loop.entries(ctypes.addressof(array), array.cElements - 1, layout.c_layout,
                                *at, tag_names, type_names, kept, 7)
                   for loop in (_listing._fast, _entry_loop)]
        for count in (0, 1):  # no entry, and fewer than the array holds
            assert (_listing._fast.entries(ctypes.addressof(array), count, layout.c_layout, *at,
                                           tag_names, type_names, kept, 7)
                    == _entry_loop.entries(ctypes.addressof(array), count, layout.c_layout, *at,
                                           tag_names, type_names, kept, 7))
    finally:
        holder.clear()
    assert results[0] == results[1]
    entries, asked, unnamed = results[0]
    assert [e["TagNumber"] for e in entries] == [256, 258, 270, 282]
    assert list(entries[0]) == list(fields) + ["name", "typeName", "description"]
    assert entries[0]["description"] == "640" and entries[2]["TagData"] == "Caf\xe9 \x80\xff!"
    assert [i for i, _, _ in asked] == [1, 2, 3] and unnamed == [1, 2, 3]


@pytest.mark.parametrize("pure", [False, True], ids=["C loop", "pure Python"])
def test_listing_is_one_line_of_dump_json(client, tmp_path, monkeypatch, pure):
    from morvane import _listing
    if pure:
        monkeypatch.setattr(_listing, "_fast", None)
    paths = _files(tmp_path)
    for path in paths[:4]:
        theirs = subprocess.run([client, "dump", "--json", path], capture_output=True,
                                timeout=60).stdout
        report = morvane.listing(path)
        assert report == json.loads(theirs)
        assert morvane.json_line(report) == theirs
    report = morvane.listing(paths[1])
    assert report["ok"] is False
    assert report["ifds"][0]["entries"] is None
    assert report["ifds"][0]["error"] == {"member": "TIFFGetTag", "code": "0x800A003E",
                                          "description": "Input past end of file"}


@pytest.mark.parametrize("pure", [False, True], ids=["C loop", "pure Python"])
def test_runs_of_directories_list_as_one_at_a_time(client, tmp_path, monkeypatch, pure):
    """Directories go to the component in runs: a failing and an empty one among them, values
    described again and again, and a value of a type it does not render still list as the
    client lists them."""
    from morvane import _listing
    if pure:
        monkeypatch.setattr(_listing, "_fast", None)
    T = tiff_builder
    page = [T.entry(256, T.SHORT, [640]), T.entry(258, T.SHORT, [8, 8, 8]),
            T.entry(270, T.ASCII, b"page of a run"), T.entry(282, T.RATIONAL, [(72, 1)]),
            (33434, 11, 1, b"\0\0\x80\x3f")]  # a FLOAT of 1.0
    past_end = (258, T.SHORT, 3, struct.pack("<I", 100000))  # values far past the end
    ifds = [page] * 5 + [[]] + [page] * 3 + [[past_end]] + [page] * 12
    path = tmp_path / "runs.tif"
    path.write_bytes(T.build(ifds))
    theirs = subprocess.run([client, "dump", "--json", str(path)], capture_output=True,
                            timeout=60).stdout
    report = morvane.listing(path)
    assert morvane.json_line(report) == theirs
    assert len(report["ifds"]) > 10 and any("error" in ifd for ifd in report["ifds"])


def test_listing_reuses_a_given_object(tiff, sample):
    first = morvane.listing(sample, tiff)
    assert not tiff.closed and morvane.listing(sample, tiff) == first
    assert first["header"]["IFDEntryCount"] == 2 and first["ok"] is True


def test_module_usage_errors(client):
    done = subprocess.run([sys.executable, "-m", "morvane"], capture_output=True,
                          env=os.environ, timeout=60)
    assert done.returncode == 2 and b"usage" in done.stderr
    done = subprocess.run([sys.executable, "-m", "morvane", "--help"], capture_output=True,
                          env=os.environ, timeout=60)
    assert done.returncode == 0 and b"dump --json" in done.stdout


@pytest.mark.parametrize("pure", [False, True], ids=["C loop", "pure Python"])
def test_corpus_byte_for_byte(client, corpus, pure):
    ours, theirs = _both(client, corpus, pure=pure)
    assert ours.returncode == theirs.returncode
    assert ours.stdout == theirs.stdout


def _device_node(tmp_path, name, major, minor):
    if os.geteuid() != 0:
        pytest.skip("making a device node (mknod) needs root; the full-disk case is not run")
    path = tmp_path / name
    os.mknod(path, 0o600 | stat.S_IFCHR, os.makedev(major, minor))
    return path


@pytest.mark.parametrize("arguments", [["SAMPLE"], ["--help"]], ids=["listing", "help"])
def test_module_write_errors(tmp_path, sample, arguments):
    full = _device_node(tmp_path, "full", 1, 7)  # every write fails with ENOSPC
    command = [sys.executable, "-m", "morvane"] + [sample if a == "SAMPLE" else a
                                                   for a in arguments]
    with open(full, "wb") as out:
        done = subprocess.run(command, stdout=out, stderr=subprocess.PIPE, env=os.environ,
                              timeout=60)
    assert (done.returncode, done.stderr) == (
        1, b"morvane: cannot write the output: No space left on device\n")
    # A reader that stopped early: status 1 and nothing said.
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=os.environ)
    child.stdout.close()
    assert child.wait(timeout=60) == 1
    assert child.stderr.read() == b""
