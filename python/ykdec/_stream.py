"""MemberFile: one entry's bytes as a readable binary file object.

A producer thread runs yk_extract_to on a handle of its own and hands the
pieces to the reader through a bounded buffer, so at most BUFFER_LIMIT bytes
wait in Python whatever the entry's size. Closing the file early makes the
write callback return CALLBACK_CANCELLED, which ends the library's call; the
thread is then joined and its handle returned to the pool. The thread holds
only the buffer, not the file, so a file dropped unclosed is collected and
its close ends the thread all the same."""

import collections as _collections
import ctypes as _ctypes
import io as _io
import threading as _threading

from . import _native
from ._errors import error_for as _error_for

BUFFER_LIMIT = 1 << 20
_PIECE = 256 * 1024


class _Production:
    """The bounded buffer between the producer thread and the reader."""

    def __init__(self, pool, handle, member):
        self.pool, self.handle, self.member = pool, handle, member
        self.pieces = _collections.deque()
        self.buffered = 0
        self.offset = 0  # into the first piece
        self.done = False
        self.cancelled = False
        self.failure = None  # the exception that ends the stream, once it is done
        self.ready = _threading.Condition()
        self.write = _native.WRITE_FN(self._take_piece)
        self.thread = _threading.Thread(target=self._produce, name=f"ykdec member {member.index}",
                                        daemon=True)

    def _produce(self):
        handle, reader = self.handle
        failure = None
        try:
            code = _native.lib().yk_extract_to(handle, self.member.index, self.write, None)
            if code == _native.CALLBACK_RAISED and reader is not None:
                failure, reader.failure = reader.failure, None
            if failure is None and code not in (_native.OK, _native.CALLBACK_CANCELLED):
                failure = _error_for(code, entry=self.member.name)
        except BaseException as caught:  # noqa: B902 - handed to the reader
            failure = caught
        finally:
            self.pool.release(handle, reader)
            with self.ready:
                self.failure = failure
                self.done = True
                self.ready.notify_all()

    def _take_piece(self, _user, data, size):
        done = 0
        while done < size:
            piece = min(size - done, _PIECE)
            with self.ready:
                while self.buffered >= BUFFER_LIMIT and not self.cancelled:
                    self.ready.wait()
                if self.cancelled:
                    return _native.CALLBACK_CANCELLED
                self.pieces.append(_ctypes.string_at(data + done, piece))
                self.buffered += piece
                self.ready.notify_all()
            done += piece
        return 0

    def gather(self, limit):
        """Up to `limit` bytes (all that remain when limit is None), fewer only
        at the end of the entry."""
        parts = []
        wanted = limit
        with self.ready:
            while wanted is None or wanted > 0:
                if not self.pieces:
                    if self.done:
                        if self.failure is not None:
                            raise self.failure
                        break
                    self.ready.wait()
                    continue
                piece = self.pieces[0]
                end = len(piece) if wanted is None else min(len(piece), self.offset + wanted)
                parts.append(piece[self.offset:end])
                if wanted is not None:
                    wanted -= end - self.offset
                if end == len(piece):
                    self.pieces.popleft()
                    self.buffered -= len(piece)
                    self.offset = 0
                    self.ready.notify_all()
                else:
                    self.offset = end
        return b"".join(parts)

    def cancel(self):
        with self.ready:
            self.cancelled = True
            self.pieces.clear()
            self.buffered = 0
            self.ready.notify_all()
        if self.thread.ident is not None:
            self.thread.join()


class MemberFile(_io.RawIOBase):
    """The bytes of one archive entry, read in order; not seekable. `name` is
    the entry's name and `member` its Entry. Damage raises DamagedError from
    the first read (the CRCs are checked before any byte is handed out)."""

    def __init__(self, pool, member):
        super().__init__()
        self.name = member.name
        self.member = member
        self._production = None
        production = _Production(pool, pool.acquire(), member)
        production.thread.start()
        self._production = production

    def readable(self):
        return True

    def seekable(self):
        return False

    def _gather(self, limit):
        if self.closed:
            raise ValueError("I/O operation on a closed member file")
        return self._production.gather(limit)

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
        if self._production is not None:
            self._production.cancel()
        super().close()
