// temporary_file.cpp: the temporary archive file beside its target, and its placing.
#include "writer/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace ykdec::tools {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 would leave an empty prefix, so "/a" gives "/" while "dir/a" gives
  // "dir".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string temporaryBeside(const std::string& path) {
  const std::string dir = directoryOf(path);
  // The root already ends in its slash, so none is added to it.
  return (dir == "/" ? dir : dir + "/") + ".yk-XXXXXX";
}

int createTemporary(std::string& name) {
  // mkstemp writes the chosen name over the X's, so it needs a writable, zero-terminated copy.
  // `name` keeps the pattern when this fails.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkstemp(buffer.data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  name = buffer.data();
  return fd;
}

bool giveNewFileMode(int fd) {
  // The umask can only be read by setting it, so it is put back at once. With a umask of 022 the
  // file gets 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return ::fchmod(fd, 0666 & ~mask) == 0;
}

bool placeTemporary(const std::string& tempPath, const std::string& target, bool noReplace) {
  if (!noReplace) return std::rename(tempPath.c_str(), target.c_str()) == 0;
  if (::link(tempPath.c_str(), target.c_str()) != 0) return false;
  ::unlink(tempPath.c_str());
  return true;
}

void syncDirectoryOf(const std::string& path) {
  const int fd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace ykdec::tools
