#!/usr/bin/python3
"""Differential test of `morvane check --profile baseline` against checkit_tiff (Debian's
checkit-tiff, a different checker) with its TIFF 6.0 baseline example policy, over the test
files checkit_tiff ships (tiffs_should_fail/, tiffs_should_pass/): the verdicts, valid or not.

Every file where they differ must be in DIFFERENT with which is right and why, and every file
there must still differ; anything else fails.

    checkit_differential.py MORVANE     (exit 77, skipped, without checkit_tiff)
"""
import os
import shutil
import subprocess
import sys

SHARE = '/usr/share/checkit_tiff'
CONFIG = os.path.join(SHARE, 'example_configs', 'cit_tiff6_baseline_SLUB.cfg')

# file -> (checkit_tiff says valid, check says valid, which is right and why)
DIFFERENT = {
    'tiffs_should_fail/minimal_offsets_multiple_stripoffsets.tif': (
        True, False,
        'check: StripOffsets 8 8 14 ..., strips #0 and #1 both 3 bytes at offset 8, two rows '
        'claiming the same bytes (overlap); the file is among checkit_tiff\'s should-fail ones'),
    'tiffs_should_fail/minimal_offsets_multiple_used.tif': (
        False, True,
        'check, by design: Artist and DocumentName point at one 10-byte "Anonymous" value of the '
        'same type and count, identical values shared, which TIFF 6.0 does not forbid '
        '(shared-value, info); checkit_tiff also wants Artist on its policy\'s list'),
    'tiffs_should_fail/minimal_tag_with_ascii_with_multiple_zeros.tif': (
        False, True,
        'check: DocumentName ends in two NULs, one string and its padding; TIFF 6.0 Section 2 '
        'lets an ASCII field hold several NUL-terminated strings'),
}


def checkit_valid(path):
    # Its exit status is the verdict (0 valid); a header it cannot read is invalid too.
    run = subprocess.run(['checkit_tiff', '-q', CONFIG, path], capture_output=True, text=True,
                         timeout=60)
    return run.returncode == 0


def check_valid(morvane, path):
    run = subprocess.run([morvane, 'check', '--profile', 'baseline', path], capture_output=True,
                         text=True, timeout=60)
    if run.returncode not in (0, 1):
        raise SystemExit(f'check failed on {path} with {run.returncode}: {run.stderr}')
    return run.returncode == 0


def main():
    morvane = sys.argv[1]
    if shutil.which('checkit_tiff') is None or not os.path.isfile(CONFIG):
        print('checkit_tiff is not installed (Debian package checkit-tiff): skipped')
        return 77
    faults = []
    seen = 0
    for folder in ('tiffs_should_fail', 'tiffs_should_pass'):
        for name in sorted(os.listdir(os.path.join(SHARE, folder))):
            relative = f'{folder}/{name}'
            path = os.path.join(SHARE, relative)
            if not os.path.isfile(path):
                continue
            seen += 1
            theirs, ours = checkit_valid(path), check_valid(morvane, path)
            known = DIFFERENT.get(relative)
            if theirs == ours and known:
                faults.append(f'{relative}: listed as different, now both say valid={ours}')
            elif theirs != ours and not known:
                faults.append(f'{relative}: checkit_tiff valid={theirs}, check valid={ours}, '
                              'not explained')
            elif known and (known[0], known[1]) != (theirs, ours):
                faults.append(f'{relative}: listed as {known[:2]}, now {(theirs, ours)}')
    print(f'{seen} files, {len(DIFFERENT)} verdicts differ as explained')
    for fault in faults:
        print(fault)
    return 1 if faults or seen == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
