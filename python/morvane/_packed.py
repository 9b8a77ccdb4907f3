"""The packed inspect document (capi/c_api.h) read in pure Python: the same Document, IfdBase
and Entry as _morvane_fast's (morvane/_packed_reader.h), for an install without the
extension or with MORVANE_PURE_PYTHON=1. Keep the two alike."""

from __future__ import annotations

import struct
from fractions import Fraction
from typing import Any, Optional

MAGIC, VERSION = 0x4B50564D, 1
NO_TEXT = 0xFFFFFFFF
K_NONE, K_U8, K_U16, K_U64, K_I64, K_F32, K_F64, K_RATIONAL, K_SRATIONAL, K_TEXT = range(10)
ASCII, UNDEFINED = 2, 7
TYPE_NAMES = {1: "BYTE", 2: "ASCII", 3: "SHORT", 4: "LONG", 5: "RATIONAL", 6: "SBYTE",
              7: "UNDEFINED", 8: "SSHORT", 9: "SLONG", 10: "SRATIONAL", 11: "FLOAT", 12: "DOUBLE",
              13: "IFD", 16: "LONG8", 17: "SLONG8", 18: "IFD8"}

# The records in the machine's own order, unpadded: their fields are laid out without gaps.
_HEADER = struct.Struct("=IIQBBBBHHQQQ6Q8Q")
_TEXT = struct.Struct("=QQ")
_ENTRY = struct.Struct("=HHBBBBIIQQQQQ")
_IFD = struct.Struct("=7QIIHBBI")
_PROBLEM = struct.Struct("=QQQIIHB5x")
_REGION = struct.Struct("=QQQQIHBx")
_OVERLAP = struct.Struct("=6Q")
_FORMATS = {K_U8: "B", K_U16: "H", K_U64: "Q", K_I64: "q", K_F32: "f", K_F64: "d",
            K_RATIONAL: "I", K_SRATIONAL: "i", K_TEXT: "I"}
_WIDTHS = {K_U8: 1, K_U16: 2, K_U64: 8, K_I64: 8, K_F32: 4, K_F64: 8, K_RATIONAL: 8,
           K_SRATIONAL: 8, K_TEXT: 4}
_SETS = ("tiff", "gps", "interop")


def _damaged() -> ValueError:
    return ValueError("damaged packed document")


def _inside(at: int, count: int, size: int, limit: int) -> bool:
    return at <= limit and count <= (limit - at) // size


class Document:
    """Document(buffer): a packed inspect document."""

    __slots__ = ("_buffer", "_header", "_texts", "_fractions")

    def __init__(self, buffer) -> None:
        buffer = memoryview(buffer).cast("B")
        if len(buffer) < _HEADER.size:
            raise _damaged()
        header = _HEADER.unpack_from(buffer)
        if header[0] != MAGIC or header[1] != VERSION:
            raise ValueError("not a packed document of version %d" % VERSION)
        counts, places = header[12:18], header[18:26]
        size = len(buffer)
        for count, at, record in zip(counts, places, (_IFD, _ENTRY, _PROBLEM, _REGION, _OVERLAP,
                                                      _TEXT)):
            if not _inside(at, count, record.size, size):
                raise _damaged()
        if not _inside(places[6], places[7], 1, size):
            raise _damaged()
        self._buffer = buffer
        self._header = header
        self._texts: dict[int, str] = {}
        self._fractions: dict[tuple, Any] = {}

    @property
    def size(self) -> int:
        return self._header[2]

    def bytes(self) -> bytes:
        """The document, copied."""
        return bytes(self._buffer)

    @property
    def ifd_count(self) -> int:
        return self._header[12]

    def _text(self, text: int) -> str:
        known = self._texts.get(text)
        if known is not None:
            return known
        if text >= self._header[17]:
            raise _damaged()
        at, length = _TEXT.unpack_from(self._buffer, self._header[23] + text * _TEXT.size)
        if not _inside(at, length, 1, self._header[25]):
            raise _damaged()
        start = self._header[24] + at
        raw = bytes(self._buffer[start:start + length])
        try:
            made = raw.decode("utf-8")
        except UnicodeDecodeError:
            made = raw.decode("latin-1")
        self._texts[text] = made
        return made

    def _array(self, kind: int, at: int, count: int) -> tuple:
        width = _WIDTHS[kind]
        if not _inside(at, count, width, self._header[25]):
            raise _damaged()
        pieces = count * 2 if kind in (K_RATIONAL, K_SRATIONAL) else count
        return struct.unpack_from("=%d%s" % (pieces, _FORMATS[kind]), self._buffer,
                                  self._header[24] + at)

    def _ifd_record(self, index: int) -> tuple:
        return _IFD.unpack_from(self._buffer, self._header[18] + index * _IFD.size)

    def _path(self, present: int, index: int) -> Optional[str]:
        if not present:
            return None
        if index >= self._header[12]:
            raise _damaged()
        return self._text(self._ifd_record(index)[8])

    def ifds(self, cls) -> list:
        return [self.ifd(index, cls) for index in range(self._header[12])]

    def ifd(self, index: int, cls):
        if not 0 <= index < self._header[12]:
            raise IndexError("no such directory")
        ifd = cls.__new__(cls)
        IfdBase._fill(ifd, self, self._ifd_record(index), index)
        return ifd

    def entries(self, index: int, names: dict) -> tuple:
        if not 0 <= index < self._header[12]:
            raise IndexError("no such directory")
        record = self._ifd_record(index)
        first, held = record[6], record[7]
        if first > self._header[13] or held > self._header[13] - first:
            raise _damaged()
        start = self._header[19] + first * _ENTRY.size
        rows = _ENTRY.iter_unpack(self._buffer[start:start + held * _ENTRY.size])
        entries = []
        for row in rows:
            entry = Entry.__new__(Entry)
            entry._fill(self, row, names)
            entries.append(entry)
        return tuple(entries)

    def header(self) -> Optional[tuple]:
        h = self._header
        if not h[3]:
            return None
        return ("MM" if h[4] else "II", h[7], bool(h[5]), h[9], h[10], h[11])

    def problems(self) -> list:
        out = []
        for i in range(self._header[14]):
            ifd, offset, target, kind, message, tag, flags = _PROBLEM.unpack_from(
                self._buffer, self._header[20] + i * _PROBLEM.size)
            out.append((self._text(kind), self._text(message), self._path(flags & 1, ifd),
                        tag if flags & 2 else None, offset if flags & 4 else None,
                        target if flags & 8 else None))
        return out

    def regions(self) -> Optional[list]:
        if not self._header[6]:
            return None
        out = []
        for i in range(self._header[15]):
            offset, length, count, ifd, kind, tag, flags = _REGION.unpack_from(
                self._buffer, self._header[21] + i * _REGION.size)
            out.append((self._text(kind), offset, length, self._path(flags & 1, ifd),
                        tag if flags & 2 else None, count))
        return out

    def overlaps(self) -> Optional[list]:
        if not self._header[6]:
            return None
        return [_OVERLAP.unpack_from(self._buffer, self._header[22] + i * _OVERLAP.size)
                for i in range(self._header[16])]

    def _typed(self, row: tuple) -> Any:
        kind, count, at = row[4], row[6], row[11]
        if kind == K_NONE:
            return None
        if kind not in _WIDTHS:
            raise _damaged()
        if kind == K_U8 and row[1] == UNDEFINED:
            if not _inside(at, count, 1, self._header[25]):
                raise _damaged()
            start = self._header[24] + at
            return bytes(self._buffer[start:start + count])
        values = self._array(kind, at, count)
        if kind == K_TEXT:
            return tuple(self._text(text) for text in values)
        if kind in (K_RATIONAL, K_SRATIONAL):
            return tuple(self._fraction(values[i], values[i + 1])
                         for i in range(0, len(values), 2))
        return values

    def _fraction(self, numerator: int, denominator: int) -> Any:
        if not denominator:
            return (numerator, denominator)
        key = (numerator, denominator)
        made = self._fractions.get(key)
        if made is None:
            made = self._fractions[key] = Fraction(numerator, denominator)
        return made


class Entry:
    """One entry of a directory: where it lies, what it holds, and its typed values (typed when
    first asked for)."""

    __slots__ = ("_document", "_row", "_names", "_values")
    _document: Document
    _row: tuple
    _names: dict
    _values: Any

    def __new__(cls, *args, **kwargs):
        if args or kwargs:
            raise TypeError("made by a Document only")
        return super().__new__(cls)

    def _fill(self, document: Document, row: tuple, names: dict) -> None:
        self._document = document
        self._row = row
        self._names = names
        self._values = self

    @property
    def tag(self) -> int:
        """The tag number."""
        return self._row[0]

    @property
    def code(self) -> int:
        """The tag number, as tifffile calls it."""
        return self._row[0]

    @property
    def type(self) -> int:
        """The field type number."""
        return self._row[1]

    @property
    def dtype(self) -> int:
        """The field type number, as tifffile calls it."""
        return self._row[1]

    @property
    def count(self) -> int:
        """The value count as stored."""
        return self._row[8]

    @property
    def offset(self) -> int:
        """The file offset of the entry itself."""
        return self._row[9]

    @property
    def inline(self) -> bool:
        """The values lie within the entry."""
        return bool(self._row[2])

    @property
    def value_offset(self) -> int:
        """Where the values lie (within the entry when `inline`)."""
        return self._row[10]

    @property
    def values_read(self) -> bool:
        """All `count` values were read."""
        return bool(self._row[3])


    @property
    def values(self) -> Any:
        """The typed values: a tuple (int, float, Fraction or str each), bytes for UNDEFINED,
        None when they were not read."""
        values = self._values
        if values is self:
            values = self._values = self._document._typed(self._row)
        return values

    @property
    def pairs(self) -> Optional[tuple]:
        """Rationals as the stored (numerator, denominator) pairs; None for other types."""
        kind = self._row[4]
        if kind not in (K_RATIONAL, K_SRATIONAL):
            return None
        values = self._document._array(kind, self._row[11], self._row[6])
        return tuple((values[i], values[i + 1]) for i in range(0, len(values), 2))

    @property
    def meanings(self) -> Optional[tuple]:
        """What each value means, for tags whose values have names; None for the others."""
        if not self._row[5]:
            return None
        texts = self._document._array(K_TEXT, self._row[12], self._row[6])
        return tuple(None if text == NO_TEXT else self._document._text(text) for text in texts)

    @property
    def meaning(self) -> Optional[str]:
        """The first value's meaning."""
        meanings = self.meanings
        return meanings[0] if meanings else None

    @property
    def name(self) -> str:
        """The tag's name in its directory's vocabulary, else its number as text."""
        tag = self._row[0]
        return self._names.get(tag) or str(tag)

    @property
    def known(self) -> bool:
        """The vocabulary names the tag."""
        return self._row[0] in self._names

    @property
    def type_name(self) -> Optional[str]:
        """"SHORT", "RATIONAL", ...; None for a type this reader does not know."""
        return TYPE_NAMES.get(self._row[1])

    @property
    def value(self) -> Any:
        """As tifffile gives it: the one value of a single-valued entry, ASCII as one string
        (several strings joined by NUL), UNDEFINED as bytes, else the tuple of values."""
        values = self.values
        kind = self._row[1]
        if values is None or kind == UNDEFINED:
            return values
        if kind == ASCII:
            return "\0".join(values)
        return values[0] if len(values) == 1 else values

    def __repr__(self) -> str:
        return "<Entry %s (%d) %s[%d] at %d>" % (self.name, self.tag,
                                                 self.type_name or self.type, self.count,
                                                 self.offset)


class IfdBase:
    """One directory of a packed document (the base of morvane.Ifd)."""

    __slots__ = ("_document", "_record", "index", "_path", "_entries", "_tags")
    _document: Document
    _record: tuple
    index: int
    _path: Optional[str]
    _entries: Optional[tuple]
    _tags: Any

    def __new__(cls, *args, **kwargs):
        if args or kwargs:
            raise TypeError("made by a Document only")
        return super().__new__(cls)

    def _fill(self, document: Document, record: tuple, index: int) -> None:
        self._document = document
        self._record = record
        self.index = index
        self._path = None
        self._entries = None
        self._tags = None

    @property
    def path(self) -> str:
        path = self._path
        if path is None:
            path = self._path = self._document._text(self._record[8])
        return path

    @property
    def offset(self) -> int:
        """The file offset of its entry count."""
        return self._record[0]

    @property
    def entry_count(self) -> int:
        """The entry count as stored."""
        return self._record[1]

    @property
    def table_bytes(self) -> int:
        """The entry table's size as declared."""
        return self._record[2]

    @property
    def next(self) -> Optional[int]:
        """The next pointer as stored; None when the table was cut before it."""
        return self._record[3] if self._record[11] & 1 else None

    @property
    def next_at(self) -> Optional[int]:
        """The file offset of the next pointer."""
        return self._record[4] if self._record[11] & 2 else None

    @property
    def _parent(self) -> Optional[int]:
        return self._record[5] if self._record[11] & 4 else None

    @property
    def parent_tag(self) -> Optional[int]:
        """The tag that pointed here; None on the main chain."""
        return self._record[9] if self._record[11] & 8 else None

    @property
    def tag_set(self) -> str:
        """Whose tag numbers these are: "tiff", "gps" or "interop"."""
        return _SETS[self._record[10]] if self._record[10] < 3 else "tiff"

    @property
    def _held(self) -> int:
        return self._record[7]

