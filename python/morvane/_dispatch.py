"""Late binding by name through IDispatch: one proxy per object, GetIDsOfNames once per name,
then Invoke; Python values in and out as VARIANTs."""

from __future__ import annotations

import ctypes
import os
import struct
import threading
from ctypes import byref, c_int32, c_uint32, c_void_p
from typing import Any

from . import _platform as pf

PROGID = "pMorvane.cMorvane"
CLSID_cMorvane = "{7F8F6A9D-2DAC-4C08-BA9C-1DAC6B9941BC}"

_INT32 = range(-2**31, 2**31)
_INT64 = range(-2**63, 2**63)


class ComError(Exception):
    """A failed call: `hresult` (signed, as calls return it), `description`, `source`.

    For a member that failed, `hresult` is the member's own code (not DISP_E_EXCEPTION); for a
    call the dispatcher refused, the dispatch code, with `argerr` naming the argument when it
    tells one."""

    hresult: int
    description: str
    source: str
    argerr: int | None

    def __init__(self, hresult: int, description: str | None = None, source: str = "",
                 argerr: int | None = None):
        self.hresult = pf.signed(hresult)
        self.description = description if description else pf.description_of(self.hresult)
        self.source = source or ""
        self.argerr = argerr
        super().__init__(self.hresult, self.description)

    @property
    def code(self) -> str:
        """The status as eight uppercase hex digits, "0x800A003E"."""
        return "0x%08X" % (self.hresult & 0xFFFFFFFF)

    def __str__(self):
        return "%s %s" % (self.code, self.description)


class UnknownName(ComError, AttributeError):
    """A name the object does not publish (DISP_E_UNKNOWNNAME): also an AttributeError, so
    hasattr() and getattr() with a default answer as for any Python object."""


class Record(tuple):
    """A record by value: fields by attribute (any letter case) or by name, in published order;
    dict(record) gives {field: value}. Subclassed once per record description."""

    __slots__ = ()
    _name = "Record"
    _fields: tuple[str, ...] = ()
    _lower: dict[str, int] = {}

    def keys(self) -> tuple[str, ...]:
        return self._fields

    def values(self) -> tuple[Any, ...]:
        return tuple(self)

    def items(self) -> tuple[tuple[str, Any], ...]:
        return tuple(zip(self._fields, self))

    def _asdict(self) -> dict[str, Any]:
        """{field: value} in published order, as namedtuple's _asdict."""
        return dict(zip(self._fields, self))

    def __getitem__(self, key):
        if isinstance(key, str):
            try:
                return tuple.__getitem__(self, self._lower[key.lower()])
            except KeyError:
                raise KeyError(key) from None
        return tuple.__getitem__(self, key)

    def __getattr__(self, name: str) -> Any:
        index = self._lower.get(name.lower())
        if index is None:
            raise AttributeError("%s has no field %r" % (self._name, name))
        return tuple.__getitem__(self, index)

    def __repr__(self):
        return "%s(%s)" % (self._name, ", ".join(
            "%s=%r" % pair for pair in zip(self._fields, self)))

    def __reduce__(self):  # records travel between processes as plain field pairs
        return (_rebuild_record, (self._name, self._fields, tuple(self)))


_record_classes: dict = {}
_record_classes_lock = threading.Lock()


def _record_class(name, fields):
    key = (name, fields)
    with _record_classes_lock:
        cls = _record_classes.get(key)
        if cls is None:
            namespace = {"__slots__": (), "_name": name, "_fields": fields,
                         "_lower": {field.lower(): i for i, field in enumerate(fields)}}
            for i, field in enumerate(fields):
                namespace[field] = property(lambda self, i=i: tuple.__getitem__(self, i))
            cls = type(name, (Record,), namespace)
            _record_classes[key] = cls
        return cls


def _rebuild_record(name, fields, values):
    return _record_class(name, fields)(values)


class _Layout:
    """How to read records of one description: a struct for the fixed fields, and which of
    them are strings."""

    def __init__(self, description):
        name, size, fields = pf.record_layout(description)
        self.size = size
        self.cls = _record_class(name, tuple(field[0] for field in fields))
        codes = []
        at = 0
        self.texts = []
        for index, (_, vartype, offset) in sorted(enumerate(fields), key=lambda f: f[1][2]):
            if offset > at:
                codes.append("%dx" % (offset - at))
            if vartype == pf.VT_I4:
                codes.append("i")
                at = offset + 4
            elif vartype == pf.VT_BSTR:
                codes.append("Q" if ctypes.sizeof(c_void_p) == 8 else "I")
                self.texts.append(index)
                at = offset + ctypes.sizeof(c_void_p)
            else:
                raise ComError(pf.DISP_E_BADVARTYPE)
        if size > at:
            codes.append("%dx" % (size - at))
        self.order = [index for index, _ in sorted(enumerate(fields), key=lambda f: f[1][2])]
        # For the C loop of a listing: (name, is text, offset) in field order.
        self.c_layout = tuple((field, vartype == pf.VT_BSTR, offset)
                              for field, vartype, offset in fields)
        self.struct = struct.Struct("=" + "".join(codes))
        self.in_order = self.order == sorted(self.order)

    def read(self, data):
        values = self.struct.unpack(data)
        return self._make(values)

    def _make(self, values):
        if not self.in_order:
            ordered = [None] * len(values)
            for slot, index in enumerate(self.order):
                ordered[index] = values[slot]
            values = ordered
        else:
            values = list(values)
        for index in self.texts:
            values[index] = pf.bstr_text(values[index])
        return self.cls(values)

    def read_rows(self, array_address, array):
        """Each element's values in field order, texts read."""
        rows, columns = self.read_columns(array_address, array)
        if not self.texts:
            return rows
        fixed = []
        for i, row in enumerate(rows):
            row = list(row)
            for index, column in zip(self.texts, columns):
                row[index] = column[i]
            fixed.append(tuple(row))
        return fixed

    def read_columns(self, array_address, array):
        """The elements as stored, in field order (texts as addresses), and the texts of each
        text field, one list per field in self.texts."""
        count = array.cElements
        if array.cbElements != self.struct.size:
            raise ComError(pf.DISP_E_BADVARTYPE, "Unexpected result")
        rows = list(self.struct.iter_unpack(ctypes.string_at(array.pvData,
                                                             count * array.cbElements)))
        if not self.in_order:
            rows = [tuple(row[self.order.index(i)] for i in range(len(row))) for row in rows]
        return rows, [pf.record_array_texts(array_address, count, index) for index in self.texts]

    def read_array(self, array_address, array):
        cls = self.cls
        return [cls(row) for row in self.read_rows(array_address, array)]


_VARIANT_SIZE = ctypes.sizeof(pf.VARIANT)
_PARAMS = struct.Struct("=QQII")
_NAMES = [struct.Struct("=%di" % n) for n in range(17)]
_SCALAR = struct.Struct("=H6xi4x")
_SHORT = struct.Struct("=H6xh6x")
_WIDE = struct.Struct("=H6xq")
_REAL = struct.Struct("=H6xd")
_POINTER = struct.Struct("=H6xQ")


class _Held:
    """A VARIANT owned by Python code, cleared once."""

    __slots__ = ("value",)

    def __init__(self):
        self.value = pf.VARIANT()

    def clear(self):
        if self.value.vt != pf.VT_EMPTY:
            pf.library().morvane_pf_VariantClear(ctypes.addressof(self.value))


class Batch:
    """Many late-bound calls of one member in one foreign call (the platform's InvokeEach):
    the caller writes the arguments straight into `arg_bytes` (each call's set last first),
    texts possibly borrowed from a result it still holds.
    Used on the object's own thread; the object refuses any other as for a single call."""

    def __init__(self, obj, member_id, arg_count):
        self.object = obj
        self.member = member_id
        self.arg_count = arg_count
        self.capacity = 0
        self._grow(64)

    def _grow(self, calls):
        self.capacity = calls
        self.args = (pf.VARIANT * (calls * self.arg_count))()
        self.results = (pf.VARIANT * calls)()
        self.codes = (c_int32 * calls)()
        self.arg_bytes = memoryview(self.args).cast("B")

    def reserve(self, calls):
        if calls > self.capacity:
            self._grow(max(calls, 2 * self.capacity))

    def invoke(self, calls):
        """Runs `calls` calls, the interpreter's lock released for all of them; their results
        stay in `results` until clear(calls), each one's status in `codes`. Returns how many
        failed."""
        return pf.library().morvane_pf_InvokeEach(
            self.object._live(), self.member, pf.DISPATCH_METHOD | pf.DISPATCH_PROPERTYGET,
            self.arg_count, calls, ctypes.addressof(self.args), ctypes.addressof(self.results),
            ctypes.addressof(self.codes))

    def clear(self, calls):
        pf.library().morvane_pf_VariantClearEach(ctypes.addressof(self.results), calls)

    def texts(self, calls, reader=None):
        """Runs `calls` calls; each one's text result, or None where it failed. `reader`:
        a faster way to read the results' texts (address, count) -> [str or None]."""
        failures = self.invoke(calls)
        try:
            if reader is not None:
                texts = reader(ctypes.addressof(self.results), calls)
            else:
                texts = pf.variant_texts(ctypes.addressof(self.results), calls)
        finally:
            self.clear(calls)
        if failures:
            codes = self.codes
            texts = [None if codes[i] < 0 else text for i, text in enumerate(texts)]
        return texts


class _Frame:
    """The memory one late-bound call passes: arguments, named ids, DISPPARAMS, the result,
    the exception information. Made once per object and reused by its owner thread."""

    CAPACITY = 16

    def __init__(self, capacity=CAPACITY):
        self.args = (pf.VARIANT * capacity)()
        self.names = (c_int32 * capacity)()
        self.params = pf.DISPPARAMS()
        self.result = pf.VARIANT()
        self.exception = pf.EXCEPINFO()
        self.argerr = c_uint32(0)
        self.arg_bytes = memoryview(self.args).cast("B")
        self.name_bytes = memoryview(self.names).cast("B")
        self.param_bytes = memoryview(self.params).cast("B")
        self.args_address = ctypes.addressof(self.args)
        self.names_address = ctypes.addressof(self.names)
        self.params_address = ctypes.addressof(self.params)
        self.result_address = ctypes.addressof(self.result)
        self.exception_address = ctypes.addressof(self.exception)
        self.argerr_address = ctypes.addressof(self.argerr)


def _put_variant(buffer, at, value, strings):
    """Writes a Python value as a VARIANT at buffer[at:]; strings made go into `strings`, for
    the caller to free after the call."""
    if value is None:
        _SCALAR.pack_into(buffer, at, pf.VT_ERROR, pf.DISP_E_PARAMNOTFOUND)
    elif value is True or value is False:
        _SHORT.pack_into(buffer, at, pf.VT_BOOL, -1 if value else 0)
    elif isinstance(value, int):
        if value in _INT32:
            _SCALAR.pack_into(buffer, at, pf.VT_I4, value)
        elif value in _INT64:
            _WIDE.pack_into(buffer, at, pf.VT_I8, value)
        else:
            raise ComError(pf.DISP_E_OVERFLOW, "%d does not fit in 64 bits" % value)
    elif isinstance(value, float):
        _REAL.pack_into(buffer, at, pf.VT_R8, value)
    elif isinstance(value, (str, os.PathLike)):
        if not isinstance(value, str):
            value = os.fspath(value)
            if isinstance(value, bytes):  # bytes that are not UTF-8 as the listing passes them
                value = value.decode("utf-8", "surrogateescape")
        text = pf.bstr_new(value)
        strings.append(text)
        _POINTER.pack_into(buffer, at, pf.VT_BSTR, text)
    else:
        raise ComError(pf.DISP_E_TYPEMISMATCH,
                       "A %s cannot be passed to a late-bound call" % type(value).__name__)


class Method:
    """A member bound to its object, called with positional and keyword arguments; its
    signature and doc come from the object's type information."""

    __slots__ = ("_object", "_name", "_id")

    def __init__(self, owner, name, member_id):
        self._object = owner
        self._name = name
        self._id = member_id

    def __call__(self, *args: Any, **kwargs: Any) -> Any:
        return self._object._call(self._name, self._id,
                                  pf.DISPATCH_METHOD | pf.DISPATCH_PROPERTYGET, args, kwargs)

    @property
    def __name__(self):
        return self._name

    @property
    def __doc__(self):
        return self._object._member_doc(self._name)

    @property
    def __signature__(self):
        return self._object._member_signature(self._name)

    def __repr__(self):
        return "<method %s of %r>" % (self._name, self._object)


class Dispatch:
    """An object reached by name through IDispatch.

    Dispatch("pMorvane.cMorvane") creates it through the registry, Dispatch(module=PATH) from
    a module file without registration; with neither, or when "pMorvane.cMorvane" is not
    registered, from the module installed beside the platform library ($MORVANE_MODULE
    overrides that). The object belongs to the creating thread. Release it with `close()`, a
    `with` block, or by dropping the last reference."""

    def __init__(self, progid: str | None = None, *,
                 module: str | os.PathLike[str] | None = None, clsid: str = CLSID_cMorvane):
        lib = pf.library()
        self._set("_pointer", None)
        self._set("_ids", {})
        self._set("_kinds", {})
        self._set("_layouts", {})
        failure = pf.initialise_thread()
        if failure is not None:
            raise ComError(failure)
        pointer = c_void_p()
        if module is None:
            code = lib.morvane_pf_CreateByProgID((progid or PROGID).encode("utf-8"),
                                                  byref(pointer))
            not_registered = code in (pf.CO_E_CLASSSTRING, pf.REGDB_E_CLASSNOTREG)
            if code < 0 and not (not_registered and (progid is None or progid == PROGID)):
                raise ComError(code)
            if code < 0:
                module = pf.default_module_path()
        if module is not None:
            code = lib.morvane_pf_CreateFromModule(os.fsencode(module),
                                                    clsid.encode("ascii"), byref(pointer))
            if code < 0:
                raise ComError(code, "%s (module %s)" % (pf.description_of(code), module))
        address = pointer.value
        self._set("_pointer", address)
        self._set("_release", pf.table_entry(address, pf.RELEASE, pf.RELEASE_TYPE))
        self._set("_get_ids", pf.table_entry(address, pf.GET_IDS_OF_NAMES, pf.GET_IDS_TYPE))
        self._set("_invoke", pf.table_entry(address, pf.INVOKE, pf.INVOKE_TYPE))
        self._set("_owner", threading.get_ident())
        self._set("_frame", _Frame())

    def _set(self, name, value):
        object.__setattr__(self, name, value)

    # -- lifetime ---------------------------------------------------------------------------

    def close(self) -> None:
        """Releases the object now; later calls fail with RPC_E_DISCONNECTED. Twice is fine."""
        pointer = self.__dict__.get("_pointer")
        if pointer:
            self._set("_pointer", None)
            self.__dict__["_release"](pointer)

    def __del__(self):
        try:
            self.close()
        except Exception:  # nothing may escape a finaliser
            pass

    def __enter__(self) -> Dispatch:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    @property
    def closed(self) -> bool:
        return not self.__dict__.get("_pointer")

    def __copy__(self) -> Dispatch:
        """A second proxy holding a reference of its own (AddRef) to the same object: either
        may be released first. It belongs to the same thread."""
        other = object.__new__(type(self))
        d = self.__dict__
        for name in ("_ids", "_kinds", "_layouts"):
            other._set(name, dict(d[name]))
        other._set("_pointer", None)
        pointer = self._live()
        for name in ("_release", "_get_ids", "_invoke", "_owner"):
            other._set(name, d[name])
        other._set("_frame", _Frame())
        pf.table_entry(pointer, pf.ADD_REF, pf.ADD_REF_TYPE)(pointer)
        other._set("_pointer", pointer)
        return other

    def __deepcopy__(self, memo):
        raise TypeError("a morvane.Dispatch cannot be deep-copied: it is a reference to a live "
                        "object (copy.copy gives a second counted reference to the same one)")

    def __reduce_ex__(self, protocol):
        raise TypeError("a morvane.Dispatch cannot be pickled: it is a live object of this "
                        "process; pass paths and make the object where it is used")

    # -- late binding -----------------------------------------------------------------------

    def _names_to_ids(self, names):
        """DISPIDs of a member and its parameter names; asked once per name tuple per object."""
        key = tuple(name.lower() for name in names)
        ids = self._ids.get(key)
        if ids is not None:
            return ids
        pointer = self._live()
        texts = [pf.bstr_new(name) for name in names]
        try:
            array = (c_void_p * len(names))(*texts)
            out = (c_int32 * len(names))()
            code = self._get_ids(pointer, byref(pf.IID_NULL), array, len(names),
                                 pf.LOCALE_USER_DEFAULT, out)
        finally:
            for text in texts:
                pf.library().morvane_pf_SysFreeString(text)
        if code < 0:
            unknown = [name for name, i in zip(names, out) if i == -1]
            kind = UnknownName if code == pf.DISP_E_UNKNOWNNAME else ComError
            raise kind(code, "%s: %s" % (pf.description_of(code), ", ".join(unknown))
                       if unknown else None)
        ids = tuple(out)
        self._ids[key] = ids
        return ids

    def _live(self):
        pointer = self.__dict__.get("_pointer")
        if not pointer:
            raise ComError(pf.RPC_E_DISCONNECTED, "The object has been released")
        return pointer

    def _call(self, name, member_id, flags, args, kwargs, put_value=None, put=False):
        result = self._invoke_raw(name, member_id, flags, args, kwargs, put_value, put)
        vt = result.vt
        if vt == pf.VT_I4:
            return result.u.lVal
        if vt == pf.VT_BSTR:  # the commonest result: read and freed without a clear
            address = result.u.ptr
            result.vt = pf.VT_EMPTY
            try:
                return pf.bstr_text(address)
            finally:
                pf.library().morvane_pf_SysFreeString(address)
        try:
            return self._from_variant(result)
        finally:
            pf.library().morvane_pf_VariantClear(ctypes.addressof(result))

    def _hold_array(self, member_id, args):
        """A call whose result is a record array, moved into a holder: (the SAFEARRAY, whether
        it is empty, the holder). On failure the holder is cleared before raising."""
        result = self._invoke_raw("", member_id, pf.DISPATCH_METHOD | pf.DISPATCH_PROPERTYGET,
                                  args, None)
        holder = _Held()
        # A copy in Python: ctypes.memmove would let go of the GIL for 24 bytes.
        memoryview(holder.value).cast("B")[:] = memoryview(result).cast("B")
        result.vt = pf.VT_EMPTY  # the frame no longer owns it
        value = holder.value
        if value.vt != pf.VT_ARRAY | pf.VT_RECORD:
            holder.clear()
            raise ComError(pf.DISP_E_BADVARTYPE, "Unexpected result")
        array = pf.SAFEARRAY.from_address(value.u.ptr)
        return array, array.cDims == 0 or array.cElements == 0, holder

    def _take_array(self, member_id, *args):
        """A call whose result is a record array, held: (layout or None when the array is
        empty, the SAFEARRAY, holder). Valid until holder.clear()."""
        array, empty, holder = self._hold_array(member_id, args)
        if empty:
            return None, array, holder
        try:
            layout = self._layout(array.pRecInfo)
            if array.cbElements != layout.struct.size:
                raise ComError(pf.DISP_E_BADVARTYPE, "Unexpected result")
            return layout, array, holder
        except BaseException:
            holder.clear()
            raise

    def _invoke_raw(self, name, member_id, flags, args, kwargs, put_value=None, put=False):
        """Invoke; the result VARIANT, which the caller clears."""
        pointer = self._live()
        named_ids = ()
        if kwargs:
            ids = self._names_to_ids((name,) + tuple(kwargs))
            named_ids = ids[1:]
        named_values = tuple(kwargs.values()) if kwargs else ()
        if put:
            named_ids = (pf.DISPID_PROPERTYPUT,) + tuple(named_ids)
            named_values = (put_value,) + named_values
        count = len(args) + len(named_values)
        # The owner thread reuses one frame; any other thread (whose call the object refuses)
        # gets a frame of its own, so it can never write into a call in progress.
        frame = self._frame
        if count > _Frame.CAPACITY or threading.get_ident() != self._owner:
            frame = _Frame(max(count, 1))
        strings = []
        try:
            # Named arguments first, then the positional ones last first.
            buffer = frame.arg_bytes
            at = 0
            for value in named_values:
                _put_variant(buffer, at, value, strings)
                at += _VARIANT_SIZE
            for value in reversed(args):
                _put_variant(buffer, at, value, strings)
                at += _VARIANT_SIZE
            if named_ids:
                _NAMES[len(named_ids)].pack_into(frame.name_bytes, 0, *named_ids)
            _PARAMS.pack_into(frame.param_bytes, 0, frame.args_address if count else 0,
                              frame.names_address if named_ids else 0, count, len(named_ids))
            code = self._invoke(pointer, member_id, pf.IID_NULL_ADDRESS, pf.LOCALE_USER_DEFAULT,
                                flags, frame.params_address, frame.result_address,
                                frame.exception_address, frame.argerr_address)
        finally:
            free = pf.library().morvane_pf_SysFreeString
            for text in strings:
                free(text)
        if code == pf.DISP_E_EXCEPTION:
            exception = frame.exception
            failure = ComError(exception.scode or code, pf.bstr_text(exception.bstrDescription),
                               pf.bstr_text(exception.bstrSource))
            pf.library().morvane_pf_ClearExcepInfo(frame.exception_address)
            raise failure
        if code < 0:
            index = frame.argerr.value
            raise ComError(code, None, "", index if index < count else None)
        return frame.result

    def _from_variant(self, value):
        vt = value.vt
        if vt == pf.VT_BSTR:
            return pf.bstr_text(value.u.ptr)
        if vt == pf.VT_I4:
            return value.u.lVal
        if vt == pf.VT_BOOL:
            return value.u.boolVal != 0
        if vt == pf.VT_EMPTY:
            return None
        if vt == pf.VT_I2:
            return value.u.iVal
        if vt == pf.VT_I8:
            return value.u.llVal
        if vt == pf.VT_R8:
            return value.u.dblVal
        if vt == pf.VT_RECORD:
            layout = self._layout(value.u.record.pRecInfo)
            return layout.read(ctypes.string_at(value.u.record.pvRecord, layout.struct.size))
        if vt == pf.VT_ARRAY | pf.VT_RECORD:
            array = pf.SAFEARRAY.from_address(value.u.ptr)
            if array.cDims == 0 or array.cElements == 0:
                return []
            layout = self._layout(array.pRecInfo)
            return layout.read_array(value.u.ptr, array)
        raise ComError(pf.DISP_E_BADVARTYPE, "A result of type %d has no Python form" % vt)

    def _layout(self, description):
        # Per object: the object keeps its module, and with it the description, loaded.
        layout = self._layouts.get(description)
        if layout is None:
            layout = self._layouts[description] = _Layout(description)
        return layout

    def _member(self, name):
        ids = self._ids.get((name.lower(),))
        return ids[0] if ids is not None else self._names_to_ids((name,))[0]

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        member_id = self._member(name)
        if self._kinds.get(member_id) == "call":
            return Method(self, name, member_id)
        # A property get without arguments is the value; anything else (a method, a property
        # that takes arguments) is a callable, and remembered as one.
        try:
            return self._call(name, member_id, pf.DISPATCH_PROPERTYGET, (), None)
        except ComError as error:
            if error.hresult not in (pf.DISP_E_MEMBERNOTFOUND, pf.DISP_E_BADPARAMCOUNT,
                                     pf.DISP_E_PARAMNOTOPTIONAL):
                raise
        self._kinds[member_id] = "call"
        return Method(self, name, member_id)

    # -- what the type information tells ------------------------------------------------------

    def _published(self):
        """The members from the object's type information, read once (() without any)."""
        members = self.__dict__.get("_members")
        if members is None:
            from . import _typeinfo
            try:
                members = _typeinfo.members(self)
            except ComError:
                members = ()
            self._set("_members", members)
        return members

    def _member_doc(self, name):
        from . import _typeinfo
        found = [m for m in self._published() if m.name.lower() == name.lower()]
        if not found:
            return "Member %s, called by name through IDispatch (no type information)." % name
        lines = ["%s, %s of %s (DispID 0x%08X)" % (_typeinfo.signature_text(m), m.kind,
                                                    m.interface, m.id & 0xFFFFFFFF)
                 for m in found]
        return "\n".join(lines)

    def _member_signature(self, name):
        import inspect
        for member in self._published():
            if member.name.lower() == name.lower() and member.kind != "property put":
                return inspect.Signature([inspect.Parameter(
                    p.name, inspect.Parameter.POSITIONAL_OR_KEYWORD,
                    default=None if p.optional else inspect.Parameter.empty)
                    for p in member.parameters])
        return inspect.Signature([inspect.Parameter("args", inspect.Parameter.VAR_POSITIONAL),
                                  inspect.Parameter("kwargs", inspect.Parameter.VAR_KEYWORD)])

    def __dir__(self) -> list[str]:
        names = {m.name for m in self._published()} if not self.closed else set()
        return sorted(set(super().__dir__()) | names)

    def __setattr__(self, name: str, value: Any) -> None:
        if name.startswith("_"):
            raise AttributeError("%s cannot be set" % name)
        self._call(name, self._member(name), pf.DISPATCH_PROPERTYPUT, (), None, value, True)

    def __repr__(self):
        state = "released" if self.closed else "0x%x" % self._pointer
        return "<morvane.Dispatch %s>" % state
