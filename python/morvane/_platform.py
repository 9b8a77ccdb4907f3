"""The platform library through ctypes: its C entry points and the memory layouts of the
automation types (VARIANT, DISPPARAMS, EXCEPINFO, SAFEARRAY, BSTR) that cross an interface.

Nothing here knows the component: it is what any late-bound client of the platform needs.
"""

import ctypes
import os
import threading
from ctypes import (
    POINTER,
    Structure,
    Union,
    c_char_p,
    c_double,
    c_int,
    c_int16,
    c_int32,
    c_int64,
    c_size_t,
    c_uint16,
    c_uint32,
    c_void_p,
)

VT_EMPTY = 0
VT_NULL = 1
VT_I2 = 2
VT_I4 = 3
VT_R8 = 5
VT_BSTR = 8
VT_ERROR = 10
VT_BOOL = 11
VT_I8 = 20
VT_RECORD = 36
VT_ARRAY = 0x2000

DISPATCH_METHOD = 1
DISPATCH_PROPERTYGET = 2
DISPATCH_PROPERTYPUT = 4
DISPID_PROPERTYPUT = -3
LOCALE_USER_DEFAULT = 0x0400

S_OK = 0
E_POINTER = -0x7FFFBFFD  # 0x80004003
DISP_E_MEMBERNOTFOUND = -0x7FFDFFFD  # 0x80020003
DISP_E_PARAMNOTFOUND = -0x7FFDFFFC  # 0x80020004
DISP_E_TYPEMISMATCH = -0x7FFDFFFB  # 0x80020005
DISP_E_UNKNOWNNAME = -0x7FFDFFFA  # 0x80020006
DISP_E_BADVARTYPE = -0x7FFDFFF8  # 0x80020008
DISP_E_EXCEPTION = -0x7FFDFFF7  # 0x80020009
DISP_E_OVERFLOW = -0x7FFDFFF6  # 0x8002000A
DISP_E_BADPARAMCOUNT = -0x7FFDFFF2  # 0x8002000E
DISP_E_PARAMNOTOPTIONAL = -0x7FFDFFF1  # 0x8002000F
REGDB_E_CLASSNOTREG = -0x7FFBFEAC  # 0x80040154
CO_E_CLASSSTRING = -0x7FFBFE0D  # 0x800401F3
RPC_E_DISCONNECTED = -0x7FFEFEF8  # 0x80010108
RPC_E_WRONG_THREAD = -0x7FFEFEF2  # 0x8001010E


def signed(code):
    """An HRESULT written as the unsigned hex everyone quotes, as the signed value calls return."""
    code &= 0xFFFFFFFF
    return code - 0x100000000 if code & 0x80000000 else code


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", ctypes.c_uint8 * 8)]


class _Record(Structure):
    _fields_ = [("pvRecord", c_void_p), ("pRecInfo", c_void_p)]


class _Value(Union):
    _fields_ = [("iVal", c_int16), ("lVal", c_int32), ("llVal", c_int64), ("dblVal", c_double),
                ("boolVal", c_int16), ("scode", c_int32), ("ptr", c_void_p),
                ("record", _Record)]


class VARIANT(Structure):
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16),
                ("wReserved3", c_uint16), ("u", _Value)]


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(c_int32)),
                ("cArgs", c_uint32), ("cNamedArgs", c_uint32)]


class EXCEPINFO(Structure):
    _fields_ = [("wCode", c_uint16), ("bstrSource", c_void_p), ("bstrDescription", c_void_p),
                ("bstrHelpFile", c_void_p), ("dwHelpContext", c_uint32), ("scode", c_int32)]


class SAFEARRAY(Structure):
    _fields_ = [("cDims", c_uint16), ("fFeatures", c_uint16), ("cbElements", c_uint32),
                ("cLocks", c_uint32), ("pvData", c_void_p), ("pRecInfo", c_void_p),
                ("cElements", c_uint32), ("lLbound", c_int32)]


IID_NULL = GUID()
IID_NULL_ADDRESS = ctypes.addressof(IID_NULL)
IID_IDispatch = GUID(0x00020400, 0, 0, (ctypes.c_uint8 * 8)(0xC0, 0, 0, 0, 0, 0, 0, 0x46))

# Slots of the interface tables, in the conventional order.
QUERY_INTERFACE, ADD_REF, RELEASE = 0, 1, 2
GET_TYPE_INFO_COUNT, GET_TYPE_INFO, GET_IDS_OF_NAMES, INVOKE = 3, 4, 5, 6

RELEASE_TYPE = ctypes.CFUNCTYPE(c_uint32, c_void_p)
ADD_REF_TYPE = RELEASE_TYPE
GET_IDS_TYPE = ctypes.CFUNCTYPE(c_int32, c_void_p, POINTER(GUID), POINTER(c_void_p), c_uint32,
                                c_uint32, POINTER(c_int32))
# Addresses passed as plain integers: the call's memory is laid out beforehand (see _Frame).
INVOKE_TYPE = ctypes.CFUNCTYPE(c_int32, c_void_p, c_int32, c_void_p, c_uint32, c_uint16,
                               c_void_p, c_void_p, c_void_p, c_void_p)


def table_entry(interface, slot, prototype):
    """The function in `slot` of the interface table of the object at address `interface`."""
    table = c_void_p.from_address(interface).value
    return prototype(c_void_p.from_address(table + slot * ctypes.sizeof(c_void_p)).value)


# Where `pip install` bundles the native libraries, beside these modules.
BUNDLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native")
def _candidates():
    explicit = os.environ.get("MORVANE_PLATFORM_LIBRARY")
    if explicit:
        yield explicit
        return
    bundled = os.path.join(BUNDLE, "libmorvane_platform.so")
    if os.path.isfile(bundled):
        yield bundled
    # Installed by CMake under PREFIX/lib/python3/dist-packages/morvane: PREFIX/lib holds the
    # library; in the source tree, the release build's build/lib does. Look a few levels up.
    here = os.path.dirname(os.path.abspath(__file__))
    for _ in range(5):
        here = os.path.dirname(here)
        for candidate in (os.path.join(here, "libmorvane_platform.so"),
                          os.path.join(here, "lib", "libmorvane_platform.so"),
                          os.path.join(here, "build", "lib", "libmorvane_platform.so")):
            if os.path.isfile(candidate):
                yield candidate
    yield "libmorvane_platform.so"  # the dynamic loader's own search path


_lock = threading.Lock()
_library = None
_QUICK = ("morvane_pf_SysAllocStringLen", "morvane_pf_SysFreeString", "morvane_pf_VariantClear",
          "morvane_pf_ClearExcepInfo", "morvane_pf_HResultDescription",
          "morvane_pf_RecordArrayTexts", "morvane_pf_VariantTexts",
          "morvane_pf_VariantClearEach", "morvane_pf_RecordName", "morvane_pf_RecordSize",
          "morvane_pf_RecordFieldCount", "morvane_pf_RecordField")


def load_first(candidates, what, setting):
    """The first of the candidate paths that loads; OSError naming every reason, and the
    setting that names the library, when none does."""
    errors = []
    for candidate in candidates:
        try:
            return ctypes.CDLL(candidate)
        except OSError as error:
            errors.append(str(error))
    raise OSError("cannot load %s (set %s to its path): %s" % (what, setting, "; ".join(errors)))


def library():
    """The platform library, loaded once with its entry points typed."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is not None:
            return _library
        lib = load_first(_candidates(), "the platform library libmorvane_platform.so",
                         "MORVANE_PLATFORM_LIBRARY")
        lib.morvane_pf_CoInitialize.restype = c_int32
        lib.morvane_pf_CoInitialize.argtypes = []
        lib.morvane_pf_CoUninitialize.restype = None
        lib.morvane_pf_CreateByProgID.restype = c_int32
        lib.morvane_pf_CreateByProgID.argtypes = [c_char_p, POINTER(c_void_p)]
        lib.morvane_pf_CreateFromModule.restype = c_int32
        lib.morvane_pf_CreateFromModule.argtypes = [c_char_p, c_char_p, POINTER(c_void_p)]
        lib.morvane_pf_CoFreeUnusedLibraries.restype = None
        lib.morvane_pf_LoadedModuleCount.restype = c_size_t
        lib.morvane_pf_PlatformLibraryPath.restype = c_char_p
        lib.morvane_pf_SysAllocStringLen.restype = c_void_p
        lib.morvane_pf_SysAllocStringLen.argtypes = [c_char_p, c_uint32]
        lib.morvane_pf_SysFreeString.restype = None
        lib.morvane_pf_SysFreeString.argtypes = [c_void_p]
        lib.morvane_pf_VariantClear.restype = c_int32
        lib.morvane_pf_VariantClear.argtypes = [c_void_p]
        lib.morvane_pf_ClearExcepInfo.restype = None
        lib.morvane_pf_ClearExcepInfo.argtypes = [c_void_p]
        lib.morvane_pf_HResultDescription.restype = c_void_p
        lib.morvane_pf_HResultDescription.argtypes = [c_int32, POINTER(c_size_t)]
        lib.morvane_pf_RecordArrayTexts.restype = c_size_t
        lib.morvane_pf_RecordArrayTexts.argtypes = [c_void_p, c_size_t, c_void_p, c_void_p,
                                                    c_size_t]
        lib.morvane_pf_InvokeEach.restype = c_uint32
        lib.morvane_pf_InvokeEach.argtypes = [c_void_p, c_int32, c_uint16, c_uint32, c_uint32,
                                              c_void_p, c_void_p, c_void_p]
        lib.morvane_pf_VariantTexts.restype = c_size_t
        lib.morvane_pf_VariantTexts.argtypes = [c_void_p, c_uint32, c_void_p, c_void_p, c_size_t]
        lib.morvane_pf_VariantClearEach.restype = None
        lib.morvane_pf_VariantClearEach.argtypes = [c_void_p, c_uint32]
        lib.morvane_pf_RecordName.restype = c_void_p
        lib.morvane_pf_RecordName.argtypes = [c_void_p, POINTER(c_size_t)]
        lib.morvane_pf_RecordSize.restype = c_size_t
        lib.morvane_pf_RecordSize.argtypes = [c_void_p]
        lib.morvane_pf_RecordFieldCount.restype = c_size_t
        lib.morvane_pf_RecordFieldCount.argtypes = [c_void_p]
        lib.morvane_pf_RecordField.restype = c_int
        lib.morvane_pf_RecordField.argtypes = [c_void_p, c_size_t, POINTER(c_void_p),
                                               POINTER(c_size_t), POINTER(c_uint16),
                                               POINTER(c_size_t)]
        lib.morvane_pf_LayoutSizes.restype = None
        lib.morvane_pf_LayoutSizes.argtypes = [POINTER(c_size_t)] * 4
        sizes = [c_size_t() for _ in range(4)]
        lib.morvane_pf_LayoutSizes(*sizes)
        ours = [ctypes.sizeof(t) for t in (VARIANT, DISPPARAMS, EXCEPINFO, SAFEARRAY)]
        if [size.value for size in sizes] != ours:
            # Writing a VARIANT of the wrong size would corrupt the library's memory.
            raise OSError("the platform library lays out its types differently (sizes %s, "
                          "expected %s): not this package's platform" %
                          ([size.value for size in sizes], ours))
        # The quick helpers keep the GIL: releasing and taking it back around a call of a
        # microsecond costs more than the call, and with other threads waiting for the GIL each
        # release is a hand-over. Calls into the component (Invoke, InvokeEach, creation)
        # release it.
        held = ctypes.PyDLL(lib._name)
        for name in _QUICK:
            quick = getattr(held, name)
            quick.restype = getattr(lib, name).restype
            quick.argtypes = getattr(lib, name).argtypes
            setattr(lib, name, quick)
        _library = lib
        return lib


def platform_library_path():
    return os.fsdecode(library().morvane_pf_PlatformLibraryPath() or b"")


def default_module_path():
    """$MORVANE_MODULE, else the module installed beside the platform library."""
    explicit = os.environ.get("MORVANE_MODULE")
    if explicit:
        return explicit
    return os.path.join(os.path.dirname(platform_library_path()), "libmorvane.so")


_thread = threading.local()


def initialise_thread():
    """Initialises the calling thread once; its apartment then lasts as long as the thread."""
    if getattr(_thread, "initialised", False):
        return
    code = library().morvane_pf_CoInitialize()
    if code < 0:
        return code
    _thread.initialised = True
    return None


def description_of(code):
    length = c_size_t(0)
    address = library().morvane_pf_HResultDescription(code, ctypes.byref(length))
    return ctypes.string_at(address, length.value).decode("ascii") if address else ""


def bstr_text(address):
    """The text of the BSTR at `address` ("" for null), embedded NULs and all."""
    if not address:
        return ""
    size = c_uint32.from_address(address - 4).value
    return ctypes.string_at(address, size).decode("utf-16-le", "surrogatepass")


def bstr_new(text):
    data = text.encode("utf-16-le", "surrogatepass")
    address = library().morvane_pf_SysAllocStringLen(data, len(data) // 2)
    if not address:
        raise MemoryError("cannot allocate a string of %d characters" % (len(data) // 2))
    return address


def record_layout(description):
    """(name, size, ((field name, type, offset), ...)) of a record description."""
    lib = library()
    length = c_size_t(0)
    address = lib.morvane_pf_RecordName(description, ctypes.byref(length))
    name = ctypes.string_at(address, length.value).decode("ascii") if length.value else ""
    fields = []
    for index in range(lib.morvane_pf_RecordFieldCount(description)):
        field = c_void_p()
        field_length = c_size_t()
        field_type = c_uint16()
        offset = c_size_t()
        if not lib.morvane_pf_RecordField(description, index, ctypes.byref(field),
                                          ctypes.byref(field_length), ctypes.byref(field_type),
                                          ctypes.byref(offset)):
            break
        fields.append((ctypes.string_at(field.value, field_length.value).decode("ascii"),
                       field_type.value, offset.value))
    return name, lib.morvane_pf_RecordSize(description), tuple(fields)


class _TextRoom(threading.local):
    def __init__(self):
        self.lengths = (c_uint32 * 0)()
        self.units = ctypes.create_string_buffer(0)


_room = _TextRoom()


def record_array_texts(array_address, count, field):
    """The texts of one field of every element of a record array, in element order."""
    function = library().morvane_pf_RecordArrayTexts
    return _texts(count, lambda lengths, units, room: function(array_address, field, lengths,
                                                               units, room))


def variant_texts(address, count):
    """The texts of `count` VARIANTs at `address` ("" for any that is not a string)."""
    function = library().morvane_pf_VariantTexts
    return _texts(count, lambda lengths, units, room: function(address, count, lengths, units,
                                                               room))


def _texts(count, fill):
    room = _room
    if len(room.lengths) < count:
        room.lengths = (c_uint32 * max(count, 2 * len(room.lengths)))()
    while True:
        units = len(room.units) // 2
        total = fill(room.lengths, room.units, units)
        if total <= units:
            break
        room.units = ctypes.create_string_buffer(2 * max(total, 2 * units))
    if total == 0:
        return [""] * count
    lengths = room.lengths[:count]
    data = ctypes.string_at(room.units, 2 * total)
    text = data.decode("utf-16-le", "surrogatepass")
    texts = []
    at = 0
    if len(text) == total:  # no surrogate pairs: characters and units line up
        for length in lengths:
            texts.append(text[at:at + length])
            at += length
    else:
        for length in lengths:
            texts.append(data[2 * at:2 * (at + length)].decode("utf-16-le", "surrogatepass"))
            at += length
    return texts
