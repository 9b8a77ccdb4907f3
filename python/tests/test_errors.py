"""Failures as ComError: the dispatcher's standard codes, and a member's own failure with the
description and source the component attached."""

import pytest

import morvane
import tiff_builder


@pytest.mark.parametrize("call, code", [
    (lambda t: t.TIFFOpenX, "0x80020006"),  # unknown name
    (lambda t: t.ReadValue(1), "0x80020006"),  # private members are not published
    (lambda t: t.TIFFTagName(), "0x8002000E"),  # too few
    (lambda t: t.TIFFTagName(1, 2), "0x8002000E"),  # too many
    (lambda t: t.TIFFOpen("a", "b"), "0x8002000E"),
    (lambda t: t.TIFFDataInfo(1), "0x8002000E"),
    (lambda t: t.TIFFGetTag(None), "0x8002000F"),  # missing where required
    (lambda t: t.TIFFTagName("abc"), "0x80020005"),  # not a number
    (lambda t: t.TIFFTagName(b"259"), "0x80020005"),  # no VARIANT for bytes
    (lambda t: t.TIFFTagType(70000), "0x8002000A"),  # outside 16 bits
    (lambda t: t.TIFFTagName(2**70), "0x8002000A"),  # outside even 64 bits
    (lambda t: t.TIFFCountIFD, "0x800A0034"),  # no file open: "Bad file name or number"
])
def test_refusals_carry_the_standard_codes(tiff, call, code):
    with pytest.raises(morvane.ComError) as error:
        call(tiff)
    assert error.value.code == code
    assert error.value.description  # the platform's or the component's wording, never empty


def test_member_failure_has_its_code_description_and_source(tiff, tmp_path):
    path = tmp_path / "past_end.tif"
    path.write_bytes(tiff_builder.past_end())
    assert tiff.TIFFOpen(str(path)) is True
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFGetTag(0)
    failure = error.value
    assert failure.hresult == -0x7FF5FFC2  # 0x800A003E, signed as calls return it
    assert failure.code == "0x800A003E"
    assert failure.description == "Input past end of file"
    assert failure.source == "pMorvane"
    assert str(failure) == "0x800A003E Input past end of file"
    # The object is still usable after a failed call.
    assert tiff.TIFFCountIFD == 1


def test_argument_in_error_is_named(tiff):
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFDataInfo(1, "x", "y")
    assert error.value.code == "0x8002000E"
    with pytest.raises(morvane.ComError) as error:
        tiff.TIFFDataInfo("no number", "x")
    assert error.value.argerr == 1  # rgvarg index: arguments travel last first


def test_creation_failures(tmp_path):
    with pytest.raises(morvane.ComError) as error:
        morvane.Dispatch("No.Such.Class")
    assert error.value.code == "0x800401F3"
    with pytest.raises(morvane.ComError) as error:
        morvane.Dispatch(module=str(tmp_path / "missing.so"))
    assert error.value.code == "0x800401F8"
