// capi_write.cpp: writes a directory into an archive through the C interface, as
// `yk create -q [--threads=N] ARCHIVE DIR` does, for bench/run to time the two side by side.
//
//   capi_write ARCHIVE DIR [THREADS]
//
// The directory is stored under its own last name (yk_writer_add_tree with that prefix),
// with the library's defaults, which are yk create's; THREADS 0 or absent uses every CPU.
// Skips are printed as yk create prints them. Exits 0 when the archive was written.
#include <ykdec.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void printSkip(void*, const yk_write_event* event) {
  std::fprintf(stderr, "capi_write: %s: skipped: %s\n", event->path, event->reason);
}

void printError(void*, const yk_write_error* error) {
  std::fprintf(stderr, "capi_write: %s (%s)\n", error->message, yk_strerror(error->code));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: capi_write ARCHIVE DIR [THREADS]\n");
    return 2;
  }
  std::string dir = argv[2];
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string name = slash == std::string::npos ? dir : dir.substr(slash + 1);
  yk_write_options options;
  yk_write_options_init(&options);
  options.threads = argc == 4 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
  options.on_error = printError;
  yk_writer* writer = nullptr;
  int rc = yk_writer_open_path(argv[1], &options, &writer);
  if (rc == YK_OK) rc = yk_writer_add_tree(writer, dir.c_str(), name.c_str(), printSkip, nullptr);
  if (rc == YK_OK) {
    rc = yk_writer_finish(writer);
  } else {
    yk_writer_abort(writer);
  }
  return rc == YK_OK ? 0 : 1;
}
