"""pandas tables of what the package reads: a file's entries, findings, a scan's reports. pandas
is needed only here, imported when a table is asked for (Debian's python3-pandas)."""

from __future__ import annotations

from typing import Any, Iterable

from ._tiff import CheckReport, Finding, Ifd, Tiff

_ENTRY_COLUMNS = ["ifd", "tag", "name", "type", "count", "offset", "value", "meaning"]
_FINDING_COLUMNS = list(Finding._fields)
_TIFF_COLUMNS = ["file", "ok", "error", "format", "byte_order", "size", "ifds", "problems",
                 "shape", "dtype", "compression"]
_LISTING_COLUMNS = ["file", "ok", "ifds", "errors"]


def _pandas():
    try:
        import pandas  # type: ignore[import]
    except ImportError as error:
        raise ImportError("to_frame needs pandas (Debian: python3-pandas)") from error
    return pandas


def _entry_rows(ifds: Iterable[Ifd], file: str | None):
    for ifd in ifds:
        for entry in ifd.entries:
            row = [ifd.path, entry.tag, entry.name, entry.type_name, entry.count,
                   entry.offset, entry.value, entry.meaning]
            yield row if file is None else [file] + row


def _tiff_row(tiff: Tiff) -> list:
    if not tiff.ok:
        return [tiff.name, False, tiff.error] + [None] * 8
    ifds = tiff.ifds
    first = ifds[0] if ifds else None
    return [tiff.name, True, None, tiff.format, tiff.byte_order, tiff.size, len(ifds),
            len(tiff.problems), None if first is None else first.shape,
            None if first is None else first.dtype,
            None if first is None else first.compression]


def to_frame(what: Any, *, entries: bool = False):
    """A pandas DataFrame of `what`:

    - a Tiff: one row per entry of every directory (ifd path, tag, name, type, count,
      offset, value as tifffile gives it, meaning); an Ifd: the same for its entries;
    - findings (a list of Finding, as `check` gives them): one row each;
    - a scan's reports (a list, in scan order): with what="inspect", one row per file (ok,
      error, format, byte order, size, counts, the first directory's shape, dtype and
      compression), or with `entries=True` one row per entry of every file, named in a
      "file" column; with what="check", one row per finding, named by file; with
      what="listing", one row per file (ok, directories, errors).

    Raises ImportError when pandas is not installed, TypeError for anything else."""
    pandas = _pandas()
    if isinstance(what, Tiff):
        return pandas.DataFrame(list(_entry_rows(what.ifds, None)), columns=_ENTRY_COLUMNS)
    if isinstance(what, Ifd):
        return pandas.DataFrame(list(_entry_rows([what], None)), columns=_ENTRY_COLUMNS)
    items = list(what)
    if all(isinstance(item, Finding) for item in items):
        return pandas.DataFrame(items, columns=_FINDING_COLUMNS)
    if all(isinstance(item, Tiff) for item in items):
        if entries:
            rows = [row for tiff in items for row in _entry_rows(tiff.ifds, tiff.name)]
            return pandas.DataFrame(rows, columns=["file"] + _ENTRY_COLUMNS)
        return pandas.DataFrame([_tiff_row(tiff) for tiff in items], columns=_TIFF_COLUMNS)
    if all(isinstance(item, CheckReport) for item in items):
        rows = [[report.file] + list(finding) for report in items
                for finding in report.findings]
        return pandas.DataFrame(rows, columns=["file"] + _FINDING_COLUMNS)
    if all(isinstance(item, dict) and "file" in item for item in items):
        rows = [[report["file"], report["ok"], len(report["ifds"]),
                 "; ".join(error["description"] for error in report["errors"])]
                for report in items]
        return pandas.DataFrame(rows, columns=_LISTING_COLUMNS)
    raise TypeError("to_frame takes a Tiff, an Ifd, a list of findings or a scan's reports "
                    "of one kind, not %s" % type(what).__name__)
