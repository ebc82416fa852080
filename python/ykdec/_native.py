"""The shared library libykdec.so.1 through ctypes: its structures, the
signatures of its calls and its result codes.

The library is loaded on first use, so that importing the module works
without it: the file named by the environment variable YKDEC_LIBRARY, else
the one the system's loader finds as libykdec.so.1."""

import ctypes as _ctypes
import ctypes.util as _ctypes_util
import os as _os
import threading as _threading

# Result codes (ykdec.h).
OK = 0
E_CORRUPT_DATA = 1
E_NO_MEMORY = 2
E_UNSUPPORTED = 4
E_FAIL = 5
E_BAD_ARCHIVE = 6
E_INVALID_ARGUMENT = 100
E_RANGE = 101
E_BUFFER_TOO_SMALL = 102
E_OPEN = 103
E_NOT_FOUND = 104
E_INCOMPLETE = 105
E_DESTINATION = 106
E_BAD_NAME = 107
E_DUPLICATE_NAME = 108
E_WRITE = 109
E_SOURCE = 110
E_TOO_LARGE = 111
E_EXISTS = 112
METHOD_RCM, METHOD_COPY = 0, 1
WRITE_EVENT_SKIPPED, WRITE_EVENT_WARNING = 0, 1

# Returned by this module's own callbacks; never a code of the library.
CALLBACK_RAISED = -1  # a Python exception, kept for the calling thread
CALLBACK_CANCELLED = -2  # a member stream was closed while being produced

NONE = 0xFFFFFFFF
KIND_FILE, KIND_DIRECTORY, KIND_SYMLINK = 0, 1, 2
HAS_NAME, HAS_CRC, HAS_MODE, HAS_MTIME = 0x1, 0x2, 0x4, 0x8

# yk_extract_tree's events, by their YK_EVENT_ value.
EVENT_NAMES = {0: "extracted", 1: "kept existing", 2: "refused name", 3: "refused path",
               4: "system error", 5: "damaged", 6: "bad link target", 7: "damaged block",
               8: "leading '/' stripped", 9: "hard link to a file not extracted"}
EVENT_EXTRACTED, EVENT_ROOT_STRIPPED = 0, 8


class EntryInfo(_ctypes.Structure):
    _fields_ = [
        ("name", _ctypes.c_char_p),
        ("link_target", _ctypes.c_char_p),
        ("size", _ctypes.c_uint64),
        ("mtime_sec", _ctypes.c_int64),
        ("mtime_nsec", _ctypes.c_uint32),
        ("mode", _ctypes.c_uint32),
        ("crc", _ctypes.c_uint32),
        ("block", _ctypes.c_uint32),
        ("flags", _ctypes.c_uint32),
        ("kind", _ctypes.c_int),
    ]


class ErrorInfo(_ctypes.Structure):
    _fields_ = [("code", _ctypes.c_int), ("entry", _ctypes.c_uint32), ("block", _ctypes.c_uint32)]


class ExtractEvent(_ctypes.Structure):
    _fields_ = [
        ("kind", _ctypes.c_int),
        ("entry", _ctypes.c_uint32),
        ("block", _ctypes.c_uint32),
        ("code", _ctypes.c_int),
        ("sys_errno", _ctypes.c_int),
    ]


EVENT_FN = _ctypes.CFUNCTYPE(None, _ctypes.c_void_p, _ctypes.POINTER(ExtractEvent))
WRITE_FN = _ctypes.CFUNCTYPE(_ctypes.c_int, _ctypes.c_void_p, _ctypes.c_void_p, _ctypes.c_size_t)
READ_FN = _ctypes.CFUNCTYPE(_ctypes.c_int, _ctypes.c_void_p, _ctypes.c_void_p, _ctypes.c_size_t,
                            _ctypes.POINTER(_ctypes.c_size_t))
SEEK_FN = _ctypes.CFUNCTYPE(_ctypes.c_int, _ctypes.c_void_p, _ctypes.c_uint64)
CLOSE_FN = _ctypes.CFUNCTYPE(None, _ctypes.c_void_p)


class ExtractOptions(_ctypes.Structure):
    _fields_ = [
        ("overwrite", _ctypes.c_int),
        ("preserve_permissions", _ctypes.c_int),
        ("no_metadata", _ctypes.c_int),
        ("on_event", EVENT_FN),
        ("user", _ctypes.c_void_p),
    ]


class Io(_ctypes.Structure):
    _fields_ = [("read", READ_FN), ("seek", SEEK_FN), ("close", CLOSE_FN), ("user", _ctypes.c_void_p)]


class WriteError(_ctypes.Structure):
    _fields_ = [("code", _ctypes.c_int), ("sys_errno", _ctypes.c_int), ("message", _ctypes.c_char_p)]


class WriteEvent(_ctypes.Structure):
    _fields_ = [("kind", _ctypes.c_int), ("path", _ctypes.c_char_p), ("reason", _ctypes.c_char_p)]


PROGRESS_FN = _ctypes.CFUNCTYPE(None, _ctypes.c_void_p, _ctypes.c_uint64, _ctypes.c_uint64)
ERROR_FN = _ctypes.CFUNCTYPE(None, _ctypes.c_void_p, _ctypes.POINTER(WriteError))
WRITE_EVENT_FN = _ctypes.CFUNCTYPE(None, _ctypes.c_void_p, _ctypes.POINTER(WriteEvent))


class WriteOptions(_ctypes.Structure):
    _fields_ = [
        ("size", _ctypes.c_size_t),
        ("level", _ctypes.c_int),
        ("threads", _ctypes.c_uint32),
        ("block_size", _ctypes.c_uint64),
        ("method", _ctypes.c_int),
        ("no_metadata", _ctypes.c_int),
        ("sort_entries", _ctypes.c_int),
        ("no_replace", _ctypes.c_int),
        ("numeric_owner", _ctypes.c_int),
        ("progress", PROGRESS_FN),
        ("progress_user", _ctypes.c_void_p),
        ("on_error", ERROR_FN),
        ("error_user", _ctypes.c_void_p),
        ("allocator", _ctypes.c_void_p),
    ]


class WriteIo(_ctypes.Structure):
    _fields_ = [("write", WRITE_FN), ("seek", SEEK_FN), ("close", CLOSE_FN), ("user", _ctypes.c_void_p)]


class WriteInfo(_ctypes.Structure):
    _fields_ = [
        ("name", _ctypes.c_char_p),
        ("flags", _ctypes.c_uint32),
        ("mode", _ctypes.c_uint32),
        ("mtime_sec", _ctypes.c_int64),
        ("mtime_nsec", _ctypes.c_uint32),
    ]


def _signatures():
    handle = _ctypes.c_void_p
    c_int, c_uint32, c_size_t = _ctypes.c_int, _ctypes.c_uint32, _ctypes.c_size_t
    pointer, c_char_p, c_void_p = _ctypes.POINTER, _ctypes.c_char_p, _ctypes.c_void_p
    return {
        "yk_version": (c_char_p, []),
        "yk_strerror": (c_char_p, [c_int]),
        "yk_open_path": (c_int, [c_char_p, c_void_p, pointer(handle)]),
        "yk_open_callbacks": (c_int, [pointer(Io), c_void_p, pointer(handle)]),
        "yk_close": (None, [handle]),
        "yk_entry_count": (c_uint32, [handle]),
        "yk_entry": (c_int, [handle, c_uint32, pointer(EntryInfo)]),
        "yk_find": (c_int, [handle, c_char_p, pointer(c_uint32)]),
        "yk_extract": (c_int, [handle, c_uint32, c_void_p, c_size_t, pointer(c_size_t)]),
        "yk_extract_to": (c_int, [handle, c_uint32, WRITE_FN, c_void_p]),
        "yk_test": (c_int, [handle, c_uint32]),
        "yk_test_all": (c_int, [handle]),
        "yk_extract_tree": (c_int, [handle, c_char_p, pointer(c_uint32), c_size_t,
                                    pointer(ExtractOptions)]),
        "yk_last_error": (c_int, [handle, pointer(ErrorInfo)]),
        "yk_write_options_init": (None, [pointer(WriteOptions)]),
        "yk_writer_open_path": (c_int, [c_char_p, pointer(WriteOptions), pointer(handle)]),
        "yk_writer_open_callbacks": (c_int, [pointer(WriteIo), pointer(WriteOptions),
                                             pointer(handle)]),
        "yk_writer_add_path": (c_int, [handle, c_char_p, c_char_p]),
        "yk_writer_add_buffer": (c_int, [handle, pointer(WriteInfo), c_char_p, c_size_t]),
        "yk_writer_add_directory": (c_int, [handle, pointer(WriteInfo)]),
        "yk_writer_add_symlink": (c_int, [handle, pointer(WriteInfo), c_char_p]),
        "yk_writer_add_tree": (c_int, [handle, c_char_p, c_char_p, WRITE_EVENT_FN, c_void_p]),
        "yk_writer_finish": (c_int, [handle]),
        "yk_writer_abort": (None, [handle]),
    }


_loaded = None
_loading = _threading.Lock()


def lib():
    """The loaded library; OSError naming YKDEC_LIBRARY when it is not found."""
    global _loaded
    with _loading:
        if _loaded is None:
            path = (_os.environ.get("YKDEC_LIBRARY") or _ctypes_util.find_library("ykdec")
                    or "libykdec.so.1")
            try:
                loaded = _ctypes.CDLL(path)
            except OSError as failure:
                raise OSError(f"cannot load the ykdec library {path!r} ({failure}); "
                              "install libykdec1 or set YKDEC_LIBRARY to libykdec.so.1") from None
            for name, (restype, argtypes) in _signatures().items():
                function = getattr(loaded, name)
                function.restype = restype
                function.argtypes = argtypes
            _loaded = loaded
        return _loaded


def strerror(code: int) -> str:
    if code == CALLBACK_RAISED:
        return "the file object failed"
    return lib().yk_strerror(code).decode()
