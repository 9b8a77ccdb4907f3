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

import contextlib
import gc
import io
import json
import os
from fractions import Fraction
from typing import Any, Callable, Iterator, NamedTuple, Optional, Sequence, Union, cast

from . import _structure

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


def _rationals(pairs) -> tuple:
    # A zero denominator has no Fraction: the pair stays as stored.
    return tuple(Fraction(n, d) if d else (n, d) for n, d in pairs)


# Entries of more values than this are typed when first asked for (a colour map, a damaged
# file's megabyte of BYTEs), the rest as the document is decoded.
_EAGER = 64


class _Pending:
    """Values typed when first asked for."""

    __slots__ = ("kind", "raw", "typed")

    def __init__(self, kind: int, raw: Any):
        self.kind = kind
        self.raw = raw
        self.typed: Any = None

    def get(self) -> Any:
        if self.typed is None:
            decode = _DECODE.get(self.kind)
            self.typed = decode(self.raw) if decode is not None else tuple(self.raw)
        return self.typed


def _row(raw: list) -> tuple:
    """An entry of the document as Entry holds it: its values typed once, everything in tuples
    (which the collector soon stops looking at)."""
    values = raw[7]
    pairs = None
    if values is not None:
        kind = raw[1]
        if len(values) > _EAGER:
            values = _Pending(kind, values)
        else:
            decode = _DECODE.get(kind)
            if kind == RATIONAL or kind == SRATIONAL:
                pairs = tuple(map(tuple, values))
            values = decode(values) if decode is not None else tuple(values)
    meanings = raw[8]
    return (raw[0], raw[1], raw[2], raw[3], raw[4], raw[5],
            raw[6], values, None if meanings is None else tuple(meanings), pairs)


def _latin1_bytes(text) -> bytes:
    return text.encode("latin-1")


_DECODE: dict[int, Callable[[Any], Any]] = {
    BYTE: lambda raw: tuple(raw.encode("latin-1")),
    UNDEFINED: _latin1_bytes,
    ASCII: tuple,
    RATIONAL: _rationals,
    SRATIONAL: _rationals,
}


class Entry:
    """One entry of a directory: where it lies, what it holds, and its typed values."""

    __slots__ = ("_raw", "_names")

    # _raw: (tag, type, count, entryOffset, inline, valueOffset, read, typed values, meanings,
    # rational pairs), made by _row from the document; _names: the tag names of the
    # directory's tag set.
    def __init__(self, raw: tuple, names: dict[int, str]):
        self._raw = raw
        self._names = names

    @property
    def tag(self) -> int:
        return self._raw[0]

    @property
    def code(self) -> int:
        """The tag number, as tifffile calls it."""
        return self._raw[0]

    @property
    def name(self) -> str:
        """The tag's name in its directory's vocabulary, else its number as text."""
        tag = self._raw[0]
        return self._names.get(tag) or str(tag)

    @property
    def known(self) -> bool:
        return self._raw[0] in self._names

    @property
    def type(self) -> int:
        return self._raw[1]

    @property
    def dtype(self) -> int:
        """The field type number, as tifffile calls it."""
        return self._raw[1]

    @property
    def type_name(self) -> str | None:
        """"SHORT", "RATIONAL", ...; None for a type this reader does not know."""
        return TYPE_NAMES.get(self._raw[1])

    @property
    def count(self) -> int:
        return self._raw[2]

    @property
    def offset(self) -> int:
        """The file offset of the entry itself."""
        return self._raw[3]

    @property
    def inline(self) -> bool:
        return bool(self._raw[4])

    @property
    def value_offset(self) -> int:
        """Where the values lie (within the entry when `inline`)."""
        return self._raw[5]

    @property
    def values_read(self) -> bool:
        """All `count` values were read (not when they lie outside the file, the type is
        unknown or a budget was spent)."""
        return bool(self._raw[6])

    @property
    def values(self) -> tuple | bytes | None:
        """The typed values: a tuple (int, float, Fraction or str each), bytes for UNDEFINED,
        None when they were not read."""
        values = self._raw[7]
        if values.__class__ is _Pending:
            return values.get()
        return values

    @property
    def value(self) -> Any:
        """As tifffile gives it: the one value of a single-valued entry, ASCII as one string
        (several strings joined by NUL), UNDEFINED as bytes, else the tuple of values."""
        values = self.values
        if values is None or self._raw[1] == UNDEFINED:
            return values
        if self._raw[1] == ASCII:
            return "\0".join(cast(tuple, values))
        return values[0] if len(values) == 1 else values

    @property
    def pairs(self) -> tuple | None:
        """Rationals as the stored (numerator, denominator) pairs; None for other types."""
        pairs = self._raw[9]
        values = self._raw[7]
        if pairs is None and values.__class__ is _Pending and self._raw[1] in (RATIONAL,
                                                                              SRATIONAL):
            return tuple(map(tuple, values.raw))
        return pairs

    @property
    def meanings(self) -> tuple | None:
        """What each value means ("LZW" for Compression 5; None for a value no standard
        names), for tags whose values have names; None for the others."""
        return self._raw[8]

    @property
    def meaning(self) -> str | None:
        meanings = self._raw[8]
        return meanings[0] if meanings else None

    def __repr__(self) -> str:
        return "<Entry %s (%d) %s[%d] at %d>" % (self.name, self.tag,
                                                 self.type_name or self.type, self.count,
                                                 self.offset)


class Tags:
    """The entries of a directory looked up by name ("ImageWidth") or number (256); when a tag
    repeats, the first whose values were read (else the first). Iterates over the entries in
    file order."""

    __slots__ = ("_entries", "_by_number", "_by_name")

    def __init__(self, entries: Sequence[Entry]):
        self._entries = entries
        by_number: dict[int, Entry] = {}
        for entry in entries:
            raw = entry._raw
            # The first entry whose values were read wins: a repeat that could be read tells
            # more than an unreadable first.
            known = by_number.get(raw[0])
            if known is None or (not known._raw[6] and raw[6]):
                by_number[raw[0]] = entry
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


class Ifd:
    """One directory (image file directory): of the main chain ("0", "1", ...) or of a sub-IFD
    tree ("0/sub0", "0/exif", "0/exif/interop", "0/gps")."""

    # Holds the file's decoded document, never the Tiff or other Ifds: without cycles, what a
    # file decodes to is freed as soon as it is dropped, with no collection to wait for.
    __slots__ = ("_raw", "_entries", "_tags", "_document", "index")

    def __init__(self, raw: dict, document: dict, index: int):
        self._raw = raw
        self._entries: Optional[list[Entry]] = None
        self._tags: Optional[Tags] = None
        self._document = document
        self.index = index  # in the file's directories

    @property
    def path(self) -> str:
        return self._raw["path"]

    @property
    def offset(self) -> int:
        """The file offset of its entry count."""
        return self._raw["offset"]

    @property
    def next(self) -> int | None:
        """The next pointer as stored (0: the chain ends here); None when the table was cut
        before it."""
        return self._raw["next"]

    @property
    def next_at(self) -> int | None:
        return self._raw["nextAt"]

    @property
    def entry_count(self) -> int:
        """The entry count as stored (the table may hold fewer, cut by the end of the file)."""
        return self._raw["entryCount"]

    @property
    def table_bytes(self) -> int:
        return self._raw["tableBytes"]

    @property
    def parent(self) -> Optional["Ifd"]:
        parent = self._raw["parent"]
        if parent is None:
            return None
        return Ifd(self._document["ifds"][parent], self._document, parent)

    @property
    def parent_tag(self) -> int | None:
        """The tag that pointed here (330 SubIFDs, 34665 ExifIFD, ...); None on the main chain."""
        return self._raw["parentTag"]

    @property
    def tag_set(self) -> str:
        """Whose tag numbers these are: "tiff", "gps" or "interop"."""
        return self._raw["set"]

    @property
    def entries(self) -> list[Entry]:
        entries = self._entries
        if entries is None:
            names = _structure.tag_names().get(self._raw["set"], {})
            entries = [Entry(raw, names) for raw in self._raw["entries"]]
            self._entries = entries
        return entries

    @property
    def tags(self) -> Tags:
        tags = self._tags
        if tags is None:
            tags = Tags(self.entries)
            self._tags = tags
        return tags

    @property
    def problems(self) -> list["Problem"]:
        return [problem for problem in _problems(self._document) if problem.ifd == self.path]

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
        if not any(entry.values_read for entry in self.entries):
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
        return "<Ifd %s at %d: %d entries>" % (self.path, self.offset, len(self._raw["entries"]))


@contextlib.contextmanager
def _collection_paused() -> Iterator[None]:
    # Decoding makes hundreds of thousands of objects and no cycles: the collector would walk
    # them all again and again for nothing (most of the time a large file took).
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _problems(document: dict) -> list["Problem"]:
    ifds = document["ifds"]
    return [Problem(kind, message, None if ifd is None else ifds[ifd]["path"], tag, offset,
                    target)
            for kind, message, ifd, tag, offset, target in document["problems"]]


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
        self._document = document
        self._data: Optional[dict] = None
        self._ifds: Optional[list[Ifd]] = None
        self.name = name
        self.error = error

    def _decoded(self) -> dict:
        data = self._data
        if data is None:
            if self._document is None:
                data = {"size": 0, "header": None, "ifds": [], "problems": []}
            else:
                with _collection_paused():
                    data = json.loads(self._document)
                    for ifd in data["ifds"]:
                        ifd["entries"] = [_row(raw) for raw in ifd["entries"]]
            self._data = data
            self._document = None
        return data

    @property
    def ok(self) -> bool:
        """It was read (a file that is not TIFF was read too: see `format`)."""
        return self.error is None

    @property
    def size(self) -> int:
        return self._decoded()["size"]

    @property
    def header(self) -> dict | None:
        return self._decoded()["header"]

    @property
    def format(self) -> str | None:
        """"TIFF", "BigTIFF", or None for a file that is not TIFF."""
        header = self.header
        if header is None:
            return None
        return "BigTIFF" if header["bigTiff"] else "TIFF"

    @property
    def is_bigtiff(self) -> bool:
        header = self.header
        return bool(header and header["bigTiff"])

    @property
    def byte_order(self) -> str | None:
        """"II" (little-endian) or "MM" (big-endian)."""
        header = self.header
        return None if header is None else header["byteOrder"]

    @property
    def first_ifd(self) -> int | None:
        header = self.header
        return None if header is None else header["firstIfd"]

    @property
    def ifds(self) -> list[Ifd]:
        ifds = self._ifds
        if ifds is None:
            document = self._decoded()
            # Every directory's entries at once, with one pause of the collector (one per
            # directory would let it walk everything made so far after each).
            with _collection_paused():
                ifds = [Ifd(raw, document, i) for i, raw in enumerate(document["ifds"])]
                for ifd in ifds:
                    ifd.entries
            self._ifds = ifds
        return ifds

    @property
    def pages(self) -> list[Ifd]:
        """The directories of the main chain, as tifffile's pages."""
        return [ifd for ifd in self.ifds if ifd._raw["parent"] is None]

    @property
    def problems(self) -> list[Problem]:
        return _problems(self._decoded())

    @property
    def layout(self) -> list[Region] | None:
        """The byte regions, by offset, when opened with layout=True."""
        layout = self._decoded().get("layout")
        if layout is None:
            return None
        ifds = self._decoded()["ifds"]
        return [Region(kind, offset, length, None if ifd is None else ifds[ifd]["path"], tag,
                       count)
                for kind, offset, length, ifd, tag, count in layout["regions"]]

    def ifd(self, path: str) -> Ifd:
        """The directory of a path ("0", "0/exif", ...)."""
        for ifd in self.ifds:
            if ifd.path == path:
                return ifd
        raise KeyError(path)

    def close(self) -> None:
        self._document = None
        self._data = {"size": 0, "header": None, "ifds": [], "problems": []}
        self._ifds = None

    def __enter__(self) -> "Tiff":
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()

    def __repr__(self) -> str:
        if self.error is not None:
            return "<Tiff %r: failed: %s>" % (self.name, self.error)
        return "<Tiff %r: %s %s, %d directories, %d problems>" % (
            self.name, self.format, self.byte_order, len(self.ifds),
            len(self._decoded()["problems"]))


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
        return Tiff(_structure.inspect_file(path, flags), os.fsdecode(path))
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
