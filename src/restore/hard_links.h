// hard_links.h: second names of files already extracted, made below the
// extraction folder without following a symbolic link.
//
// A hard link is made from two planned paths, never from a path read from
// the archive: the file's first name, which this run extracted, and the new
// name. Both are walked from the folder's descriptor one component at a
// time with O_NOFOLLOW | O_DIRECTORY (missing parents of the new name are
// made), and the file must still be the one the run made: the regular file
// whose device and inode were taken right after it was placed. linkat is
// called without AT_SYMLINK_FOLLOW, so even a name swapped meanwhile is
// linked itself, never what it points to; the new name is checked again
// afterwards and removed when it is not that file.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "restore/tree_writer.h"

namespace ykdec {

/// Which file a name stood for when it was made.
struct PlacedFile {
  dev_t device;
  ino_t inode;
};

/// The regular file at `path` below `folder` (links not followed).
/// RESTORE_PATH_BLOCKED when a parent is a link or no directory, or the name
/// is no regular file.
[[nodiscard]] RestoreResult identifyPlacedFile(int folder, const char* path, PlacedFile& file);

/// Makes `path` another name of `file`, which stands at `existingPath`. What
/// stands at `path` is kept (RESTORE_EXISTS) unless `overwrite`, which
/// removes it first (never a directory). RESTORE_PATH_BLOCKED too when
/// `existingPath` is no longer that file.
[[nodiscard]] RestoreResult makeHardLink(int folder, const char* existingPath,
                                         const PlacedFile& file, const char* path, bool overwrite);

}  // namespace ykdec
