// restore_plan.cpp: planned paths and the two deferred lists.
#include "restore/restore_plan.h"

#include <algorithm>
#include <cstring>

namespace ykdec {

// Turns the catalogue into planned paths and two index lists, for links and directories, and
// derives each entry's kind and permissions. planRestore makes the paths and counts both kinds in
// a first pass, then sizes and fills the lists in a second. The plan owns its arrays and path
// strings until restorePlanRelease frees them. Resetting frees nothing, so a filled plan must be
// released before it is reset or planned again.
void restorePlanReset(RestorePlan& plan) {
  plan = RestorePlan{0, nullptr, nullptr, 0, nullptr, 0, nullptr};
}

void restorePlanRelease(RestorePlan& plan, Allocator& allocator) {
  // The strings go first, while the array holding their pointers still exists.
  for (uint32_t f = 0; f < plan.entryCount && plan.paths != nullptr; ++f)
    allocator.free(plan.paths[f]);
  allocator.free(plan.paths);
  allocator.free(plan.verdicts);
  allocator.free(plan.links);
  allocator.free(plan.dirs);
  restorePlanReset(plan);
}

EntryKind entryKind(const Catalogue& catalogue, const EntryMetadata* metadata, uint32_t f) {
  // When metadata is present its kind overrides the catalogue's directory flag; without it no
  // entry can be a link.
  if (metadata != nullptr) return static_cast<EntryKind>(metadata[f].kind);
  return catalogue.files[f].isDir != 0 ? ENTRY_DIR : ENTRY_FILE;
}

RestoreAttributes restoreAttributes(const Catalogue& catalogue, const EntryMetadata* metadata,
                                    uint32_t f, uint32_t umask, bool preserve) {
  const bool dir = entryKind(catalogue, metadata, f) == ENTRY_DIR;
  // These defaults also stay when metadata exists but stores no mode. With umask 027 a directory
  // gets 0750 and a file 0640.
  RestoreAttributes a{(dir ? 0755u : 0644u) & ~umask, false, 0, 0};
  if (metadata == nullptr) return a;
  const EntryMetadata& m = metadata[f];
  // Without `preserve` the set-user-ID, set-group-ID and sticky bits are
  // dropped: an archive from elsewhere must not plant a set-ID program (owned
  // by root when root extracts).
  if (m.modeDefined != 0) a.mode = preserve ? m.mode : m.mode & 0777 & ~umask;
  if (m.mtimeDefined != 0) {
    a.timeSet = true;
    a.seconds = m.mtimeSeconds;
    a.nanoseconds = m.mtimeNanos;
  }
  return a;
}

ResultCode planRestore(const Catalogue& catalogue, const EntryMetadata* metadata,
                       const uint8_t* selected, RestorePlan& plan, Allocator& allocator) {
  restorePlanReset(plan);
  const uint32_t count = catalogue.fileCount;
  YK_RETURN_IF_ERROR(allocArrayOf(plan.paths, count, allocator));
  // Set only once paths is allocated, and the pointers are nulled before anything else can fail,
  // so that a release after an early return does not read uninitialised pointers.
  plan.entryCount = count;
  for (uint32_t f = 0; f < count; ++f) plan.paths[f] = nullptr;
  YK_RETURN_IF_ERROR(allocArrayOf(plan.verdicts, count, allocator));
  uint32_t links = 0;
  uint32_t dirs = 0;
  for (uint32_t f = 0; f < count; ++f) {
    // Entries that are not selected keep this verdict, so PATH_EMPTY alone does not mean that a
    // name was refused.
    plan.verdicts[f] = PlannedPath{PATH_EMPTY, false, 0};
    if (selected != nullptr && selected[f] == 0) continue;
    const char* name = catalogue.files[f].name;
    // Computed in 64 bits so that adding the zero byte cannot wrap before the limit check. The
    // name "a/b" needs 4 bytes, a null name 1.
    const uint64_t room = (name == nullptr ? 0 : std::strlen(name)) + 1;
    if (room > UINT32_MAX) return RES_NO_MEMORY;
    char* path = static_cast<char*>(allocator.alloc(static_cast<uint32_t>(room)));
    if (path == nullptr) return RES_NO_MEMORY;
    plan.verdicts[f] = planStoredName(name, path);
    if (plan.verdicts[f].verdict != PATH_OK) {
      allocator.free(path);
      continue;
    }
    plan.paths[f] = path;
    const EntryKind kind = entryKind(catalogue, metadata, f);
    links += kind == ENTRY_LINK;
    dirs += kind == ENTRY_DIR;
  }
  YK_RETURN_IF_ERROR(allocArrayOf(plan.links, links, allocator));
  YK_RETURN_IF_ERROR(allocArrayOf(plan.dirs, dirs, allocator));
  for (uint32_t f = 0; f < count; ++f) {
    // The same filter as in the first pass, so the appended indices exactly fill the lists sized
    // from its counts.
    if (plan.paths[f] == nullptr) continue;
    const EntryKind kind = entryKind(catalogue, metadata, f);
    if (kind == ENTRY_LINK) plan.links[plan.linkCount++] = f;
    if (kind == ENTRY_DIR) plan.dirs[plan.dirCount++] = f;
  }
  // Deepest first; among equals, later entries first, which keeps the
  // order a function of the catalogue alone.
  std::sort(plan.dirs, plan.dirs + plan.dirCount, [&plan](uint32_t a, uint32_t b) {
    // With a, a/b and c as entries 0, 1 and 2, the order becomes 1, 2, 0. Indices are distinct, so
    // no two entries compare equal and the unstable std::sort still gives one fixed result.
    const uint32_t da = pathDepth(plan.paths[a]);
    const uint32_t db = pathDepth(plan.paths[b]);
    return da != db ? da > db : a > b;
  });
  return RES_OK;
}

}  // namespace ykdec
