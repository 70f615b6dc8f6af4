"""A script host for the Velloc automation object, written with the standard library only.

Scripts reach the capture engine the way a Windows script host reaches an automation object: by its
registered name. CreateObject("Velloc (IE)") looks the name up in the registry file of
HKEY_CLASSES_ROOT ($XDG_CONFIG_HOME/velloc/HKEY_CLASSES_ROOT.xml), loads the registered library,
asks its DllGetClassObject for the class factory, creates the object and returns a proxy. A method
call on the proxy is a GetIDsOfNames for its name and an Invoke with the arguments as VARIANTs
(int -> VT_I4, float -> VT_R8, str -> VT_BSTR, None -> a null VT_BSTR); the result comes back as an
int or a str. A call the object refuses raises AutomationError with the HRESULT.

    import velloc_automation
    velloc_automation.register("/usr/local/lib/libvelloc.so")   # once, like regsvr32
    velloc = velloc_automation.CreateObject("Velloc (IE)")
    velloc.DllInit("", 0)
    handle = velloc.Create()
    velloc.SetOutputPath(handle, "shot.png")
    velloc.Open(handle, "https://example.org/")
    print(velloc.GetTitle(handle), velloc.GetImageFilename(handle))
    velloc.Destroy(handle)
    velloc.DllUninit()

The object is apartment-threaded: use it on the thread that created it.
"""

import ctypes
import os
import threading
import uuid
import xml.etree.ElementTree as ElementTree

__all__ = ["AutomationError", "CreateObject", "register", "unregister", "load_library", "hive_path"]

HRESULT = ctypes.c_int32
S_OK = 0
S_FALSE = 1

VT_EMPTY = 0
VT_I4 = 3
VT_R4 = 4
VT_R8 = 5
VT_BSTR = 8

DISPATCH_METHOD = 0x1
LOCALE_SYSTEM_DEFAULT = 0x0800


class AutomationError(Exception):
    """A call the object, its factory or the registry refused; hresult holds the status code."""

    def __init__(self, what, hresult):
        self.hresult = hresult & 0xFFFFFFFF
        super().__init__("%s failed with 0x%08X" % (what, self.hresult))


class GUID(ctypes.Structure):
    _fields_ = [("Data1", ctypes.c_uint32), ("Data2", ctypes.c_uint16), ("Data3", ctypes.c_uint16),
                ("Data4", ctypes.c_ubyte * 8)]

    @classmethod
    def parse(cls, text):
        value = uuid.UUID(text.strip().strip("{}"))
        guid = cls()
        guid.Data1, guid.Data2, guid.Data3 = value.fields[0], value.fields[1], value.fields[2]
        for index, byte in enumerate(value.bytes[8:]):
            guid.Data4[index] = byte
        return guid


IID_NULL = GUID()
IID_IDispatch = GUID.parse("{00020400-0000-0000-C000-000000000046}")
IID_IClassFactory = GUID.parse("{00000001-0000-0000-C000-000000000046}")


class _VariantValue(ctypes.Union):
    _fields_ = [("llVal", ctypes.c_int64), ("lVal", ctypes.c_int32), ("fltVal", ctypes.c_float),
                ("dblVal", ctypes.c_double), ("bstrVal", ctypes.c_void_p)]


class VARIANT(ctypes.Structure):
    _anonymous_ = ("value",)
    _fields_ = [("vt", ctypes.c_uint16), ("wReserved1", ctypes.c_uint16), ("wReserved2", ctypes.c_uint16),
                ("wReserved3", ctypes.c_uint16), ("value", _VariantValue)]


class DISPPARAMS(ctypes.Structure):
    _fields_ = [("rgvarg", ctypes.POINTER(VARIANT)), ("rgdispidNamedArgs", ctypes.POINTER(ctypes.c_int32)),
                ("cArgs", ctypes.c_uint32), ("cNamedArgs", ctypes.c_uint32)]


_libraries = {}
_libraries_lock = threading.Lock()


def load_library(path):
    """The library at path, loaded once per process, with the entry points the host calls typed."""
    path = os.path.realpath(path)
    with _libraries_lock:
        library = _libraries.get(path)
        if library is None:
            library = ctypes.CDLL(path)
            library.DllGetClassObject.argtypes = [ctypes.POINTER(GUID), ctypes.POINTER(GUID),
                                                  ctypes.POINTER(ctypes.c_void_p)]
            library.DllGetClassObject.restype = HRESULT
            for name in ("DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"):
                getattr(library, name).argtypes = []
                getattr(library, name).restype = HRESULT
            library.Velloc_SysAllocString.argtypes = [ctypes.c_char_p]
            library.Velloc_SysAllocString.restype = ctypes.c_void_p
            library.Velloc_SysStringLen.argtypes = [ctypes.c_void_p]
            library.Velloc_SysStringLen.restype = ctypes.c_uint32
            library.Velloc_SysFreeString.argtypes = [ctypes.c_void_p]
            library.Velloc_SysFreeString.restype = None
            library.Velloc_VariantClear.argtypes = [ctypes.POINTER(VARIANT)]
            library.Velloc_VariantClear.restype = HRESULT
            _libraries[path] = library
        return library


def register(library_path):
    """Registers the automation object of the library (its DllRegisterServer)."""
    result = load_library(library_path).DllRegisterServer()
    if result < 0:
        raise AutomationError("DllRegisterServer", result)
    return result


def unregister(library_path):
    """Removes the automation object's registration (the library's DllUnregisterServer)."""
    result = load_library(library_path).DllUnregisterServer()
    if result < 0:
        raise AutomationError("DllUnregisterServer", result)
    return result


def hive_path(hive="HKEY_CLASSES_ROOT"):
    config = os.environ.get("XDG_CONFIG_HOME", "")
    if not config.startswith("/"):
        config = os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(config, "velloc", hive + ".xml")


def _registry_default(path):
    """The default value of a key of HKEY_CLASSES_ROOT given as "A\\B", or None."""
    try:
        element = ElementTree.parse(hive_path()).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    for name in path.split("\\"):
        element = next((key for key in element.findall("Key") if key.get("Name", "").lower() == name.lower()),
                       None)
        if element is None:
            return None
    value = next((value for value in element.findall("Value") if value.get("Name", "") == ""), None)
    return value.get("Data") if value is not None else None


def _method(pointer, slot, restype, *argtypes):
    """The function in slot of the object's interface table."""
    table = ctypes.cast(pointer, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    return ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(table[slot])


def _release(pointer):
    return _method(pointer, 2, ctypes.c_uint32)(pointer)


def _utf16(text):
    return ctypes.create_string_buffer(text.encode("utf-16-le") + b"\0\0")


class Dispatch:
    """A proxy for an IDispatch: attribute calls become GetIDsOfNames + Invoke."""

    def __init__(self, library, pointer):
        self._library = library
        self._pointer = pointer
        self._ids = {}

    @property
    def library(self):
        return self._library

    def release(self):
        """Gives back the proxy's reference; the object is freed with its last one."""
        pointer, self._pointer = self._pointer, None
        if pointer:
            _release(pointer)

    def __enter__(self):
        return self

    def __exit__(self, *unused):
        self.release()

    def __del__(self):
        try:
            self.release()
        except Exception:
            pass

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        return lambda *arguments: self.invoke(name, *arguments)

    def dispid(self, name):
        if not self._pointer:
            raise AutomationError("GetIDsOfNames on a released object", -1)
        if name not in self._ids:
            text = _utf16(name)
            names = (ctypes.c_void_p * 1)(ctypes.cast(text, ctypes.c_void_p))
            ids = (ctypes.c_int32 * 1)(-1)
            get_ids = _method(self._pointer, 5, HRESULT, ctypes.POINTER(GUID), ctypes.c_void_p, ctypes.c_uint32,
                              ctypes.c_uint32, ctypes.c_void_p)
            result = get_ids(self._pointer, ctypes.byref(IID_NULL), names, 1, LOCALE_SYSTEM_DEFAULT, ids)
            if result != S_OK:
                raise AutomationError("GetIDsOfNames(%s)" % name, result)
            self._ids[name] = ids[0]
        return self._ids[name]

    def invoke(self, name, *arguments):
        dispid = self.dispid(name)
        count = len(arguments)
        variants = (VARIANT * max(count, 1))()
        strings = []
        try:
            # The last argument goes first.
            for index, argument in enumerate(reversed(arguments)):
                self._set_variant(variants[index], argument, strings)
            params = DISPPARAMS(variants if count else None, None, count, 0)
            result = VARIANT()
            argument_error = ctypes.c_uint32(0)
            invoke = _method(self._pointer, 6, HRESULT, ctypes.c_int32, ctypes.POINTER(GUID), ctypes.c_uint32,
                             ctypes.c_uint16, ctypes.POINTER(DISPPARAMS), ctypes.POINTER(VARIANT), ctypes.c_void_p,
                             ctypes.POINTER(ctypes.c_uint32))
            status = invoke(self._pointer, dispid, ctypes.byref(IID_NULL), LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD,
                            ctypes.byref(params), ctypes.byref(result), None, ctypes.byref(argument_error))
            if status < 0:
                raise AutomationError(name, status)
            return self._take_variant(result)
        finally:
            for bstr in strings:
                self._library.Velloc_SysFreeString(bstr)

    def _set_variant(self, variant, value, strings):
        if isinstance(value, bool) or isinstance(value, int):
            if not -2**31 <= int(value) < 2**31:
                raise OverflowError("%d does not fit a 32-bit integer" % value)
            variant.vt, variant.lVal = VT_I4, int(value)
        elif isinstance(value, float):
            variant.vt, variant.dblVal = VT_R8, value
        elif isinstance(value, str):
            bstr = self._library.Velloc_SysAllocString(_utf16(value))
            strings.append(bstr)
            variant.vt, variant.bstrVal = VT_BSTR, bstr
        elif value is None:
            variant.vt, variant.bstrVal = VT_BSTR, None
        else:
            raise TypeError("cannot pass %r to an automation object" % (value,))

    def _take_variant(self, variant):
        try:
            if variant.vt == VT_I4:
                return variant.lVal
            if variant.vt == VT_R4:
                return variant.fltVal
            if variant.vt == VT_R8:
                return variant.dblVal
            if variant.vt == VT_BSTR:
                if not variant.bstrVal:
                    return ""
                length = self._library.Velloc_SysStringLen(variant.bstrVal)
                return ctypes.string_at(variant.bstrVal, length * 2).decode("utf-16-le", "replace")
            return None
        finally:
            self._library.Velloc_VariantClear(ctypes.byref(variant))


def CreateObject(name):
    """The automation object registered under name (such as "Velloc (IE)")."""
    clsid_text = _registry_default(name + "\\CLSID")
    if clsid_text is None:
        raise AutomationError("CreateObject(%s): the name is not registered" % name, 0x800401F3)
    library_path = _registry_default("CLSID\\" + clsid_text + "\\InprocServer32")
    if not library_path:
        raise AutomationError("CreateObject(%s): the class has no library" % name, 0x80040154)
    library = load_library(library_path)
    clsid = GUID.parse(clsid_text)
    factory = ctypes.c_void_p()
    result = library.DllGetClassObject(ctypes.byref(clsid), ctypes.byref(IID_IClassFactory), ctypes.byref(factory))
    if result < 0 or not factory.value:
        raise AutomationError("DllGetClassObject", result)
    try:
        create = _method(factory.value, 3, HRESULT, ctypes.c_void_p, ctypes.POINTER(GUID),
                         ctypes.POINTER(ctypes.c_void_p))
        instance = ctypes.c_void_p()
        result = create(factory.value, None, ctypes.byref(IID_IDispatch), ctypes.byref(instance))
        if result < 0 or not instance.value:
            raise AutomationError("IClassFactory::CreateInstance", result)
    finally:
        _release(factory.value)
    return Dispatch(library, instance.value)
