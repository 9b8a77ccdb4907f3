"""to_frame: pandas tables of a file's entries, of findings and of scans, matching the objects
they come from."""

import pytest

import morvane
import tiff_builder

pandas = pytest.importorskip("pandas", reason="pandas is not installed (Debian: python3-pandas)")


def test_entries_of_a_file_one_row_each(sample):
    tiff = morvane.open(sample)
    frame = morvane.to_frame(tiff)
    entries = [e for ifd in tiff.ifds for e in ifd.entries]
    assert len(frame) == len(entries) > 0
    assert list(frame["tag"]) == [e.tag for e in entries]
    assert list(frame["name"]) == [e.name for e in entries]
    assert list(frame["value"]) == [e.value for e in entries]
    assert list(frame["ifd"]) == [ifd.path for ifd in tiff.ifds for _ in ifd.entries]
    assert len(morvane.to_frame(tiff.ifds[0])) == len(tiff.ifds[0].entries)


def test_findings_and_scans_of_each_kind(sample, tmp_path):
    broken = tmp_path / "past_end.tif"
    broken.write_bytes(tiff_builder.past_end())
    missing = str(tmp_path / "missing.tif")
    paths = [sample, str(broken), missing]
    findings = morvane.check(str(broken))
    frame = morvane.to_frame(findings)
    assert list(frame.columns) == list(morvane.Finding._fields)
    assert [tuple(row) for row in frame.itertuples(index=False)] == [tuple(f) for f in findings]

    tiffs = morvane.scan(paths, what="inspect", max_workers=1)
    frame = morvane.to_frame(tiffs)
    assert list(frame["file"]) == paths and list(frame["ok"]) == [True, True, False]
    assert frame["ifds"][0] == len(tiffs[0].ifds) and frame["shape"][0] == tiffs[0].ifds[0].shape
    assert frame["error"][2] == tiffs[2].error
    entries = morvane.to_frame(tiffs, entries=True)
    assert len(entries) == sum(len(i.entries) for t in tiffs if t.ok for i in t.ifds)

    reports = morvane.scan(paths, what="check", max_workers=1)
    frame = morvane.to_frame(reports)
    assert len(frame) == sum(len(r.findings) for r in reports)
    assert set(frame["file"]) >= {str(broken), missing}

    listings = morvane.to_frame(morvane.scan(paths, max_workers=1))
    assert list(listings["file"]) == paths and not listings["ok"][2]
    with pytest.raises(TypeError, match="to_frame takes"):
        morvane.to_frame([tiffs[0], findings[0]])
