/* ykdec.h: the C interface of the Yk archive decoder library.
 *
 * An archive is opened into an opaque handle (from a path, an open file
 * descriptor, bytes in memory or read and seek callbacks), then its entries
 * are listed, extracted and tested through the handle, and it is closed.
 * Every fallible call returns an int result code: YK_OK (0) or one of the
 * YK_E_ codes below; yk_strerror() gives its text and yk_last_error() the
 * entry and block that the last failure of a handle concerned.
 *
 * Threads: calls on different handles may run on different threads at the
 * same time. One handle serves one thread at a time: its calls read the
 * archive through one stream and share one block cache, so the caller
 * serialises them (a lock around each call is enough). yk_version(),
 * yk_strerror() and the opening calls are safe from any thread.
 *
 * Memory: everything a handle holds, the handle included, comes from the
 * allocation callbacks given at open time (or from malloc and free), and all
 * of it is returned by yk_close(). Strings and pointers handed out stay valid
 * until yk_close().
 *
 * ABI: the shared library's soname carries YK_ABI_VERSION (libykdec.so.1).
 * Within one ABI version functions, structure layouts and the values of
 * codes and constants never change; new functions and new codes may be
 * added, so a caller treats an unknown code as a failure.
 *
 * Valid C99 and C++; no C++ type is used. */
#ifndef YKDEC_H
#define YKDEC_H

#include <stddef.h>
#include <stdint.h>

#if defined(YK_BUILDING_LIBRARY) && defined(__GNUC__)
#define YK_API __attribute__((visibility("default")))
#else
#define YK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define YK_VERSION_MAJOR 1
#define YK_VERSION_MINOR 0
#define YK_VERSION_PATCH 0
#define YK_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define YK_VERSION_NUMBER (YK_VERSION_MAJOR * 10000 + YK_VERSION_MINOR * 100 + YK_VERSION_PATCH)
/* The ABI version: the number in the shared library's soname. */
#define YK_ABI_VERSION 1

/* Result codes. 1 to 6 are the decoder's own; from 100 on, the interface's. */
enum {
  YK_OK = 0,
  /* packed data inconsistent: a data error in a packed stream or its early
   * end, a stored block whose size does not match */
  YK_E_CORRUPT_DATA = 1,
  /* an allocation failed */
  YK_E_NO_MEMORY = 2,
  /* a count or index of 2^26 or more, a block shape or method not decoded */
  YK_E_UNSUPPORTED = 4,
  /* an I/O failure, unusable method properties, a size or CRC mismatch */
  YK_E_FAIL = 5,
  /* the archive's structure is invalid (signature, version, header) */
  YK_E_BAD_ARCHIVE = 6,
  /* a null handle or pointer, or callbacks missing */
  YK_E_INVALID_ARGUMENT = 100,
  /* an entry index at or beyond yk_entry_count() */
  YK_E_RANGE = 101,
  /* the caller's buffer is smaller than the entry */
  YK_E_BUFFER_TOO_SMALL = 102,
  /* the archive file cannot be opened (yk_open_path) */
  YK_E_OPEN = 103,
  /* no entry has the name asked for (yk_find) */
  YK_E_NOT_FOUND = 104,
  /* yk_extract_tree: some entries were not put in place (each one told to
   * the event callback; the first in yk_last_error) */
  YK_E_INCOMPLETE = 105,
  /* yk_extract_tree: the destination folder cannot be opened */
  YK_E_DESTINATION = 106
};

/* yk_error_info.entry and .block, and yk_entry_info.block, when none applies. */
#define YK_NONE UINT32_C(0xFFFFFFFF)

/* The kind of an entry. */
enum { YK_KIND_FILE = 0, YK_KIND_DIRECTORY = 1, YK_KIND_SYMLINK = 2 };

/* yk_entry_info.flags: which of the optional fields the archive stores. */
#define YK_ENTRY_HAS_NAME 0x1u  /* otherwise name is "" */
#define YK_ENTRY_HAS_CRC 0x2u   /* crc is stored and checked */
#define YK_ENTRY_HAS_MODE 0x4u  /* mode holds the permission bits */
#define YK_ENTRY_HAS_MTIME 0x8u /* mtime_sec and mtime_nsec hold a time */

typedef struct yk_archive yk_archive;

/* Allocation callbacks. alloc returns a block of `size` bytes (never asked for
 * 0) or NULL; free takes a block from alloc, never NULL. */
typedef struct yk_allocator {
  void* (*alloc)(void* user, size_t size);
  void (*free)(void* user, void* block);
  void* user;
} yk_allocator;

/* Input callbacks for yk_open_callbacks. read copies up to `size` bytes at
 * the current position into `dest`, stores their number in `*got` (0 at the
 * end of the archive) and returns 0; seek sets the position of the next
 * read, counted from the archive's start, and returns 0. A non-zero return
 * of either is a failure: the call that caused it returns that value
 * unchanged. close, when not NULL, is called once by yk_close. */
typedef struct yk_io {
  int (*read)(void* user, void* dest, size_t size, size_t* got);
  int (*seek)(void* user, uint64_t position);
  void (*close)(void* user);
  void* user;
} yk_io;

/* The information about one entry. Strings belong to the handle. */
typedef struct yk_entry_info {
  const char* name;        /* zero-terminated UTF-8 with '/' separators, never NULL */
  const char* link_target; /* a symbolic link's target, else NULL */
  uint64_t size;           /* bytes of data; 0 for directories */
  int64_t mtime_sec;       /* seconds since 1970-01-01T00:00:00Z (YK_ENTRY_HAS_MTIME) */
  uint32_t mtime_nsec;     /* 0 to 999,999,999 (YK_ENTRY_HAS_MTIME) */
  uint32_t mode;           /* permission bits, at most 07777 (YK_ENTRY_HAS_MODE) */
  uint32_t crc;            /* CRC-32 of the data (YK_ENTRY_HAS_CRC) */
  uint32_t block;          /* the block holding the data, or YK_NONE */
  uint32_t flags;          /* YK_ENTRY_HAS_ bits */
  int kind;                /* YK_KIND_ */
} yk_entry_info;

/* The detail of a handle's last failure. */
typedef struct yk_error_info {
  int code;       /* YK_OK when no call on the handle has failed */
  uint32_t entry; /* the entry being read, or YK_NONE */
  uint32_t block; /* the block being decoded, or YK_NONE */
} yk_error_info;

/* Receives an entry's bytes in order, in pieces; a non-zero return stops the
 * extraction, and yk_extract_to returns that value unchanged. It must not
 * call into the same handle. */
typedef int (*yk_write_fn)(void* user, const void* data, size_t size);

/* "1.0.0": the version of the library actually linked. */
YK_API const char* yk_version(void);
/* The text of a result code; unknown codes give "unknown error". */
YK_API const char* yk_strerror(int code);

/* Opening. `allocator` may be NULL (malloc and free); a given one is copied.
 * On YK_OK `*archive` is the new handle; on failure it is NULL and nothing
 * is kept. Opening reads and checks the whole header, the entries'
 * metadata (times, permissions, links) included: metadata that breaks its
 * rules gives YK_E_BAD_ARCHIVE. */
YK_API int yk_open_path(const char* path, const yk_allocator* allocator, yk_archive** archive);
/* Reads through `fd` with positioned reads (pread), so it must name a file
 * that can be read at any position, not a pipe; the descriptor's offset is
 * left alone, and it stays open after yk_close. */
YK_API int yk_open_fd(int fd, const yk_allocator* allocator, yk_archive** archive);
/* The `size` bytes at `data` are read in place and must outlive the handle. */
YK_API int yk_open_memory(const void* data, size_t size, const yk_allocator* allocator,
                          yk_archive** archive);
YK_API int yk_open_callbacks(const yk_io* io, const yk_allocator* allocator,
                             yk_archive** archive);
/* Releases everything the handle holds; NULL is accepted. */
YK_API void yk_close(yk_archive* archive);

/* Entries are numbered from 0 in the archive's order. */
YK_API uint32_t yk_entry_count(const yk_archive* archive);
/* A symbolic link's target is its data: the first call for a link decodes it
 * (and may fail as yk_test does; the other fields are filled even then), and
 * the handle keeps it. A target that is empty or holds a zero byte gives
 * YK_E_BAD_ARCHIVE. */
YK_API int yk_entry(yk_archive* archive, uint32_t index, yk_entry_info* info);
/* The first entry whose name equals `name` byte for byte. */
YK_API int yk_find(yk_archive* archive, const char* name, uint32_t* index);

/* Decodes entry `index` and checks its CRCs, then copies its bytes into
 * `buffer`. `*size` (when not NULL) receives the entry's size, also with
 * YK_E_BUFFER_TOO_SMALL, where nothing is decoded (SIZE_MAX for an entry
 * larger than a size_t holds: yk_entry gives its whole size). A directory gives 0
 * bytes. The block last decoded is kept, so reading a block's entries in
 * order decodes it once. A stored block of 4 GiB or more is not decoded into
 * memory: its entries are read from the archive, once to check the CRCs (the
 * block's own CRC once for all of them) and once to copy. Any other block
 * whose output is larger than a quarter of the physical memory is streamed
 * with a bounded history: a first pass over the whole block checks every
 * entry's CRC and the block's (kept for the block's other entries), a second
 * pass decodes up to the entry's end to copy it, so its bytes are still only
 * ever handed over checked. Sizes and positions are 64-bit throughout. */
YK_API int yk_extract(yk_archive* archive, uint32_t index, void* buffer, size_t capacity,
                      size_t* size);
/* The same, handing the bytes to `write` in pieces (none for an empty entry).
 * The CRCs are checked before the first piece. */
YK_API int yk_extract_to(yk_archive* archive, uint32_t index, yk_write_fn write, void* user);
/* Decodes entry `index` and checks its CRCs; writes nothing. */
YK_API int yk_test(yk_archive* archive, uint32_t index);
/* Tests every entry in order and stops at the first failure. */
YK_API int yk_test_all(yk_archive* archive);

/* Extracting a tree. What yk_extract_tree tells about one entry, or about a
 * block (entry YK_NONE), as it happens. */
enum {
  YK_EVENT_EXTRACTED = 0,       /* the entry is in place */
  YK_EVENT_KEPT_EXISTING = 1,   /* something stood at its name and was kept */
  YK_EVENT_REFUSED_NAME = 2,    /* its name has a ".." component or is empty */
  YK_EVENT_REFUSED_PATH = 3,    /* a symbolic link or a non-directory stands in its path */
  YK_EVENT_SYSTEM_ERROR = 4,    /* a system call failed: sys_errno */
  YK_EVENT_DAMAGED = 5,         /* its bytes do not check out: code */
  YK_EVENT_BAD_LINK_TARGET = 6, /* a link target that is empty or holds a zero byte */
  YK_EVENT_DAMAGED_BLOCK = 7,   /* a block is damaged: block, code */
  YK_EVENT_ROOT_STRIPPED = 8,   /* the first name that began with "/": the "/" is dropped */
  YK_EVENT_HARD_LINK_UNMADE = 9 /* a hard link whose file was not extracted: not made */
};

typedef struct yk_extract_event {
  int kind;       /* YK_EVENT_ */
  uint32_t entry; /* the entry, or YK_NONE */
  uint32_t block; /* the entry's block or the damaged block, or YK_NONE */
  int code;       /* YK_E_ code for damage, else YK_OK */
  int sys_errno;  /* the errno of YK_EVENT_SYSTEM_ERROR, else 0 */
} yk_extract_event;

/* Called on the caller's thread; it must not call into the same handle. */
typedef void (*yk_extract_event_fn)(void* user, const yk_extract_event* event);

/* Zero-initialised options are the defaults. */
typedef struct yk_extract_options {
  int overwrite;            /* replace what stands at a name (removed first, never written through) */
  int preserve_permissions; /* the stored permissions exactly; else less the process's umask */
  int no_metadata;          /* ignore stored permissions and times */
  yk_extract_event_fn on_event; /* may be NULL */
  void* user;
} yk_extract_options;

/* Recreates entries below the existing folder `dest_dir`: all of them when
 * `entries` is NULL, else the `count` indices at `entries`. Nothing outside
 * the folder is touched: a leading "/" of a name is dropped, a name with a
 * ".." component is refused, no symbolic link is ever followed below the
 * folder (links are made after every other entry), an existing entry is kept
 * unless overwriting, and a file is put in place only when its CRCs check.
 * Directories get their permissions and times last. Returns YK_OK when every
 * selected entry is in place; YK_E_INCOMPLETE when some are not (the rest
 * are done); YK_E_NO_MEMORY when an allocation failed (some entries may be
 * in place); YK_E_DESTINATION or YK_E_RANGE before anything is written. Decodes on the caller's thread. `options` may be NULL. */
YK_API int yk_extract_tree(yk_archive* archive, const char* dest_dir, const uint32_t* entries,
                           size_t count, const yk_extract_options* options);

/* Fills `*info` with the detail of the handle's last failed call and returns
 * its code. */
YK_API int yk_last_error(const yk_archive* archive, yk_error_info* info);

/* ---- Writing archives ----------------------------------------------------
 *
 * A writer is opened on its output (a path, a file descriptor or write and
 * seek callbacks), entries are added to it, and yk_writer_finish() writes the
 * archive, or yk_writer_abort() drops it; both free the handle. The add calls
 * only record entries: files, streams and buffers are read by
 * yk_writer_finish(), each while its block is packed, so whatever an entry's
 * bytes come from must stay in place until then. Entries are stored in the
 * order they are added (each tree's sorted by name) unless sort_entries asks
 * for all of them sorted by name.
 *
 * Names: a stored name is UTF-8 with '/' separators, not empty, not starting
 * with '/', without an empty, "." or ".." component (YK_E_BAD_NAME); no two
 * entries have the same name (YK_E_DUPLICATE_NAME). A refused call leaves
 * the writer as it was, so the caller may go on adding.
 *
 * Threads: one writer serves one thread at a time. Packing may use several
 * threads. A stream's read callback is called while its entry's block is
 * packed, from the thread that packs it: one entry's callback by one thread
 * at a time, in order, but the callbacks of different entries may run at the
 * same time. Every other callback (write, seek, progress, events, errors) is
 * called from the thread that made the call. The archive's bytes never depend
 * on the number of threads.
 *
 * Memory: the handle and the copies of buffers it keeps come from the
 * options' allocator (or malloc); the packing's working memory from the C++
 * heap. Running out of either gives YK_E_NO_MEMORY and nothing is kept. */

/* Result codes of the writing calls (they add to those above). */
enum {
  /* a stored name breaks the naming rules */
  YK_E_BAD_NAME = 107,
  /* an entry of that stored name was added before */
  YK_E_DUPLICATE_NAME = 108,
  /* the archive cannot be created, written or put in place */
  YK_E_WRITE = 109,
  /* an input cannot be stored or read: a path that cannot be read or is
   * neither file, directory nor link, a stream that ends early or runs on */
  YK_E_SOURCE = 110,
  /* an entry, or the inputs in all, of 2^63 bytes or more */
  YK_E_TOO_LARGE = 111,
  /* yk_write_options.no_replace: something exists at the archive's path */
  YK_E_EXISTS = 112
};

typedef struct yk_writer yk_writer;

/* yk_write_options.method */
enum { YK_METHOD_RCM = 0, YK_METHOD_COPY = 1 };

/* The detail of a writer's failure. `message` names what failed and why
 * (a path and the system's reason, a stored name); it belongs to the writer
 * and stays valid until its next call, or during an error callback. */
typedef struct yk_write_error {
  int code;          /* YK_OK when no call on the writer has failed */
  int sys_errno;     /* the errno behind the failure, else 0 */
  const char* message; /* never NULL; "" when there is nothing to add */
} yk_write_error;

/* Hears how far yk_writer_finish() is: input bytes done and in all. */
typedef void (*yk_write_progress_fn)(void* user, uint64_t done, uint64_t total);
/* Hears every failure of a call on the writer before the call returns, the
 * failures of yk_writer_finish() and the opening calls included, whose
 * detail cannot be asked for afterwards. */
typedef void (*yk_write_error_fn)(void* user, const yk_write_error* error);

/* Writing options. Set `size` to sizeof(yk_write_options) (yk_write_options_init
 * does it, with every other field 0): later versions add fields at the end,
 * and the library reads only the first `size` bytes. Zero means the default
 * in every field. */
typedef struct yk_write_options {
  size_t size;
  int level;           /* encoder effort, 1 (fastest) to 9 (smallest); 0: 4 */
  uint32_t threads;    /* blocks packed at the same time; 0: every usable CPU */
  uint64_t block_size; /* solid blocks of at most this many input bytes (a larger
                          file gets one of its own); 0: an eighth of the
                          input, within 4 and 64 MiB, as yk create */
  int method;          /* YK_METHOD_RCM or YK_METHOD_COPY; RCM stores a block it
                        * cannot make smaller with Copy, as yk create does. The
                        * header is packed when that makes the archive smaller,
                        * as yk create does */
  int no_metadata;     /* store neither times nor permissions; links as small
                          files that hold their targets */
  int sort_entries;    /* store all entries sorted by name */
  int no_replace;      /* yk_writer_open_path: fail rather than replace a file */
  int numeric_owner;   /* files from disk: owners as numbers, without their names */
  yk_write_progress_fn progress; /* may be NULL */
  void* progress_user;
  yk_write_error_fn on_error;    /* may be NULL */
  void* error_user;
  const yk_allocator* allocator; /* may be NULL (malloc and free); copied */
} yk_write_options;

/* Output callbacks for yk_writer_open_callbacks. write writes all `size`
 * bytes at the current position and advances it; seek sets the position,
 * counted from the archive's start (the signature header is rewritten once
 * the rest is known). Both return 0, anything else is a failure that the
 * call returns unchanged. close, when not NULL, is called once when the
 * writer ends, finished or aborted. */
typedef struct yk_write_io {
  int (*write)(void* user, const void* data, size_t size);
  int (*seek)(void* user, uint64_t position);
  void (*close)(void* user);
  void* user;
} yk_write_io;

/* What yk_writer_add_buffer and its siblings store besides the bytes. */
typedef struct yk_write_info {
  const char* name;    /* the stored name */
  uint32_t flags;      /* YK_ENTRY_HAS_MODE, YK_ENTRY_HAS_MTIME */
  uint32_t mode;       /* permission bits, at most 07777 */
  int64_t mtime_sec;   /* seconds since 1970-01-01T00:00:00Z */
  uint32_t mtime_nsec; /* 0 to 999,999,999 */
} yk_write_info;

/* Reads a stream's next bytes for yk_writer_add_stream: up to `size` into
 * `dest`, their number into `*got` (0 at the end), and returns 0; any other
 * value is a failure that yk_writer_finish() returns unchanged. */
typedef int (*yk_read_fn)(void* user, void* dest, size_t size, size_t* got);

/* What yk_writer_add_tree leaves out or stores short, and why (the texts of
 * yk create). */
enum {
  YK_WRITE_EVENT_SKIPPED = 0, /* left out of the archive */
  YK_WRITE_EVENT_WARNING = 1  /* stored, but not as it is on disk (a file that grew) */
};
typedef struct yk_write_event {
  int kind;           /* YK_WRITE_EVENT_ */
  const char* path;   /* the path on disk */
  const char* reason; /* e.g. "a socket", "vanished before it was read" */
} yk_write_event;
typedef void (*yk_write_event_fn)(void* user, const yk_write_event* event);

/* Sets `size` and every other field to 0: the defaults. */
YK_API void yk_write_options_init(yk_write_options* options);

/* Opening a writer. `options` may be NULL for the defaults. On YK_OK
 * `*writer` is the new handle; on failure it is NULL and nothing is left.
 * yk_writer_open_path creates a temporary file beside `path` at once; the
 * archive takes its name only in yk_writer_finish(), so an earlier file of
 * that name stays as it was until then and on every failure. */
YK_API int yk_writer_open_path(const char* path, const yk_write_options* options,
                               yk_writer** writer);
/* Writes at `fd`'s current offset, which must be seekable and not opened
 * with O_APPEND (YK_E_INVALID_ARGUMENT); the descriptor stays open, its
 * offset after the archive once finished. What a failed yk_writer_finish() wrote there is no archive. */
YK_API int yk_writer_open_fd(int fd, const yk_write_options* options, yk_writer** writer);
YK_API int yk_writer_open_callbacks(const yk_write_io* io, const yk_write_options* options,
                                    yk_writer** writer);

/* A file, directory (without its contents) or symbolic link from disk, with
 * its times, permissions and owner; a file is read in yk_writer_finish(),
 * without following a link, and must then still be the file that was added
 * and hold at least its size then (which is what is stored), else
 * yk_writer_finish() fails with YK_E_SOURCE. */
YK_API int yk_writer_add_path(yk_writer* writer, const char* name, const char* source_path);
/* `size` bytes at `data`, copied. */
YK_API int yk_writer_add_buffer(yk_writer* writer, const yk_write_info* info, const void* data,
                                size_t size);
/* Exactly `size` bytes from `read`, called during yk_writer_finish(): `user`
 * must stay valid until then. A stream that ends early or gives more fails
 * yk_writer_finish() with YK_E_SOURCE. */
YK_API int yk_writer_add_stream(yk_writer* writer, const yk_write_info* info, yk_read_fn read,
                                void* user, uint64_t size);
YK_API int yk_writer_add_directory(yk_writer* writer, const yk_write_info* info);
/* A symbolic link to `target`: not empty, stored as given. */
YK_API int yk_writer_add_symlink(yk_writer* writer, const yk_write_info* info, const char* target);
/* Everything below the directory `source_dir`, walked as yk create walks it:
 * each directory's names in byte order, the tree's entries sorted by stored
 * name, with times, permissions and owners, and the names of one file with
 * several links as hard links to the first of them. With a `name_prefix`
 * (NULL or "" for none) the directory itself is stored under that name and
 * its contents below it. What cannot be stored (sockets, devices, unreadable
 * files, names that are not UTF-8, link loops, names already taken) is told to `on_event` (may be NULL) as
 * YK_WRITE_EVENT_SKIPPED and left out; a file that vanishes, shrinks or is
 * replaced before yk_writer_finish() reads it is told then and left out too,
 * and one that grew is stored with its listed size and told as
 * YK_WRITE_EVENT_WARNING, so `on_event` and `user` must stay valid until the
 * writer ends. The archive being written is never taken. */
YK_API int yk_writer_add_tree(yk_writer* writer, const char* source_dir, const char* name_prefix,
                              yk_write_event_fn on_event, void* user);

/* Writes the archive and ends the writer (the handle is freed, whatever the
 * result). With a path, the temporary file is flushed to disk and renamed to
 * the path; on failure it is removed. */
YK_API int yk_writer_finish(yk_writer* writer);
/* Ends the writer without an archive: a temporary file is removed, nothing
 * is written to a descriptor or callbacks. NULL is accepted. */
YK_API void yk_writer_abort(yk_writer* writer);

/* Fills `*error` (may be NULL) with the detail of the writer's last failed
 * call and returns its code. */
YK_API int yk_writer_last_error(const yk_writer* writer, yk_write_error* error);

#ifdef __cplusplus
}
#endif

#endif /* YKDEC_H */
