"""An object's published members from its type information (IDispatch::GetTypeInfo), for dir()
and help(): names, kinds, parameter names and types.

The platform hands out its type description as constant data in the platform's own C++ layout
(platform/type_description.h: string views and spans as libstdc++ lays them out). It is read
here through ctypes and believed only when every member it names resolves, through the object's
own GetIDsOfNames, to the DISPID it states; anything else counts as no type information, and
dir() and help() fall back to what late binding alone knows.
"""

from __future__ import annotations

import ctypes
from ctypes import POINTER, Structure, c_bool, c_int32, c_size_t, c_uint8, c_uint16, c_uint32, \
    c_void_p
from typing import NamedTuple

from . import _platform as pf


class _Text(Structure):  # std::string_view
    _fields_ = [("size", c_size_t), ("data", c_void_p)]


def _span(kind):  # std::span<kind> of dynamic extent
    return type("Span", (Structure,), {"_fields_": [("data", POINTER(kind)),
                                                     ("size", c_size_t)]})


class _Parameter(Structure):
    _fields_ = [("name", _Text), ("type", c_uint16), ("optional", c_bool)]


class _Member(Structure):
    _fields_ = [("name", _Text), ("kind", c_uint8), ("id", c_int32),
                ("parameters", _span(_Parameter)), ("result_type", c_uint16),
                ("result_record", c_void_p), ("call", c_void_p)]


class _Interface(Structure):
    _fields_ = [("name", _Text), ("id", pf.GUID), ("dual", c_bool), ("hidden", c_bool),
                ("nonextensible", c_bool), ("oleautomation", c_bool),
                ("members", _span(_Member))]


class _Library(Structure):
    _fields_ = [("name", _Text), ("id", pf.GUID), ("version_major", c_uint16),
                ("version_minor", c_uint16), ("lcid", c_uint32), ("help", _Text),
                ("interfaces", _span(POINTER(_Interface))), ("records", _span(c_void_p)),
                ("enumerations", _span(c_void_p)), ("classes", _span(c_void_p))]


_GET_TYPE_INFO = ctypes.CFUNCTYPE(c_int32, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))
_GET_DESCRIPTION = ctypes.CFUNCTYPE(c_void_p, c_void_p)
_GET_DESCRIPTION_SLOT = 3  # after QueryInterface, AddRef, Release
_KINDS = ("method", "property get", "property put")
_TYPES = {pf.VT_EMPTY: "None", pf.VT_I2: "int (16-bit)", pf.VT_I4: "int (32-bit)",
          pf.VT_BSTR: "str", pf.VT_BOOL: "bool", 12: "any", pf.VT_RECORD: "Record",
          pf.VT_ARRAY | pf.VT_RECORD: "list of Record"}
_LIMIT = 4096  # no published name or list is anywhere near this long


class Parameter(NamedTuple):
    name: str
    type: str
    optional: bool


class Member(NamedTuple):
    name: str
    kind: str  # "method", "property get", "property put"
    id: int
    parameters: tuple[Parameter, ...]
    result: str
    interface: str


def _text(view):
    if view.size > _LIMIT or (view.size and not view.data):
        raise ValueError("not a type description")
    return ctypes.string_at(view.data, view.size).decode("ascii") if view.size else ""


def _items(span):
    if span.size > _LIMIT or (span.size and not span.data):
        raise ValueError("not a type description")
    return [span.data[i] for i in range(span.size)]


def _describe(address):
    library = _Library.from_address(address)
    interfaces = []
    for pointer in _items(library.interfaces):
        interface = pointer.contents
        name = _text(interface.name)
        members = []
        for member in _items(interface.members):
            if member.kind >= len(_KINDS):
                raise ValueError("not a type description")
            parameters = tuple(Parameter(_text(p.name), _TYPES.get(p.type, "type %d" % p.type),
                                         bool(p.optional)) for p in _items(member.parameters))
            result = _TYPES.get(member.result_type, "type %d" % member.result_type)
            if member.result_record and result.endswith("Record"):
                # A RecordDescription starts with its name.
                result = result[:-6] + _text(_Text.from_address(member.result_record))
            members.append(Member(_text(member.name), _KINDS[member.kind], member.id, parameters,
                                  result, name))
        interfaces.append(members)
    return interfaces


def members(dispatch) -> tuple[Member, ...]:
    """The members of the interface the object answers for, in table order; () when it
    publishes no type information this package can read."""
    pointer = dispatch._live()
    info = c_void_p()
    code = pf.table_entry(pointer, pf.GET_TYPE_INFO, _GET_TYPE_INFO)(
        pointer, 0, pf.LOCALE_USER_DEFAULT, ctypes.byref(info))
    if code < 0 or not info.value:
        return ()
    try:
        address = pf.table_entry(info.value, _GET_DESCRIPTION_SLOT, _GET_DESCRIPTION)(info.value)
        if not address:
            return ()
        try:
            interfaces = _describe(address)
        except (ValueError, UnicodeDecodeError):
            return ()
    finally:
        pf.table_entry(info.value, pf.RELEASE, pf.RELEASE_TYPE)(info.value)
    for candidate in interfaces:
        if candidate and all(_resolves(dispatch, m) for m in candidate):
            return tuple(candidate)
    return ()


def _resolves(dispatch, member):
    try:
        return dispatch._member(member.name) == member.id
    except Exception:  # a name the object does not know: not its interface
        return False


def signature_text(member: Member) -> str:
    parameters = ", ".join(("[%s: %s]" if p.optional else "%s: %s") % (p.name, p.type)
                           for p in member.parameters)
    return "%s(%s) -> %s" % (member.name, parameters, member.result)
