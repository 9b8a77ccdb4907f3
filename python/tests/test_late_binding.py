"""Calls by name through IDispatch from Python: the answers the C++ late-bound tests expect,
records, arrays, property get and put, missing and keyword arguments, Python value types."""

import inspect
import pathlib
import pydoc

import pytest

import morvane


def test_table_of_calls(tiff, sample):
    assert tiff.TIFFOpen(sample) is True
    calls = [
        (lambda: tiff.TIFFCountIFD, 2),
        (lambda: tiff.tiffcountifd, 2),  # names are case-insensitive
        (lambda: tiff.TIFFTagCount(0), 4),
        (lambda: tiff.TIFFTagCount(" 0 "), 4),  # text that reads as a number is converted
        (lambda: tiff.TIFFTagCount(7), -1),
        (lambda: tiff.TIFFNextOffset(0), 8 + 6 + 8 + 8),
        (lambda: tiff.TIFFTagName(259), "Compression"),
        (lambda: tiff.TIFFTagName("259"), "Compression"),
        (lambda: tiff.TIFFTAGNAME(40000), "*****Private*****"),
        (lambda: tiff.TIFFTagType(5), "{5} - RATIONAL"),
        (lambda: tiff.TIFFTagType(2), "{2} - ASCII"),
        (lambda: tiff.TIFFTagType(-32768), ""),
        (lambda: tiff.TIFFDataInfo(262, "2"), "2 - RGB"),
        (lambda: tiff.TIFFDataInfo(259, "1"), "1 - Uncompressed"),
        (lambda: tiff.TIFFGetTag(-1), []),
        (lambda: tiff.TIFFGetTag(5), []),
        (lambda: tiff.TIFFFileName, sample),
        (lambda: tiff.TIFFClose(), None),
    ]
    for call, expected in calls:
        assert call() == expected


def test_records_and_arrays(tiff, sample):
    tiff.TIFFOpen(sample)
    header = tiff.TIFFGetHeader()
    assert isinstance(header, morvane.Record)
    assert (header.ByteOrder, header.Version, header.IFDEntryCount) == ("II", 42, 2)
    assert header.byteorder == "II" and header["FIRSTOFFSET"] == header.FirstOffSet
    assert list(header.keys()) == ["ByteOrder", "Version", "FirstOffSet", "NumberOfTags",
                                   "IFDEntryCount"]
    assert dict(header) == {"ByteOrder": "II", "Version": 42, "FirstOffSet": 30,
                            "NumberOfTags": 4, "IFDEntryCount": 2}
    with pytest.raises(AttributeError):
        header.NoSuchField

    entries = tiff.TIFFGetTag(0)
    assert [e.TagNumber for e in entries] == [256, 258, 270, 282, 0]  # a blank record ends it
    assert [e.TagData for e in entries[:4]] == ["640", "8,8,8", "Caf\xe9 \x80\xff!", "72/1"]
    assert list(entries[0].keys()) == ["TagsOffSet", "NumberOfTags", "TagNumber", "TagType",
                                       "TagLength", "TagOffSet", "TagData"]
    assert dict(entries[2])["TagLength"] == 8
    assert entries[4].TagData == ""
    assert [dict(e) for e in tiff.TIFFGetTag(1)] == [
        {"TagsOffSet": tiff.TIFFNextOffset(1), "NumberOfTags": 1,
         "TagNumber": 273, "TagType": 4, "TagLength": 1, "TagOffSet": 0, "TagData": "264"},
        {"TagsOffSet": 0, "NumberOfTags": 0, "TagNumber": 0, "TagType": 0, "TagLength": 0,
         "TagOffSet": 0, "TagData": ""}]


def test_property_put_and_missing_argument(tiff, sample):
    assert tiff.TIFFOpen() is False  # no argument and no name: nothing to open
    tiff.tiffFileName = sample
    assert tiff.TIFFFileName == sample
    assert tiff.TIFFOpen() is True  # no argument: the name set before
    assert tiff.TIFFOpen(None) is True  # None is the missing argument too
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFFileName = None  # a put with its value missing
    assert error.value.code == "0x8002000F"
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFCountIFD = 3  # read-only
    assert error.value.code == "0x80020003"


def test_python_values_become_variants(tiff, sample):
    tiff.TIFFOpen(sample)
    assert tiff.TIFFTagName(259.0) == "Compression"  # a float, rounded to the parameter
    assert tiff.TIFFTagName(258.5) == "BitsPerSample"  # half to even
    assert tiff.TIFFTagType(2.5) == "{2} - ASCII" and tiff.TIFFTagType(3.5) == "{4} - LONG"
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFTagName(float("nan"))
    assert error.value.code == "0x8002000A"
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFTagName(2**40)  # a VT_I8 beyond the parameter's 32 bits
    assert error.value.code == "0x8002000A"
    assert tiff.TIFFNextOffset(True) == -1  # True is -1: a negative IFD number
    assert tiff.TIFFNextOffset(False) == 30  # the stored first offset
    assert tiff.TIFFDataInfo(TagNumber=262, Data="2") == "2 - RGB"
    assert tiff.TIFFDataInfo(Data="2", tagnumber=262) == "2 - RGB"  # any order, any case
    assert tiff.TIFFDataInfo(262, Data="2") == "2 - RGB"
    assert tiff.TIFFGetTag(IFDNumber=1)[0].TagData == "264"
    assert tiff.TIFFOpen(FileName=sample) is True
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFDataInfo(262, TagNumber=262)  # given twice
    assert error.value.code == "0x8002000E"
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFDataInfo(262, Bogus="2")
    assert error.value.code == "0x80020006"


def test_names_are_looked_up_once_per_object(tiff, sample):
    asked = []
    lookup = tiff._get_ids

    def counting(pointer, iid, names, count, lcid, ids):
        asked.append(count)
        return lookup(pointer, iid, names, count, lcid, ids)
    object.__setattr__(tiff, "_get_ids", counting)
    tiff.TIFFOpen(sample)
    for _ in range(3):
        tiff.TIFFCountIFD
        tiff.tiffcountifd  # another spelling of the same name
        tiff.TIFFGetTag(0)
        tiff.TIFFDataInfo(TagNumber=262, Data="2")
    # TIFFOpen, TIFFCountIFD, TIFFGetTag, TIFFDataInfo; then TIFFDataInfo with its two
    # parameter names (parameter ids are given only beside their member's name).
    assert asked == [1, 1, 1, 1, 3]


def test_unknown_names_answer_as_missing_attributes(tiff):
    assert hasattr(tiff, "Nope") is False
    assert getattr(tiff, "Nope", "default") == "default"
    with pytest.raises(AttributeError) as error:
        tiff.Nope
    assert isinstance(error.value, morvane.ComError) and error.value.code == "0x80020006"
    assert hasattr(tiff, "TIFFOpen") is True


def test_paths_wherever_a_path_is_taken(tiff, sample):
    path = pathlib.Path(sample)
    assert tiff.TIFFOpen(path) is True and tiff.TIFFCountIFD == 2
    tiff.TIFFFileName = path
    assert tiff.TIFFFileName == sample
    assert morvane.listing(path) == morvane.listing(sample)
    assert morvane.listing(path)["file"] == sample


def test_records_as_dicts(tiff, sample):
    tiff.TIFFOpen(sample)
    header = tiff.TIFFGetHeader()
    assert header._asdict() == dict(header)
    assert list(header._asdict()) == list(header._fields)


def test_dir_and_help_from_the_type_information(tiff):
    names = dir(tiff)
    for name in ("TIFFOpen", "TIFFGetTag", "TIFFCountIFD", "TIFFFileName", "TIFFDataInfo"):
        assert name in names
    assert "ReadValue" not in names  # private members are not published
    assert str(inspect.signature(tiff.TIFFDataInfo)) == "(TagNumber, Data)"
    assert str(inspect.signature(tiff.TIFFOpen)) == "(FileName=None)"
    text = pydoc.render_doc(tiff.TIFFGetTag, renderer=pydoc.plaintext)
    assert "TIFFGetTag(IFDNumber: int (32-bit)) -> list of TIFFTagInfo" in text
    assert tiff.TIFFGetTag(IFDNumber=0) == []  # the names help shows are the ones calls take
