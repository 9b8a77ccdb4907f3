"""The whole structure of one TIFF file, typed: `open(path)` reads it through the structure
library (capi/c_api.h) in one call and decodes the answer lazily, directory by directory.

    with morvane.open("a.tif") as tiff:
        page = tiff.ifds[0]
        page.tags["ImageWidth"].value, page.shape, page.dtype, page.compression

Values come typed by their field type: int for the integer types, float for FLOAT and DOUBLE,
fractions.Fraction for RATIONAL and SRATIONAL (the stored pair in `.pairs`), str for ASCII,
bytes for UNDEFINED.
"""

from __future__ import annotations

import io
import json
import os
from typing import TYPE_CHECKING, Any, Iterator, NamedTuple, Optional, Sequence, Union, cast

from . import _packed, _structure

# The packed documents are read by the C extension where it is built, else in Python (or with
# MORVANE_PURE_PYTHON=1); both give the same objects.
_reader: Any = _packed
if not os.environ.get("MORVANE_PURE_PYTHON"):
    try:
        import _morvane_fast  # type: ignore[import]
        if hasattr(_morvane_fast, "Document"):
            _reader = _morvane_fast
    except ImportError:
        pass

Source = Union[str, bytes, bytearray, memoryview, "os.PathLike[str]", "os.PathLike[bytes]",
               io.BufferedIOBase, io.RawIOBase, Any]

# Field types, by number.
BYTE, ASCII, SHORT, LONG, RATIONAL = 1, 2, 3, 4, 5
SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE = 6, 7, 8, 9, 10, 11, 12
IFD, LONG8, SLONG8, IFD8 = 13, 16, 17, 18

TYPE_NAMES = {BYTE: "BYTE", ASCII: "ASCII", SHORT: "SHORT", LONG: "LONG", RATIONAL: "RATIONAL",
              SBYTE: "SBYTE", UNDEFINED: "UNDEFINED", SSHORT: "SSHORT", SLONG: "SLONG",
              SRATIONAL: "SRATIONAL", FLOAT: "FLOAT", DOUBLE: "DOUBLE", IFD: "IFD",
              LONG8: "LONG8", SLONG8: "SLONG8", IFD8: "IFD8"}

_SAMPLE_DTYPES = {"?": "bool", "B": "uint8", "H": "uint16", "I": "uint32", "Q": "uint64",
                  "b": "int8", "h": "int16", "i": "int32", "q": "int64", "e": "float16",
                  "f": "float32", "d": "float64", "F": "complex64", "D": "complex128"}


def _unsigned_code(bits: int) -> str | None:
    if bits == 1:
        return "?"
    for limit, code in ((8, "B"), (16, "H"), (32, "I")):
        if 2 <= bits <= limit:
            return code
    return "Q" if bits == 64 else None


def _sample_code(sample_format: int, bits: int) -> str | None:
    """The array type tifffile gives samples of this format and size (TIFF.SAMPLE_DTYPES)."""
    if sample_format in (1, 4):
        return _unsigned_code(bits)
    if sample_format == 2:
        return {8: "b", 16: "h", 32: "i", 64: "q"}.get(bits)
    if sample_format == 3:
        return {16: "e", 24: "f", 32: "f", 64: "d"}.get(bits)
    if sample_format == 6:
        return {64: "F", 128: "D"}.get(bits)
    return None


# One entry of a directory: where it lies, what it holds, and its typed values (typed when first
# asked for). Made by the document reader (_morvane_fast's, or morvane/_packed.py's, which is
# what type checkers read).
if TYPE_CHECKING:
    from ._packed import Entry as Entry
    from ._packed import IfdBase as _IfdBase
else:
    Entry = _reader.Entry
    _IfdBase = _reader.IfdBase


class Tags:
    """The entries of a directory looked up by name ("ImageWidth") or number (256); when a tag
    repeats, the first whose values were read (else the first). Iterates over the entries in
    file order."""

    __slots__ = ("_entries", "_by_number", "_by_name")

    def __init__(self, entries: Sequence[Entry]):
        self._entries = entries
        by_number: dict[int, Entry] = {}
        for entry in entries:
            # The first entry whose values were read wins: a repeat that could be read tells
            # more than an unreadable first.
            tag = entry.tag
            known = by_number.get(tag)
            if known is None or (not known.values_read and entry.values_read):
                by_number[tag] = entry
        by_name: dict[str, Entry] = {}
        for number, entry in by_number.items():
            name = entry._names.get(number)
            if name is not None:
                by_name[name] = entry
        self._by_number = by_number
        self._by_name = by_name

    def __getitem__(self, key: int | str) -> Entry:
        found = self.get(key)
        if found is None:
            raise KeyError(key)
        return found

    def get(self, key: int | str, default: Any = None) -> Any:
        if isinstance(key, str):
            found = self._by_name.get(key)
            if found is None and key.isdigit():
                found = self._by_number.get(int(key))
            return default if found is None else found
        return self._by_number.get(key, default)

    def __contains__(self, key: object) -> bool:
        return isinstance(key, (int, str)) and self.get(key) is not None

    def __iter__(self) -> Iterator[Entry]:
        return iter(self._entries)

    def __len__(self) -> int:
        return len(self._entries)

    def keys(self) -> list[str]:
        return [entry.name for entry in self._entries]

    def values(self) -> list[Entry]:
        return list(self._entries)

    def items(self) -> list[tuple[str, Entry]]:
        return [(entry.name, entry) for entry in self._entries]

    def __repr__(self) -> str:
        return "<Tags %s>" % ", ".join(self.keys())


class Ifd(_IfdBase):
    """One directory (image file directory): of the main chain ("0", "1", ...) or of a sub-IFD
    tree ("0/sub0", "0/exif", "0/exif/interop", "0/gps"). Where it lies comes from the document
    reader's IfdBase: path, offset, next, next_at, entry_count, table_bytes, parent_tag,
    tag_set, index."""

    # Holds the file's document, never the Tiff or other Ifds: without cycles, what a file
    # decodes to is freed as soon as it is dropped, with no collection to wait for.
    __slots__ = ()

    @property
    def parent(self) -> Optional["Ifd"]:
        parent = self._parent
        return None if parent is None else self._document.ifd(parent, Ifd)

    @property
    def entries(self) -> list[Entry]:
        """The entries in file order (a new list each time; the directory keeps a tuple)."""
        return list(self._entry_tuple())

    def _entry_tuple(self) -> tuple:
        entries = self._entries
        if entries is None:
            names = _structure.tag_names().get(self.tag_set, {})
            entries = self._entries = self._document.entries(self.index, names)
        return entries

    @property
    def tags(self) -> Tags:
        tags = self._tags
        if tags is None:
            tags = self._tags = Tags(self._entry_tuple())
        return tags

    @property
    def problems(self) -> list["Problem"]:
        path = self.path
        return [problem for problem in _problems(self._document) if problem.ifd == path]

    def __eq__(self, other: object) -> bool:
        return (isinstance(other, Ifd) and other._document is self._document
                and other.index == self.index)

    def __hash__(self) -> int:
        return hash((id(self._document), self.index))

    def _single(self, name: str, default: Any = None) -> Any:
        # A field of one value taken only when it holds exactly one, as tifffile does.
        entry = self.tags.get(name)
        values = None if entry is None else entry.values
        return values[0] if values is not None and len(values) == 1 else default

    def _first(self, name: str, default: Any = None) -> Any:
        entry = self.tags.get(name)
        if entry is None or not entry.values:
            return default
        return entry.values[0]

    @property
    def shape(self) -> tuple[int, ...]:
        """As tifffile's page.shape: (length, width), (length, width, samples) for interleaved
        samples (RGB or more than one sample), (samples, length, width) for planes, with the
        depth before length when ImageDepth is over 1; () for a directory of which nothing
        could be read."""
        if not any(entry.values_read for entry in self._entry_tuple()):
            return ()
        width = self._single("ImageWidth", 0)  # unreadable or missing: 0, as tifffile has it
        length = self._single("ImageLength", 0)
        samples = self._single("SamplesPerPixel", 1)
        depth = self._single("ImageDepth", 1)
        planes: tuple[int, ...] = (length, width) if depth == 1 else (depth, length, width)
        if self._single("PhotometricInterpretation") == 2 or samples > 1:
            if self._single("PlanarConfiguration", 1) == 1:
                return planes + (samples,)
            return (samples,) + planes
        return planes

    def _per_sample(self, name: str, default: int) -> int | None:
        # One value for all samples, or None when they differ (tifffile looks at the first
        # SamplesPerPixel values).
        entry = self.tags.get(name)
        if entry is None or not entry.values:
            return default
        values = entry.values[:self._single("SamplesPerPixel", 1)] or entry.values[:1]
        return values[0] if all(value == values[0] for value in values) else None

    @property
    def dtype(self) -> str | None:
        """The samples' array type as numpy names it ("uint8", "float32", ...), from
        BitsPerSample and SampleFormat as tifffile makes it; None when they make none, or
        samples differ in size or format."""
        bits = self._per_sample("BitsPerSample", 1)
        sample_format = self._per_sample("SampleFormat", 1)
        if bits is None or sample_format is None:
            return None
        code = _sample_code(sample_format, bits)
        return None if code is None else _SAMPLE_DTYPES[code]

    @property
    def compression(self) -> int:
        """The Compression value (1, none, when absent)."""
        return self._single("Compression", 1)

    @property
    def compression_name(self) -> str | None:
        """The Compression value's name in the vocabulary ("LZW"); None when absent or unnamed."""
        entry = self.tags.get("Compression")
        return None if entry is None else entry.meaning

    @property
    def photometric(self) -> int | None:
        return self._single("PhotometricInterpretation")

    def __repr__(self) -> str:
        return "<Ifd %s at %d: %d entries>" % (self.path, self.offset, self._held)


def _problems(document) -> list["Problem"]:
    return [Problem(*problem) for problem in document.problems()]


class _Empty:
    """The document of a file that could not be read, or of a closed Tiff."""

    size = 0
    ifd_count = 0

    def header(self) -> None:
        return None

    def ifds(self, cls) -> list:
        return []

    def problems(self) -> list:
        return []

    def regions(self) -> None:
        return None


_EMPTY = _Empty()


class Problem(NamedTuple):
    """Something wrong the reader met, and where: `ifd` is the directory's path, `offset` the
    file offset, `target` the offset a pointer not followed holds."""

    kind: str
    message: str
    ifd: Optional[str]
    tag: Optional[int]
    offset: Optional[int]
    target: Optional[int]


class Region(NamedTuple):
    kind: str
    offset: int
    length: int
    ifd: Optional[str]
    tag: Optional[int]
    pieces: int  # pieces merged into this run (strips, tiles, ...)


class Tiff:
    """The structure of one file: its header, every directory in reading order (each
    directory, then its sub-IFD tree), and the problems met. Read whole when made: nothing is
    held open, so `close()` and the context manager only let the structure go."""

    def __init__(self, document: bytes | None, name: str | None = None,
                 error: str | None = None):
        self._document = document  # the packed document, until first looked at
        self._data: Any = None
        self._ifds: Optional[list[Ifd]] = None
        self.name = name
        self.error = error

    def _decoded(self) -> Any:
        """The document reader over the packed document (made on first use)."""
        data = self._data
        if data is None:
            document = self._document
            data = _EMPTY if document is None else _reader.Document(document)
            self._data = data
            self._document = None
        return data

    @property
    def ok(self) -> bool:
        """It was read (a file that is not TIFF was read too: see `format`)."""
        return self.error is None

    @property
    def size(self) -> int:
        return self._decoded().size

    @property
    def header(self) -> dict | None:
        header = self._decoded().header()
        if header is None:
            return None
        order, version, big, first, first_at, size = header
        return {"byteOrder": order, "version": version, "bigTiff": big, "firstIfd": first,
                "firstIfdAt": first_at, "headerSize": size}

    @property
    def format(self) -> str | None:
        """"TIFF", "BigTIFF", or None for a file that is not TIFF."""
        header = self._decoded().header()
        if header is None:
            return None
        return "BigTIFF" if header[2] else "TIFF"

    @property
    def is_bigtiff(self) -> bool:
        header = self._decoded().header()
        return bool(header and header[2])

    @property
    def byte_order(self) -> str | None:
        """"II" (little-endian) or "MM" (big-endian)."""
        header = self._decoded().header()
        return None if header is None else header[0]

    @property
    def first_ifd(self) -> int | None:
        header = self._decoded().header()
        return None if header is None else header[3]

    @property
    def ifds(self) -> list[Ifd]:
        ifds = self._ifds
        if ifds is None:
            ifds = self._ifds = self._decoded().ifds(Ifd)
        return ifds

    @property
    def pages(self) -> list[Ifd]:
        """The directories of the main chain, as tifffile's pages."""
        return [ifd for ifd in self.ifds if ifd._parent is None]

    @property
    def problems(self) -> list[Problem]:
        return _problems(self._decoded())

    @property
    def layout(self) -> list[Region] | None:
        """The byte regions, by offset, when opened with layout=True."""
        regions = self._decoded().regions()
        return None if regions is None else [Region(*region) for region in regions]

    def ifd(self, path: str) -> Ifd:
        """The directory of a path ("0", "0/exif", ...)."""
        for ifd in self.ifds:
            if ifd.path == path:
                return ifd
        raise KeyError(path)

    def close(self) -> None:
        self._document = None
        self._data = _EMPTY
        self._ifds = None

    def __reduce__(self) -> tuple:
        # The document travels (a Dask task may return a Tiff); what was made of it is made
        # again on the other side.
        data = self._decoded()
        return (Tiff, (None if data is _EMPTY else data.bytes(), self.name, self.error))

    def __enter__(self) -> "Tiff":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.error is not None:
            return "<Tiff %r: failed: %s>" % (self.name, self.error)
        return "<Tiff %r: %s %s, %d directories, %d problems>" % (
            self.name, self.format, self.byte_order, self._decoded().ifd_count,
            len(self.problems))


def _read(source: Source) -> tuple[bytes | None, Any]:
    """(bytes, None) for bytes or a binary file object; (None, path) for a path."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return bytes(source), None
    if isinstance(source, (str, os.PathLike)):
        return None, source
    read = getattr(source, "read", None)
    if read is None:
        raise TypeError("open takes a path, bytes or a binary file object, not %s"
                        % type(source).__name__)
    data = read()
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("the file object gave %s, not bytes: open it in binary mode"
                        % type(data).__name__)
    return bytes(data), None


def open(source: Source, *, layout: bool = False) -> Tiff:  # noqa: A001 (as io.open)
    """The structure of a TIFF file: a path, bytes, or a binary file object (read from where it
    stands to its end). A file that is not TIFF gives a Tiff whose `format` is None and whose
    problems say why; a file that cannot be read raises OSError."""
    flags = _structure.INSPECT_LAYOUT if layout else 0
    data, path = _read(source)
    if path is not None:
        adopt = getattr(_reader.Document, "adopt", None)
        if adopt is None:
            return Tiff(_structure.inspect_file(path, flags), os.fsdecode(path))
        tiff = Tiff(None, os.fsdecode(path))
        tiff._data = _structure.inspect_file_adopted(path, adopt, flags)
        return tiff
    return Tiff(_structure.inspect_bytes(data, flags), getattr(source, "name", None))


class Finding(NamedTuple):
    """One finding of `morvane check`: the rule, its severity under the profile, the file
    offset, the message, the directory's path and the tag when it is about one."""

    rule: str
    severity: str
    offset: int
    message: str
    ifd: Optional[str]
    tag: Optional[int]


def _findings(document: bytes) -> list[Finding]:
    return [Finding(*finding) for finding in json.loads(document)["findings"]]


class CheckReport(NamedTuple):
    """One file's findings in a scan (what="check"): `error` says why a file could not be read
    (it then has one "unreadable" finding, as `morvane check` gives it)."""

    file: str
    findings: list[Finding]
    error: Optional[str]

    @property
    def ok(self) -> bool:
        return self.error is None


def check(source: Source, profile: str = "tiff", policy: Union[str, "os.PathLike[str]", None] = None
          ) -> list[Finding]:
    """The findings of `morvane check --profile PROFILE [--policy POLICY]` for one file (a
    path, bytes or a binary file object), by offset. ValueError for an unknown profile or a
    policy that does not parse; OSError when the file cannot be read."""
    data, path = _read(source)
    if path is not None:
        return _findings(_structure.check_file(path, profile, policy))
    return _findings(_structure.check_bytes(data, profile, policy))
