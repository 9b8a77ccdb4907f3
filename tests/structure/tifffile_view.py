#!/usr/bin/python3
"""tifffile's view of TIFF files, one JSON line per file: the directories it lists on the main
chain and the sub-IFDs it follows (SubIFDs, EXIF, GPS, Interoperability), each entry with tag,
type, count, entry offset and values as tifffile decodes them. Used as the oracle of the
differential test of `morvane inspect --json`.

    tifffile_view.py FILE...
"""
import json
import logging
import math
import struct
import sys

import tifffile

TIFF = tifffile.TIFF


def plain(value):
    """A tifffile value as JSON data: enums as numbers, bytes as lists of numbers."""
    if isinstance(value, bytes):
        return list(value)
    if isinstance(value, str):
        return value
    if hasattr(value, 'tolist'):
        return plain(value.tolist())
    if isinstance(value, (tuple, list)):
        return [plain(item) for item in value]
    if isinstance(value, float):
        if math.isnan(value):
            return 'NaN'
        if math.isinf(value):
            return 'Infinity' if value > 0 else '-Infinity'
        return value
    if isinstance(value, int):  # IntEnum and IntFlag included
        return int(value)
    return None


def raw_values(tif, tag):
    """The values of a tag tifffile turns into a structure (EXIF dicts and the like), decoded
    with tifffile's own formats at the place tifffile reads them from."""
    fmt = TIFF.DATA_FORMATS[tag.dtype]
    size = struct.calcsize('<' + fmt)
    total = tag.count * size
    tiff = tif.tiff
    fh = tif.filehandle
    if total <= tiff.tagoffsetthreshold:
        fh.seek(tag.offset + tiff.tagsize - tiff.tagoffsetthreshold)
    else:
        fh.seek(tag.valueoffset)
    data = fh.read(total)
    if len(data) != total:
        return None
    if tag.dtype == 2:
        return data.decode('latin-1')
    return plain(struct.unpack(tif.byteorder + str(tag.count * int(fmt[0])) + fmt[1], data))


def entry(tif, tag):
    if tag.code in TIFF.TAG_READERS or not isinstance(
            tag.value, (bytes, str, tuple, list, int, float)) and not hasattr(tag.value, 'tolist'):
        values = raw_values(tif, tag) if isinstance(tag.dtype, int) and tag.dtype in TIFF.DATA_FORMATS else None
        processed = True
    else:
        values = plain(tag.value)
        processed = False
    if values is not None and not isinstance(values, (list, str)):
        values = [values]
    return {
        'tag': tag.code,
        'type': int(tag.dtype),
        'count': tag.count,
        'entryOffset': tag.offset,
        'valueOffset': tag.valueoffset,
        'values': values,
        'raw': processed,
    }


def directory(tif, page, path):
    return {
        'path': path,
        'offset': page.offset,
        'entries': [entry(tif, tag) for tag in page.tags.values()],
    }


def page_at(tif, offset):
    tif.filehandle.seek(offset)
    return tifffile.TiffPage(tif, index=0)


def view(path):
    out = {'file': path}
    try:
        with tifffile.TiffFile(path) as tif:
            out['format'] = 'BigTIFF' if tif.is_bigtiff else 'TIFF'
            ifds = []
            pages = list(tif.pages)
            for number, page in enumerate(pages):
                here = str(number)
                ifds.append(directory(tif, page, here))
                children = []
                for i, offset in enumerate(page.subifds or ()):
                    children.append((f'{here}/sub{i}', offset))
                for code, name in ((34665, 'exif'), (34853, 'gps')):
                    if code in page.tags:
                        children.append((f'{here}/{name}', page.tags[code].valueoffset))
                for child, offset in children:
                    try:
                        sub = page_at(tif, offset)
                    except Exception as error:  # tifffile refuses it: nothing to compare
                        out.setdefault('skipped', []).append(f'{child}: {error}')
                        continue
                    ifds.append(directory(tif, sub, child))
                    if child.endswith('/exif') and 40965 in sub.tags:
                        try:
                            interop = page_at(tif, sub.tags[40965].valueoffset)
                            ifds.append(directory(tif, interop, child + '/interop'))
                        except Exception as error:
                            out.setdefault('skipped', []).append(f'{child}/interop: {error}')
            out['ifds'] = ifds
    except Exception as error:
        out['error'] = f'{type(error).__name__}: {error}'
    return out


def main(arguments):
    logging.disable(logging.CRITICAL)  # tifffile logs each damaged entry it drops
    for path in arguments:
        sys.stdout.write(json.dumps(view(path)) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
