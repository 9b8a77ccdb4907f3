#!/usr/bin/python3
"""Differential test of `morvane inspect --json` against exiftool over a corpus: for every tag
exiftool lists in the TIFF, EXIF, GPS and Interoperability directories (`exiftool -j -G1 -a -u
-n -D`), inspect has the entry, names it, reads the same number, and names the value where
exiftool does (its printed form differs from the number) for the enumerations inspect covers.

Every difference must be one of the kinds explained in EXPLAINED, or the test fails; it prints
a count per kind either way.

    exiftool_differential_test.py MORVANE CORPUS_DIR     (MORVANE_CORPUS in the environment wins)
"""
import collections
import json
import os
import re
import shutil
import subprocess
import sys

# kind -> why the two readings differ there. Anything else is a fault to fix.
EXPLAINED = {
    'value-form':
        'exiftool gives some values in a form of its own even with -n (a rational list as one '
        'string of decimals, a version as text, binary data as a placeholder): only single '
        'numbers are compared',
    'apex-converted-by-exiftool':
        'exiftool turns the APEX values ShutterSpeedValue, ApertureValue and MaxApertureValue '
        'into seconds and f-numbers even with -n; inspect gives the rational as stored and '
        'those as its decoding, which is compared instead',
    'derived-by-exiftool':
        'exiftool makes tags of its own from others (PreviewImage, OtherImage, ThumbnailImage '
        'from JPEGInterchangeFormat and its length), with no tag number of their own',
    'not-enumerated-here':
        'exiftool names values of a tag the vocabulary does not treat as an enumeration: '
        'counted, not a fault (the vocabulary names the enumerations its documents define)',
}

# ShutterSpeedValue, ApertureValue, MaxApertureValue: APEX units.
APEX = {37377, 37378, 37381}

# The directories compared: exiftool's group name -> how inspect's paths end.
GROUP = re.compile(r'^(IFD\d+|SubIFD\d*|ExifIFD|GPS|InteropIFD)$')


def our_directory(report, group):
    """inspect's directory for exiftool's group, or None."""
    paths = [ifd['path'] for ifd in report.get('ifds', [])]
    wanted = None
    if group.startswith('IFD'):
        wanted = group[3:]
    elif group == 'ExifIFD':
        wanted = next((p for p in paths if p.endswith('/exif')), None)
    elif group == 'GPS':
        wanted = next((p for p in paths if p.endswith('/gps')), None)
    elif group == 'InteropIFD':
        wanted = next((p for p in paths if p.endswith('/interop')), None)
    elif group.startswith('SubIFD'):
        index = int(group[6:] or 0)
        subs = [p for p in paths if re.search(r'/sub\d+$', p)]
        wanted = subs[index] if index < len(subs) else None
    return next((ifd for ifd in report.get('ifds', []) if ifd['path'] == wanted), None)


def number_of(values):
    """A single number inspect read, as exiftool -n gives it (a rational as its quotient)."""
    if not isinstance(values, list) or len(values) != 1:
        return None
    value = values[0]
    if isinstance(value, list) and len(value) == 2:
        return None if value[1] == 0 else value[0] / value[1]
    return value if isinstance(value, (int, float)) and not isinstance(value, bool) else None


def main():
    morvane = sys.argv[1]
    corpus = os.environ.get('MORVANE_CORPUS') or (sys.argv[2] if len(sys.argv) > 2 else '')
    if not corpus or not os.path.isdir(corpus):
        print('no corpus: set MORVANE_CORPUS (cmake -DMORVANE_CORPUS=/path/to/tiffs)')
        return 77
    if shutil.which('exiftool') is None:
        print('exiftool is not installed (Debian: libimage-exiftool-perl): skipped')
        return 77
    files = sorted(os.path.join(root, name) for root, _, names in os.walk(corpus) for name in names
                   if name.lower().endswith(('.tif', '.tiff')) and 'fuzz' not in root)
    numbers = {entry['SourceFile']: entry for entry in json.loads(subprocess.run(
        ['exiftool', '-j', '-G1', '-a', '-u', '-n', '-D', *files], capture_output=True,
        check=False).stdout or b'[]')}
    printed = {entry['SourceFile']: entry for entry in json.loads(subprocess.run(
        ['exiftool', '-j', '-G1', '-a', '-u', '-D', *files], capture_output=True,
        check=False).stdout or b'[]')}
    ours = {}
    lines = subprocess.run([morvane, 'inspect', '--json', *files], capture_output=True,
                           check=False).stdout.decode('utf-8').splitlines()
    for line in lines:
        report = json.loads(line)
        ours[report['file']] = report

    kinds = collections.Counter()
    faults = []
    compared = 0
    for path in files:
        theirs = numbers.get(path)
        report = ours.get(path)
        if theirs is None or report is None:
            continue
        for key, item in theirs.items():
            group, _, name = key.partition(':')
            if not GROUP.match(group) or not isinstance(item, dict) or 'id' not in item:
                continue
            compared += 1
            where = f'{path}: {key} ({item["id"]})'
            if not isinstance(item['id'], int):
                kinds['derived-by-exiftool'] += 1
                continue
            directory = our_directory(report, group)
            entry = None if directory is None else next(
                (e for e in directory['entries'] if e['tag'] == item['id']), None)
            if entry is None:
                faults.append(('entry-missing', where))
                continue
            if entry['name'] is None:
                faults.append(('unnamed', where))
            ours_number = number_of(entry.get('values'))
            theirs_number = item['val']
            if ours_number is None or not isinstance(theirs_number, (int, float)):
                kinds['value-form'] += 1
            elif item['id'] in APEX:
                kinds['apex-converted-by-exiftool'] += 1
                decoded = entry.get('decoded')
                if not isinstance(decoded, (int, float)) or abs(decoded - theirs_number) > 1e-5 * abs(theirs_number):
                    faults.append(('apex-decoding-differs', f'{where}: {decoded} vs {theirs_number}'))
            elif abs(ours_number - theirs_number) > 1e-9 * max(1.0, abs(theirs_number)):
                faults.append(('value-differs', f'{where}: {ours_number} vs {theirs_number}'))
            shown = printed.get(path, {}).get(key, {})
            shown = shown.get('val') if isinstance(shown, dict) else None
            if isinstance(theirs_number, int) and isinstance(shown, str) and shown != str(theirs_number):
                if 'meanings' not in entry:
                    kinds['not-enumerated-here'] += 1
                elif entry['meanings'][0] is None:
                    faults.append(('meaning-missing', f'{where}: {theirs_number} is "{shown}"'))
    for kind, where in faults:
        kinds[kind] += 1
    print(f'{compared} tags compared over {len(files)} files')
    for kind, count in sorted(kinds.items()):
        print(f'  {kind}: {count}' + ('' if kind in EXPLAINED else '  (unexplained)'))
    unexplained = [(kind, where) for kind, where in faults if kind not in EXPLAINED]
    for kind, where in unexplained[:50]:
        print(f'{kind}: {where}')
    return 1 if unexplained else 0


if __name__ == '__main__':
    sys.exit(main())
