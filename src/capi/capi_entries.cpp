// capi_entries.cpp: the entry count, entry information and lookup by name.
#include <cstring>

#include "capi/archive_handle.h"

using namespace ykdec::capi;

namespace {

// Answers questions about entries from the index and metadata loaded at opening; only a link's
// target may need data decoded. An entry's description starts from the catalogue and is then
// refined by the metadata record at the same index, if the archive has any. Bad indexes and
// unknown names are recorded in the handle through finishCall, while null arguments are returned
// without a record.
const char* nameOf(const ykdec::FileEntry& entry) {
  return entry.name != nullptr ? entry.name : "";
}

}  // namespace

extern "C" {

uint32_t yk_entry_count(const yk_archive* archive) {
  return archive != nullptr ? archive->index.catalogue.fileCount : 0;
}

int yk_entry(yk_archive* archive, uint32_t index, yk_entry_info* info) {
  if (archive == nullptr || info == nullptr) return YK_E_INVALID_ARGUMENT;
  if (index >= archive->index.catalogue.fileCount)
    return finishCall(*archive, YK_E_RANGE, index, YK_NONE);
  const ykdec::FileEntry& entry = archive->index.catalogue.files[index];
  *info = yk_entry_info{};
  info->name = nameOf(entry);
  info->size = entry.isDir != 0 ? 0 : ykdec::fileSize64(entry);
  info->crc = entry.crcDefined != 0 ? entry.crc : 0;
  info->block = archive->index.fileBlock[index];
  info->kind = entry.isDir != 0 ? YK_KIND_DIRECTORY : YK_KIND_FILE;
  info->flags = (entry.name != nullptr ? YK_ENTRY_HAS_NAME : 0u) |
                (entry.crcDefined != 0 ? YK_ENTRY_HAS_CRC : 0u);
  if (archive->metadata == nullptr) return YK_OK;
  const ykdec::EntryMetadata& meta = archive->metadata[index];
  // An undefined mode or time stays zero from the reset above; the flag is what tells it from a
  // stored zero.
  if (meta.modeDefined != 0) {
    info->mode = meta.mode;
    info->flags |= YK_ENTRY_HAS_MODE;
  }
  if (meta.mtimeDefined != 0) {
    info->mtime_sec = meta.mtimeSeconds;
    info->mtime_nsec = meta.mtimeNanos;
    info->flags |= YK_ENTRY_HAS_MTIME;
  }
  if (meta.kind != ykdec::ENTRY_LINK) return YK_OK;
  info->kind = YK_KIND_SYMLINK;
  // Decoding the target can fail after the other fields are filled; link_target is then null and
  // the failure's code is returned.
  return linkTarget(*archive, index, &info->link_target);
}

int yk_find(yk_archive* archive, const char* name, uint32_t* index) {
  if (archive == nullptr || name == nullptr || index == nullptr) return YK_E_INVALID_ARGUMENT;
  const ykdec::Catalogue& catalogue = archive->index.catalogue;
  // A linear scan in archive order, so the first of several equal names wins: among "a", "b", "a",
  // looking up "a" gives 0. Without a match *index is left as it was.
  for (uint32_t i = 0; i < catalogue.fileCount; ++i) {
    if (std::strcmp(nameOf(catalogue.files[i]), name) == 0) {
      *index = i;
      return YK_OK;
    }
  }
  return finishCall(*archive, YK_E_NOT_FOUND, YK_NONE, YK_NONE);
}

}  // extern "C"
