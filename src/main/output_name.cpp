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

// Only a regular file with no other name may be written: a FIFO would block the
// run or feed another program, a device or socket is not a file, and a second
// hard link could stand outside the current directory.
bool isWritableTarget(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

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
  // Something that already stands at the name is looked at before it is opened,
  // so that a device is never opened at all.
  struct stat existing;
  if (lstat(name, &existing) == 0 && !isWritableTarget(existing)) return nullptr;
  // The same creation mode and permission bits as fopen's "wb+". A symbolic link
  // at the name could point anywhere, so it fails the open instead of being
  // followed. The name may have changed since the look above: O_NONBLOCK keeps
  // the open of a FIFO from waiting for a reader, and nothing is truncated
  // until the opened file itself has passed the same test.
  const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return nullptr;
  struct stat opened;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &opened) != 0 || !isWritableTarget(opened) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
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
