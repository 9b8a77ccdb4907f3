"""The listing's entry loop in Python: the functions of the C extension _morvane_fast (_fast.c),
with the same arguments and results, for a package built without it. The listing calls one or
the other and nothing else differs; both read only memory the caller holds."""

import ctypes
import itertools
import struct

from . import _platform as pf

_POINTER = "Q" if ctypes.sizeof(ctypes.c_void_p) == 8 else "I"
_uint32_at = ctypes.c_uint32.from_address
_string_at = ctypes.string_at
_VT_BSTR = 8
_VARIANT = struct.Struct("=H6x" + _POINTER + "%dx" % (16 - ctypes.sizeof(ctypes.c_void_p)))


def _bstr_text(address):
    """A BSTR as str: its 32-bit byte count stands just before the characters."""
    if not address:
        return ""
    size = _uint32_at(address - 4).value & ~1
    return _string_at(address, size).decode("utf-16-le", "surrogatepass")


_readers: dict = {}


def _reader(layout, size):
    """(struct over one record in offset order, slot of each field in it, text fields)."""
    key = (layout, size)
    reader = _readers.get(key)
    if reader is None:
        by_offset = sorted(range(len(layout)), key=lambda f: layout[f][2])
        codes = []
        at = 0
        for f in by_offset:
            _, is_text, offset = layout[f]
            if offset < at:
                raise ValueError("bad record layout")
            codes.append("%dx%s" % (offset - at, _POINTER if is_text else "i"))
            at = offset + (ctypes.sizeof(ctypes.c_void_p) if is_text else 4)
        if at > size:
            raise ValueError("bad record layout")
        codes.append("%dx" % (size - at))
        slots = [by_offset.index(f) for f in range(len(layout))]
        reader = _readers[key] = (struct.Struct("=" + "".join(codes)), slots,
                                  [f for f in range(len(layout)) if layout[f][1]])
    return reader


def entries(array, count, layout, number_at, type_at, text_at, tag_names, type_names, kept,
            kept_length):
    """(entries, asked, unnamed) of the first `count` records of the record array (SAFEARRAY)
    at address `array`, as _morvane_fast.entries: layout ((key, is text, offset), ...) in field
    order; each entry {fields..., "name", "typeName", "description"}, names from the two dicts,
    descriptions of texts up to kept_length characters from `kept` keyed (number, text).
    asked: (index, number, text address) of entries whose description is still to be asked for
    (left None); unnamed: indices whose name or typeName is not known yet (left None)."""
    fields = len(layout)
    header = pf.SAFEARRAY.from_address(array)
    size = header.cbElements
    if not (0 <= number_at < fields and 0 <= type_at < fields and 0 <= text_at < fields
            and 0 <= count <= header.cElements and layout[text_at][1]):
        raise ValueError("bad record layout")
    record, slots, text_fields = _reader(layout, size)
    if record.size != size:
        raise ValueError("bad record layout")
    result = []
    asked = []
    unnamed = []
    if not count:
        return result, asked, unnamed
    # Column by column: the texts of each text field come in one platform call.
    stored = list(zip(*record.iter_unpack(_string_at(header.pvData, count * size))))
    columns = [stored[slot] for slot in slots]
    addresses = columns[text_at]
    for f in text_fields:
        columns[f] = pf.record_array_texts(array, header.cElements, f)[:count]
    keys = tuple(field[0] for field in layout) + ("name", "typeName", "description")
    numbers, texts_ = columns[number_at], columns[text_at]
    # Each step one pass over a column, the loops kept inside the interpreter's own functions.
    names = list(map(tag_names.get, numbers))
    type_names_ = list(map(type_names.get, columns[type_at]))
    kept_get = kept.get
    descriptions = [kept_get((number, text)) if len(text) <= kept_length else None
                    for number, text in zip(numbers, texts_)]
    unnamed = [i for i, (name, type_name) in enumerate(zip(names, type_names_))
               if name is None or type_name is None]
    asked = [(i, numbers[i], addresses[i]) for i, description in enumerate(descriptions)
             if description is None]
    result = list(map(dict, map(zip, itertools.repeat(keys),
                                zip(*columns, names, type_names_, descriptions))))
    return result, asked, unnamed


def texts(address, count):
    """[str or None] of `count` VARIANTs at `address`, as _morvane_fast.texts: a VT_BSTR's text,
    None for any other type."""
    if count < 0:
        raise ValueError("negative count")
    if not count:
        return []
    return [_bstr_text(pointer) if vt == _VT_BSTR else None
            for vt, pointer in _VARIANT.iter_unpack(_string_at(address, count * _VARIANT.size))]


# One TIFFDataInfo call's two arguments: a VT_BSTR as _VARIANT, then a VT_I4.
_TWO_ARGUMENTS = struct.Struct(_VARIANT.format + "H6xi12x")


def data_info_arguments(groups, address, capacity):
    """As _morvane_fast.data_info_arguments: each wanted entry's TIFFDataInfo arguments, last
    first (its text as a borrowed VT_BSTR, then its number as VT_I4), written at `address`;
    returns how many calls."""
    jobs = [job for _, wanted in groups for job in wanted]
    if len(jobs) > capacity:
        raise ValueError("bad job, or more than the room")
    buffer = (ctypes.c_char * (len(jobs) * _TWO_ARGUMENTS.size)).from_address(address)
    for call, (_, number, text) in enumerate(jobs):
        _TWO_ARGUMENTS.pack_into(buffer, call * _TWO_ARGUMENTS.size, _VT_BSTR, text, 3, number)
    return len(jobs)


def describe(groups, answers, kept, kept_length):
    """As _morvane_fast.describe: the k-th wanted entry's description is answers[k] (its TagData
    where None), kept in `kept` by (number, text) for texts up to kept_length characters."""
    answer = iter(answers)
    for entries, wanted in groups:
        for i, number, _ in wanted:
            entry = entries[i]
            data = entry["TagData"]
            text = next(answer)
            if text is None:  # never expected: the value shown without description
                text = data
            elif len(data) <= kept_length:
                kept[(number, data)] = text
            entry["description"] = text


def unrendered(lists):
    """As _morvane_fast.unrendered: marked as the client marks them, a value the component did
    not render (a field type other than 1 to 5, or a count past 2^31, which the record's Long
    shows negative)."""
    for entries in lists:
        for entry in entries:
            length = entry["TagLength"]
            if not 1 <= entry["TagType"] <= 5 or length < 0:
                entry["rendered"] = False
                if length < 0:
                    entry["count"] = length + 2 ** 32
