"""morvane.open and morvane.check through the structure library: typed values as tifffile
reads them, BigTIFF and sub-IFDs, bytes and file objects, and the same findings as
`morvane check --json`."""

import io
import json
import logging
import math
import os
import pathlib
import pickle
import struct
import subprocess
import warnings
from fractions import Fraction

import pytest

import morvane
import tiff_builder

tifffile = pytest.importorskip("tifffile")
numpy = pytest.importorskip("numpy")

EXAMPLE_POLICY = pathlib.Path(__file__).resolve().parents[2] / "examples" / "archive-policy.toml"


def as_tifffile_value(entry):
    """Our typed values in the form tifffile's TiffTag.value takes (rationals as flat pairs,
    ASCII stripped, single values unwrapped unless tifffile keeps the tag a tuple)."""
    if entry.type == morvane._tiff.ASCII:
        return "\0".join(entry.values).rstrip("\0").strip()
    if entry.type in (morvane._tiff.RATIONAL, morvane._tiff.SRATIONAL):
        return tuple(number for pair in entry.pairs for number in pair)
    if entry.type in (morvane._tiff.BYTE, morvane._tiff.UNDEFINED):
        return bytes(entry.values)
    if len(entry.values) == 1 and entry.tag not in tifffile.TIFF.TAG_TUPLE:
        return entry.values[0]
    return entry.values


def same(ours, theirs):
    if isinstance(theirs, str) and isinstance(ours, str) and ours != theirs:
        # tifffile reads text that is not UTF-8 as cp1252; ours keeps each byte a code point.
        try:
            return ours.encode("latin-1").decode("cp1252") == theirs
        except UnicodeError:
            return False
    if isinstance(theirs, float) and math.isnan(theirs):
        return isinstance(ours, float) and math.isnan(ours)
    if isinstance(theirs, tuple) and isinstance(ours, tuple) and len(ours) == len(theirs):
        return all(same(a, b) for a, b in zip(ours, theirs))
    return ours == theirs


def compare_with_tifffile(tiff, tf):
    """Every tag tifffile reads plainly, on every page, against ours at the same entry offset;
    the number of values compared."""
    compared = 0
    pages = tiff.pages
    assert len(pages) >= len(tf.pages)
    for page, ours in zip(tf.pages, pages):
        assert ours.offset == page.offset
        entries = {entry.offset: entry for entry in ours.entries}
        for tag in page.tags.values():
            entry = entries[tag.offset]
            assert (entry.tag, entry.type, entry.count) == (tag.code, tag.dtype, tag.count)
            if tag.code in tifffile.TIFF.TAG_READERS:
                continue  # tifffile decodes these (EXIF, GeoKeys, ...) beyond the values
            value = tag.value
            assert entry.values_read, (tag.code, tag.offset)
            assert same(as_tifffile_value(entry), value), (tag.code, value)
            compared += 1
        if all(isinstance(size, int) for size in page.shape):  # a BYTE width stays bytes there
            assert ours.shape == page.shape
        if isinstance(page.compression, int):  # a fuzzed file's empty entry stays ()
            assert ours.compression == page.compression
        if page.dtype is not None:  # tifffile has none for some it cannot decode
            assert ours.dtype == str(page.dtype)
    return compared


@pytest.fixture
def quiet_tifffile():
    logging.disable(logging.CRITICAL)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        yield
    logging.disable(logging.NOTSET)


def test_typed_values_match_tifffile_over_the_corpus(corpus, quiet_tifffile):
    compared = files = 0
    for path in corpus:
        try:
            with tifffile.TiffFile(path) as tf:
                list(tf.pages)
                for page in tf.pages:
                    for tag in page.tags.values():
                        tag.value
        except Exception:
            continue  # files tifffile cannot read are no oracle
        with tifffile.TiffFile(path) as tf, morvane.open(path) as tiff:
            compared += compare_with_tifffile(tiff, tf)
        files += 1
    assert files > 0 and compared > 0


def big_tiff_with_every_type():
    """A big-endian BigTIFF with a sub-IFD, a second page and one entry of each field type."""
    extratags = [(65000, 12, 2, (1.5, float("nan")), False), (65001, 17, 1, -5, False),
                 (65002, 8, 2, (-1, 2), False), (65003, 11, 1, 0.1, False),
                 (65004, 10, 2, (-1, 3, 7, 0), False), (65005, 7, 3, b"\0\1\xff", False),
                 (65006, 6, 2, (-1, 5), False), (65007, 16, 1, 2**40, False),
                 (65008, 9, 1, -7, False), (65009, 2, 0, "one", False),
                 (65010, 1, 2, b"\7\xfe", False),
                 (65011, 5, 100, tuple(range(1, 201)), False)]  # typed when first asked for
    out = io.BytesIO()
    with tifffile.TiffWriter(out, bigtiff=True, byteorder=">") as writer:
        writer.write(numpy.zeros((4, 6, 3), "uint16"), photometric="rgb", subifds=1,
                     extratags=extratags, compression="zlib")
        writer.write(numpy.zeros((2, 3, 3), "uint16"), photometric="rgb", subfiletype=1)
        writer.write(numpy.zeros((2, 5, 7), "float32"), planarconfig="separate",
                     photometric="minisblack")
    return out.getvalue()


def test_big_tiff_sub_ifds_and_every_field_type(quiet_tifffile):
    data = big_tiff_with_every_type()
    tiff = morvane.open(data)
    assert (tiff.format, tiff.byte_order, tiff.is_bigtiff) == ("BigTIFF", "MM", True)
    assert [ifd.path for ifd in tiff.ifds] == ["0", "0/sub0", "1"]
    first, sub, second = tiff.ifds
    assert sub.parent == first and sub.parent_tag == 330 and first.parent is None and first.next == second.offset
    assert second.next == 0 and tiff.problems == []
    assert first.tags["SubIFDs"].value == sub.offset
    tags = first.tags
    expected = {65000: (1.5, math.nan), 65001: (-5,), 65002: (-1, 2), 65003: (0.10000000149011612,),
                65004: (Fraction(-1, 3), (7, 0)), 65005: b"\0\1\xff", 65006: (-1, 5),
                65007: (2**40,), 65008: (-7,), 65009: ("one",), 65010: (7, 254)}
    for tag, values in expected.items():
        assert same(tags[tag].values, values), (tag, tags[tag].values)
    assert tags[65004].pairs == ((-1, 3), (7, 0))
    many = tags[65011]
    assert many.pairs == tuple((2 * i + 1, 2 * i + 2) for i in range(100))
    assert many.values == tuple(Fraction(2 * i + 1, 2 * i + 2) for i in range(100))
    assert [type(value) for value in tags[65003].values] == [float]
    assert tags["Compression"].meanings == ("Deflate",) and first.compression == 8
    assert (first.shape, first.dtype) == ((4, 6, 3), "uint16")
    assert (second.shape, second.dtype) == ((2, 5, 7), "float32")
    assert compare_with_tifffile(tiff, tifffile.TiffFile(io.BytesIO(data))) > 20


def test_tags_by_name_or_number_and_entry_locations(tmp_path):
    data = tiff_builder.sample()
    tiff = morvane.open(data)
    tags = tiff.ifds[0].tags
    assert tags["ImageWidth"] is tags[256] and tags["256"] is tags[256]
    assert tags["ImageWidth"].value == 640 and tags["BitsPerSample"].value == (8, 8, 8)
    assert tags["XResolution"].values == (Fraction(72),) and tags["XResolution"].pairs == ((72, 1),)
    # Bytes that are not UTF-8 read one code point each, nothing lost.
    assert tags["ImageDescription"].value == b"Caf\xe9 \x80\xff!".decode("latin-1")
    assert "Nope" not in tags and tags.get("Nope") is None and 999 not in tags
    with pytest.raises(KeyError):
        tags["Nope"]
    width = tags[256]
    assert data[width.offset:width.offset + 2] == (256).to_bytes(2, "little")
    assert width.inline and width.value_offset == width.offset + 8
    described = tags[270]
    assert not described.inline and data[described.value_offset:described.value_offset + 4] == b"Caf\xe9"
    assert tiff.ifds[0].next == tiff.ifds[1].offset and tiff.ifds[1].next == 0


def test_paths_bytes_and_file_objects_read_alike(tmp_path):
    data = big_tiff_with_every_type()
    path = tmp_path / "big.tif"
    path.write_bytes(data)
    def shape_of(tiff):
        return [(ifd.path, ifd.offset, ifd.next, [(e.tag, e.values_read, repr(e.values))
                                                 for e in ifd.entries]) for ifd in tiff.ifds]
    expected = shape_of(morvane.open(data))
    with open(path, "rb") as stream, morvane.open(stream) as from_stream:
        assert shape_of(from_stream) == expected
    assert shape_of(morvane.open(path)) == expected  # pathlib.Path
    assert shape_of(morvane.open(str(path))) == expected
    assert shape_of(morvane.open(memoryview(data))) == expected
    with pytest.raises(TypeError, match="binary mode"):
        morvane.open(io.StringIO("II*"))


def test_damaged_and_foreign_inputs_read_as_far_as_they_go(tmp_path):
    cut = morvane.open(tiff_builder.past_end())
    entry = cut.ifds[0].tags["BitsPerSample"]
    assert not entry.values_read and entry.values is None
    problem = cut.problems[0]
    assert problem.kind == "values-outside-file" and problem.ifd == "0" and problem.tag == 258
    assert problem.offset is not None and cut.ifds[0].problems == [problem]
    foreign = morvane.open(b"hello, world")
    assert foreign.format is None and foreign.ifds == [] and foreign.problems[0].kind == "not-tiff"
    with pytest.raises(FileNotFoundError):
        morvane.open(tmp_path / "missing.tif")
    with pytest.raises(OSError, match="not a regular file"):
        morvane.open(tmp_path)
    with pytest.raises(ValueError, match="NUL"):
        morvane.open("a\0b")


def test_layout_regions_on_request():
    tiff = morvane.open(tiff_builder.sample(), layout=True)
    regions = tiff.layout
    assert regions[0].kind == "header" and regions[0].offset == 0 and regions[0].length == 8
    assert sum(region.length for region in regions) == tiff.size
    assert morvane.open(tiff_builder.sample()).layout is None


def readers():
    """The document readers to compare: the pure Python one and the extension's (required
    when the build made it)."""
    from morvane import _packed
    try:
        import _morvane_fast
    except ImportError:
        if os.environ.get("MORVANE_EXPECT_FAST") == "ON":
            raise
        pytest.skip("the C extension is not built: only the Python reader runs")
    return _packed, _morvane_fast


ENTRY_FIELDS = ("tag", "code", "type", "dtype", "count", "offset", "inline", "value_offset",
                "values_read", "values", "value", "pairs", "meanings", "meaning", "name",
                "known", "type_name")


def everything(reader, document):
    """All a reader makes of a packed document, as one text (repr: NaN equals NaN)."""
    doc = reader.Document(document)

    class Ifd(reader.IfdBase):
        __slots__ = ()

    names = morvane._structure.tag_names()
    rows = [doc.header(), doc.size, doc.ifd_count, doc.problems(), doc.regions(),
            doc.overlaps()]
    for ifd in doc.ifds(Ifd):
        rows.append((ifd.path, ifd.offset, ifd.next, ifd.next_at, ifd.entry_count,
                     ifd.table_bytes, ifd._parent, ifd.parent_tag, ifd.tag_set, ifd.index,
                     ifd._held))
        for entry in doc.entries(ifd.index, names.get(ifd.tag_set, {})):
            rows.append(tuple(getattr(entry, field) for field in ENTRY_FIELDS) + (repr(entry),))
    return repr(rows)


def test_the_c_and_python_readers_make_the_same_structure(corpus, quiet_tifffile):
    python, c = readers()
    documents = [morvane._structure.inspect_bytes(big_tiff_with_every_type(), 1),
                 morvane._structure.inspect_bytes(tiff_builder.past_end(), 1),
                 morvane._structure.inspect_bytes(b"hello, world")]
    documents += [morvane._structure.inspect_file(path, 1) for path in corpus]
    for document in documents:
        assert everything(c, document) == everything(python, document)
    for path in corpus:  # a file is packed as it is read, bytes whole: the same document
        with open(path, "rb") as file:
            data = file.read()
        assert morvane._structure.inspect_file(path) == morvane._structure.inspect_bytes(data)


def test_a_tiff_travels_by_pickle_with_its_structure(tmp_path):
    path = tmp_path / "every.tif"
    path.write_bytes(big_tiff_with_every_type())
    tiff = morvane.open(path, layout=True)
    back = pickle.loads(pickle.dumps(tiff))
    assert (back.name, back.format, back.layout) == (str(path), "BigTIFF", tiff.layout)
    assert [[repr(e) + repr(e.values) for e in ifd.entries] for ifd in back.ifds] == \
        [[repr(e) + repr(e.values) for e in ifd.entries] for ifd in tiff.ifds]
    tiff.close()
    assert pickle.loads(pickle.dumps(tiff)).ifds == []


def test_a_damaged_packed_document_is_refused_not_read_past_its_end():
    document = morvane._structure.inspect_bytes(big_tiff_with_every_type(), 1)
    header = struct.unpack_from("=IIQBBBBHHQQQ6Q8Q", document)
    entries_at, data_size = header[19], header[25]

    def patched(*changes):
        changed = bytearray(document)
        for at, fmt, value in zip(changes[::3], changes[1::3], changes[2::3]):
            struct.pack_into(fmt, changed, at, value)
        return bytes(changed)

    data_end = header[24] + data_size
    broken = [document[:cut] for cut in (0, 8, 159, 160, len(document) // 2, data_end - 1)]
    broken += [patched(0, "=I", 0), patched(4, "=I", 9),  # magic, version
               patched(48, "=Q", 2**60), patched(56, "=Q", 2**40),  # ifd and entry counts
               patched(96, "=Q", 2**62), patched(104, "=Q", len(document)),  # where they are
               patched(152, "=Q", len(document) - header[24] + 1),  # data past the end
               patched(entries_at + 8, "=I", 2**31),  # an entry's value count
               patched(entries_at + 40, "=Q", data_size),  # its values at the data's end
               patched(entries_at + 7, "=B", 1, entries_at + 48, "=Q", 2**63)]  # its meanings
    for reader in readers():
        for document in broken:
            with pytest.raises(ValueError):
                everything(reader, document)


def check_json(client, paths, *options):
    run = subprocess.run([client, "check", "--json", *options, *paths], capture_output=True,
                         text=True, check=False)
    assert run.returncode in (0, 1), run.stderr
    findings = {}
    for line in run.stdout.splitlines():
        record = json.loads(line)
        findings.setdefault(record["file"], []).append(
            morvane.Finding(record["rule"], record["severity"], record["offset"],
                            record["message"], record.get("ifd"), record.get("tag")))
    return findings


@pytest.mark.parametrize("profile, policy", [("tiff", None), ("baseline", None),
                                             ("geotiff", None), ("tiff", EXAMPLE_POLICY)])
def test_findings_equal_the_clients(client, corpus, profile, policy):
    options = ["--profile", profile] + (["--policy", str(policy)] if policy else [])
    expected = check_json(client, corpus, *options)
    for path in corpus:
        assert morvane.check(path, profile=profile, policy=policy) == expected.get(path, []), path
    reports = morvane.scan(corpus, what="check", profile=profile, policy=policy, max_workers=2)
    assert [(r.file, r.findings) for r in reports] == [(p, expected.get(p, [])) for p in corpus]


def test_check_of_bytes_and_its_errors(tmp_path):
    data = tiff_builder.sample()
    path = tmp_path / "a.tif"
    path.write_bytes(data)
    findings = morvane.check(data)
    assert findings == morvane.check(path) and findings
    assert all(f.severity in ("error", "warning", "info") for f in findings)
    assert {f.ifd for f in findings} <= {None, "0", "1"}
    with pytest.raises(ValueError, match="profile"):
        morvane.check(data, profile="nope")
    with pytest.raises(FileNotFoundError):
        morvane.check(tmp_path / "missing.tif")
    (tmp_path / "bad.toml").write_text("[[[")
    with pytest.raises(ValueError):
        morvane.check(data, policy=tmp_path / "bad.toml")


def test_scans_of_structure_keep_order_and_report_failures(tmp_path):
    good = tmp_path / "good.tif"
    good.write_bytes(tiff_builder.sample())
    big = tmp_path / "big.tif"
    big.write_bytes(big_tiff_with_every_type())
    paths = [str(good), str(tmp_path / "missing.tif"), str(big), str(tmp_path)] * 3
    for kwargs in ({"max_workers": 2, "batch_size": 2}, {"max_workers": 1, "batch_size": 5}):
        tiffs = morvane.scan(paths, what="inspect", **kwargs)
        assert [t.name for t in tiffs] == paths
        assert [t.ok for t in tiffs[:4]] == [True, False, True, False]
        assert "No such file" in tiffs[1].error and tiffs[1].ifds == []
        assert [ifd.path for ifd in tiffs[2].ifds] == ["0", "0/sub0", "1"]
        assert tiffs[0].ifds[0].tags["ImageWidth"].value == 640
        reports = morvane.scan(paths, what="check", **kwargs)
        assert [r.file for r in reports] == paths
        assert reports[0].findings == morvane.check(good) and reports[0].ok
        assert [f.rule for f in reports[1].findings] == ["unreadable"] and not reports[1].ok
        assert reports[1].findings[0].message == "cannot open %s: No such file or directory" % paths[1]
    with pytest.raises(ValueError, match="what"):
        morvane.scan(paths, what="dump")
    with pytest.raises(ValueError, match="profile"):
        morvane.scan(paths, what="check", profile="nope")
