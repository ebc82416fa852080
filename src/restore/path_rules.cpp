// path_rules.cpp: splitting and checking stored names.
#include "restore/path_rules.h"

namespace ykdec {

// Copies the components that survive into `out` in one pass over the name, and counts the
// components of such a path by its slashes. For example, "/a//./b" becomes "a/b" with length 3 and
// rootStripped set, and its depth is 2.
PlannedPath planStoredName(const char* name, char* out) {
  PlannedPath result{PATH_OK, false, 0};
  out[0] = 0;
  if (name == nullptr) {
    result.verdict = PATH_EMPTY;
    return result;
  }
  result.rootStripped = name[0] == '/';
  uint32_t length = 0;
  const char* p = name;
  while (*p != 0) {
    while (*p == '/') ++p;
    const char* start = p;
    while (*p != 0 && *p != '/') ++p;
    const uint32_t n = static_cast<uint32_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // Earlier components may already be copied, so `out` is emptied again.
      out[0] = 0;
      result.verdict = PATH_DOT_DOT;
      return result;
    }
    if (length != 0) out[length++] = '/';
    for (uint32_t i = 0; i < n; ++i) out[length++] = start[i];
  }
  out[length] = 0;
  result.length = length;
  if (length == 0) result.verdict = PATH_EMPTY;
  return result;
}

uint32_t pathDepth(const char* path) {
  if (path[0] == 0) return 0;
  uint32_t depth = 1;
  for (const char* p = path; *p != 0; ++p) depth += *p == '/';
  return depth;
}

}  // namespace ykdec
