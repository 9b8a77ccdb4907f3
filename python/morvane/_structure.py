"""The structure reader's C interface (capi/c_api.h, libmorvane_structure.so) through ctypes:
one call per file, its answer one document (packed records for inspect, JSON for check).

Found as the platform library is (see _platform): $MORVANE_STRUCTURE_LIBRARY, else beside
$MORVANE_PLATFORM_LIBRARY, else a lib/ directory a few levels above the package (a CMake
install prefix, the source tree's build/), else the dynamic loader's search path.
"""

from __future__ import annotations

import ctypes
import errno
import os
import threading
from typing import Any
from ctypes import POINTER, c_char_p, c_int, c_size_t, c_uint, c_uint64, c_void_p

from ._platform import BUNDLE, load_first

_NAME = "libmorvane_structure.so"
API_VERSION = 3

_OK, _E_ARGUMENT, _E_MEMORY = 0, 1, 2
INSPECT_LAYOUT = 1


class StructureError(RuntimeError):
    """The structure library failed for a reason of its own (not the file's, not the
    system's); the message says what."""


def _candidates():
    explicit = os.environ.get("MORVANE_STRUCTURE_LIBRARY")
    if explicit:
        yield explicit
        return
    platform = os.environ.get("MORVANE_PLATFORM_LIBRARY")
    if platform:
        yield os.path.join(os.path.dirname(os.path.abspath(platform)), _NAME)
    bundled = os.path.join(BUNDLE, _NAME)  # where `pip install` put it
    if os.path.isfile(bundled):
        yield bundled
    here = os.path.dirname(os.path.abspath(__file__))
    for _ in range(5):
        here = os.path.dirname(here)
        for candidate in (os.path.join(here, _NAME), os.path.join(here, "lib", _NAME),
                          os.path.join(here, "build", "lib", _NAME)):
            if os.path.isfile(candidate):
                yield candidate
    yield _NAME


_lock = threading.Lock()
_library = None


def library():
    """The structure library, loaded once with its calls typed. ctypes.CDLL releases the GIL
    around each call: reading a file is real work, and threads read in parallel."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is not None:
            return _library
        lib = load_first(_candidates(), "the structure library " + _NAME,
                         "MORVANE_STRUCTURE_LIBRARY")
        lib.morvane_structure_api_version.restype = c_int
        lib.morvane_structure_api_version.argtypes = []
        version = lib.morvane_structure_api_version()
        if version != API_VERSION:
            raise OSError("the structure library %s implements interface version %d; this "
                          "package needs %d" % (lib._name, version, API_VERSION))
        out = [POINTER(c_void_p), POINTER(c_size_t)]
        lib.morvane_inspect_file.restype = c_int
        lib.morvane_inspect_file.argtypes = [c_char_p, c_uint] + out
        lib.morvane_inspect_bytes.restype = c_int
        lib.morvane_inspect_bytes.argtypes = [c_char_p, c_size_t, c_uint] + out
        lib.morvane_inspect_file_packed.restype = c_int
        lib.morvane_inspect_file_packed.argtypes = [c_char_p, c_uint] + out
        lib.morvane_inspect_bytes_packed.restype = c_int
        lib.morvane_inspect_bytes_packed.argtypes = [c_char_p, c_size_t, c_uint] + out
        lib.morvane_inspect_files_packed.restype = c_int
        lib.morvane_inspect_files_packed.argtypes = [POINTER(c_char_p), c_size_t, c_uint,
                                                     POINTER(c_int), POINTER(c_uint64)] + out
        lib.morvane_check_file.restype = c_int
        lib.morvane_check_file.argtypes = [c_char_p, c_char_p, c_char_p] + out
        lib.morvane_check_bytes.restype = c_int
        lib.morvane_check_bytes.argtypes = [c_char_p, c_size_t, c_char_p, c_char_p] + out
        lib.morvane_tag_names.restype = c_int
        lib.morvane_tag_names.argtypes = out
        lib.morvane_free.restype = None
        lib.morvane_free.argtypes = [c_void_p]
        _library = lib
        return lib


def _call(function, arguments, name, adopt=None) -> Any:
    """The call's document as bytes, or what `adopt(address, length, release)` makes of the
    library's own buffer (then not copied); its failure raised."""
    out = c_void_p()
    length = c_size_t()
    code = function(*arguments, ctypes.byref(out), ctypes.byref(length))
    if code == _OK and adopt is not None and out.value:
        return adopt(out.value, length.value, _release_address())
    try:
        data = ctypes.string_at(out.value, length.value) if out.value else b""
    finally:
        library().morvane_free(out.value)
    if code == _OK:
        return data
    raise _failure(code, data, name)


def _failure(code, data: bytes, name) -> Exception:
    """The exception for a call's failure `code` with its message `data`."""
    message = data.decode("utf-8", "replace")
    if code < 0:
        reason = os.strerror(-code)
        if -code == errno.EINVAL:
            # The reader's own words, where the number alone misleads: "not a regular file".
            reason = message.split(":", 1)[0]
        error = OSError(-code, reason, name)
        setattr(error, "reader_message", message)  # as `morvane check` words it
        return error
    if code == _E_ARGUMENT:
        return ValueError(message)
    if code == _E_MEMORY:
        return MemoryError(message or "out of memory")
    return StructureError(message)


def _name(path) -> bytes:
    raw = os.fsencode(path)
    if not raw:
        raise FileNotFoundError(errno.ENOENT, "The file name is empty", os.fsdecode(path))
    if b"\0" in raw:
        raise ValueError("embedded NUL in the file name %r" % (path,))
    return raw


def _text(value: str | None) -> bytes | None:
    return None if value is None else os.fsencode(value)


def inspect_file(path, flags: int = 0) -> bytes:
    """The packed inspect document of the file at `path` (read by _packed or _morvane_fast's
    Document); OSError when it cannot be read."""
    return _call(library().morvane_inspect_file_packed, (_name(path), flags), os.fsdecode(path))


def inspect_file_adopted(path, adopt, flags: int = 0) -> Any:
    """The packed document of the file at `path` as `adopt(address, length, release)` makes
    it, over the library's buffer."""
    return _call(library().morvane_inspect_file_packed, (_name(path), flags), os.fsdecode(path),
                 adopt)


def inspect_files(paths, flags: int = 0):
    """(outcomes, documents) of `paths` read in one call, the interpreter's lock released for
    all of them: per file the length of its packed document within `documents` (all of them end
    to end, a buffer over the library's memory, released when the last view of it goes), or the
    exception reading it raised."""
    outcomes: list = [None] * len(paths)
    names: list = []
    for index, path in enumerate(paths):
        try:
            names.append(_name(path))
        except Exception as error:  # an empty or NUL-bearing name: never handed to the library
            outcomes[index] = error
    asked = [index for index, outcome in enumerate(outcomes) if outcome is None]
    count = len(names)
    codes = (c_int * count)()
    lengths = (c_uint64 * count)()
    out = c_void_p()
    length = c_size_t()
    code = library().morvane_inspect_files_packed((c_char_p * count)(*names), count, flags,
                                                  codes, lengths, ctypes.byref(out),
                                                  ctypes.byref(length))
    if code != _OK:
        try:
            data = ctypes.string_at(out.value, length.value) if out.value else b""
        finally:
            library().morvane_free(out.value)
        raise _failure(code, data, None)
    documents = _held(out.value, length.value)
    start = 0
    for slot, index in enumerate(asked):
        size = lengths[slot]
        if codes[slot] == _OK:
            outcomes[index] = size
        else:
            outcomes[index] = _failure(codes[slot], bytes(documents[start:start + size]),
                                       os.fsdecode(paths[index]))
        start += size
    if len(documents) == sum(o for o in outcomes if isinstance(o, int)):
        return outcomes, documents
    # Failure messages sit between the documents: the documents alone, end to end.
    kept = bytearray()
    start = 0
    for slot in range(count):
        if codes[slot] == _OK:
            kept += documents[start:start + lengths[slot]]
        start += lengths[slot]
    return outcomes, memoryview(bytes(kept))


def _held(address, length):
    """A memoryview over `length` bytes the library gave at `address`, which it frees when no
    view of them is left."""
    if not address:
        return memoryview(b"")

    class Held(ctypes.c_char * length):  # type: ignore[misc, valid-type]
        def __del__(self):
            library().morvane_free(address)

    return memoryview(Held.from_address(address)).cast("B")


def _release_address() -> int:
    return ctypes.cast(library().morvane_free, c_void_p).value or 0


def inspect_bytes(data, flags: int = 0) -> bytes:
    data = bytes(data)
    return _call(library().morvane_inspect_bytes_packed, (data, len(data), flags), None)


def check_file(path, profile: str | None = None, policy=None) -> bytes:
    return _call(library().morvane_check_file, (_name(path), _text(profile), _policy(policy)),
                 os.fsdecode(path))


def check_bytes(data, profile: str | None = None, policy=None) -> bytes:
    data = bytes(data)
    return _call(library().morvane_check_bytes,
                 (data, len(data), _text(profile), _policy(policy)), None)


_names: dict[str, dict[int, str]] | None = None


def tag_names() -> dict[str, dict[int, str]]:
    """The vocabulary's tag names by number, for each tag set ("tiff", "gps", "interop")."""
    global _names
    if _names is None:
        import json
        table = json.loads(_call(library().morvane_tag_names, (), None))
        _names = {name: dict((tag, text) for tag, text in pairs) for name, pairs in table.items()}
    return _names


def _policy(policy) -> bytes | None:
    return None if policy is None else _name(policy)
