// capi_tree.cpp: yk_extract_tree, the library's safe extraction behind the
// C interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "capi/archive_handle.h"
#include "restore/restore_tree.h"

using namespace ykdec;
using namespace ykdec::capi;

namespace {

// Hands the block reader the handle's own stream: one reader, on the
// caller's thread.
class HandleStreamSource final : public StreamSource {
 public:
  // The source only borrows the stream, which must outlive it; the archive handle still owns it.
  explicit HandleStreamSource(InStream& stream) : stream_(stream) {}
  InStream* openStream() override {
    // given_ is never reset, so a second open gets null even after closeStream. Two readers would
    // move the same stream's position under each other. One source therefore serves one restore,
    // and yk_extract_tree builds a new one per call.
    if (given_) return nullptr;
    given_ = true;
    return &stream_;
  }
  void closeStream(InStream*) override {}

 private:
  InStream& stream_;
  bool given_ = false;
};

// The process's umask, read where the system shows it, so that no other
// thread ever sees it changed; otherwise set and restored at once.
uint32_t currentUmask() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    // One byte of the buffer is held back for the terminator that strstr and strtoul rely on.
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got > 0) {
      text[got] = 0;
      // The leading newline ties the match to the start of a line, and the 7 skips exactly
      // "\nUmask:". The digits are octal: "0022" is read as 022. If the line is not in the bytes
      // read, control falls through to the umask call.
      if (const char* line = std::strstr(text, "\nUmask:"); line != nullptr)
        return static_cast<uint32_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
    }
  }
  // umask can only be read by setting it, so a file another thread creates between these two calls
  // gets no masking.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<uint32_t>(mask);
}

// A decoding failure keeps its own code, which is how YK_E_NO_MEMORY reaches the check in relay.
// Kinds that fall to the default carry YK_OK even when they are problems, so the kind, not the
// code, tells success from failure.
int eventCode(const RestoreEvent& e) {
  switch (e.kind) {
    case RESTORE_DAMAGED:
    case RESTORE_DAMAGED_BLOCK:
      if (e.damage == DAMAGE_DECODE) return e.code;
      return e.damage == DAMAGE_SHORT ? YK_E_CORRUPT_DATA : YK_E_FAIL;
    case RESTORE_BAD_LINK_TARGET: return YK_E_BAD_ARCHIVE;
    case RESTORE_BLOCKS_UNREADABLE: return e.code;
    default: return YK_OK;
  }
}

int eventKind(RestoreEventKind kind) {
  switch (kind) {
    case RESTORE_KEPT_EXISTING: return YK_EVENT_KEPT_EXISTING;
    case RESTORE_REFUSED_NAME: return YK_EVENT_REFUSED_NAME;
    case RESTORE_REFUSED_PATH: return YK_EVENT_REFUSED_PATH;
    case RESTORE_SYSTEM_ERROR: return YK_EVENT_SYSTEM_ERROR;
    case RESTORE_DAMAGED: return YK_EVENT_DAMAGED;
    case RESTORE_BAD_LINK_TARGET: return YK_EVENT_BAD_LINK_TARGET;
    case RESTORE_DAMAGED_BLOCK: return YK_EVENT_DAMAGED_BLOCK;
    case RESTORE_ROOT_STRIPPED: return YK_EVENT_ROOT_STRIPPED;
    case RESTORE_HARD_LINK_UNMADE: return YK_EVENT_HARD_LINK_UNMADE;
    default: return YK_EVENT_EXTRACTED;
  }
}

struct TreeCall {
  const yk_extract_options* options;
  yk_error_info firstProblem = {YK_OK, YK_NONE, YK_NONE};
  int unreadable = YK_OK;
  bool outOfMemory = false;
};

// Runs for each event restoreTree reports: it translates the event, notes in the TreeCall what
// yk_extract_tree needs for its result, then tells the caller.
void relay(void* user, const RestoreEvent& e) {
  auto& call = *static_cast<TreeCall*>(user);
  if (e.kind == RESTORE_PROGRESS) return;
  // Kept for the call's result only; the caller's callback does not hear of it.
  if (e.kind == RESTORE_BLOCKS_UNREADABLE) {
    call.unreadable = e.code;
    return;
  }
  const yk_extract_event out = {eventKind(e.kind), e.entry == NO_FILE ? YK_NONE : e.entry,
                                e.block == NO_BLOCK ? YK_NONE : e.block, eventCode(e),
                                e.kind == RESTORE_SYSTEM_ERROR ? e.error : 0};
  if (out.code == YK_E_NO_MEMORY) call.outOfMemory = true;
  const bool problem = out.kind != YK_EVENT_EXTRACTED && out.kind != YK_EVENT_ROOT_STRIPPED;
  // YK_OK marks the slot as empty, so the first problem stays and later ones do not replace its
  // entry and block.
  if (problem && call.firstProblem.code == YK_OK)
    call.firstProblem = {YK_E_INCOMPLETE, out.entry, out.block};
  // The event lives on this stack frame, so the callback must copy what it wants to keep.
  if (call.options->on_event != nullptr) call.options->on_event(call.options->user, &out);
}

}  // namespace

extern "C" {

int yk_extract_tree(yk_archive* archive, const char* dest_dir, const uint32_t* entries,
                    size_t count, const yk_extract_options* options) {
  // Without a handle there is nowhere to record the error, so the code is returned directly.
  if (archive == nullptr) return YK_E_INVALID_ARGUMENT;
  if (dest_dir == nullptr)
    return finishCall(*archive, YK_E_INVALID_ARGUMENT, YK_NONE, YK_NONE);
  const yk_extract_options defaults = {0, 0, 0, nullptr, nullptr};
  // relay reads the options without checking the pointer, so it must not stay null.
  if (options == nullptr) options = &defaults;
  const uint32_t fileCount = archive->index.catalogue.fileCount;
  uint8_t* selected = nullptr;
  // A null list leaves the map null and count unread, while a list with count 0 gives a map that
  // selects nothing.
  if (entries != nullptr) {
    if (allocArrayOf(selected, fileCount, archive->allocator) != RES_OK)
      return finishCall(*archive, YK_E_NO_MEMORY, YK_NONE, YK_NONE);
    for (uint32_t f = 0; f < fileCount; ++f) selected[f] = 0;
    for (size_t i = 0; i < count; ++i) {
      // With 3 files, entries {2, 0, 2} give the map 1, 0, 1, a duplicate being harmless; an index
      // of 3 ends the call before anything is extracted.
      if (entries[i] >= fileCount) {
        archive->allocator.free(selected);
        return finishCall(*archive, YK_E_RANGE, entries[i], YK_NONE);
      }
      selected[entries[i]] = 1;
    }
  }
  TreeCall call{options};
  HandleStreamSource source(*archive->stream);
  RestoreTreeOptions settings{dest_dir,
                                    options->overwrite != 0,
                                    options->preserve_permissions != 0,
                                    options->no_metadata != 0,
                                    currentUmask(),
                                    1,
                                    defaultMemoryBudget(),
                                    selected,
                                    relay,
                                    &call};
  settings.maxDistances = archive->maxDistances;
  const RestoreTreeOutcome outcome =
      restoreTree(archive->index, archive->metadata, source, archive->allocator, settings);
  // Freed before the outcome is examined, so that none of the returns below has to do it.
  archive->allocator.free(selected);
  if (outcome.end == RestoreTreeEnd::folderUnopened) {
    return finishCall(*archive, YK_E_DESTINATION, YK_NONE, YK_NONE);
  }
  if (outcome.end == RestoreTreeEnd::stopped) {
    return finishCall(*archive, outcome.code, YK_NONE, YK_NONE);
  }
  // Unreadable blocks outrank problems of single entries, which are reported only when nothing
  // broader went wrong.
  if (call.unreadable != YK_OK) return finishCall(*archive, call.unreadable, YK_NONE, YK_NONE);
  // A block that could not be decoded for want of memory is the caller's
  // out-of-memory, not the archive's damage.
  if (call.outOfMemory)
    return finishCall(*archive, YK_E_NO_MEMORY, call.firstProblem.entry, call.firstProblem.block);
  if (call.firstProblem.code != YK_OK)
    return finishCall(*archive, YK_E_INCOMPLETE, call.firstProblem.entry, call.firstProblem.block);
  return YK_OK;
}

}  // extern "C"
