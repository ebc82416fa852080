// output_name.cpp: output names and files, printable names and the same-file test.
#include "main/output_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ykdec {

const char* outputNameOf(const char* name) {
  if (name == nullptr) return nullptr;
  const char* slash = std::strrchr(name, '/');
  const char* last = slash == nullptr ? name : slash + 1;
  if (last[0] == '\0' || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0) {
    return nullptr;
  }
  return last;
}

namespace {

bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

void printName(std::FILE* out, const char* name) {
  if (name == nullptr) return;
  // Runs of printable bytes go out in one call each; a name is usually one run.
  const char* run = name;
  for (const char* p = name;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c != 0 && !isControlByte(c)) continue;
    std::fwrite(run, 1, static_cast<size_t>(p - run), out);
    if (c == 0) return;
    std::fputc('?', out);
    run = p + 1;
  }
}

std::FILE* openOutputFile(const char* name) {
  // The same creation mode and permission bits as fopen's "wb+", but a link at
  // the name could point anywhere, so it is refused instead of followed.
  const int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb+");
  if (file == nullptr) close(fd);
  return file;
}

FileIdentity identityOf(std::FILE* file) {
  struct stat opened;
  if (fstat(fileno(file), &opened) != 0) return {};
  return {true, static_cast<unsigned long long>(opened.st_dev),
          static_cast<unsigned long long>(opened.st_ino)};
}

bool isSameFile(const char* path, const FileIdentity& identity) {
  struct stat named;
  if (!identity.known || stat(path, &named) != 0) return false;
  return identity.device == static_cast<unsigned long long>(named.st_dev) &&
         identity.inode == static_cast<unsigned long long>(named.st_ino);
}

}  // namespace ykdec
