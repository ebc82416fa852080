// restore_plan.h: the order in which an archive's entries are put on disk.
//
// Directories and files are made in catalogue order; symbolic links come
// after every other entry, so that no entry of the archive is ever placed
// below a link the archive made; directories get their permissions and
// times last, deepest first, so that writing into them and the walk through
// them are done by then. Each selected entry gets its planned path; an entry
// whose name is refused has none and is in neither list.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "io/result_code.h"
#include "meta/entry_metadata.h"
#include "restore/path_rules.h"
#include "restore/tree_writer.h"

namespace ykdec {

struct RestorePlan {
  uint32_t entryCount;
  PlannedPath* verdicts;  // entryCount records
  char** paths;           // entryCount planned paths; null where refused or not selected
  uint32_t linkCount;
  uint32_t* links;  // entry indices of the links, catalogue order
  uint32_t dirCount;
  uint32_t* dirs;  // entry indices of the directories, deepest first
};

void restorePlanReset(RestorePlan& plan);
void restorePlanRelease(RestorePlan& plan, Allocator& allocator);

/// Plans the entries with `selected[f]` non-zero (all when null). `metadata`
/// may be null (no metadata: no links). RES_NO_MEMORY on a failed
/// allocation; the plan is then releasable.
[[nodiscard]] ResultCode planRestore(const Catalogue& catalogue, const EntryMetadata* metadata,
                                     const uint8_t* selected, RestorePlan& plan,
                                     Allocator& allocator);

/// The kind an entry is restored as.
[[nodiscard]] EntryKind entryKind(const Catalogue& catalogue, const EntryMetadata* metadata,
                                  uint32_t f);

/// Permissions and time for entry f: the stored ones (unless `preserve`,
/// the permission bits alone, less `umask`: no set-user-ID, set-group-ID or
/// sticky bit), or 0644 / 0755 less `umask` and the time of extraction where
/// nothing is stored.
[[nodiscard]] RestoreAttributes restoreAttributes(const Catalogue& catalogue,
                                                  const EntryMetadata* metadata, uint32_t f,
                                                  uint32_t umask, bool preserve);

}  // namespace ykdec
