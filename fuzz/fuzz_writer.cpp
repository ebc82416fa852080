// fuzz_writer.cpp: the writing calls of the C interface driven by the input: every call
// returns a known code, an accepted entry comes back from the finished archive with its
// kind, bytes and metadata (in the order added, or sorted by name), a refused one gives a
// writing code and is not stored, a stream that fails makes the finish fail with its
// code, and every block of the caller's allocator is returned.
//
// Input: byte 0 the options (bits 0-1 the level 1 to 4, bit 2 Copy, bit 3 no metadata,
// bit 4 sorted entries, bit 5 two threads), byte 1 the block size in 64-byte units less
// one; then records until the input ends: a kind byte (modulo 6: buffer, stream,
// directory, symlink, short stream, failing stream), a flags byte (bit 0 a mode, bit 1 a
// time), a name length (modulo 24) and the name's bytes, then for buffers, streams and
// links a data length (2 bytes, modulo 4096) and the data (the link target), and, when
// flagged, the mode (2 bytes, modulo 010000) and the time (4 bytes of seconds).
#include <ykdec.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "read_back.h"
#include "support/test_allocators.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ykdec::test::TrackingAllocator;

constexpr int STREAM_FAILURE = -4242;

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool empty() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint32_t number(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | byte();
    return value;
  }
  Bytes take(size_t n) {
    n = std::min(n, size - std::min(pos, size));
    Bytes out(data + pos, data + pos + n);
    pos += n;
    return out;
  }
};

enum Kind : uint8_t { buffer, stream, directory, symlink, shortStream, failingStream };

struct Stream {
  Bytes bytes;
  size_t done = 0;
  bool fails = false;
};

int readStream(void* user, void* dest, size_t size, size_t* got) {
  auto& s = *static_cast<Stream*>(user);
  if (s.fails && s.done * 2 >= s.bytes.size()) return STREAM_FAILURE;
  const size_t n = std::min(size, s.bytes.size() - s.done);
  if (n != 0) std::memcpy(dest, s.bytes.data() + s.done, n);
  s.done += n;
  *got = n;
  return 0;
}

struct Expected {
  std::string name;
  int kind;
  Bytes bytes;
  std::optional<uint32_t> mode;
  std::optional<int64_t> mtime;
  int failure = YK_OK;  // what a failing stream makes of the finish
};

struct Output {
  Bytes bytes;
  uint64_t position = 0;
};

/// A name the writer must refuse, by its rules stated again here.
bool breaksNameRules(const std::string& name) {
  if (name.empty() || name.front() == '/') return true;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

bool isWritingCode(int rc) {
  return rc == YK_E_BAD_NAME || rc == YK_E_DUPLICATE_NAME || rc == YK_E_INVALID_ARGUMENT ||
         rc == YK_E_NO_MEMORY;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Cursor in{data, size};
  const uint8_t flags = in.byte();
  yk_write_options options;
  yk_write_options_init(&options);
  options.level = 1 + (flags & 3);
  options.method = (flags & 4) != 0 ? YK_METHOD_COPY : YK_METHOD_RCM;
  options.no_metadata = (flags >> 3) & 1;
  options.sort_entries = (flags >> 4) & 1;
  options.threads = 1 + ((flags >> 5) & 1);
  options.block_size = (uint64_t{in.byte()} + 1) * 64;
  const bool metadata = options.no_metadata == 0;

  TrackingAllocator tracker;
  ykdec::fuzz::capForFuzzing(tracker);
  const yk_allocator allocator = ykdec::fuzz::trackingAllocator(tracker);
  options.allocator = &allocator;

  Output output;
  yk_write_io io{};
  io.write = [](void* user, const void* bytes, size_t n) {
    auto& out = *static_cast<Output*>(user);
    if (out.bytes.size() < out.position + n) out.bytes.resize(out.position + n);
    std::memcpy(out.bytes.data() + out.position, bytes, n);
    out.position += n;
    return 0;
  };
  io.seek = [](void* user, uint64_t position) {
    static_cast<Output*>(user)->position = position;
    return 0;
  };
  io.user = &output;
  yk_writer* writer = nullptr;
  FUZZ_ASSERT(yk_writer_open_callbacks(&io, &options, &writer) == YK_OK, "opening failed");

  std::vector<Expected> expected;
  std::vector<Stream> streams;
  streams.reserve(size);  // the writer keeps pointers to them until the finish
  while (!in.empty()) {
    const auto kind = static_cast<Kind>(in.byte() % 6);
    const uint8_t entryFlags = in.byte();
    const Bytes rawName = in.take(in.byte() % 24);
    // The name ends at a zero byte, as the C string the writer sees does.
    const std::string name(std::find(rawName.begin(), rawName.end(), 0) == rawName.end()
                               ? std::string(rawName.begin(), rawName.end())
                               : std::string(reinterpret_cast<const char*>(rawName.data())));
    Bytes bytes;
    if (kind != directory) bytes = in.take(in.number(2) % 4096);
    yk_write_info info{};
    info.name = name.c_str();
    Expected e{name, YK_KIND_FILE, bytes, std::nullopt, std::nullopt};
    if ((entryFlags & 1) != 0) {
      info.flags |= YK_ENTRY_HAS_MODE;
      info.mode = in.number(2) % 010000;
      if (metadata) e.mode = info.mode;
    }
    if ((entryFlags & 2) != 0) {
      info.flags |= YK_ENTRY_HAS_MTIME;
      info.mtime_sec = in.number(4);
      if (metadata) e.mtime = info.mtime_sec;
    }
    int rc = YK_OK;
    switch (kind) {
      case buffer:
        rc = yk_writer_add_buffer(writer, &info, bytes.data(), bytes.size());
        break;
      case stream:
      case shortStream:
      case failingStream: {
        streams.push_back(Stream{bytes, 0, kind == failingStream && !bytes.empty()});
        const uint64_t declared = bytes.size() + (kind == shortStream ? 1 : 0);
        rc = yk_writer_add_stream(writer, &info, readStream, &streams.back(), declared);
        if (kind == shortStream) e.failure = YK_E_SOURCE;
        if (streams.back().fails) e.failure = STREAM_FAILURE;
        break;
      }
      case directory:
        rc = yk_writer_add_directory(writer, &info);
        e.kind = YK_KIND_DIRECTORY;
        e.bytes.clear();
        break;
      case symlink: {
        const std::string target(bytes.begin(), bytes.end());
        rc = yk_writer_add_symlink(writer, &info, target.c_str());
        e.bytes.assign(target.begin(), target.begin() + static_cast<ptrdiff_t>(std::strlen(target.c_str())));
        if (metadata) e.kind = YK_KIND_SYMLINK;
        break;
      }
    }
    const bool taken = std::any_of(expected.begin(), expected.end(),
                                   [&](const Expected& x) { return x.name == name; });
    if (rc == YK_OK) {
      FUZZ_ASSERT(!breaksNameRules(name) && !taken, "a name against the rules was accepted");
      expected.push_back(std::move(e));
    } else {
      FUZZ_ASSERT(isWritingCode(rc), "an add call returned an unknown code");
      FUZZ_ASSERT(rc != YK_E_DUPLICATE_NAME || taken, "a duplicate that is none");
      yk_write_error error;
      FUZZ_ASSERT(yk_writer_last_error(writer, &error) == rc && error.message != nullptr,
                  "the failure's detail is missing");
    }
  }
  const int rc = yk_writer_finish(writer);
  FUZZ_ASSERT(tracker.liveBlocks() == 0, "the writer kept memory after its end");
  if (options.sort_entries != 0) {
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return a.name < b.name; });
  }
  // Sources are read in the archive's order, and the first that fails ends the run.
  int finishCode = YK_OK;
  for (const Expected& e : expected) {
    if (finishCode == YK_OK) finishCode = e.failure;
  }
  if (finishCode != YK_OK) {
    FUZZ_ASSERT(rc == finishCode, "a failing stream did not fail the finish with its code");
    return 0;
  }
  FUZZ_ASSERT(rc == YK_OK, "finishing failed");
  yk_archive* archive = nullptr;
  FUZZ_ASSERT(yk_open_memory(output.bytes.data(), output.bytes.size(), nullptr, &archive) == YK_OK,
              "the archive written does not open");
  FUZZ_ASSERT(yk_entry_count(archive) == expected.size(), "entries missing or added");
  ykdec::fuzz::readBack(archive, [&expected](const ykdec::fuzz::ReadBackEntry& entry) {
    const Expected& e = expected[entry.index];
    const yk_entry_info& info = entry.info;
    FUZZ_ASSERT(info.name == e.name, "a name changed");
    FUZZ_ASSERT(info.kind == e.kind, "a kind changed");
    FUZZ_ASSERT(((info.flags & YK_ENTRY_HAS_MODE) != 0) == e.mode.has_value() &&
                    (!e.mode || info.mode == *e.mode),
                "permissions changed");
    FUZZ_ASSERT(((info.flags & YK_ENTRY_HAS_MTIME) != 0) == e.mtime.has_value() &&
                    (!e.mtime || info.mtime_sec == *e.mtime),
                "a time changed");
    if (e.kind == YK_KIND_SYMLINK) {
      FUZZ_ASSERT(info.link_target != nullptr &&
                      std::string(info.link_target) == std::string(e.bytes.begin(), e.bytes.end()),
                  "a link target changed");
      return;
    }
    FUZZ_ASSERT(entry.extracted && entry.code == YK_OK, "an entry does not extract");
    FUZZ_ASSERT(entry.bytes.size() == e.bytes.size() &&
                    std::equal(e.bytes.begin(), e.bytes.end(), entry.bytes.begin()),
                "an entry's bytes changed");
  });
  yk_close(archive);
  return 0;
}
