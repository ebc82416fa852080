"""Read Yk archives through the shared library libykdec.so.1.

    import ykdec
    with ykdec.open("backup.yk") as archive:
        for entry in archive:
            print(entry.size, entry.name)
        data = archive.read("docs/notes.txt")
        archive.extract("restored")          # the whole tree, safely

The module uses ctypes and nothing beyond the standard library. The library
is the file named by the environment variable YKDEC_LIBRARY, else the one the
system's loader finds as libykdec.so.1. Failures raise ykdec.Error, which
carries the library's result code. An Archive serves one thread at a time.
"""

import ctypes
import ctypes.util
import os
from dataclasses import dataclass
from typing import Iterable, Iterator, List, Optional, Tuple, Union

__all__ = ["Archive", "Entry", "Error", "ExtractError", "open", "library_version"]

KIND_FILE, KIND_DIRECTORY, KIND_SYMLINK = 0, 1, 2
_KIND_NAMES = {KIND_FILE: "file", KIND_DIRECTORY: "directory", KIND_SYMLINK: "symlink"}

_HAS_NAME, _HAS_CRC, _HAS_MODE, _HAS_MTIME = 0x1, 0x2, 0x4, 0x8
_NONE = 0xFFFFFFFF
_E_NOT_FOUND = 104
_E_INCOMPLETE = 105

# yk_extract_tree's events, by their YK_EVENT_ value.
_EVENT_NAMES = {0: "extracted", 1: "kept existing", 2: "refused name", 3: "refused path",
                4: "system error", 5: "damaged", 6: "bad link target", 7: "damaged block",
                8: "leading '/' stripped", 9: "hard link to a file not extracted"}
_EVENT_EXTRACTED, _EVENT_ROOT_STRIPPED = 0, 8


class _EntryInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("link_target", ctypes.c_char_p),
        ("size", ctypes.c_uint64),
        ("mtime_sec", ctypes.c_int64),
        ("mtime_nsec", ctypes.c_uint32),
        ("mode", ctypes.c_uint32),
        ("crc", ctypes.c_uint32),
        ("block", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("kind", ctypes.c_int),
    ]


class _ExtractEvent(ctypes.Structure):
    _fields_ = [
        ("kind", ctypes.c_int),
        ("entry", ctypes.c_uint32),
        ("block", ctypes.c_uint32),
        ("code", ctypes.c_int),
        ("sys_errno", ctypes.c_int),
    ]


_EVENT_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_ExtractEvent))


class _ExtractOptions(ctypes.Structure):
    _fields_ = [
        ("overwrite", ctypes.c_int),
        ("preserve_permissions", ctypes.c_int),
        ("no_metadata", ctypes.c_int),
        ("on_event", _EVENT_FN),
        ("user", ctypes.c_void_p),
    ]


def _load():
    path = os.environ.get("YKDEC_LIBRARY") or ctypes.util.find_library("ykdec") or "libykdec.so.1"
    lib = ctypes.CDLL(path)
    handle = ctypes.c_void_p
    signatures = {
        "yk_version": (ctypes.c_char_p, []),
        "yk_strerror": (ctypes.c_char_p, [ctypes.c_int]),
        "yk_open_path": (ctypes.c_int, [ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(handle)]),
        "yk_close": (None, [handle]),
        "yk_entry_count": (ctypes.c_uint32, [handle]),
        "yk_entry": (ctypes.c_int, [handle, ctypes.c_uint32, ctypes.POINTER(_EntryInfo)]),
        "yk_find": (ctypes.c_int, [handle, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32)]),
        "yk_extract": (ctypes.c_int, [handle, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t)]),
        "yk_test": (ctypes.c_int, [handle, ctypes.c_uint32]),
        "yk_test_all": (ctypes.c_int, [handle]),
        "yk_extract_tree": (ctypes.c_int, [handle, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32),
                                           ctypes.c_size_t, ctypes.POINTER(_ExtractOptions)]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


_lib = _load()


class Error(Exception):
    """A failure of the library: `code` is its result code."""

    def __init__(self, code: int, what: str = ""):
        self.code = code
        text = _lib.yk_strerror(code).decode()
        super().__init__(f"{what}: {text} (code {code})" if what else f"{text} (code {code})")


class ExtractError(Error):
    """Archive.extract put some entries in place but not all: `problems` lists
    (entry name or None for a block, what happened, errno or result code)."""

    def __init__(self, code: int, problems: List[Tuple[Optional[str], str, int]]):
        super().__init__(code, f"{len(problems)} problem(s)")
        self.problems = problems


def _check(code: int, what: str = "") -> None:
    if code != 0:
        raise Error(code, what)


def library_version() -> str:
    """The version of the shared library in use."""
    return _lib.yk_version().decode()


@dataclass(frozen=True)
class Entry:
    """One entry. Fields the archive does not store are None."""

    index: int
    name: str
    kind: str  # "file", "directory" or "symlink"
    size: int
    crc: Optional[int]
    block: Optional[int]
    mode: Optional[int]
    mtime: Optional[Tuple[int, int]]  # seconds and nanoseconds since 1970-01-01T00:00:00Z
    link_target: Optional[str]

    @property
    def is_dir(self) -> bool:
        return self.kind == "directory"


def _decode(raw: bytes) -> str:
    # Stored names are UTF-8; a name that is not keeps its bytes as escapes.
    return raw.decode("utf-8", "surrogateescape")


class Archive:
    """An open archive; use as a context manager or call close()."""

    _handle = None

    def __init__(self, path: Union[str, bytes, os.PathLike]):
        handle = ctypes.c_void_p()
        encoded = os.fsencode(path)
        _check(_lib.yk_open_path(encoded, None, ctypes.byref(handle)), os.fsdecode(encoded))
        self._handle = handle

    def close(self) -> None:
        if self._handle is not None:
            _lib.yk_close(self._handle)
            self._handle = None

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()

    def _live(self) -> ctypes.c_void_p:
        if self._handle is None:
            raise ValueError("the archive is closed")
        return self._handle

    def __len__(self) -> int:
        return _lib.yk_entry_count(self._live())

    def entry(self, index: int) -> Entry:
        info = _EntryInfo()
        _check(_lib.yk_entry(self._live(), index, ctypes.byref(info)), f"entry {index}")
        flags = info.flags
        return Entry(
            index=index,
            name=_decode(info.name),
            kind=_KIND_NAMES.get(info.kind, "file"),
            size=info.size,
            crc=info.crc if flags & _HAS_CRC else None,
            block=None if info.block == _NONE else info.block,
            mode=info.mode if flags & _HAS_MODE else None,
            mtime=(info.mtime_sec, info.mtime_nsec) if flags & _HAS_MTIME else None,
            link_target=_decode(info.link_target) if info.link_target is not None else None,
        )

    def __iter__(self) -> Iterator[Entry]:
        for index in range(len(self)):
            yield self.entry(index)

    def _index_of(self, member: Union[str, int, Entry]) -> int:
        if isinstance(member, Entry):
            return member.index
        if isinstance(member, int):
            return member
        index = ctypes.c_uint32()
        code = _lib.yk_find(self._live(), os.fsencode(member), ctypes.byref(index))
        if code == _E_NOT_FOUND:
            raise KeyError(member)
        _check(code, member)
        return index.value

    def read(self, member: Union[str, int, Entry]) -> bytes:
        """The bytes of an entry (by name, index or Entry), CRC-checked."""
        index = self._index_of(member)
        size = self.entry(index).size
        buffer = ctypes.create_string_buffer(max(size, 1))
        got = ctypes.c_size_t()
        _check(_lib.yk_extract(self._live(), index, buffer, size, ctypes.byref(got)), str(member))
        return buffer.raw[: got.value]

    def test(self, member: Union[str, int, Entry, None] = None) -> None:
        """Decodes and checks one entry, or all of them; raises Error on damage."""
        if member is None:
            _check(_lib.yk_test_all(self._live()), "test")
        else:
            _check(_lib.yk_test(self._live(), self._index_of(member)), str(member))

    def extract(self, dest: Union[str, bytes, os.PathLike],
                members: Optional[Iterable[Union[str, int, Entry]]] = None, *,
                overwrite: bool = False, preserve_permissions: bool = False,
                no_metadata: bool = False) -> None:
        """Recreates all entries, or `members`, below the existing folder `dest`
        by the library's safe rules (no ".." names, no writing through links,
        files placed only when their CRCs check). Raises ExtractError listing
        what was not put in place; Error for a folder that cannot be opened."""
        told_events: List[Tuple[int, int, int]] = []

        def told(_user, event):
            # The handle is busy until the call returns: names are looked up after.
            e = event.contents
            if e.kind not in (_EVENT_EXTRACTED, _EVENT_ROOT_STRIPPED):
                told_events.append((e.entry, e.kind, e.sys_errno or e.code))

        callback = _EVENT_FN(told)
        options = _ExtractOptions(int(overwrite), int(preserve_permissions), int(no_metadata),
                                  callback, None)
        if members is None:
            selection, count = None, 0
        else:
            indices = [self._index_of(m) for m in members]
            selection, count = (ctypes.c_uint32 * max(len(indices), 1))(*indices), len(indices)
        code = _lib.yk_extract_tree(self._live(), os.fsencode(dest), selection, count,
                                    ctypes.byref(options))
        if code == _E_INCOMPLETE:
            raise ExtractError(code, [(self.entry(entry).name if entry != _NONE else None,
                                       _EVENT_NAMES.get(kind, str(kind)), detail)
                                      for entry, kind, detail in told_events])
        _check(code, os.fsdecode(dest))


def open(path: Union[str, bytes, os.PathLike]) -> Archive:  # noqa: A001 - the module's verb
    """Opens the archive at `path`."""
    return Archive(path)
