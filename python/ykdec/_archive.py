"""Archive (reading) and Entry, the description of one member."""

import bisect as _bisect
import ctypes as _ctypes
import io as _io
import os as _os
from dataclasses import dataclass as _dataclass
from typing import (Iterable as _Iterable, Iterator as _Iterator, List as _List,
                    Optional as _Optional, Tuple as _Tuple, Union as _Union)

from . import _native
from ._errors import (DAMAGE_CODES as _DAMAGE_CODES, Error, ExtractError,
                      error_for as _error_for)
from ._source import FileObjectSource as _FileObjectSource, HandlePool as _HandlePool, \
    PathSource as _PathSource
from ._stream import MemberFile

_KIND_NAMES = {_native.KIND_FILE: "file", _native.KIND_DIRECTORY: "directory",
               _native.KIND_SYMLINK: "symlink"}


@_dataclass(frozen=True)
class Entry:
    """One member of an archive. Fields the archive does not store are None;
    so is the link_target of a link whose stored target is unusable (test()
    reports such a link as damaged)."""

    index: int
    name: str
    kind: str  # "file", "directory" or "symlink"
    size: int
    crc: _Optional[int]
    block: _Optional[int]
    mode: _Optional[int]
    mtime: _Optional[_Tuple[int, int]]  # seconds and nanoseconds since 1970-01-01T00:00:00Z
    link_target: _Optional[str]

    @property
    def is_dir(self) -> bool:
        return self.kind == "directory"

    def isdir(self) -> bool:
        return self.kind == "directory"

    def isfile(self) -> bool:
        return self.kind == "file"

    def issym(self) -> bool:
        return self.kind == "symlink"


Member = _Union[str, int, Entry]


def _decode(raw: bytes) -> str:
    # Stored names are UTF-8; a name that is not keeps its bytes as escapes.
    return raw.decode("utf-8", "surrogateescape")


def _describe(file) -> str:
    return type(file).__name__


class Archive:
    """An archive open for reading; use it as a context manager or call close().

    Members are named by their name, their index or their Entry. Calls may come
    from several threads: each library call runs on a handle of its own."""

    def __init__(self, file):
        self._pool = None
        if isinstance(file, (bytes, bytearray, memoryview)):
            # Bytes are never taken for a path, and never shown: they may be
            # the archive itself.
            raise TypeError("ykdec.open takes a path (str or os.PathLike) or a binary file "
                            f"object, not {_describe(file)}; wrap bytes in io.BytesIO")
        if isinstance(file, (str, _os.PathLike)):
            source = _PathSource(_os.fspath(file))
        elif isinstance(file, _io.TextIOBase):
            raise TypeError("ykdec.open needs a binary file object (mode 'rb'), not a text one")
        elif callable(getattr(file, "read", None)) and callable(getattr(file, "seek", None)):
            source = _FileObjectSource(file)
        else:
            raise TypeError("ykdec.open takes a path (str or os.PathLike) or a binary file "
                            f"object that can read and seek, not {_describe(file)}")
        self.name = source.label if isinstance(source, _PathSource) else getattr(file, "name", None)
        self._pool = _HandlePool(source)
        self._members: _Optional[_List[Entry]] = None
        self._bad_links = {}  # index of a link whose target is unusable -> result code
        self._first_by_name = {}

    # Life cycle.

    def close(self) -> None:
        """Closes the archive; member files still open go on until closed."""
        if self._pool is not None:
            self._pool.close()

    @property
    def closed(self) -> bool:
        return self._pool is None or self._pool.closed

    def __enter__(self) -> "Archive":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<ykdec.Archive {self.name!r} {state}>"

    def _call(self, function, *args, what: str = "", entry: _Optional[str] = None,
              tolerate=()):
        """Runs a library call on an idle handle; returns its code when it is
        OK or in `tolerate`, else raises."""
        handle, reader = self._pool.acquire()
        failure = None
        try:
            code = function(handle, *args)
            # Taken before the handle goes back: another thread may have it next.
            if code == _native.CALLBACK_RAISED and reader is not None:
                failure, reader.failure = reader.failure, None
        finally:
            self._pool.release(handle, reader)
        if failure is not None:
            raise failure
        if code != _native.OK and code not in tolerate:
            raise _error_for(code, what, entry)
        return code

    # The members.

    def _load_members(self) -> _List[Entry]:
        if self._members is not None:
            return self._members
        lib = _native.lib()
        handle, reader = self._pool.acquire()
        members, bad_links, failure, caught = [], {}, None, None
        try:
            info = _native.EntryInfo()
            for index in range(lib.yk_entry_count(handle)):
                code = lib.yk_entry(handle, index, _ctypes.byref(info))
                if code != _native.OK:
                    # A link's target is decoded on first use; a target that
                    # fails leaves the other fields filled, and the link is
                    # listed without it.
                    if (info.kind != _native.KIND_SYMLINK or info.name is None
                            or code not in _DAMAGE_CODES):
                        failure = code
                        break
                    bad_links[index] = code
                members.append(self._entry_of(index, info))
            if failure == _native.CALLBACK_RAISED and reader is not None:
                caught, reader.failure = reader.failure, None
        finally:
            self._pool.release(handle, reader)
        if caught is not None:
            raise caught
        if failure is not None:
            raise _error_for(failure, f"entry {len(members)}")
        first = {}
        for entry in members:
            first.setdefault(entry.name, entry)
        self._members, self._bad_links, self._first_by_name = members, bad_links, first
        return members

    @staticmethod
    def _entry_of(index: int, info) -> Entry:
        flags = info.flags
        return Entry(
            index=index,
            name=_decode(info.name),
            kind=_KIND_NAMES.get(info.kind, "file"),
            size=info.size,
            crc=info.crc if flags & _native.HAS_CRC else None,
            block=None if info.block == _native.NONE else info.block,
            mode=info.mode if flags & _native.HAS_MODE else None,
            mtime=(info.mtime_sec, info.mtime_nsec) if flags & _native.HAS_MTIME else None,
            link_target=_decode(info.link_target) if info.link_target is not None else None,
        )

    def getmembers(self) -> _List[Entry]:
        """Every entry, in the archive's order."""
        return list(self._load_members())

    def getnames(self) -> _List[str]:
        return [entry.name for entry in self._load_members()]

    def getmember(self, name: str) -> Entry:
        """The first entry of that name; KeyError when there is none."""
        if not isinstance(name, str):
            raise TypeError(f"a member name is a str, not {_describe(name)}")
        self._load_members()
        try:
            return self._first_by_name[name]
        except KeyError:
            raise KeyError(name) from None

    def __contains__(self, name) -> bool:
        if isinstance(name, Entry):
            name = name.name
        if not isinstance(name, str):
            return False
        self._load_members()
        return name in self._first_by_name

    def __iter__(self) -> _Iterator[Entry]:
        return iter(self.getmembers())

    def __len__(self) -> int:
        return len(self._load_members())

    def _member(self, member: Member) -> Entry:
        if isinstance(member, Entry):
            member = member.index
        if isinstance(member, bool) or not isinstance(member, (int, str)):
            raise TypeError(f"a member is a name, an index or an Entry, not {_describe(member)}")
        if isinstance(member, str):
            return self.getmember(member)
        members = self._load_members()
        if not 0 <= member < len(members):
            raise Error(_native.E_RANGE, f"entry {member}")
        return members[member]

    def entry(self, member: Member) -> Entry:
        """The Entry of a member: by index (Error code 101 beyond the last), by
        name (KeyError when absent) or an Entry."""
        return self._member(member)

    # Reading.

    def read(self, member: Member) -> bytes:
        """The bytes of an entry, CRC-checked."""
        entry = self._member(member)
        buffer = _ctypes.create_string_buffer(max(entry.size, 1))
        got = _ctypes.c_size_t()
        self._call(_native.lib().yk_extract, entry.index, buffer, entry.size, _ctypes.byref(got),
                   entry=entry.name)
        return buffer.raw[: got.value]

    def open(self, member: Member) -> MemberFile:
        """A readable binary file object over an entry's bytes that streams
        them without holding the whole entry in memory."""
        return MemberFile(self._pool, self._member(member))

    def test(self, members: _Optional[_Iterable[Member]] = None) -> _List[Entry]:
        """Decodes and checks every entry (or `members`, or the one member
        given); returns the damaged ones, empty when all is well. Failures
        that are not damage (memory, the file object) raise."""
        if members is None:
            chosen = self._load_members()
        elif isinstance(members, (str, int, Entry)):
            chosen = [self._member(members)]
        else:
            chosen = [self._member(m) for m in members]
        damaged = []
        for entry in chosen:
            if entry.index in self._bad_links:
                damaged.append(entry)
                continue
            code = self._call(_native.lib().yk_test, entry.index, entry=entry.name,
                              tolerate=_DAMAGE_CODES)
            if code != _native.OK:
                damaged.append(entry)
        return damaged

    # The names that zipfile and tarfile users look for.
    namelist = getnames
    infolist = getmembers
    getinfo = getmember
    extractfile = open

    # Extracting.

    def _selection(self, members: _Iterable[Member]) -> _List[int]:
        """Entry indices, in the archive's order. A directory, or a name with
        entries below it, selects everything below it as well."""
        # Names in sorted order put everything below a folder in one run.
        by_name = sorted((e.name, e.index) for e in self._load_members())
        names = [name for name, _ in by_name]

        def has_below(folder):
            at = _bisect.bisect_left(names, folder)
            return at < len(names) and names[at].startswith(folder)

        chosen, folders = set(), set()
        for member in members:
            if isinstance(member, str) and member not in self and member.rstrip("/") in self:
                member = member.rstrip("/")  # "dir/" for the entry "dir"
            if isinstance(member, str) and member not in self:
                folder = member.rstrip("/") + "/"
                if not has_below(folder):
                    raise KeyError(member)
                folders.add(folder)
                continue
            entry = self._member(member)
            chosen.add(entry.index)
            if entry.is_dir:
                folders.add(entry.name.rstrip("/") + "/")
        # A folder inside one already taken adds nothing.
        taken = None
        for folder in sorted(folders):
            if taken is not None and folder.startswith(taken):
                continue
            taken = folder
            at = _bisect.bisect_left(names, folder)
            while at < len(names) and names[at].startswith(folder):
                chosen.add(by_name[at][1])
                at += 1
        return sorted(chosen)

    def extractall(self, path: _Union[str, _os.PathLike] = ".",
                   members: _Optional[_Iterable[Member]] = None, *, overwrite: bool = False,
                   preserve_permissions: bool = False, no_metadata: bool = False) -> None:
        """Recreates every entry, or `members` (entries, names or indices; a
        directory brings everything below it), below the folder `path`, made
        when missing, by the library's safe rules: no ".." names, nothing
        written through a link, files placed only when their CRCs check, what
        stands at a name kept unless `overwrite`. Permissions are the stored
        ones less the umask (exactly with `preserve_permissions`; none and no
        times with `no_metadata`). Raises ExtractError listing what was not
        put in place."""
        _os.makedirs(path, exist_ok=True)
        self._extract_tree(path, members, overwrite, preserve_permissions, no_metadata)

    def extract(self, dest: _Union[str, _os.PathLike],
                members: _Optional[_Iterable[Member]] = None, *, overwrite: bool = False,
                preserve_permissions: bool = False, no_metadata: bool = False) -> None:
        """The earlier name of extractall, with the folder first; the folder
        must exist (Error otherwise)."""
        self._extract_tree(dest, members, overwrite, preserve_permissions, no_metadata)

    def _extract_tree(self, path, members, overwrite, preserve_permissions, no_metadata):
        dest = _os.fsencode(path)
        names = [entry.name for entry in self._load_members()]
        problems: _List[_Tuple[int, int, int]] = []

        def told(_user, event):
            e = event.contents
            if e.kind not in (_native.EVENT_EXTRACTED, _native.EVENT_ROOT_STRIPPED):
                problems.append((e.entry, e.kind, e.sys_errno or e.code))

        callback = _native.EVENT_FN(told)
        options = _native.ExtractOptions(int(overwrite), int(preserve_permissions),
                                         int(no_metadata), callback, None)
        if members is None:
            selection, count = None, 0
        else:
            indices = self._selection(members)
            selection = (_ctypes.c_uint32 * max(len(indices), 1))(*indices)
            count = len(indices)
        code = self._call(_native.lib().yk_extract_tree, dest, selection, count,
                          _ctypes.byref(options), what=_os.fsdecode(dest),
                          tolerate=(_native.E_INCOMPLETE,))
        if code == _native.E_INCOMPLETE:
            raise ExtractError(code, [(names[entry] if entry < len(names) else None,
                                       _native.EVENT_NAMES.get(kind, str(kind)), detail)
                                      for entry, kind, detail in problems])
