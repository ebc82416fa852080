// temporary_file.h: an archive written under a temporary name beside its target and put in
// place only when it is whole.
//
// The temporary file lives in the target's folder, so that the final step is a rename on
// one file system: a reader of the target sees the old file or the new, never a part. The
// caller writes and flushes the file to the disk, closes it, then places it; the name
// reaches the disk with the folder's sync. These are the steps every writer of archive
// files shares; what differs (how the bytes are written, whose mode and owner the new file
// takes, cleaning up on signals) stays with the caller.
#pragma once

#include <string>

namespace ykdec::tools {

/// The folder of `path`: "." for a bare name, "/" for a name in the root.
[[nodiscard]] std::string directoryOf(const std::string& path);

/// The mkstemp pattern of a temporary file in the folder of `path`.
[[nodiscard]] std::string temporaryBeside(const std::string& path);

/// Creates a new file from the mkstemp pattern `name`, which then holds its name; the
/// descriptor is closed on exec. -1 with errno set on failure.
[[nodiscard]] int createTemporary(std::string& name);

/// Gives `fd` the permission bits a newly created file gets (0666 less the umask): mkstemp
/// makes its file for its owner only. False with errno set.
[[nodiscard]] bool giveNewFileMode(int fd);

/// Gives the closed temporary file `tempPath` the name `target`: a rename over whatever is
/// there, or with `noReplace` a hard link that fails when the name is taken (so nothing
/// that appeared meanwhile is replaced), after which the temporary name is removed. False
/// with errno set; the temporary file is then still there.
[[nodiscard]] bool placeTemporary(const std::string& tempPath, const std::string& target,
                                  bool noReplace);

/// Makes a rename in the folder of `path` durable. The rename has happened whatever this
/// gives (and some file systems cannot sync a folder), so it is only tried.
void syncDirectoryOf(const std::string& path);

}  // namespace ykdec::tools
