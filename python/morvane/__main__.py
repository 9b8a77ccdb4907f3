"""python3 -m morvane FILE|DIR...: the same JSON Lines as `morvane dump --json`."""

import argparse
import os
import sys

from ._listing import Lister, json_line


def _inputs(paths, problems):
    """Files as given; a directory stands for the TIFF files directly inside it, in name order,
    picked by content, as `morvane dump` picks them. What cannot be read, and a directory with
    no TIFF file, goes into `problems` as (path, message)."""
    for path in paths:
        if not os.path.isdir(path):
            yield path  # whatever it is, the component has the last word
            continue
        try:
            names = sorted(os.listdir(path))
        except OSError as error:
            problems.append((path, "cannot read the directory: " + error.strerror))
            continue
        found = 0
        before = len(problems)
        for name in names:
            child = os.path.join(path, name)
            if os.path.isdir(child) and not os.path.islink(child):
                continue
            if os.path.islink(child) and not os.path.exists(child):
                problems.append((child, "cannot read: the link leads nowhere"))
                continue
            if not os.path.isfile(child):  # links to directories are not followed
                continue
            try:
                is_tiff = _is_tiff(child)
            except OSError as error:
                problems.append((child, "cannot read: " + error.strerror))
                continue
            if is_tiff:
                found += 1
                yield child
        if not found and len(problems) == before:
            problems.append((path, "no TIFF files directly in this directory"))


def _is_tiff(path):
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    try:
        head = os.pread(fd, 4, 0)
    finally:
        os.close(fd)
    return head in (b"II*\0", b"MM\0*", b"II+\0", b"MM\0+")


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m morvane",
        description="One JSON line per TIFF file, as `morvane dump --json` writes it, "
                    "from late-bound calls on pMorvane.cMorvane.")
    parser.add_argument("inputs", nargs="+", metavar="FILE|DIR",
                        help="files, or directories whose TIFF files to list")
    parser.add_argument("--max-ifds", type=int, default=10000, metavar="N",
                        help="list at most N IFDs per file (default 10000)")
    parser.add_argument("--module", help="load this module instead of the installed one")
    args = parser.parse_args(argv)
    if args.max_ifds < 0:
        parser.error("--max-ifds must not be negative")
    from ._dispatch import ComError, Dispatch
    try:
        obj = Dispatch(module=args.module) if args.module else None
        lister = Lister(obj, args.max_ifds)
    except (ComError, OSError) as error:
        print("morvane: cannot create pMorvane.cMorvane: %s" % error, file=sys.stderr)
        return 1
    failed = False
    out = sys.stdout.buffer
    problems = []
    try:
        for path in _inputs([os.fsdecode(p) for p in args.inputs], problems):
            report = lister.listing(path)
            failed = failed or not report["ok"]
            out.write(json_line(report))
        out.flush()
    except BrokenPipeError:
        return 1
    finally:
        lister.close()
        if obj is not None:
            obj.close()
    for path, message in problems:
        print("morvane: %s: %s" % (path, message), file=sys.stderr)
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main())
