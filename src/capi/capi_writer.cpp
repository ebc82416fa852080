// capi_writer.cpp: opening a writer on its output, finishing and aborting it, its errors.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "capi/writer_handle.h"
#include "parallel/system_resources.h"

namespace ykdec::capi {
namespace {

using tools::BlockLayout;
using tools::WriterEntry;
using tools::WriterMethod;

// Sizes and offsets in an archive are signed 64-bit numbers, the sum of the entries'
// sizes included.
constexpr uint64_t INPUT_SIZE_LIMIT = uint64_t{1} << 63;

/// The caller's options, the fields its version knows and zeros for the rest.
bool readOptions(const yk_write_options* given, yk_write_options& options) {
  yk_write_options_init(&options);
  if (given == nullptr) return true;
  if (given->size < sizeof(size_t)) return false;
  std::memcpy(&options, given, std::min(given->size, sizeof options));
  options.size = sizeof options;
  return true;
}

/// Checks the options and fills the handle's writer and walk settings.
bool applyOptions(const yk_write_options& o, yk_writer& writer) {
  if (o.level < 0 || o.level > 9 || (o.method != YK_METHOD_RCM && o.method != YK_METHOD_COPY)) {
    return false;
  }
  tools::WriterOptions& w = writer.options;
  w.method = o.method == YK_METHOD_COPY ? WriterMethod::copy : WriterMethod::rcm;
  w.storeIncompressible = true;  // as yk create: a block RCM cannot shrink goes in with Copy
  w.packHeaderWhenSmaller = true;  // as yk create: a header is packed when that is smaller
  w.encoderLevel = o.level;
  w.layout = BlockLayout::capped;
  // 0 lets the input choose the cap, as in yk create.
  w.blockSizeCap = std::min(o.block_size, tools::LARGEST_BLOCK_CAP);
  w.threads = o.threads != 0 ? o.threads : usableCpuCount();
  if (o.progress != nullptr) {
    const yk_write_progress_fn progress = o.progress;
    void* user = o.progress_user;
    w.progress = [progress, user](uint64_t done, uint64_t total) { progress(user, done, total); };
  }
  writer.walk.metadata = o.no_metadata == 0;
  writer.walk.numericOwner = o.numeric_owner != 0;
  writer.sortEntries = o.sort_entries != 0;
  writer.onError = o.on_error;
  writer.errorUser = o.error_user;
  return true;
}

void destroyWriter(yk_writer* writer) {
  ApiAllocator allocator = writer->allocator;
  writer->~yk_writer();
  allocator.free(writer);
}

/// Tells a failure of an opening call, which has no handle to keep it, to the callback.
int openFailure(const yk_write_options& options, int code, int sysErrno, const std::string& text) {
  if (options.on_error != nullptr) {
    const yk_write_error error{code, sysErrno, text.c_str()};
    options.on_error(options.error_user, &error);
  }
  return code;
}

/// Builds the handle; `attach` gives it its output (returning a code).
template <typename Attach>
int openWriter(const yk_write_options* given, yk_writer** out, Attach attach) {
  if (out == nullptr) return YK_E_INVALID_ARGUMENT;
  *out = nullptr;
  yk_write_options options;
  if (!readOptions(given, options)) return YK_E_INVALID_ARGUMENT;
  ApiAllocator allocator(options.allocator);
  void* memory = allocator.allocBytes(sizeof(yk_writer));
  if (memory == nullptr) return openFailure(options, YK_E_NO_MEMORY, 0, "");
  yk_writer* writer = new (memory) yk_writer(options.allocator);
  int rc = YK_OK;
  OutputFailure failure;
  try {
    rc = applyOptions(options, *writer) ? attach(*writer, failure) : YK_E_INVALID_ARGUMENT;
    if (rc == YK_OK) writer->walk.leaveOut = writer->output->ownFiles();
  } catch (const std::bad_alloc&) {
    rc = YK_E_NO_MEMORY;
  } catch (const std::exception& e) {
    rc = YK_E_FAIL;
  }
  if (rc != YK_OK) {
    destroyWriter(writer);
    return openFailure(options, rc, failure.sysErrno, failure.message);
  }
  *out = writer;
  return YK_OK;
}

/// The bytes of all entries, or INPUT_SIZE_LIMIT once they reach it.
uint64_t inputBytes(const std::vector<WriterEntry>& entries) {
  uint64_t total = 0;
  for (const WriterEntry& entry : entries) {
    if (entry.isDir) continue;
    const uint64_t size = entry.source || entry.open ? entry.sourceSize : entry.data.size();
    if (size >= INPUT_SIZE_LIMIT - total) return INPUT_SIZE_LIMIT;
    total += size;
  }
  return total;
}

/// Sorts the entries by name, stably; hard links follow the entries they point to. Each
/// tree is sorted already, so a link still comes after its file.
void sortByName(std::vector<WriterEntry>& entries) {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return entries[a].name < entries[b].name; });
  std::vector<uint32_t> newIndex(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) newIndex[order[i]] = i;
  std::vector<WriterEntry> sorted;
  sorted.reserve(entries.size());
  for (const uint32_t from : order) {
    sorted.push_back(std::move(entries[from]));
    if (sorted.back().hardLinkTo) sorted.back().hardLinkTo = newIndex[*sorted.back().hardLinkTo];
  }
  entries.swap(sorted);
}

int finishWriting(yk_writer& writer) {
  const uint64_t total = inputBytes(writer.entries);
  if (total >= INPUT_SIZE_LIMIT) {
    return writerFailure(writer, YK_E_TOO_LARGE, 0,
                         "the inputs hold 2^63 bytes or more, beyond what one archive can hold");
  }
  if (writer.sortEntries) sortByName(writer.entries);
  // Only a tree's files may be left out when they cannot be read; any other failing source
  // fails the run, through sourceFailure.
  writer.options.dropFailedEntries = writer.anyTree;
  hearSources(writer);
  WriterOutput& output = *writer.output;
  const bool written = tools::writeArchiveTo(writer.entries, writer.options, output);
  const OutputFailure& source = writer.sourceFailure;
  if (source.code != YK_OK) return writerFailure(writer, source.code, source.sysErrno, source.message);
  if (!written) {
    const OutputFailure& failure = output.failure();
    if (failure.code == YK_OK) return writerFailure(writer, YK_E_WRITE, 0, "cannot write the archive");
    return writerFailure(writer, failure.code, failure.sysErrno, failure.message);
  }
  if (!output.commit()) {
    const OutputFailure& failure = output.failure();
    return writerFailure(writer, failure.code, failure.sysErrno, failure.message);
  }
  return YK_OK;
}

}  // namespace

int writerFailure(yk_writer& writer, int code, int sysErrno, const std::string& message) {
  writer.lastCode = code;
  writer.lastErrno = sysErrno;
  try {
    writer.lastMessage = message;
  } catch (const std::bad_alloc&) {
    writer.lastMessage.clear();
  }
  if (writer.onError != nullptr) {
    const yk_write_error error{code, sysErrno, writer.lastMessage.c_str()};
    writer.onError(writer.errorUser, &error);
  }
  return code;
}

}  // namespace ykdec::capi

using namespace ykdec::capi;

extern "C" {

void yk_write_options_init(yk_write_options* options) {
  if (options == nullptr) return;
  std::memset(options, 0, sizeof *options);
  options->size = sizeof *options;
}

int yk_writer_open_path(const char* path, const yk_write_options* options, yk_writer** writer) {
  if (path == nullptr || *path == '\0') return YK_E_INVALID_ARGUMENT;
  return openWriter(options, writer, [&](yk_writer& w, OutputFailure& failure) {
    TemporaryFileOutput* output = nullptr;
    yk_write_options given;
    readOptions(options, given);
    const int rc = TemporaryFileOutput::create(path, given.no_replace != 0, &output, failure);
    w.output.reset(output);
    return rc;
  });
}

int yk_writer_open_fd(int fd, const yk_write_options* options, yk_writer** writer) {
  if (fd < 0) return YK_E_INVALID_ARGUMENT;
  // A pipe or socket cannot go back to the signature header, nor can a descriptor that
  // appends (Linux's pwrite appends there too).
  const off_t base = ::lseek(fd, 0, SEEK_CUR);
  const int flags = ::fcntl(fd, F_GETFL);
  if (base < 0 || flags < 0 || (flags & O_APPEND) != 0) return YK_E_INVALID_ARGUMENT;
  return openWriter(options, writer, [&](yk_writer& w, OutputFailure&) {
    w.output = std::make_unique<DescriptorOutput>(fd, static_cast<uint64_t>(base),
                                                  "descriptor " + std::to_string(fd));
    return YK_OK;
  });
}

int yk_writer_open_callbacks(const yk_write_io* io, const yk_write_options* options,
                             yk_writer** writer) {
  if (io == nullptr || io->write == nullptr || io->seek == nullptr) return YK_E_INVALID_ARGUMENT;
  return openWriter(options, writer, [&](yk_writer& w, OutputFailure&) {
    w.output = std::make_unique<CallbackOutput>(*io);
    return YK_OK;
  });
}

int yk_writer_finish(yk_writer* writer) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  const int rc = guardedCall(*writer, [&] { return finishWriting(*writer); });
  if (rc != YK_OK) writer->output->abandon();
  destroyWriter(writer);
  return rc;
}

void yk_writer_abort(yk_writer* writer) {
  if (writer == nullptr) return;
  writer->output->abandon();
  destroyWriter(writer);
}

int yk_writer_last_error(const yk_writer* writer, yk_write_error* error) {
  if (writer == nullptr) return YK_E_INVALID_ARGUMENT;
  if (error != nullptr) *error = {writer->lastCode, writer->lastErrno, writer->lastMessage.c_str()};
  return writer->lastCode;
}

}  // extern "C"
