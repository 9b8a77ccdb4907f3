"""One file's structure from interface calls only, in the shape of one line of
`morvane dump --json`, and that line written byte for byte as the client writes it."""

from __future__ import annotations

import ctypes
import errno
import json
import os
import re
import stat
import struct
from typing import Any

from . import _entry_loop
from . import _platform as pf
from ._dispatch import Batch, ComError, Dispatch

# The listing's entry loop in C when the extension was built (pip, CMake); the same functions in
# Python (_entry_loop) otherwise, or with MORVANE_PURE_PYTHON=1.
_fast: Any = None
if not os.environ.get("MORVANE_PURE_PYTHON"):
    try:
        import _morvane_fast as _fast  # type: ignore[import,no-redef]
    except ImportError:
        pass

_CALL = pf.DISPATCH_METHOD | pf.DISPATCH_PROPERTYGET
# Descriptions of values this short are kept per object, as the client keeps them: the lookup
# reads only the component's constant table, so its answer for one tag and value never changes.
_KEPT_LENGTH = 7
_KEPT_LIMIT = 4096
_INT16 = range(-2**15, 2**15)
# One TIFFGetTag call's argument: a VT_I4.
_ONE_ARGUMENT = struct.Struct("=H6xi12x")
_RECORD_ARRAY = pf.VT_ARRAY | pf.VT_RECORD
# The longest run of directories listed through one foreign call: their arrays are held until
# the run's descriptions are in.
_RUN_MOST = 256


def _loop():
    """The entry loop's functions: the C extension's when it was built, else their Python form
    (looked up at each use, so a test can take the extension away)."""
    return _fast if _fast is not None else _entry_loop


def _failure(member, code, description):
    return {"member": member, "code": "0x%08X" % (code & 0xFFFFFFFF),
            "description": description}


def _from_error(member, error):
    return _failure(member, error.hresult, error.description or pf.description_of(error.hresult))


def _display_name(path):
    """The path as the client names it: bytes that are not UTF-8 become U+FFFD, one each."""
    raw = os.fsencode(path)
    return re.sub("[\udc80-\udcff]", "\ufffd", raw.decode("utf-8", "surrogateescape"))


def check_file(raw: bytes) -> str | None:
    """What the client tells about a file before handing it to the component, as
    `morvane dump` does: a line for a missing, non-ordinary, non-TIFF or BigTIFF file, else
    None (every other verdict is the component's). A stat and four bytes at most."""
    try:
        info = os.stat(raw)
    except OSError as error:
        return "no such file" if error.errno in (errno.ENOENT, errno.ENOTDIR) else None
    if stat.S_ISDIR(info.st_mode):
        return "is a directory"
    if not stat.S_ISREG(info.st_mode):
        return "not an ordinary file (a device, FIFO or socket)"
    try:
        # Non-blocking, so a FIFO swapped in after the test cannot stall the listing.
        descriptor = os.open(raw, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        head = os.pread(descriptor, 4, 0)
    except OSError:
        return None
    finally:
        os.close(descriptor)
    if len(head) != 4:
        return None  # too short: the component says so
    little, big = head[:2] == b"II", head[:2] == b"MM"
    if not little and not big:
        return ("not a TIFF file: it starts 0x%02X 0x%02X, not the byte-order mark II or MM"
                % (head[0], head[1]))
    version = head[2] | head[3] << 8 if little else head[2] << 8 | head[3]
    if version == 43:
        return ("a BigTIFF file (version 43): the component reads classic TIFF (version 42) "
                "only; 'morvane inspect' reads BigTIFF")
    if version != 42:
        return "not a TIFF file: version %d, not 42" % version
    return None


class Lister:
    """Lists files through one object, reused file after file on the thread that made it."""

    def __init__(self, obj: Dispatch | None = None, max_ifds: int = 10000):
        self._own = obj is None
        self.object = Dispatch(module=pf.default_module_path()) if obj is None else obj
        self.max_ifds = max_ifds
        self._ids: dict[str, int] = {}
        self._tag_names: dict[int, str] = {}
        self._type_names: dict[int, str] = {}
        self._descriptions: dict[tuple[int, str], str] = {}
        self._batch = None
        self._tags_batch = None

    def close(self) -> None:
        if self._own:
            self.object.close()

    def __enter__(self) -> Lister:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _member_id(self, name):
        member = self._ids.get(name)
        if member is None:
            member = self._ids[name] = self.object._member(name)
        return member

    def _run(self, name, *args):
        return self.object._call(name, self._member_id(name), _CALL, args, None)

    def _tag_name(self, number):
        text = self._tag_names.get(number)
        if text is None:
            try:
                text = self._run("TIFFTagName", number)
            except ComError:  # never expected: the member swallows its failures
                text = ""
            self._tag_names[number] = text
        return text

    def _type_name(self, number):
        text = self._type_names.get(number)
        if text is None:
            text = ""
            # The member takes a 16-bit type: a wider one would be refused before it ran.
            if number in _INT16:
                try:
                    text = self._run("TIFFTagType", number)
                except ComError:
                    text = ""
            self._type_names[number] = text
        return text

    def listing(self, path: str | bytes | os.PathLike) -> dict[str, Any]:
        """The file's structure as a dict, keys in the order of `dump --json`."""
        report = {"file": _display_name(path)}
        failed = False
        opened = None
        raw = os.fsencode(path)
        if not raw:
            # Not passed on: an empty name would make TIFFOpen reopen the previous file.
            opened = _failure("TIFFOpen", pf.signed(0x80070057), "The file name is empty")
        elif (problem := check_file(raw)) is not None:
            opened = {"member": None, "code": None, "description": problem}
        else:
            try:
                # Bytes that are not UTF-8 travel as U+DC80..U+DCFF, which the component turns
                # back into those bytes, so such a name still opens.
                if not self._run("TIFFOpen", raw.decode("utf-8", "surrogateescape")):
                    opened = {"member": None, "code": None,
                              "description": "no such file, or not an ordinary file"}
            except ComError as error:
                opened = _from_error("TIFFOpen", error)
        try:
            if opened is not None:
                report.update({"header": None, "ifds": [], "ifdsNotListed": 0,
                               "truncated": False, "errors": [opened], "ok": False})
                return report
            errors = []
            header = None
            count = None
            try:
                record = self._run("TIFFGetHeader")
                header = dict(record.items())
                count = record.IFDEntryCount
            except ComError as error:
                errors.append(_from_error("TIFFGetHeader", error))
                try:
                    count = self._run("TIFFCountIFD")
                except ComError as count_error:
                    errors.append(_from_error("TIFFCountIFD", count_error))
            report["header"] = header if count is not None and not errors else None
            total = count or 0
            listed = min(max(total, 0), self.max_ifds)
            ifds, failed = self._ifds(listed)
            report["ifds"] = ifds
            report["ifdsNotListed"] = total - listed
            report["truncated"] = total > listed
            report["errors"] = errors
            report["ok"] = not (failed or errors)
            return report
        finally:
            # Also after a failed open, which can leave a file held.
            try:
                self._run("TIFFClose")
            except ComError:
                pass

    def _ifds(self, listed):
        """The first `listed` directories as `_ifd` lists them, and whether any failed. Their
        TIFFGetTag calls go in runs through one foreign call each, and so do the TIFFDataInfo
        calls of a run: with the interpreter's lock let go once per run rather than twice per
        directory, threads listing other files are not held up by its hand-overs. Runs start at
        one directory and double, so the descriptions kept from the first directories spare
        the later ones' calls, as a directory at a time did."""
        ifds = []
        failed = False
        start, size = 0, 1
        while start < listed:
            count = min(size, listed - start)
            failed = self._run_of_ifds(start, count, ifds) or failed
            start += count
            size = min(2 * size, _RUN_MOST)
        return ifds, failed

    def _run_of_ifds(self, start, count, ifds):
        failed = False
        try:
            batch = self._tags_batch
            if batch is None:
                batch = self._tags_batch = Batch(self.object, self._member_id("TIFFGetTag"), 1)
            batch.reserve(count)
            pack = _ONE_ARGUMENT.pack_into
            buffer = batch.arg_bytes
            for call in range(count):
                pack(buffer, call * _ONE_ARGUMENT.size, pf.VT_I4, start + call)
            failures = batch.invoke(count)
        except ComError:  # each directory's own call reports it, as one at a time did
            for ifd in range(start, start + count):
                entry, ok = self._ifd(ifd)
                ifds.append(entry)
                failed = failed or not ok
            return failed
        try:
            loop = _loop()
            listed = []
            groups = []  # (entries, those of them whose descriptions are still to be asked for)
            for call in range(count):
                ifd = start + call
                refused = failures and batch.codes[call] < 0
                found = None if refused else self._listable(batch.results[call])
                if found is None:
                    # A failure, an empty directory or an unexpected result: the single call
                    # says which, with the member's own description, as it always did.
                    entry, ok = self._ifd(ifd)
                    ifds.append(entry)
                    failed = failed or not ok
                    continue
                entries, wanted = self._listed_entries(loop, *found)
                ifds.append({"ifd": ifd, "offset": entries[0]["TagsOffSet"],
                             "entryCount": len(entries), "entries": entries})
                listed.append(entries)
                if wanted:
                    groups.append((entries, wanted))
            if groups:
                self._describe(groups, loop)
        finally:
            batch.clear(count)
        loop.unrendered(listed)
        return failed

    def _listable(self, value):
        """(layout, array) of a TIFFGetTag result holding entries besides the blank one that
        ends every listing, else None."""
        if value.vt != _RECORD_ARRAY:
            return None
        array = pf.SAFEARRAY.from_address(value.u.ptr)
        if array.cDims == 0 or array.cElements <= 1:
            return None
        layout = self.object._layout(array.pRecInfo)
        return (layout, array) if array.cbElements == layout.struct.size else None

    def _listed_entries(self, loop, layout, array):
        fields = layout.cls._fields
        entries, asked, unnamed = loop.entries(
            ctypes.addressof(array), array.cElements - 1, layout.c_layout,
            fields.index("TagNumber"), fields.index("TagType"), fields.index("TagData"),
            self._tag_names, self._type_names, self._descriptions, _KEPT_LENGTH)
        for i in unnamed:
            entry = entries[i]
            if entry["name"] is None:
                entry["name"] = self._tag_name(entry["TagNumber"])
            if entry["typeName"] is None:
                entry["typeName"] = self._type_name(entry["TagType"])
        return entries, asked

    def _describe(self, groups, loop):
        """Fills in the descriptions of the entries in `groups` ((entries, wanted) as
        _listed_entries gives them, their texts still held) through one batch of TIFFDataInfo
        calls, each passing the entry's own TagData string as it lies in its array."""
        kept = self._descriptions
        batch = self._batch
        if batch is None:
            batch = self._batch = Batch(self.object, self.object._member("TIFFDataInfo"), 2)
        batch.reserve(sum(len(wanted) for _, wanted in groups))
        calls = loop.data_info_arguments(groups, ctypes.addressof(batch.args), batch.capacity)
        answers = batch.texts(calls, loop.texts)
        if len(kept) + calls > _KEPT_LIMIT:
            kept.clear()
        loop.describe(groups, answers, kept, _KEPT_LENGTH)

    def _ifd(self, ifd):
        obj = self.object
        try:
            layout, array, holder = obj._take_array(self._member_id("TIFFGetTag"), ifd)
        except ComError as error:
            failure = _from_error("TIFFGetTag", error)
            offset = count = None
            try:
                offset = self._run("TIFFNextOffset", ifd)
            except ComError:
                pass
            try:
                count = self._run("TIFFTagCount", ifd)
            except ComError:
                pass
            return ({"ifd": ifd, "offset": offset, "entryCount": count, "entries": None,
                     "error": failure}, False)
        try:
            entries = self._entries(layout, array) if layout is not None else []
        finally:
            holder.clear()
        _loop().unrendered([entries])
        if entries:
            return ({"ifd": ifd, "offset": entries[0]["TagsOffSet"], "entryCount": len(entries),
                     "entries": entries}, True)
        try:
            offset = self._run("TIFFNextOffset", ifd)
        except ComError as error:
            return ({"ifd": ifd, "offset": None, "entryCount": 0, "entries": [],
                     "error": _from_error("TIFFNextOffset", error)}, False)
        return {"ifd": ifd, "offset": offset, "entryCount": 0, "entries": []}, True

    def _entries(self, layout, array):
        """The entries of one TIFFGetTag array, as it lies in memory (held by the caller), as
        dicts. Names come from the tables kept per object; descriptions of short values too,
        the rest are asked for in one batch, each call passing the entry's own TagData string
        as it lies in the array."""
        loop = _loop()
        # Elements 0 to n-1 are the entries; element n is the blank one every listing ends with.
        entries, wanted = self._listed_entries(loop, layout, array)
        if wanted:
            self._describe([(entries, wanted)], loop)
        return entries


def listing(path: str | bytes | os.PathLike, obj: Dispatch | None = None) -> dict[str, Any]:
    """The structure of one file, the same structure as one line of `morvane dump --json`:
    everything about the file from calls on the component's interface, after the client's own
    look at it (check_file) that names a missing or non-TIFF file as the client does. `obj`: a
    Dispatch to reuse."""
    lister = Lister(obj)
    try:
        return lister.listing(path)
    finally:
        lister.close()


_UNSAFE = re.compile("[\x7f-\x9f\ud800-\udfff]")


def json_line(report: dict[str, Any]) -> bytes:
    """The report as the client writes it: one line, control characters (C0, DEL, C1) and lone
    surrogates as \\u escapes, everything else as UTF-8. Returns bytes, newline included."""
    text = json.dumps(report, ensure_ascii=False)
    if not text.isascii() or "\x7f" in text:  # both tests are far quicker than the search
        text = _UNSAFE.sub(lambda m: "\\u%04x" % ord(m.group()), text)
    return text.encode("utf-8") + b"\n"
