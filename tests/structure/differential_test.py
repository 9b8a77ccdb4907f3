#!/usr/bin/python3
"""Differential test of `morvane inspect --json` over a corpus, against tifffile (every file it
opens: the directories of its main chain and the sub-IFDs it follows, with their tags, types,
counts and values) and against tiffdump (the classic files' main chains: directory offsets,
next pointers, tags, types and counts).

Every difference must be one of the kinds explained in EXPLAINED, or the test fails.

    differential_test.py MORVANE CORPUS_DIR     (MORVANE_CORPUS in the environment wins)
"""
import collections
import json
import os
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tifffile_view  # noqa: E402

# kind -> why the two readings differ there. Anything else is a fault to fix.
EXPLAINED = {
    'entry-dropped-by-tifffile':
        'tifffile drops an entry whose field type it does not know or whose values lie outside '
        'the file (it logs a warning and keeps no record); inspect keeps the entry and reports '
        'the reason as a problem located at the entry',
    'values-not-read-by-us':
        'the values reach past the end of the file or the count exceeds the file, so inspect '
        'reads none of them (a problem says so), while tifffile reads the part that is there or '
        'pads it',
    'ascii-normalised-by-tifffile':
        'tifffile strips trailing NULs and surrounding white space from ASCII values and decodes '
        'them as UTF-8 (else CP1252); inspect keeps the bytes exactly, split at each NUL. The '
        'comparison applies tifffile\'s rule; what remains is bytes that decode differently',
    'pointer-tag-read-as-offset-by-tifffile':
        'tifffile takes the value field of tags it parses itself (EXIF, GPS, IPTC, ICC, '
        'Photoshop, ...) as an offset even when the values fit in the entry, so for a short '
        'value it reads from the wrong place; inspect reads the values inside the entry',
    'value-offset-in-header-refused-by-tifffile':
        'tifffile refuses values at an offset below 8 (inside the header), dropping the entry; '
        'the bytes are in the file, so inspect reads them (an overlap with the header is a '
        'layout finding, not a reading fault). For the tags it parses itself tifffile takes '
        'even an empty value field (count 0) as such an offset',
    'directory-refused-by-us':
        'inspect does not read a directory a second time (a loop, or one IFD reached from two '
        'places) and says so; tifffile lists it again',
    'chain-read-further-by-tifffile':
        'the next pointer leaves the file or the entry table is cut; tifffile keeps what it '
        'could parse of a cut table differently',
    'tiffdump-cut-table':
        'tiffdump stops listing a directory at the first entry whose values it cannot read '
        '(it prints "Read error accessing tag"), and drops directories after a bad count; '
        'inspect lists every entry in the file',
}


def reconstruct_ascii(strings, count):
    """The ASCII bytes of `count` bytes split at NULs, as inspect gives them."""
    data = '\0'.join(strings)
    if len(data) < count:
        data += '\0'
    return data.encode('latin-1')


def tifffile_ascii(data):
    data = data.rstrip(b'\0').strip()
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return data.decode('cp1252')


def same_float32(a, b):
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    return struct.pack('<f', a) == struct.pack('<f', b)


def same_values(ours, theirs, entry_type, count, raw):
    if entry_type == 2:
        data = reconstruct_ascii(ours, count)
        if raw:
            return data.decode('latin-1') == theirs, None
        if isinstance(theirs, list):  # tifffile kept bytes it could not decode
            return list(data.rstrip(b'\0').strip()) == theirs, None
        if tifffile_ascii(data) == theirs:
            return True, None
        return False, 'ascii-normalised-by-tifffile'
    if entry_type in (5, 10):
        ours = [number for pair in ours for number in pair]
    if entry_type == 11:
        return len(ours) == len(theirs) and all(
            same_float32(a, b) for a, b in zip(ours, theirs)), None
    return ours == theirs, None


def compare_tifffile(mine, theirs, tally, differences):
    tally['files'] += 1
    if mine.get('format') != theirs.get('format'):
        differences.append(('format', mine['file'], None, None))
        return
    ours_by_path = {ifd['path']: ifd for ifd in mine['ifds']}
    refused = {(p.get('ifd'), p.get('offset')) for p in mine['problems']}
    for ifd in theirs['ifds']:
        ours = ours_by_path.get(ifd['path'])
        if ours is None or ours['offset'] != ifd['offset']:
            kind = 'directory-refused-by-us' if any(
                'not read again' in p['message'] or 'loop' in p['message']
                for p in mine['problems']) else 'chain-read-further-by-tifffile'
            differences.append((kind, mine['file'], ifd['path'], None))
            continue
        tally['directories'] += 1
        ours_entries = {entry['entryOffset']: entry for entry in ours['entries']}
        problem_tags = {(p.get('ifd'), p.get('tag')): p['message'] for p in mine['problems']}
        seen = set()
        for entry in ifd['entries']:
            our = ours_entries.get(entry['entryOffset'])
            where = (ifd['path'], entry['tag'])
            if our is None:
                differences.append(('entry-missing', mine['file'], *where))
                continue
            seen.add(entry['entryOffset'])
            tally['entries'] += 1
            if (our['tag'], our['type'], our['count']) != (entry['tag'], entry['type'],
                                                           entry['count']):
                differences.append(('tag-type-count', mine['file'], *where))
                continue
            if our['values'] is None:
                if entry['values'] is not None:
                    differences.append(('values-not-read-by-us', mine['file'], *where))
                continue
            if entry['values'] is None:
                differences.append(('values-missing-in-tifffile', mine['file'], *where))
                continue
            same, kind = same_values(our['values'], entry['values'], our['type'], our['count'],
                                     entry['raw'])
            if not same:
                inline = our['valueOffset'] is None
                if kind is None and entry['raw'] and inline:
                    kind = 'pointer-tag-read-as-offset-by-tifffile'
                differences.append((kind or 'values', mine['file'], *where))
        for offset, our in ours_entries.items():
            if offset not in seen:
                if (ifd['path'], our['tag']) in problem_tags:
                    kind = 'entry-dropped-by-tifffile'
                elif (our['valueOffset'] is not None and our['valueOffset'] < 8) or (
                        our['valueOffset'] is None and our['tag'] in tifffile_view.TIFF.TAG_READERS):
                    kind = 'value-offset-in-header-refused-by-tifffile'
                else:
                    kind = 'entry-extra'
                differences.append((kind, mine['file'], ifd['path'], our['tag']))
    del refused


TIFFDUMP_DIRECTORY = re.compile(r'^Directory (\d+): offset (\d+) \(0x[0-9a-f]+\) next (\d+) ')
TIFFDUMP_ENTRY = re.compile(r'^(.*) \((\w+)\) (\S+) \((\w+)\) (\d+)<')


def tiffdump_view(path):
    run = subprocess.run(['tiffdump', path], capture_output=True, text=True, errors='replace')
    directories = []
    for line in run.stdout.splitlines():
        match = TIFFDUMP_DIRECTORY.match(line)
        if match:
            directories.append({'offset': int(match[2]), 'next': int(match[3]), 'entries': []})
            continue
        match = TIFFDUMP_ENTRY.match(line)
        if match and directories:
            tag = int(match[1]) if match[2].startswith('0x') else int(match[2])
            field_type = int(match[3]) if match[4].startswith('0x') else int(match[4])
            directories[-1]['entries'].append((tag, field_type, int(match[5])))
    return directories, 'Read error' in run.stderr or 'Error' in run.stderr


def compare_tiffdump(mine, tally, differences):
    directories, complained = tiffdump_view(mine['file'])
    main = [ifd for ifd in mine['ifds'] if '/' not in ifd['path']]
    tally['tiffdump files'] += 1
    for number, theirs in enumerate(directories):
        if number >= len(main) or main[number]['offset'] != theirs['offset']:
            differences.append(('tiffdump-directory', mine['file'], str(number), None))
            continue
        ours = main[number]
        tally['tiffdump directories'] += 1
        if (ours['next'] or 0) != theirs['next'] and ours['entryCount'] == len(ours['entries']):
            differences.append(('tiffdump-next', mine['file'], ours['path'], None))
        listed = [(e['tag'], e['type'], e['count']) for e in ours['entries']]
        tally['tiffdump entries'] += len(theirs['entries'])
        if listed[:len(theirs['entries'])] != theirs['entries']:
            differences.append(('tiffdump-entries', mine['file'], ours['path'], None))
        elif len(theirs['entries']) < len(listed):
            kind = 'tiffdump-cut-table' if complained else 'tiffdump-entries'
            differences.append((kind, mine['file'], ours['path'], None))


def main(arguments):
    if len(arguments) not in (1, 2):
        sys.stderr.write(__doc__)
        return 2
    morvane = arguments[0]
    # No corpus configured arrives as no argument or an empty one.
    corpus = os.environ.get('MORVANE_CORPUS') or (arguments[1] if len(arguments) == 2 else '')
    if not os.path.isdir(corpus):
        print(f'SKIP: no TIFF corpus at {corpus!r}; point MORVANE_CORPUS (environment, or the CMake '
              'cache variable) at a directory of TIFF files')
        return 77
    files = sorted(os.path.join(top, name) for top, _, names in os.walk(corpus) for name in names)
    run = subprocess.run([morvane, 'inspect', '--json', '-j', '4', *files], capture_output=True,
                         text=True, errors='surrogateescape')
    if run.returncode not in (0, 1):
        print(run.stderr)
        return 1
    mine = {}
    for line in run.stdout.splitlines():
        record = json.loads(line)
        mine[record['file']] = record
    tally = collections.Counter()
    differences = []
    tifffile_view.logging.disable(tifffile_view.logging.CRITICAL)
    for path in files:
        ours = mine.get(path)
        if ours is None or 'error' in ours:
            print(f'inspect gave nothing for {path}')
            return 1
        theirs = tifffile_view.view(path)
        if 'error' in theirs:
            tally['files tifffile does not open'] += 1
        else:
            compare_tifffile(ours, theirs, tally, differences)
        if ours.get('format') == 'TIFF':
            compare_tiffdump(ours, tally, differences)

    kinds = collections.Counter(kind for kind, *_ in differences)
    print('compared:', ', '.join(f'{key} {value}' for key, value in sorted(tally.items())))
    unexplained = [d for d in differences if d[0] not in EXPLAINED]
    for kind, count in sorted(kinds.items()):
        mark = '' if kind in EXPLAINED else '  <-- not explained'
        print(f'  {count:6} {kind}{mark}')
    for kind, path, ifd, tag in unexplained[:40]:
        print(f'UNEXPLAINED {kind}: {path} IFD {ifd} tag {tag}')
    return 1 if unexplained else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
