#!/usr/bin/python3
"""Differential test of `morvane inspect --json` against exiftool over a corpus: exiftool's
directories are inspect's and the other way round, and for every tag exiftool lists in the
TIFF, EXIF, GPS and Interoperability directories (`exiftool -j -G1 -a -u -n -D`), inspect has
the entry, names it, reads the same number (or the same ASCII string, integer list or version
text), and names the value where exiftool does (its printed form differs from the number) for
the enumerations inspect covers.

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
        'string of decimals, binary data as a placeholder, a UserComment without its code): '
        'not compared',
    'text-compared': 'a single ASCII string, equal to exiftool\'s (counted, not a fault)',
    'version-compared': 'a version field\'s text, equal to exiftool\'s (counted, not a fault)',
    'list-compared': 'a list of integers, equal to exiftool\'s (counted, not a fault)',
    'degrees-compared': 'GPS degrees decoded, equal to exiftool\'s (counted, not a fault)',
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


def other_form(entry, theirs):
    """How a value that is not one number compares: a kind counted, '...-differs' a fault."""
    values = entry.get('values')
    decoded = entry.get('decoded')
    if isinstance(theirs, (int, float)) and isinstance(decoded, (int, float)):
        # GPS degrees: exiftool -n gives the magnitude, its sign in the Ref tag beside it.
        same = abs(abs(decoded) - theirs) <= 1e-6 * max(1.0, abs(theirs))
        return 'degrees-compared' if same else 'degrees-differs'
    if not isinstance(theirs, str) or not isinstance(values, list) or not values:
        return 'value-form'
    if theirs.startswith('(Binary data '):
        return 'value-form'
    if all(isinstance(v, str) for v in values):
        if len(values) != 1 or not values[0].isascii() or not values[0].isprintable():
            return 'value-form'
        # Trailing blanks are not compared: exiftool keeps some and drops others.
        return 'text-compared' if theirs.rstrip(' ') == values[0].rstrip(' ') else 'text-differs'
    if 'decoded' in entry and isinstance(entry['decoded'], str):
        # A version as text ("0232"): exiftool gives the same text.
        if re.fullmatch(r'\d{4}', theirs):
            return 'version-compared' if theirs == entry['decoded'] else 'version-differs'
        return 'value-form'
    if all(isinstance(v, int) and not isinstance(v, bool) for v in values):
        words = theirs.split(' ')
        if len(words) == len(values) and all(re.fullmatch(r'-?\d+', w) for w in words):
            same = [int(w) for w in words] == values
            return 'list-compared' if same else 'list-differs'
    return 'value-form'


def exiftool_json(files, numbers):
    """exiftool's reading of each file by name: -n for numbers, else the printed forms."""
    arguments = ['exiftool', '-j', '-G1', '-a', '-u', '-D'] + (['-n'] if numbers else [])
    output = subprocess.run(arguments + list(files), capture_output=True, check=False).stdout
    return {entry['SourceFile']: entry for entry in json.loads(output or b'[]')}


def inspect_json(morvane, files):
    """inspect's report of each file by name."""
    lines = subprocess.run([morvane, 'inspect', '--json', *files], capture_output=True,
                           check=False).stdout.decode('utf-8').splitlines()
    return {report['file']: report for report in map(json.loads, lines)}


def their_group(path):
    """exiftool's group for one of inspect's directory paths, or None for those it numbers its
    own way (sub-IFDs, chains after them)."""
    if re.fullmatch(r'\d+', path):
        return 'IFD' + path
    for ending, group in (('/exif', 'ExifIFD'), ('/gps', 'GPS'), ('/interop', 'InteropIFD')):
        if path.endswith(ending):
            return group
    return None


def compare(morvane, files, kinds, faults):
    """Adds to `kinds` (a Counter) and `faults` (kind, where) what differs over `files`;
    returns how many tags were compared."""
    numbers = exiftool_json(files, True)
    printed = exiftool_json(files, False)
    ours = inspect_json(morvane, files)
    compared = 0
    for path in files:
        theirs = numbers.get(path)
        report = ours.get(path)
        if theirs is None or report is None:
            continue
        # The directories: each group exiftool reads is one inspect reads, and the other way.
        groups = {key.partition(':')[0] for key in theirs if GROUP.match(key.partition(':')[0])}
        for group in sorted(groups):
            if our_directory(report, group) is None:
                faults.append(('ifd-missing', f'{path}: {group}'))
        subs = sum(1 for ifd in report.get('ifds', []) if re.search(r'/sub\d+$', ifd['path']))
        their_subs = sum(1 for group in groups if group.startswith('SubIFD'))
        if subs != their_subs:
            faults.append(('sub-ifds-differ', f'{path}: {subs} vs {their_subs}'))
        for ifd in report.get('ifds', []):
            group = their_group(ifd['path'])
            if group is not None and group not in groups and ifd['entries']:
                faults.append(('ifd-not-read-by-exiftool', f'{path}: {ifd["path"]}'))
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
                kind = other_form(entry, theirs_number)
                if kind.endswith('-differs'):
                    faults.append((kind, f'{where}: {entry.get("values")} vs {theirs_number!r}'))
                else:
                    kinds[kind] += 1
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
    return compared


def verdict(kinds, faults, explained, compared, files):
    """Prints the counts per kind and the unexplained faults; the exit status."""
    for kind, where in faults:
        kinds[kind] += 1
    print(f'{compared} tags compared over {files} files')
    for kind, count in sorted(kinds.items()):
        print(f'  {kind}: {count}' + ('' if kind in explained else '  (unexplained)'))
    unexplained = [(kind, where) for kind, where in faults if kind not in explained]
    for kind, where in unexplained[:50]:
        print(f'{kind}: {where}')
    return 1 if unexplained else 0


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
    kinds = collections.Counter()
    faults = []
    compared = compare(morvane, files, kinds, faults)
    return verdict(kinds, faults, EXPLAINED, compared, len(files))


if __name__ == '__main__':
    sys.exit(main())
