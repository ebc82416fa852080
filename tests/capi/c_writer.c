/* c_writer.c: a C99 program that writes an archive through every writing call
 * of <ykdec.h>, built against the library the way a user builds it.
 *
 *   ykdec_c_writer path|fd|callbacks ARCHIVE TREE
 *   ykdec_c_writer pattern FILE     writes the bytes of "stream.bin" to FILE
 *   ykdec_c_writer tree ARCHIVE DIR  DIR alone, stored under its own last name, on
 *                                   one thread: what `yk create -T1 ARCHIVE DIR` writes
 *
 * The archive holds TREE under "tree" (yk_writer_add_tree), "tree-hello.txt"
 * (yk_writer_add_path of TREE/hello.txt), "buffer.txt" (0640, mtime
 * 1000000000), "stream.bin" (100000 bytes of a counter pattern), "made-dir"
 * (0750) and "link" pointing to "tree/hello.txt". Each output is opened its
 * own way; with callbacks the entries are sorted by name. Exits 0 on success; on failure prints the code and detail, exits 1. */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <ykdec.h>

#define STREAM_SIZE 100000u

struct pattern {
  uint64_t done;
};

static int read_pattern(void* user, void* dest, size_t size, size_t* got) {
  struct pattern* p = (struct pattern*)user;
  unsigned char* out = (unsigned char*)dest;
  size_t i;
  for (i = 0; i < size && p->done < STREAM_SIZE; ++i, ++p->done) out[i] = (unsigned char)(p->done * 7 / 5);
  *got = i;
  return 0;
}

static int write_file(void* user, const void* data, size_t size) {
  return fwrite(data, 1, size, (FILE*)user) == size ? 0 : 7;
}

static int seek_file(void* user, uint64_t position) {
  return fseek((FILE*)user, (long)position, SEEK_SET) == 0 ? 0 : 8;
}

static void close_file(void* user) { fclose((FILE*)user); }

static void on_event(void* user, const yk_write_event* event) {
  (void)user;
  fprintf(stderr, "skipped %s: %s\n", event->path, event->reason);
}

static void on_error(void* user, const yk_write_error* error) {
  (void)user;
  fprintf(stderr, "error %d (%s): %s\n", error->code, yk_strerror(error->code), error->message);
}

static int open_writer(const char* how, const char* archive, yk_write_options* options,
                       yk_writer** writer, int* fd) {
  if (strcmp(how, "path") == 0) return yk_writer_open_path(archive, options, writer);
  if (strcmp(how, "fd") == 0) {
    *fd = open(archive, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    return *fd < 0 ? YK_E_WRITE : yk_writer_open_fd(*fd, options, writer);
  } else {
    yk_write_io io;
    FILE* file = fopen(archive, "wb");
    if (file == NULL) return YK_E_WRITE;
    io.write = write_file;
    io.seek = seek_file;
    io.close = close_file;
    io.user = file;
    return yk_writer_open_callbacks(&io, options, writer);
  }
}

int main(int argc, char** argv) {
  yk_write_options options;
  yk_writer* writer = NULL;
  yk_write_info info;
  struct pattern pattern = {0};
  static const char buffer[] = "bytes from a buffer\n";
  char hello[4096];
  int fd = -1;
  int rc;
  if (argc == 3 && strcmp(argv[1], "pattern") == 0) {
    FILE* out = fopen(argv[2], "wb");
    unsigned char piece[4096];
    size_t got = 0;
    if (out == NULL) return 1;
    while (read_pattern(&pattern, piece, sizeof piece, &got) == 0 && got != 0) fwrite(piece, 1, got, out);
    return fclose(out) == 0 ? 0 : 1;
  }
  if (argc == 4 && strcmp(argv[1], "tree") == 0) {
    const char* slash = strrchr(argv[3], '/');
    yk_write_options_init(&options);
    options.threads = 1;
    options.on_error = on_error;
    rc = yk_writer_open_path(argv[2], &options, &writer);
    if (rc == YK_OK) rc = yk_writer_add_tree(writer, argv[3], slash != NULL ? slash + 1 : argv[3], on_event, NULL);
    if (rc == YK_OK) {
      rc = yk_writer_finish(writer);
    } else {
      yk_writer_abort(writer);
    }
    return rc == YK_OK ? 0 : 1;
  }
  if (argc != 4) {
    fprintf(stderr, "usage: ykdec_c_writer path|fd|callbacks ARCHIVE TREE\n");
    return 2;
  }
  yk_write_options_init(&options);
  options.threads = 2;
  options.block_size = 64 * 1024;
  options.on_error = on_error;
  options.sort_entries = strcmp(argv[1], "callbacks") == 0;
  rc = open_writer(argv[1], argv[2], &options, &writer, &fd);
  if (rc == YK_OK) rc = yk_writer_add_tree(writer, argv[3], "tree", on_event, NULL);
  snprintf(hello, sizeof hello, "%s/hello.txt", argv[3]);
  if (rc == YK_OK) rc = yk_writer_add_path(writer, "tree-hello.txt", hello);
  memset(&info, 0, sizeof info);
  info.name = "buffer.txt";
  info.flags = YK_ENTRY_HAS_MODE | YK_ENTRY_HAS_MTIME;
  info.mode = 0640;
  info.mtime_sec = 1000000000;
  if (rc == YK_OK) rc = yk_writer_add_buffer(writer, &info, buffer, sizeof buffer - 1);
  info.name = "stream.bin";
  info.flags = 0;
  if (rc == YK_OK) rc = yk_writer_add_stream(writer, &info, read_pattern, &pattern, STREAM_SIZE);
  info.name = "made-dir";
  info.flags = YK_ENTRY_HAS_MODE;
  info.mode = 0750;
  if (rc == YK_OK) rc = yk_writer_add_directory(writer, &info);
  info.name = "link";
  info.flags = 0;
  if (rc == YK_OK) rc = yk_writer_add_symlink(writer, &info, "tree/hello.txt");
  /* A second entry of a name is refused, and the writer goes on. */
  if (rc == YK_OK && yk_writer_add_directory(writer, &info) != YK_E_DUPLICATE_NAME) rc = -1;
  if (rc == YK_OK) {
    rc = yk_writer_finish(writer);
  } else {
    yk_writer_abort(writer);
  }
  if (fd >= 0) close(fd);
  if (rc != YK_OK) {
    fprintf(stderr, "ykdec_c_writer: %d %s\n", rc, yk_strerror(rc));
    return 1;
  }
  return 0;
}
