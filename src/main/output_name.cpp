// output_name.cpp: output names, printable names and the same-file test.
#include "main/output_name.h"

#include <sys/stat.h>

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

void printName(std::FILE* out, const char* name) {
  if (name == nullptr) return;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
    std::fputc(*p < 0x20 || *p == 0x7F ? '?' : *p, out);
  }
}

bool isSameFile(const char* path, std::FILE* file) {
  struct stat opened;
  struct stat named;
  if (fstat(fileno(file), &opened) != 0 || stat(path, &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace ykdec
