"""python3 -m morvane FILE|DIR...: the same JSON Lines as `morvane dump --json`."""

import argparse
import os
import sys

from ._listing import Lister, json_line


def _inputs(paths):
    """Files as given; a directory stands for the TIFF files directly inside it, in name order,
    picked by content as the client picks them."""
    problems = False
    for path in paths:
        if os.path.isdir(path):
            try:
                names = sorted(os.listdir(path))
            except OSError as error:
                print("morvane: cannot read directory %s: %s" % (path, error.strerror),
                      file=sys.stderr)
                problems = True
                continue
            for name in names:
                child = os.path.join(path, name)
                # Regular files after links; no subdirectories, no links to directories.
                if os.path.isfile(child) and _is_tiff(child):
                    yield child
        else:
            yield path
    if problems:
        raise SystemExit(1)


def _is_tiff(path):
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        head = os.pread(fd, 4, 0)
    except OSError:
        return False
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
    try:
        paths = [os.fsdecode(p) for p in args.inputs]
        for path in _inputs(paths):
            report = lister.listing(path)
            failed = failed or not report["ok"]
            out.write(json_line(report))
        out.flush()
    except SystemExit:
        failed = True
    except BrokenPipeError:
        return 1
    finally:
        lister.close()
        if obj is not None:
            obj.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
