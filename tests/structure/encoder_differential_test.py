#!/usr/bin/python3
"""Differential test of `morvane inspect --json` against exiftool over files that real encoders
write here and now: ImageMagick, Pillow, tifffile (multi-page, BigTIFF, tiled, with resolution
and description, sub-IFDs) and exiftool itself (EXIF, GPS and XMP written into a file). The
comparison is the corpus differential's (exiftool_differential_test.py): the directories
found, each tag's presence, name and number, and the names of enumerated values.

A generator that is not installed is skipped, saying so; with none at all the test is skipped.
Every difference must be one of the kinds explained in EXPLAINED, or the test fails.

    encoder_differential_test.py MORVANE
"""
import collections
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import exiftool_differential_test as corpus  # noqa: E402

EXPLAINED = dict(corpus.EXPLAINED)


def run(command):
    """Runs a generator's command; its failure is the test's (the tool is there but broken)."""
    result = subprocess.run(command, capture_output=True, check=False)
    if result.returncode != 0:
        raise RuntimeError(f'{command[0]} failed ({result.returncode}): '
                           f'{result.stderr.decode(errors="replace")[:500]}')


def imagemagick():
    """ImageMagick's command, or None: a `convert` that is not ImageMagick's does not count."""
    for name in ('magick', 'convert'):
        tool = shutil.which(name)
        if tool is None:
            continue
        version = subprocess.run([tool, '-version'], capture_output=True, check=False).stdout
        if version.startswith(b'Version: ImageMagick'):
            return tool
    return None


def magick_files(folder):
    tool = imagemagick()
    if tool is None:
        return None
    made = []
    cases = [
        ('im-lzw-rgb.tif', ['-size', '64x48', 'gradient:red-blue', '-compress', 'lzw',
                            '-density', '300', '-units', 'PixelsPerInch',
                            '-set', 'comment', 'ImageMagick test']),
        ('im-zip-16bit-grey.tif', ['-size', '40x30', 'gradient:', '-colorspace', 'Gray',
                                   '-depth', '16', '-compress', 'zip']),
        ('im-tiled-cmyk.tif', ['-size', '64x64', 'plasma:fractal', '-seed', '1',
                               '-colorspace', 'CMYK', '-define', 'tiff:tile-geometry=32x32']),
        ('im-jpeg.tif', ['-size', '48x48', 'gradient:green-yellow', '-compress', 'jpeg',
                         '-quality', '80']),
        ('im-palette.tif', ['-size', '32x32', 'pattern:checkerboard', '-type', 'Palette']),
        ('im-fax.tif', ['-size', '64x32', 'pattern:checkerboard', '-monochrome',
                        '-compress', 'group4']),
        ('im-pages.tif', ['-size', '24x16', 'xc:red', 'xc:lime', 'xc:blue', '-adjoin']),
    ]
    for name, arguments in cases:
        path = os.path.join(folder, name)
        run([tool, *arguments, path])
        made.append(path)
    return made


def pillow_files(folder):
    try:
        from PIL import Image, TiffImagePlugin
    except ImportError:
        return None
    made = []
    rgb = Image.linear_gradient('L').resize((48, 32)).convert('RGB')
    path = os.path.join(folder, 'pil-lzw.tif')
    info = TiffImagePlugin.ImageFileDirectory_v2()
    info[270] = 'Pillow description, Zoë'
    info[305] = 'Pillow'
    info[315] = 'Somebody'
    rgb.save(path, compression='tiff_lzw', dpi=(150, 150), tiffinfo=info)
    made.append(path)
    path = os.path.join(folder, 'pil-pages.tif')
    rgb.save(path, save_all=True, compression='tiff_deflate',
             append_images=[rgb.convert('L'), rgb.convert('P'), rgb.convert('1')])
    made.append(path)
    path = os.path.join(folder, 'pil-16bit.tif')
    Image.new('I;16', (20, 10), 1000).save(path)
    made.append(path)
    path = os.path.join(folder, 'pil-g4.tif')
    rgb.convert('1').save(path, compression='group4')
    made.append(path)
    path = os.path.join(folder, 'pil-exif.tif')
    exif = Image.Exif()
    exif[0x010F] = 'Maker'
    exif[0x0110] = 'Model 1'
    exif[0x0132] = '2024:05:06 07:08:09'
    rgb.save(path, exif=exif)
    made.append(path)
    return made


def tifffile_files(folder):
    try:
        import numpy
        import tifffile
    except ImportError:
        return None
    made = []
    data = numpy.arange(16 * 24 * 3, dtype=numpy.uint8).reshape(16, 24, 3)
    path = os.path.join(folder, 'tf-pages.tif')
    with tifffile.TiffWriter(path) as tif:
        for page in range(3):
            tif.write(data + page, photometric='rgb', resolution=(72, 72),
                      description=f'page {page}', metadata=None)
    made.append(path)
    path = os.path.join(folder, 'tf-bigtiff-tiled.tif')
    tifffile.imwrite(path, numpy.zeros((64, 64), dtype=numpy.uint16), bigtiff=True,
                     tile=(32, 32), compression='zlib', photometric='minisblack',
                     resolution=(300, 300), description='BigTIFF, tiled', metadata=None)
    made.append(path)
    path = os.path.join(folder, 'tf-float-planar.tif')
    tifffile.imwrite(path, numpy.ones((3, 8, 8), dtype=numpy.float32), planarconfig='separate',
                     photometric='rgb', predictor=False, metadata=None)
    made.append(path)
    path = os.path.join(folder, 'tf-subifds.tif')
    with tifffile.TiffWriter(path) as tif:
        tif.write(numpy.zeros((32, 32), dtype=numpy.uint8), subifds=2, photometric='minisblack',
                  metadata=None)
        tif.write(numpy.zeros((16, 16), dtype=numpy.uint8), subfiletype=1, metadata=None)
        tif.write(numpy.zeros((8, 8), dtype=numpy.uint8), subfiletype=1, metadata=None)
    made.append(path)
    path = os.path.join(folder, 'tf-imagej.tif')
    tifffile.imwrite(path, numpy.zeros((2, 8, 8), dtype=numpy.uint8), imagej=True,
                     resolution=(2.5, 2.5), metadata={'spacing': 0.5, 'unit': 'um'})
    made.append(path)
    return made


def exiftool_files(folder, base):
    """EXIF, GPS and XMP written by exiftool into a copy of another generator's file."""
    if shutil.which('exiftool') is None or base is None:
        return None
    path = os.path.join(folder, 'et-exif-gps-xmp.tif')
    shutil.copyfile(base, path)
    run(['exiftool', '-q', '-n', '-overwrite_original', '-Artist=Ana Zoë', '-Copyright=none',
         '-DateTimeOriginal=2023:01:02 03:04:05', '-OffsetTimeOriginal=+01:00',
         '-ExposureTime=1/250', '-FNumber=5.6', '-ISO=200', '-ExposureProgram=3',
         '-MeteringMode=5', '-Flash=25', '-LightSource=10', '-WhiteBalance=1',
         '-SceneCaptureType=2', '-ColorSpace=1', '-FocalLength=35', '-ExifVersion=0232',
         '-UserComment=a comment', '-SubjectDistanceRange=2', '-Contrast=1', '-Sharpness=2',
         '-GPSLatitude=33.8675', '-GPSLatitudeRef=S', '-GPSLongitude=151.207',
         '-GPSLongitudeRef=E', '-GPSAltitude=58', '-GPSAltitudeRef=0', '-GPSSpeedRef=K',
         '-GPSMapDatum=WGS-84', '-GPSDateStamp=2023:01:02', '-GPSTimeStamp=03:04:05',
         '-InteropIndex=R98', '-XMP-dc:Title=A title', '-XMP-dc:Creator=Ana', path])
    return [path]


def main():
    morvane = sys.argv[1]
    if shutil.which('exiftool') is None:
        print('exiftool is not installed (Debian: libimage-exiftool-perl): skipped')
        return 77
    with tempfile.TemporaryDirectory(prefix='morvane-encoders-') as folder:
        files = []
        generators = [('ImageMagick (imagemagick)', magick_files),
                      ('Pillow (python3-pil)', pillow_files),
                      ('tifffile (python3-tifffile)', tifffile_files)]
        for label, make in generators:
            made = make(folder)
            if made is None:
                print(f'{label} is not installed: its files are skipped')
                continue
            print(f'{label}: {len(made)} files')
            files += made
        base = next((f for f in files if os.path.basename(f) == 'pil-lzw.tif'), None)
        made = exiftool_files(folder, base)
        if made is None:
            print('exiftool-written EXIF/GPS/XMP: no Pillow file to write into, skipped')
        else:
            print(f'exiftool-written EXIF/GPS/XMP: {len(made)} files')
            files += made
        if not files:
            print('no generator is installed: skipped')
            return 77
        kinds = collections.Counter()
        faults = []
        compared = corpus.compare(morvane, files, kinds, faults)
        return corpus.verdict(kinds, faults, EXPLAINED, compared, len(files))


if __name__ == '__main__':
    sys.exit(main())
