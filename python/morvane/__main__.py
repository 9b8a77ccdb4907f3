"""python3 -m morvane FILE|DIR...: the same JSON Lines as `morvane dump --json`."""

import argparse
import errno
import os
import sys

from ._inputs import tiff_files
from ._listing import Lister, json_line


class _Output:
    """Standard output written with os.write from a buffer of our own, so a failed write is
    seen where it happens and nothing is left for the interpreter to flush at exit."""

    _CHUNK = 1 << 16

    def __init__(self, fd):
        self.fd = fd
        self.pending = bytearray()

    def write(self, data):
        self.pending += data
        if len(self.pending) >= self._CHUNK:
            self.flush()

    def flush(self):
        view = memoryview(self.pending)
        try:
            while view:
                view = view[os.write(self.fd, view):]
        finally:
            left = bytes(view)
            view.release()
            self.pending[:] = left


def _write_failure(error):
    """The client's wording for a failed write; a reader that stopped early (head) wants none."""
    if error.errno != errno.EPIPE:
        print("morvane: cannot write the output: %s" % os.strerror(error.errno), file=sys.stderr)
    return 1


def _inputs(paths, problems):
    """Files as given; a directory stands for the TIFF files directly inside it. What cannot be
    read, and a directory with no TIFF file, goes into `problems` as (path, message)."""
    for path in paths:
        if not os.path.isdir(path):
            yield path  # whatever it is, the component has the last word
            continue
        found = 0
        before = len(problems)
        try:
            for child, problem in tiff_files(path):
                if problem is None:
                    found += 1
                    yield child
                else:
                    problems.append((child, problem))
        except OSError as error:
            problems.append((path, "cannot read the directory: " + error.strerror))
            continue
        if not found and len(problems) == before:
            problems.append((path, "no TIFF files directly in this directory"))


class _Parser(argparse.ArgumentParser):
    output = None

    def _print_message(self, message, file=None):
        if message and (file is None or file is sys.stdout):
            self.output.write(message.encode("utf-8", "surrogateescape"))
        elif message:
            super()._print_message(message, file)


def main(argv=None):
    out = _Output(sys.stdout.fileno())
    parser = _Parser(
        prog="python3 -m morvane",
        description="One JSON line per TIFF file, as `morvane dump --json` writes it, "
                    "from late-bound calls on pMorvane.cMorvane.",
        epilog="Exit status: 0 every file listed, 1 a file not listed in full or the output "
               "not written, 2 a usage error.")
    parser.output = out
    parser.add_argument("inputs", nargs="+", metavar="FILE|DIR",
                        help="files, or directories whose TIFF files to list")
    parser.add_argument("--max-ifds", type=int, default=10000, metavar="N",
                        help="list at most N IFDs per file (default 10000)")
    parser.add_argument("--module", help="load this module instead of the installed one")
    try:
        try:
            args = parser.parse_args(argv)
        except SystemExit as done:  # --help, or a usage error
            out.flush()
            return done.code
        if args.max_ifds < 0:
            parser.error("--max-ifds must not be negative")
    except OSError as error:
        return _write_failure(error)
    except SystemExit as done:
        return done.code
    from ._dispatch import ComError, Dispatch
    try:
        obj = Dispatch(module=args.module) if args.module else None
        lister = Lister(obj, args.max_ifds)
    except (ComError, OSError) as error:
        print("morvane: cannot create pMorvane.cMorvane: %s" % error, file=sys.stderr)
        return 1
    failed = False
    problems = []
    try:
        for path in _inputs([os.fsdecode(p) for p in args.inputs], problems):
            report = lister.listing(path)
            failed = failed or not report["ok"]
            out.write(json_line(report))
        out.flush()
    except OSError as error:
        return _write_failure(error)
    finally:
        lister.close()
        if obj is not None:
            obj.close()
    for path, message in problems:
        print("morvane: %s: %s" % (path, message), file=sys.stderr)
    return 1 if failed or problems else 0


if __name__ == "__main__":
    sys.exit(main())
