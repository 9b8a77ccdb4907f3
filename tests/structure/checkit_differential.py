#!/usr/bin/python3
"""Differential test of `morvane check --profile baseline` against checkit_tiff (Debian's
checkit-tiff, a different checker) with its TIFF 6.0 baseline example policy, over the test
files checkit_tiff ships (tiffs_should_fail/, tiffs_should_pass/) and, when MORVANE_CORPUS is
set, over the corpus's ordinary files (not fuzz_images/): the verdicts, valid or not.

Every file where they differ must be in DIFFERENT with which is right and why, and every file
there must still differ; anything else fails.

    checkit_differential.py MORVANE     (exit 77, skipped, without checkit_tiff)

On the corpus checkit_tiff's example policy is an institution's (SLUB's) on top of the baseline:
it wants 300 dpi or more, an ICC profile, and only the tags on its list. Where a file is
baseline TIFF and fails only such a wish, check --profile baseline calls it valid; those files
are listed in CORPUS_DIFFERENT with the wish. Every other corpus file must get one verdict.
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
    'tiffs_should_fail/minimal_wrong_exififd_type.tif': (
        False, True,
        'check, by its severities: ExifIFD of type IFD (13), where EXIF 2.3 gives LONG, holds '
        'the same offset, and libtiff, exiftool and tifffile follow it; readers cope, so it is '
        'a warning (pointer-type), not an error. Other wrong pointer types stay errors'),
    'tiffs_should_fail/minimal_tag_with_ascii_with_multiple_zeros.tif': (
        False, True,
        'check: DocumentName ends in two NULs, one string and its padding; TIFF 6.0 Section 2 '
        'lets an ASCII field hold several NUL-terminated strings'),
}


_LOW_DPI = 'checkit_tiff\'s policy wants 300 dpi or more; any resolution is baseline'
_WHITELIST = ('checkit_tiff\'s policy lists the tags it allows; {tag} is a baseline field '
              '(TIFF 6.0 Section 8)')
_EXTRA = ('checkit_tiff\'s policy wants one BitsPerSample value; ExtraSamples (baseline, '
          'Section 8) makes it one per sample')

# corpus-relative path -> why check --profile baseline says valid where checkit_tiff does not
CORPUS_DIFFERENT = {
    'images/extra_bits_gray_8b.tiff': _EXTRA + '; it also lists no Predictor (1 here: none)',
    'images/extra_bits_rgb_8b.tiff': _EXTRA + '; it also lists no Predictor (1 here: none)',
    'images/minisblack-2c-8b-alpha.tiff': _EXTRA,
    'libtiffpic/depth/flower-minisblack-04.tif': _LOW_DPI,
    'libtiffpic/depth/flower-minisblack-08.tif': _LOW_DPI,
    'libtiffpic/depth/flower-palette-04.tif': _LOW_DPI + '; palette colour (3) is baseline '
                                              '(Section 5), its policy allows 0 to 2',
    'libtiffpic/depth/flower-palette-08.tif': _LOW_DPI + '; palette colour (3) is baseline '
                                              '(Section 5), its policy allows 0 to 2',
    'libtiffpic/depth/flower-rgb-contig-08.tif': _LOW_DPI + '; it wants an ICC profile too',
    'libtiffpic/depth/flower-rgb-planar-08.tif': _LOW_DPI + '; it wants PlanarConfiguration 1, '
                                                 'while 2 is baseline (Section 8)',
    'libtiffpic/jim___ah.tif': _WHITELIST.format(tag='Threshholding'),
    'libtiffpic/jim___cg.tif': _LOW_DPI + '; ' + _WHITELIST.format(tag='HalftoneHints'),
    'libtiffpic/jim___dg.tif': _LOW_DPI,
    'libtiffpic/jim___gg.tif': _LOW_DPI + '; ' + _WHITELIST.format(tag='HalftoneHints'),
}


def corpus_faults(morvane, corpus):
    """The corpus's ordinary TIFF files: the same verdict, or a difference explained."""
    faults, seen = [], 0
    for folder, _, names in sorted(os.walk(corpus)):
        if 'fuzz_images' in os.path.relpath(folder, corpus).split(os.sep):
            continue
        for name in sorted(names):
            if not name.lower().endswith(('.tif', '.tiff')):
                continue
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, corpus)
            seen += 1
            theirs, ours = checkit_valid(path), check_valid(morvane, path)
            known = relative in CORPUS_DIFFERENT
            if theirs == ours and known:
                faults.append(f'corpus {relative}: listed as different, now both valid={ours}')
            elif theirs != ours and not (known and ours and not theirs):
                faults.append(f'corpus {relative}: checkit_tiff valid={theirs}, check '
                              f'valid={ours}, not explained')
    return faults, seen


def checkit_valid(path):
    # Its exit status is the verdict (0 valid); a header it cannot read is invalid too.
    # Generous: on a loaded machine it needs about a minute for a directory of 65,355 tags.
    run = subprocess.run(['checkit_tiff', '-q', CONFIG, path], capture_output=True, text=True,
                         timeout=300)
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
    corpus = os.environ.get('MORVANE_CORPUS', '')
    if corpus and os.path.isdir(corpus):
        more, count = corpus_faults(morvane, corpus)
        faults += more
        print(f'corpus: {count} ordinary files, {len(CORPUS_DIFFERENT)} verdicts differ as '
              'explained')
        if count == 0:
            faults.append(f'corpus {corpus}: no ordinary TIFF file')
    else:
        print('no corpus (MORVANE_CORPUS): its files were not compared')
    for fault in faults:
        print(fault)
    return 1 if faults or seen == 0 else 0


if __name__ == '__main__':
    sys.exit(main())
