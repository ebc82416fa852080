"""Where an archive is read from, and the library handles opened on it.

A handle serves one thread at a time, and a member stream keeps its handle
busy in a producer thread until the member is read or closed. So an archive
keeps a small pool: calls take an idle handle, and when every handle is busy
another one is opened on the same source."""

import ctypes as _ctypes
import os as _os
import threading as _threading

from . import _native
from ._errors import error_for as _error_for


class PathSource:
    """An archive file named by a path: each handle opens it itself."""

    def __init__(self, path):
        self.path = _os.fsencode(path)
        self.label = _os.fsdecode(self.path)

    def open_handle(self):
        handle = _ctypes.c_void_p()
        code = _native.lib().yk_open_path(self.path, None, _ctypes.byref(handle))
        if code != _native.OK:
            raise _error_for(code, self.label)
        return handle, None


class _CallbackReader:
    """The read and seek callbacks of one handle over a shared file object.
    Each handle keeps its own position; the file object's is set before every
    read, under the lock that all handles on the file share."""

    def __init__(self, source):
        self.source = source
        self.position = 0
        self.failure = None
        self.io = _native.Io(_native.READ_FN(self._read), _native.SEEK_FN(self._seek),
                             _native.CLOSE_FN(0), None)

    def _seek(self, _user, position):
        self.position = position
        return 0

    def _read(self, _user, dest, size, got):
        try:
            with self.source.lock:
                file = self.source.file
                file.seek(self.position)
                view = (_ctypes.c_char * size).from_address(dest)
                readinto = getattr(file, "readinto", None)
                if readinto is not None:
                    count = readinto(memoryview(view).cast("B")) or 0
                else:
                    data = file.read(size) or b""
                    count = len(data)
                    _ctypes.memmove(dest, data, count)
            self.position += count
            got[0] = count
            return 0
        except BaseException as failure:  # noqa: B902 - handed to the calling thread
            self.failure = failure
            return _native.CALLBACK_RAISED


class FileObjectSource:
    """A binary file object that can read and seek; it stays the caller's to
    close."""

    label = "file object"

    def __init__(self, file):
        seekable = getattr(file, "seekable", None)
        if seekable is not None and not seekable():
            raise ValueError("the file object must be able to seek")
        self.file = file
        self.lock = _threading.Lock()

    def open_handle(self):
        reader = _CallbackReader(self)
        handle = _ctypes.c_void_p()
        code = _native.lib().yk_open_callbacks(_ctypes.byref(reader.io), None, _ctypes.byref(handle))
        if code == _native.CALLBACK_RAISED and reader.failure is not None:
            raise reader.failure
        if code != _native.OK:
            raise _error_for(code, self.label)
        return handle, reader


class HandlePool:
    """The handles opened on one source. `reader` (None for a path) keeps the
    callbacks of a handle alive and holds the exception a callback caught."""

    def __init__(self, source):
        self.source = source
        self._lock = _threading.Lock()
        self._idle = []
        self._all = {}
        self._closed = False
        self.release(*self._open())

    def _open(self):
        handle, reader = self.source.open_handle()
        with self._lock:
            self._all[handle.value] = (handle, reader)
        return handle, reader

    def acquire(self):
        with self._lock:
            if self._closed:
                raise ValueError("the archive is closed")
            if self._idle:
                return self._idle.pop()
        return self._open()

    def release(self, handle, reader):
        with self._lock:
            if not self._closed:
                # One spare handle at most stays open beside the first.
                if len(self._idle) < 2:
                    self._idle.append((handle, reader))
                    return
            del self._all[handle.value]
        _native.lib().yk_close(handle)

    def close(self):
        """Closes the idle handles now and every busy one when it is released."""
        with self._lock:
            self._closed = True
            idle, self._idle = self._idle, []
            for handle, _ in idle:
                del self._all[handle.value]
        for handle, _ in idle:
            _native.lib().yk_close(handle)

    @property
    def closed(self):
        return self._closed
