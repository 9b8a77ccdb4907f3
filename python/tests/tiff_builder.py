"""Small TIFF files made in code for the tests: IFDs of entries, values inline or stored apart."""

import struct

SHORT, LONG, ASCII, RATIONAL, BYTE = 3, 4, 2, 5, 1
_SIZES = {BYTE: 1, ASCII: 1, SHORT: 2, LONG: 4, RATIONAL: 8}


def entry(tag, kind, values, count=None):
    """One entry; `values` a list of numbers (pairs for RATIONAL) or bytes for ASCII/BYTE."""
    if kind in (ASCII, BYTE):
        data = bytes(values)
    elif kind == RATIONAL:
        data = b"".join(struct.pack("<II", *pair) for pair in values)
    else:
        data = b"".join(struct.pack("<H" if kind == SHORT else "<I", v) for v in values)
    return (tag, kind, count if count is not None else len(data) // _SIZES[kind], data)


def build(ifds):
    """Little-endian file: header, then each IFD's values and table in turn, chained."""
    out = bytearray(b"II*\0\0\0\0\0")
    link = 4  # where the offset of the next IFD is written
    for entries in ifds:
        stored = {}
        for index, (_, _, _, data) in enumerate(entries):
            if len(data) > 4:
                if len(out) % 2:
                    out.append(0)
                stored[index] = len(out)
                out += data
        if len(out) % 2:
            out.append(0)
        start = len(out)
        struct.pack_into("<I", out, link, start)
        out += struct.pack("<H", len(entries))
        for index, (tag, kind, count, data) in enumerate(entries):
            field = struct.pack("<I", stored[index]) if index in stored else data.ljust(4, b"\0")
            out += struct.pack("<HHI", tag, kind, count) + field
        link = len(out)
        out += b"\0\0\0\0"
    return bytes(out)


def sample():
    """Two IFDs as the C++ client tests use: values inline and apart, text bytes above 127."""
    return build([
        [entry(256, SHORT, [640]), entry(258, SHORT, [8, 8, 8]),
         entry(270, ASCII, b"Caf\xe9 \x80\xff!"), entry(282, RATIONAL, [(72, 1)])],
        [entry(273, LONG, [264])],
    ])


def past_end():
    """One entry whose SHORT values lie far past the end of the file."""
    data = build([[entry(258, SHORT, [0, 0, 0])]])
    # point the values at 100000
    return data[:-8] + struct.pack("<I", 100000) + data[-4:]
