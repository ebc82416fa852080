// path_rules.h: turns a stored name into a path below the extraction folder.
//
// A stored name is split at "/"; empty and "." components are dropped, a
// leading "/" is dropped too (and reported, so the caller can warn), and a
// ".." component refuses the whole name. What is left is a relative path of
// plain components joined by single "/", which names something inside the
// extraction folder as long as no component is a symbolic link, which the
// tree writer makes sure of. A backslash is an ordinary byte.
#pragma once

#include <cstdint>

namespace ykdec {

enum PathVerdict : uint8_t {
  PATH_OK = 0,
  PATH_DOT_DOT = 1,  // a ".." component: refused
  PATH_EMPTY = 2,    // nothing left (no name, "", "/", "."): refused
};

struct PlannedPath {
  PathVerdict verdict;
  bool rootStripped;  // the name began with "/"
  uint32_t length;    // bytes written to `out`, its zero not counted
};

/// Writes the relative path of `name` (zero-terminated; null is no name) to
/// `out`, which has room for strlen(name) + 1 bytes. `out` holds an empty
/// string unless the verdict is PATH_OK.
[[nodiscard]] PlannedPath planStoredName(const char* name, char* out);

/// Number of components of a planned path (0 for the empty path).
[[nodiscard]] uint32_t pathDepth(const char* path);

}  // namespace ykdec
