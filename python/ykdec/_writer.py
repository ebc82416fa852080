"""Writer: an archive being written, through the library's yk_writer calls.

The entries are only recorded as they are added; the library reads the files
and packs them when the writer is closed, and the archive takes its name only
then. An exception inside the `with` block aborts instead, leaving nothing."""

import ctypes as _ctypes
import io as _io
import os as _os
from typing import List as _List, Optional as _Optional, Tuple as _Tuple

from . import _native
from ._errors import error_for as _error_for


def _encode_name(name) -> bytes:
    return _os.fsencode(name) if isinstance(name, _os.PathLike) else str(name).encode(
        "utf-8", "surrogateescape")


def _default_arcname(path) -> str:
    # As tarfile does: the path without its leading "/" and without "." steps.
    name = _os.path.normpath(_os.fsdecode(path)).lstrip("/")
    return "" if name == "." else name


class _FileObjectOutput:
    """The write and seek callbacks over a binary file object, from where it
    stands when the writer opens."""

    def __init__(self, file):
        if isinstance(file, _io.TextIOBase):
            raise TypeError("ykdec.open needs a binary file object (mode 'wb'), not a text one")
        seekable = getattr(file, "seekable", None)
        if seekable is not None and not seekable():
            raise ValueError("the file object must be able to seek")
        self.file = file
        self.base = file.tell()
        self.failure = None
        self.io = _native.WriteIo(_native.WRITE_FN(self._write), _native.SEEK_FN(self._seek),
                                  _native.CLOSE_FN(0), None)

    def _write(self, _user, data, size):
        try:
            self.file.write(_ctypes.string_at(data, size))
            return 0
        except BaseException as failure:  # noqa: B902 - raised again on the calling thread
            self.failure = failure
            return _native.CALLBACK_RAISED

    def _seek(self, _user, position):
        try:
            self.file.seek(self.base + position)
            return 0
        except BaseException as failure:  # noqa: B902
            self.failure = failure
            return _native.CALLBACK_RAISED


class Writer:
    """An archive open for writing; use it as a context manager or call close().

    `skipped` lists the (path, reason) pairs that add() left out of a tree:
    sockets, unreadable files, names that are not UTF-8, and files that
    vanished before they were read; `warnings` the (path, message) pairs of
    files stored short (they grew while the archive was written)."""

    def __init__(self, file, mode: str = "w", *, level: int = 0, threads: int = 0,
                 block_size: int = 0, metadata: bool = True):
        self._handle = None
        self._output = None
        self._error = (0, "")
        self.skipped: _List[_Tuple[str, str]] = []
        self.warnings: _List[_Tuple[str, str]] = []
        lib = _native.lib()
        options = _native.WriteOptions()
        lib.yk_write_options_init(_ctypes.byref(options))
        options.level = level
        options.threads = threads
        options.block_size = block_size
        options.no_metadata = 0 if metadata else 1
        # Kept alive with the writer: the library calls them until it ends.
        self._on_error = _native.ERROR_FN(self._record_error)
        self._on_event = _native.WRITE_EVENT_FN(self._record_skip)
        options.on_error = self._on_error
        handle = _ctypes.c_void_p()
        if isinstance(file, (str, bytes, _os.PathLike)):
            options.no_replace = 1 if mode == "x" else 0
            self.label = _os.fsdecode(file)
            code = lib.yk_writer_open_path(_os.fsencode(file), _ctypes.byref(options),
                                           _ctypes.byref(handle))
        else:
            self._output = _FileObjectOutput(file)
            self.label = "file object"
            code = lib.yk_writer_open_callbacks(_ctypes.byref(self._output.io),
                                                _ctypes.byref(options), _ctypes.byref(handle))
        self._check(code)
        self._handle = handle

    def _record_error(self, _user, error):
        message = error.contents.message
        self._error = (error.contents.code, message.decode("utf-8", "surrogateescape")
                       if message else "")

    def _record_skip(self, _user, event):
        told = self.skipped if event.contents.kind == _native.WRITE_EVENT_SKIPPED else self.warnings
        told.append((_os.fsdecode(event.contents.path),
                     event.contents.reason.decode("utf-8", "replace")))

    def _check(self, code: int) -> None:
        if code == _native.OK:
            return
        if code == _native.CALLBACK_RAISED and self._output is not None and self._output.failure:
            failure, self._output.failure = self._output.failure, None
            raise failure
        message = self._error[1] if self._error[0] == code else ""
        raise _error_for(code, message or self.label)

    def _call(self, function, *args) -> None:
        if self._handle is None:
            raise ValueError("the archive is closed")
        self._check(function(self._handle, *args))

    @staticmethod
    def _info(arcname, mode: _Optional[int], mtime) -> _native.WriteInfo:
        info = _native.WriteInfo()
        info.name = _encode_name(arcname)
        if mode is not None:
            info.flags |= _native.HAS_MODE
            info.mode = mode
        if mtime is not None:
            seconds = int(mtime // 1) if not isinstance(mtime, tuple) else int(mtime[0])
            nanoseconds = (int(round((mtime - seconds) * 1e9)) if not isinstance(mtime, tuple)
                           else int(mtime[1]))
            info.flags |= _native.HAS_MTIME
            info.mtime_sec, info.mtime_nsec = seconds, min(nanoseconds, 999_999_999)
        return info

    def add(self, path, arcname=None, *, recursive: bool = True) -> None:
        """Adds a file, a directory or a symbolic link from disk with its times
        and permissions, as `arcname` (by default the path without a leading
        "/"); a directory brings everything below it unless recursive is
        false. A directory stored as "" (the path "." without an arcname)
        puts its contents at the top."""
        name = _default_arcname(path) if arcname is None else _os.fsdecode(arcname)
        source = _os.fsencode(path)
        lib = _native.lib()
        if recursive and _os.path.isdir(path) and not _os.path.islink(path):
            self._call(lib.yk_writer_add_tree, source, _encode_name(name) if name else None,
                       self._on_event, None)
        else:
            self._call(lib.yk_writer_add_path, _encode_name(name), source)

    def writestr(self, arcname, data, *, mode: int = 0o644, mtime=None) -> None:
        """Stores `data` (bytes, or str as UTF-8) as a file. `mtime` is seconds
        since 1970 (a float, or a (seconds, nanoseconds) pair); None stores no
        time."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        data = bytes(data)
        info = self._info(arcname, mode, mtime)
        self._call(_native.lib().yk_writer_add_buffer, _ctypes.byref(info), data, len(data))

    def mkdir(self, arcname, *, mode: _Optional[int] = None, mtime=None) -> None:
        info = self._info(arcname, mode, mtime)
        self._call(_native.lib().yk_writer_add_directory, _ctypes.byref(info))

    def symlink(self, arcname, target) -> None:
        info = self._info(arcname, None, None)
        self._call(_native.lib().yk_writer_add_symlink, _ctypes.byref(info), _encode_name(target))

    def close(self) -> None:
        """Writes the archive; the writer is closed afterwards, whatever the result."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        self._check(_native.lib().yk_writer_finish(handle))

    def abort(self) -> None:
        """Drops the archive: nothing is left at its path."""
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        _native.lib().yk_writer_abort(handle)

    @property
    def closed(self) -> bool:
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, kind, _value, _traceback):
        if kind is None:
            self.close()
        else:
            self.abort()

    def __del__(self):
        # Never finished: nothing is written.
        if getattr(self, "_handle", None) is not None:
            self.abort()
