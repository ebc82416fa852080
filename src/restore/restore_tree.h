// restore_tree.h: recreates an archive's tree, or selected entries of it,
// below one folder.
//
// The entries are planned by restore_plan (names through the path rules,
// links after everything else, directories finished deepest first; hard
// links, after the files, are made by hard_links from the files this run
// placed), their
// blocks decoded ahead by the parallel block reader, every file checked
// against its CRCs before the tree writer puts it on disk. Nothing is
// printed: each thing worth telling is handed to the caller's event
// function, in the order it happens, which depends only on the archive and
// the options, never on the number of threads.
#pragma once

#include <cstdint>

#include "archive/catalogue.h"
#include "io/allocator.h"
#include "io/result_code.h"
#include "meta/entry_metadata.h"
#include "parallel/block_reader.h"
#include "restore/path_rules.h"

namespace ykdec {

enum RestoreEventKind : uint8_t {
  RESTORE_EXTRACTED = 0,       // the entry is in place
  RESTORE_KEPT_EXISTING = 1,   // something stood at its name and was kept
  RESTORE_REFUSED_NAME = 2,    // its name has a ".." component or is empty (nameVerdict)
  RESTORE_REFUSED_PATH = 3,    // a symbolic link or a non-directory stands in its path
  RESTORE_SYSTEM_ERROR = 4,    // a system call failed; `error` holds its errno
  RESTORE_DAMAGED = 5,         // its bytes do not check out (damage, code)
  RESTORE_BAD_LINK_TARGET = 6, // a link target that is empty or holds a zero byte
  RESTORE_DAMAGED_BLOCK = 7,   // a block is damaged (block, damage, code); entry is NO_FILE
  RESTORE_ROOT_STRIPPED = 8,   // the first selected name that began with "/"
  RESTORE_BLOCKS_UNREADABLE = 9,  // the block reader could not start (code)
  RESTORE_PROGRESS = 10,       // doneBytes of totalBytes decoded
  /// A hard link whose file was not extracted in this run (not selected,
  /// damaged, refused or kept): the name is not made.
  RESTORE_HARD_LINK_UNMADE = 11,
};

/// Why bytes do not check out.
enum RestoreDamage : uint8_t {
  DAMAGE_NONE = 0,
  DAMAGE_DECODE = 1,        // the decoder failed with `code`
  DAMAGE_SHORT = 2,         // the data ends before the stored size
  DAMAGE_CRC = 3,           // a CRC mismatch
  DAMAGE_NO_OWN_CRC = 4,    // the block is damaged and the entry has no CRC of its own
};

inline constexpr uint32_t NO_FILE = 0xFFFFFFFFu;

struct RestoreEvent {
  RestoreEventKind kind;
  uint32_t entry;  // NO_FILE for block and progress events
  uint32_t block;  // NO_BLOCK unless a block is concerned
  PathVerdict nameVerdict;
  RestoreDamage damage;
  ResultCode code;  // the decoder's or reader's code where one applies, else RES_OK
  int error;        // errno for RESTORE_SYSTEM_ERROR
  uint64_t doneBytes;
  uint64_t totalBytes;
};

using RestoreEventFn = void (*)(void* user, const RestoreEvent& event);

/// The owner to give one entry, as the caller resolved it (names to IDs).
struct RestoreOwner {
  uint32_t uid;
  uint32_t gid;
  uint8_t set;  // 0: leave the entry's owner as created
};

struct RestoreTreeOptions {
  const char* folder;  // must exist; may itself be reached through links
  bool overwrite;      // replace what stands at a name (removed first)
  bool preserve;       // stored permissions exactly, without `umask`; else the
                       // set-ID and sticky bits are dropped
  bool noMetadata;     // ignore stored permissions and times
  uint32_t umask;      // taken off stored and default permissions unless preserve
  uint32_t threads;    // 1: decode on the caller's thread
  uint64_t memoryBudget;
  const uint8_t* selected;  // per entry non-zero when selected; null: every entry
  RestoreEventFn onEvent;   // may be null
  void* user;
  /// Per entry, the owner to set; null leaves every owner as created. Not
  /// used with noMetadata.
  const RestoreOwner* owners = nullptr;
  /// Per block its recorded largest distance (readBlockMaxDistances), for
  /// blocks larger than memoryBudget, which are streamed; null: none recorded.
  const uint64_t* maxDistances = nullptr;
};

/// How a whole restore ended. Problems with single entries are events and
/// counted, never an end of their own.
enum class RestoreTreeEnd : uint8_t {
  ran,             // every selected entry was tried
  folderUnopened,  // the folder cannot be opened: `folderError` holds the errno
  stopped,         // the run stopped: `code` says why (RES_NO_MEMORY, a reader's code)
};

struct RestoreTreeOutcome {
  RestoreTreeEnd end;
  ResultCode code;    // RES_OK unless `end` is stopped
  int folderError;
  uint32_t problems;  // events other than extracted, root-stripped and progress
};

/// `source` gives the block reader its streams; `allocator` must be usable
/// from several threads when options.threads is above 1.
[[nodiscard]] RestoreTreeOutcome restoreTree(const ArchiveIndex& archive,
                                             const EntryMetadata* metadata, StreamSource& source,
                                             Allocator& allocator,
                                             const RestoreTreeOptions& options);

}  // namespace ykdec
