/* c_consumer.c: a C99 program over <ykdec.h>, built against the library the
 * way a user builds it.
 *
 *   ykdec_c_consumer l ARCHIVE      one line per entry, as `YkDec l` prints them
 *   ykdec_c_consumer t ARCHIVE      tests every entry
 *   ykdec_c_consumer x ARCHIVE DIR  writes every entry under DIR by its stored
 *                                   path (the test archives' names are plain)
 *
 * Exits 0 on success; on failure prints the code and its text and exits 1. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <ykdec.h>

static void print_name(const char* name) {
  const unsigned char* p;
  for (p = (const unsigned char*)name; *p != 0; ++p) putchar(*p < 0x20 || *p == 0x7F ? '?' : *p);
}

static int write_piece(void* user, const void* data, size_t size) {
  return fwrite(data, 1, size, (FILE*)user) == size ? 0 : -1;
}

/* Creates every folder of `path` up to its last '/'. */
static int make_parents(char* path) {
  char* slash;
  for (slash = strchr(path + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
    *slash = 0;
    if (mkdir(path, 0755) != 0 && errno != EEXIST) return -1;
    *slash = '/';
  }
  return 0;
}

static int extract_entry(yk_archive* archive, uint32_t index, const yk_entry_info* info,
                         const char* dir) {
  size_t length = strlen(dir) + strlen(info->name) + 2;
  char* path = malloc(length);
  FILE* out;
  int rc = YK_OK;
  if (path == NULL) return YK_E_NO_MEMORY;
  sprintf(path, "%s/%s", dir, info->name);
  if (make_parents(path) != 0) rc = -1;
  if (rc == YK_OK && info->kind == YK_KIND_DIRECTORY) {
    if (mkdir(path, 0755) != 0 && errno != EEXIST) rc = -1;
  } else if (rc == YK_OK) {
    out = fopen(path, "wb");
    if (out == NULL) {
      rc = -1;
    } else {
      rc = yk_extract_to(archive, index, write_piece, out);
      if (fclose(out) != 0 && rc == YK_OK) rc = -1;
    }
  }
  free(path);
  return rc;
}

int main(int argc, char** argv) {
  yk_archive* archive = NULL;
  yk_entry_info info;
  uint32_t i;
  int rc;
  const char* command = argc > 2 ? argv[1] : "";
  if (!(strcmp(command, "l") == 0 || strcmp(command, "t") == 0 ||
        ((strcmp(command, "x") == 0 || strcmp(command, "T") == 0) && argc > 3))) {
    fprintf(stderr, "usage: ykdec_c_consumer l|t ARCHIVE | x|T ARCHIVE DIR\n");
    return 2;
  }
  rc = yk_open_path(argv[2], NULL, &archive);
  if (rc == YK_OK && command[0] == 't') rc = yk_test_all(archive);
  /* T: the whole tree through the library's own safe extraction. */
  if (rc == YK_OK && command[0] == 'T') rc = yk_extract_tree(archive, argv[3], NULL, 0, NULL);
  for (i = 0; rc == YK_OK && command[0] != 't' && command[0] != 'T' && i < yk_entry_count(archive); ++i) {
    rc = yk_entry(archive, i, &info);
    if (rc != YK_OK) break;
    if (command[0] == 'l') {
      printf("%10llu  ", (unsigned long long)info.size);
      print_name(info.name);
      putchar('\n');
    } else {
      rc = extract_entry(archive, i, &info, argv[3]);
    }
  }
  yk_close(archive);
  if (rc != YK_OK) {
    printf("error %d: %s\n", rc, yk_strerror(rc));
    return 1;
  }
  return 0;
}
