// writer_handle.h: what a yk_writer handle holds, for the interface's writing calls.
//
// The handle itself lives in memory from its allocator; the entries it gathers are the
// writer's WriterEntry records, each file, stream or buffer behind a source that the
// writer calls while it packs the entry's block. Nothing is written before
// yk_writer_finish.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "capi/api_allocator.h"
#include "capi/writer_output.h"
#include "capi/ykdec.h"
#include "inputs/disk_walk.h"
#include "writer/archive_writer.h"

struct yk_writer {
  explicit yk_writer(const yk_allocator* callbacks) : allocator(callbacks) {}

  ykdec::capi::ApiAllocator allocator;
  std::unique_ptr<ykdec::capi::WriterOutput> output;
  ykdec::tools::WriterOptions options;
  ykdec::inputs::DiskWalkOptions walk;
  bool sortEntries = false;
  bool anyTree = false;  // some entries came from yk_writer_add_tree and may be dropped
  yk_write_error_fn onError = nullptr;
  void* errorUser = nullptr;

  std::vector<ykdec::tools::WriterEntry> entries;
  std::unordered_set<std::string> names;
  /// The event callback of each yk_writer_add_tree call, and the call each of its entries
  /// came from, by name: such an entry that cannot be read is left out and told of there.
  struct TreeEvents {
    yk_write_event_fn onEvent;
    void* user;
  };
  std::vector<TreeEvents> trees;
  std::unordered_map<std::string, size_t> treeOf;
  /// By name, for each stream: the code its read ends with, set by its reader on the
  /// packing thread and read once the writer reports the failure on the caller's thread.
  std::unordered_map<std::string, std::shared_ptr<int>> streamCodes;
  /// The first failure of a source whose entry must not be left out; it fails the finish.
  ykdec::capi::OutputFailure sourceFailure;

  int lastCode = YK_OK;
  int lastErrno = 0;
  std::string lastMessage;
};

namespace ykdec::capi {

/// Records a failure of a call on `writer`, tells the error callback and returns `code`.
int writerFailure(yk_writer& writer, int code, int sysErrno, const std::string& message);

/// Routes the writer's reports of entries whose bytes cannot be read: a tree's entry that
/// is left out (and its hard links) goes to its tree's event callback, anything else fails
/// the finish through sourceFailure.
void hearSources(yk_writer& writer);

/// Runs `call` (returning a code) and turns what it throws into a code: std::bad_alloc is
/// YK_E_NO_MEMORY, anything else (a thread that cannot start) YK_E_FAIL.
template <typename Call>
int guardedCall(yk_writer& writer, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return writerFailure(writer, YK_E_NO_MEMORY, 0, "");
  } catch (const std::exception& e) {
    return writerFailure(writer, YK_E_FAIL, 0, e.what());
  }
}

}  // namespace ykdec::capi
