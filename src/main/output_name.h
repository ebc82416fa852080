// output_name.h: where an entry lands on disk and how its name is shown.
//
// Every extracted file goes to the current directory under the part of its
// stored name after the last "/". Names come from archives that users did not
// make, so an output name that would leave the current directory ("", ".",
// "..") is refused, and names are printed with control bytes replaced so that
// an archive cannot rewrite the console.
#pragma once

#include <cstdio>

namespace ykdec {

/// The part of `name` after its last "/" (the whole name when it has none),
/// or null when that part is empty, "." or "..", or the name is absent.
/// A backslash is an ordinary character.
[[nodiscard]] const char* outputNameOf(const char* name);

/// Writes `name` (absent prints as empty) with every byte below 0x20 and
/// the byte 0x7F shown as "?".
void printName(std::FILE* out, const char* name);

/// Creates the file `name`, or truncates an existing one, for reading and
/// writing in binary; null on failure. Only a regular file whose one name is
/// `name` is ever truncated or written: anything else standing at `name` (a
/// directory, a symbolic link dangling or not, a FIFO, a device, a socket, or a
/// file with a second hard link) fails the open and is left as it was.
[[nodiscard]] std::FILE* openOutputFile(const char* name);

/// Which file an open file is: its device and inode.
struct FileIdentity {
  bool known = false;  // false when the open file could not be examined
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

/// The identity of the open file `file`.
[[nodiscard]] FileIdentity identityOf(std::FILE* file);

/// True when `path` names the file `identity` describes (symbolic links
/// followed).
[[nodiscard]] bool isSameFile(const char* path, const FileIdentity& identity);

}  // namespace ykdec
