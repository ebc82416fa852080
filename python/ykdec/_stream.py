"""MemberFile: one entry's bytes as a readable binary file object.

A producer thread runs yk_extract_to on a handle of its own and hands the
pieces to the reader through a bounded buffer, so at most BUFFER_LIMIT bytes
wait in Python whatever the entry's size. Closing the file early makes the
write callback return CALLBACK_CANCELLED, which ends the library's call; the
thread is then joined and its handle returned to the pool."""

import collections as _collections
import ctypes as _ctypes
import io as _io
import threading as _threading

from . import _native
from ._errors import error_for as _error_for

BUFFER_LIMIT = 1 << 20
_PIECE = 256 * 1024


class MemberFile(_io.RawIOBase):
    """The bytes of one archive entry, read in order; not seekable. `name` is
    the entry's name and `member` its Entry. Damage raises DamagedError from
    the first read (the CRCs are checked before any byte is handed out)."""

    def __init__(self, pool, member):
        super().__init__()
        self.name = member.name
        self.member = member
        self._pool = pool
        self._pieces = _collections.deque()
        self._buffered = 0
        self._offset = 0  # into the first piece
        self._done = False
        self._cancelled = False
        self._failure = None  # the exception that ends the stream, once it is done
        self._ready = _threading.Condition()
        self._write = _native.WRITE_FN(self._take_piece)
        self._thread = None
        self._handle = pool.acquire()
        self._thread = _threading.Thread(target=self._produce, name=f"ykdec member {member.index}",
                                         daemon=True)
        self._thread.start()

    # The producer side, on the thread.

    def _produce(self):
        handle, reader = self._handle
        failure = None
        try:
            code = _native.lib().yk_extract_to(handle, self.member.index, self._write, None)
            if code == _native.CALLBACK_RAISED and reader is not None and reader.failure is not None:
                failure, reader.failure = reader.failure, None
            elif code not in (_native.OK, _native.CALLBACK_CANCELLED):
                failure = _error_for(code, entry=self.name)
        except BaseException as caught:  # noqa: B902 - handed to the reader
            failure = caught
        finally:
            self._pool.release(handle, reader)
            with self._ready:
                self._failure = failure
                self._done = True
                self._ready.notify_all()

    def _take_piece(self, _user, data, size):
        done = 0
        while done < size:
            piece = min(size - done, _PIECE)
            with self._ready:
                while self._buffered >= BUFFER_LIMIT and not self._cancelled:
                    self._ready.wait()
                if self._cancelled:
                    return _native.CALLBACK_CANCELLED
                self._pieces.append(_ctypes.string_at(data + done, piece))
                self._buffered += piece
                self._ready.notify_all()
            done += piece
        return 0

    # The reader side.

    def readable(self):
        return True

    def seekable(self):
        return False

    def _gather(self, limit):
        """Up to `limit` bytes (all that remain when limit is None), fewer only
        at the end of the entry."""
        if self.closed:
            raise ValueError("I/O operation on a closed member file")
        parts = []
        wanted = limit
        with self._ready:
            while wanted is None or wanted > 0:
                if not self._pieces:
                    if self._done:
                        if self._failure is not None:
                            raise self._failure
                        break
                    self._ready.wait()
                    continue
                piece = self._pieces[0]
                end = len(piece) if wanted is None else min(len(piece), self._offset + wanted)
                parts.append(piece[self._offset:end])
                taken = end - self._offset
                if wanted is not None:
                    wanted -= taken
                if end == len(piece):
                    self._pieces.popleft()
                    self._buffered -= len(piece)
                    self._offset = 0
                    self._ready.notify_all()
                else:
                    self._offset = end
        return b"".join(parts)

    def read(self, size=-1):
        return self._gather(None if size is None or size < 0 else size)

    def readall(self):
        return self._gather(None)

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        data = self._gather(len(view))
        view[:len(data)] = data
        return len(data)

    def close(self):
        if self.closed:
            return
        with self._ready:
            self._cancelled = True
            self._pieces.clear()
            self._buffered = 0
            self._ready.notify_all()
        if self._thread is not None:
            self._thread.join()
        super().close()
