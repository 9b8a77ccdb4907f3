"""Which files a directory stands for, as `morvane dump DIR` picks them: the TIFF files directly
inside it, in name order, picked by content."""

import os


def tiff_files(directory):
    """(path, problem) for each file of `directory` that is a TIFF file (problem None) or that
    cannot be looked at (problem says why: a link that leads nowhere, an unreadable file).
    Subdirectories, and links to them, are not entered. Raises OSError when the directory
    itself cannot be read, before yielding anything."""
    directory = os.fspath(directory)
    names = sorted(os.listdir(directory))
    for name in names:
        child = os.path.join(directory, name)
        if os.path.isdir(child) and not os.path.islink(child):
            continue
        if os.path.islink(child) and not os.path.exists(child):
            yield child, "cannot read: the link leads nowhere"
            continue
        if not os.path.isfile(child):  # links to directories are not followed
            continue
        try:
            is_tiff = _is_tiff(child)
        except OSError as error:
            yield child, "cannot read: " + error.strerror
            continue
        if is_tiff:
            yield child, None


def _is_tiff(path):
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        head = os.pread(fd, 4, 0)
    finally:
        os.close(fd)
    return head in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")
