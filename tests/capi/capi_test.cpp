// The C interface: every way of opening agrees with the library's own calls,
// failures of the caller's callbacks come back as they were given, failed
// allocations end as YK_E_NO_MEMORY with nothing left behind, and the error
// detail names the entry and block that failed.
#include <ykdec.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capi/archive_handle.h"
#include "seed_corpus.h"
#include "support/archive_fixture.h"
#include "support/test_allocators.h"
#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace {

using ykdec::test::TrackingAllocator;
using Bytes = std::vector<uint8_t>;

// The lambdas capture nothing, so they convert to the plain function pointers of yk_allocator, and
// the tracker travels as the user pointer. The tracker must therefore outlive every handle opened
// with the result.
yk_allocator callbacksOf(TrackingAllocator& tracker) {
  return yk_allocator{
      [](void* user, size_t size) -> void* {
        return static_cast<TrackingAllocator*>(user)->alloc(static_cast<uint32_t>(size));
      },
      [](void* user, void* block) { static_cast<TrackingAllocator*>(user)->free(block); },
      &tracker};
}

// The archive's bytes read through callbacks, in pieces of at most `piece`
// bytes; `failAfter` reads or seeks later every call returns `failure`.
struct CallbackInput {
  const Bytes* bytes = nullptr;
  // A seek may set this past the end; the next read then finds nothing left instead of failing.
  size_t position = 0;
  size_t piece = 4096;
  long callsLeft = -1;  // negative: never fail
  int failure = -42;
  int closes = 0;

  // Reads and seeks share one count. With callsLeft at 2, two calls pass, the third fails and
  // leaves -1, after which no further call fails. Exactly one call fails, and a negative value
  // afterwards shows that it happened.
  bool failNow() { return callsLeft >= 0 && callsLeft-- == 0; }

  // The returned table points at this object, so the object must stay in place until the archive
  // opened with it is closed.
  yk_io io() {
    return yk_io{[](void* user, void* dest, size_t size, size_t* got) {
                   auto& in = *static_cast<CallbackInput*>(user);
                   if (in.failNow()) return in.failure;
                   // The comparison comes before the subtraction because the sizes are unsigned:
                   // position 50 in 40 bytes would otherwise wrap to a huge remainder.
                   const size_t left = in.position < in.bytes->size() ? in.bytes->size() - in.position : 0;
                   size_t n = size < left ? size : left;
                   // Cutting the read to `piece` gives the library short reads, which it has to
                   // continue by itself. At the end of the data the call still returns 0, with
                   // zero bytes got.
                   if (n > in.piece) n = in.piece;
                   if (n != 0) std::memcpy(dest, in.bytes->data() + in.position, n);
                   in.position += n;
                   *got = n;
                   return 0;
                 },
                 [](void* user, uint64_t position) {
                   auto& in = *static_cast<CallbackInput*>(user);
                   if (in.failNow()) return in.failure;
                   in.position = static_cast<size_t>(position);
                   return 0;
                 },
                 [](void* user) { ++static_cast<CallbackInput*>(user)->closes; }, this};
  }
};

// A temporary file holding an archive, removed at the end of the test.
class TempArchive {
 public:
  // The process id keeps parallel test processes apart and the counter keeps files within one
  // process apart, since a test may hold several at once.
  explicit TempArchive(const Bytes& bytes) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("ykdec_capi_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".yk");
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    // The ASSERT_ macros cannot be used in a constructor, so the failed open is recorded above and
    // the constructor is left by hand.
    if (file == nullptr) return;
    // An empty vector may give a null data pointer, so nothing is written and 0 is compared with
    // size 0. The file then exists and is empty.
    const size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
    EXPECT_EQ(written, bytes.size());
    std::fclose(file);
  }
  ~TempArchive() { std::filesystem::remove(path_); }
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path path_;
};

enum class OpenPath { path, fd, memory, callbacks };
constexpr OpenPath ALL_PATHS[] = {OpenPath::path, OpenPath::fd, OpenPath::memory,
                                  OpenPath::callbacks};

// Opens `bytes` the way `how` says; keeps what that way needs alive.
struct Opened {
  // `bytes` is kept only by address for the memory and callback ways, so the caller's vector must
  // outlive this object. The temporary file is written for every way, even where it is not used.
  explicit Opened(const Bytes& bytes, OpenPath how, const yk_allocator* allocator = nullptr,
                  CallbackInput* input = nullptr)
      : file(bytes) {
    switch (how) {
      case OpenPath::path: rc = yk_open_path(file.path(), allocator, &archive); break;
      case OpenPath::fd:
        fd = ::open(file.path(), O_RDONLY);
        rc = yk_open_fd(fd, allocator, &archive);
        break;
      case OpenPath::memory: rc = yk_open_memory(bytes.data(), bytes.size(), allocator, &archive); break;
      case OpenPath::callbacks: {
        // A test passes its own input when it wants a failing call, or when it reads the close
        // count after this object is gone.
        if (input == nullptr) input = &ownInput;
        input->bytes = &bytes;
        const yk_io io = input->io();
        rc = yk_open_callbacks(&io, allocator, &archive);
        break;
      }
    }
    // `archive` starts as null, and a failed open has to leave it null; the destructor then hands
    // that null to yk_close.
    if (rc != YK_OK) {
      EXPECT_EQ(archive, nullptr);
    }
  }
  ~Opened() {
    // The archive goes first, while the descriptor, the file and the callback input it may read
    // from still exist. The members are destroyed only after this body.
    yk_close(archive);
    if (fd >= 0) ::close(fd);
  }

  TempArchive file;
  CallbackInput ownInput;
  yk_archive* archive = nullptr;
  int fd = -1;
  // Starts as a failure, so that an object whose switch ran no case cannot pass for an opened
  // archive.
  int rc = YK_E_FAIL;
};

// Everything the interface tells about an archive, as one comparable text.
std::string describe(yk_archive* archive) {
  std::string out;
  const uint32_t count = yk_entry_count(archive);
  for (uint32_t i = 0; i < count; ++i) {
    yk_entry_info info;
    EXPECT_EQ(yk_entry(archive, i, &info), YK_OK);
    out += std::string(info.name) + " kind=" + std::to_string(info.kind) +
           " size=" + std::to_string(info.size) + " crc=" + std::to_string(info.crc) +
           " block=" + std::to_string(info.block) + " flags=" + std::to_string(info.flags) + "\n";
    // The buffer starts as zeros and is printed even when the extraction fails. describeInternally
    // prints zeros for a failed entry, so the texts agree only if a failing yk_extract leaves no
    // partial data behind.
    Bytes data(info.size);
    size_t size = 0;
    const int rc = yk_extract(archive, i, data.data(), data.size(), &size);
    out += "  rc=" + std::to_string(rc) + " bytes=" + std::string(data.begin(), data.end()) + "\n";
  }
  out += "test_all=" + std::to_string(yk_test_all(archive)) + "\n";
  return out;
}

// The same description through the library's own calls.
std::string describeInternally(const Bytes& bytes) {
  using namespace ykdec;
  test::ArchiveFixture x(bytes, {.oneAllocator = true});
  std::string out;
  // An archive that does not open gives an empty text, which the calling test rejects before
  // comparing anything.
  if (x.opened == RES_OK) {
    // Keeps the first failure in entry order, which is the code yk_test_all is expected to return.
    ResultCode all = RES_OK;
    for (uint32_t i = 0; i < x.index.catalogue.fileCount; ++i) {
      const FileEntry& e = x.index.catalogue.files[i];
      // The C interface is compared on its substitutes too: a missing name reads as an empty one,
      // and a directory's size and an undefined checksum both read as 0.
      out += std::string(e.name != nullptr ? e.name : "") + " kind=" + std::to_string(e.isDir) +
             " size=" + std::to_string(e.isDir ? 0 : e.size) +
             " crc=" + std::to_string(e.crcDefined ? e.crc : 0) +
             " block=" + std::to_string(x.index.fileBlock[i]) +
             " flags=" + std::to_string((e.name != nullptr ? 1 : 0) | (e.crcDefined ? 2 : 0)) + "\n";
      // Directories are not extracted here, so yk_extract has to answer YK_OK with no bytes for
      // them.
      const ResultCode rc = e.isDir ? RES_OK : x.extract(i);
      if (rc != RES_OK && all == RES_OK) all = rc;
      std::string data(e.isDir ? 0 : e.size, '\0');
      if (rc == RES_OK && !e.isDir) {
        const std::vector<uint8_t> member = x.member();
        data.assign(member.begin(), member.end());
      }
      out += "  rc=" + std::to_string(rc) + " bytes=" + data + "\n";
    }
    out += "test_all=" + std::to_string(all) + "\n";
  }
  return out;
}

// Other tests rely on this content: entry 0 must stay a directory, and "c.bin" must stay
// sampleData(20000, 7), which CapiExtract generates again to compare. The packed header and one
// block per file spread allocations and reads over several decoding steps.
Bytes multiBlockArchive() {
  using namespace ykdec::tools;
  ykdec::tools::TestWriterOptions options;
  options.layout = BlockLayout::blockPerFile;
  options.packedHeader = true;
  return writeArchive({dirEntry("docs"), fileEntry("docs/a.txt", std::string(3000, 'a')),
                       fileEntry("docs/b.txt", "bee"), fileEntry("empty", ""),
                       fileEntry("c.bin", ykdec::fuzz::sampleData(20000, 7))},
                      options);
}

TEST(CapiOpen, EveryPathGivesTheLibrarysListingBytesAndTestResult) {
  for (const auto& archive : ykdec::fuzz::featureArchives()) {
    SCOPED_TRACE(archive.name);
    const std::string expected = describeInternally(archive.bytes);
    // Guards against a comparison that proves nothing, since an empty text means that the
    // library's own calls could not open the archive.
    ASSERT_FALSE(expected.empty());
    for (OpenPath how : ALL_PATHS) {
      Opened opened(archive.bytes, how);
      // Stops the test here, because describe would otherwise be given a null handle.
      ASSERT_EQ(opened.rc, YK_OK) << static_cast<int>(how);
      EXPECT_EQ(describe(opened.archive), expected) << static_cast<int>(how);
    }
  }
}

TEST(CapiOpen, HostileInputGivesTheSameCodeOnEveryPath) {
  Bytes damaged = multiBlockArchive();
  // Flips a single bit in the middle byte; the length stays right, so only the content can give
  // the damage away.
  damaged[damaged.size() / 2] ^= 0x10;
  const Bytes truncated(damaged.begin(), damaged.begin() + 40);
  // The list lives until the loop ends, so the pointers that Opened keeps into each vector stay
  // valid. The last two inputs are no bytes at all and 32 zero bytes.
  for (const Bytes& bytes : {damaged, truncated, Bytes{}, Bytes(32, 0)}) {
    std::string first;
    for (OpenPath how : ALL_PATHS) {
      Opened opened(bytes, how);
      // The outcome pairs the open code with the test code. An archive refused at opening repeats
      // its code in both places, while one that opens and then fails its test starts with 0.
      const std::string outcome =
          std::to_string(opened.rc) + " " +
          std::to_string(opened.rc == YK_OK ? yk_test_all(opened.archive) : opened.rc);
      // The first way of opening sets the outcome that the other three must match.
      if (first.empty()) first = outcome;
      EXPECT_EQ(outcome, first) << static_cast<int>(how);
      // Agreement alone is not enough: "0 0" would mean that the damaged input was opened and
      // passed its test.
      EXPECT_NE(outcome, "0 0");
    }
  }
}

TEST(CapiOpen, BadArgumentsAndMissingFile) {
  // Starts as a non-null value that is never dereferenced, so the null seen after the failed open
  // proves that the call wrote it.
  yk_archive* archive = reinterpret_cast<yk_archive*>(1);
  EXPECT_EQ(yk_open_path("/nonexistent/dir/x.yk", nullptr, &archive), YK_E_OPEN);
  EXPECT_EQ(archive, nullptr);
  EXPECT_EQ(yk_open_path(nullptr, nullptr, &archive), YK_E_INVALID_ARGUMENT);
  EXPECT_EQ(yk_open_memory("", 0, nullptr, nullptr), YK_E_INVALID_ARGUMENT);
  EXPECT_EQ(yk_open_fd(-1, nullptr, &archive), YK_E_INVALID_ARGUMENT);
  // Read alone is not enough for an input; the seek callback is null here. A missing close is not
  // what is refused, though both are null.
  const yk_io noSeek{[](void*, void*, size_t, size_t*) { return 0; }, nullptr, nullptr, nullptr};
  EXPECT_EQ(yk_open_callbacks(&noSeek, nullptr, &archive), YK_E_INVALID_ARGUMENT);
  // An allocator must bring both functions: this one could allocate but never free.
  const yk_allocator half{[](void*, size_t) -> void* { return nullptr; }, nullptr, nullptr};
  EXPECT_EQ(yk_open_memory("", 0, &half, &archive), YK_E_INVALID_ARGUMENT);
  // A null handle counts as an archive without entries, and closing it does nothing. The
  // destructor of Opened depends on the latter after a failed open.
  EXPECT_EQ(yk_entry_count(nullptr), 0u);
  yk_close(nullptr);
}

TEST(CapiMemory, EveryFailedAllocationGivesNoMemoryAndLeaksNothing) {
  const Bytes bytes = multiBlockArchive();
  for (OpenPath how : {OpenPath::memory, OpenPath::callbacks, OpenPath::path}) {
    bool completed = false;
    // Each run fails one allocation, the first, then the second and so on, until a run succeeds
    // without reaching its k-th allocation. The bound of 1000 only keeps a library that never gets
    // there from looping forever.
    for (uint64_t k = 1; !completed && k < 1000; ++k) {
      TrackingAllocator tracker;
      tracker.failAt(k);
      const yk_allocator allocator = callbacksOf(tracker);
      int rc = YK_OK;
      {
        // The inner scope closes the archive before the live blocks are counted below; counted
        // earlier, the handle's own blocks would look like leaks.
        Opened opened(bytes, how, &allocator);
        rc = opened.rc;
        if (rc == YK_OK) rc = yk_test_all(opened.archive);
        // Both conditions are needed: a run that succeeds although an allocation failed is an
        // error, caught by the next check, and not the end of the search.
        if (rc == YK_OK && !tracker.failed()) completed = true;
      }
      if (tracker.failed()) {
        EXPECT_EQ(rc, YK_E_NO_MEMORY) << "allocation " << k;
      }
      // Checked for successful runs as well, so closing after a full test must also return every
      // block.
      EXPECT_EQ(tracker.liveBlocks(), 0u) << "allocation " << k;
      EXPECT_EQ(tracker.badFrees(), 0u);
    }
    EXPECT_TRUE(completed) << static_cast<int>(how);
  }
}

TEST(CapiCallbacks, AFailingReadOrSeekComesBackUnchanged) {
  const Bytes bytes = multiBlockArchive();
  bool reachedEnd = false;
  for (long calls = 0; !reachedEnd; ++calls) {
    CallbackInput input;
    input.piece = 512;
    input.callsLeft = calls;
    // Each run has its own code, for example -1007 when calls is 7, so a fixed code from the
    // library or one from an earlier run cannot pass for the right one.
    input.failure = -1000 - static_cast<int>(calls);
    int rc = YK_OK;
    {
      Opened opened(bytes, OpenPath::callbacks, nullptr, &input);
      rc = opened.rc;
      if (rc == YK_OK) rc = yk_test_all(opened.archive);
      // When opening fails, the caller still owns its input, so the close callback must not have
      // run. This is checked before the destructor, which would otherwise blur who called it.
      if (opened.archive == nullptr) {
        EXPECT_EQ(input.closes, 0);
      }
    }
    // The count started at zero or more, so a negative value means that the failing call was
    // really reached. Otherwise every read and seek passed and all failing positions have been
    // tried.
    if (input.callsLeft < 0) {
      EXPECT_EQ(rc, input.failure) << "failing call " << calls;
    } else {
      EXPECT_EQ(rc, YK_OK);
      reachedEnd = true;
    }
    // Ends the test if the number of calls never settles.
    ASSERT_LT(calls, 10000);
  }
}

TEST(CapiCallbacks, CloseRunsOnceAtClose) {
  const Bytes bytes = multiBlockArchive();
  CallbackInput input;
  {
    Opened opened(bytes, OpenPath::callbacks, nullptr, &input);
    ASSERT_EQ(opened.rc, YK_OK);
    EXPECT_EQ(input.closes, 0);
  }
  // `input` is declared outside the scope, so the count can still be read after the handle is
  // closed.
  EXPECT_EQ(input.closes, 1);
}

TEST(CapiExtract, BuffersCallbacksAndErrors) {
  const Bytes bytes = multiBlockArchive();
  Opened opened(bytes, OpenPath::memory);
  ASSERT_EQ(opened.rc, YK_OK);
  yk_archive* archive = opened.archive;
  uint32_t index = 0;
  ASSERT_EQ(yk_find(archive, "c.bin", &index), YK_OK);
  // A name has to match in full; the first four letters of "c.bin" are not enough.
  EXPECT_EQ(yk_find(archive, "c.bi", &index), YK_E_NOT_FOUND);
  const Bytes expected = ykdec::fuzz::sampleData(20000, 7);

  Bytes small(100);
  size_t size = 0;
  // The needed size is reported even though the buffer is too small, so a caller can ask first and
  // then allocate.
  EXPECT_EQ(yk_extract(archive, index, small.data(), small.size(), &size), YK_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, expected.size());

  Bytes streamed;
  auto append = [](void* user, const void* data, size_t n) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    return 0;
  };
  // The callback may be called several times with parts of the entry, so it appends each part;
  // returning 0 asks for more.
  EXPECT_EQ(yk_extract_to(archive, index, append, &streamed), YK_OK);
  EXPECT_EQ(streamed, expected);
  auto refuse = [](void*, const void*, size_t) { return 77; };
  // A non-zero result from the callback ends the extraction and comes back as it is, even a
  // positive one that is no YK_ code.
  EXPECT_EQ(yk_extract_to(archive, index, refuse, nullptr), 77);

  const uint32_t count = yk_entry_count(archive);
  // Indices run from 0 to count - 1, so count itself is the first one out of range.
  EXPECT_EQ(yk_extract(archive, count, nullptr, 0, nullptr), YK_E_RANGE);
  yk_error_info detail;
  EXPECT_EQ(yk_last_error(archive, &detail), YK_E_RANGE);
  // The detail repeats the index that was asked for, although there is no such entry. No block was
  // reached, hence YK_NONE.
  EXPECT_EQ(detail.entry, count);
  EXPECT_EQ(detail.block, YK_NONE);
  yk_entry_info info;
  EXPECT_EQ(yk_entry(archive, count, &info), YK_E_RANGE);
  EXPECT_EQ(yk_test(archive, 0), YK_OK);  // a directory
}

TEST(CapiExtract, ADamagedFileNamesItsEntryAndBlock) {
  using namespace ykdec::tools;
  TestWriterOptions options;
  options.layout = BlockLayout::blockPerFile;
  // Only the stored checksum is changed, the data is intact. The error is therefore YK_E_FAIL from
  // the comparison and not a decoding failure.
  options.entryQuirks["bad"].crcOverride = 1234;
  const Bytes bytes = writeArchive({fileEntry("ok", "fine"), fileEntry("bad", "payload")}, options);
  Opened opened(bytes, OpenPath::memory);
  ASSERT_EQ(opened.rc, YK_OK);
  yk_error_info detail;
  // Before any call has failed, the last error is YK_OK.
  EXPECT_EQ(yk_last_error(opened.archive, &detail), YK_OK);
  EXPECT_EQ(yk_test_all(opened.archive), YK_E_FAIL);
  EXPECT_EQ(yk_last_error(opened.archive, &detail), YK_E_FAIL);
  EXPECT_EQ(detail.entry, 1u);
  // With one block per file the second file lies in the second block, so both numbers are 1 here.
  EXPECT_EQ(detail.block, 1u);
  // An earlier failure does not spoil the handle; the good entry still passes.
  EXPECT_EQ(yk_test(opened.archive, 0), YK_OK);
}

// A block larger than the handle's budget is streamed: a first pass checks,
// a second delivers, so the callback sees the same checked bytes and the
// calls the same codes as with the block held whole.
TEST(CapiExtract, ABlockBeyondTheBudgetGivesTheSameBytesAndCodes) {
  using namespace ykdec::tools;
  for (const auto method : {WriterMethod::rcm, WriterMethod::copy}) {
    TestWriterOptions options;
    options.method = method;
    // All four files share one block, so reaching a later file means decoding past the earlier
    // ones, including "f2" with its wrong checksum.
    options.blockMemberCounts = {4};
    options.entryQuirks["f2"].crcOverride = 1234;
    std::vector<WriterEntry> files;
    for (int i = 0; i < 4; ++i) {
      std::string text;
      // Even the shortest file, "f0", has 900 numbers of at least one digit and a space, so 1800
      // bytes or more. Each file alone is already larger than the budget of 1000 set below.
      for (int k = 0; k < 900 * (i + 1); ++k) text += std::to_string(k * (i + 3) % 101) + " ";
      files.push_back(fileEntry("f" + std::to_string(i), text));
    }
    const Bytes bytes = writeArchive(files, options);
    Opened whole(bytes, OpenPath::memory);
    Opened streamed(bytes, OpenPath::memory);
    ASSERT_EQ(whole.rc, YK_OK);
    ASSERT_EQ(streamed.rc, YK_OK);
    // Set through the handle's internal field, and only after opening, so that both handles read
    // the header under the same conditions.
    streamed.archive->memoryBudget = 1000;
    auto collect = [](void* user, const void* data, size_t size) {
      auto* out = static_cast<std::string*>(user);
      out->append(static_cast<const char*>(data), size);
      return 0;
    };
    // The order jumps back and forth in the block: after file 3, file 0 lies behind the point
    // already decoded.
    for (const uint32_t i : {3u, 0u, 2u, 1u}) {
      SCOPED_TRACE(i);
      std::string a;
      std::string b;
      const int rc = yk_extract_to(whole.archive, i, collect, &a);
      EXPECT_EQ(yk_extract_to(streamed.archive, i, collect, &b), rc);
      EXPECT_EQ(rc, i == 2 ? YK_E_FAIL : YK_OK);
      EXPECT_EQ(a, b);
      // The entry with the wrong checksum must deliver no bytes at all, which holds only if the
      // check is finished before the first callback.
      EXPECT_EQ(a.empty(), i == 2);
      EXPECT_EQ(yk_test(streamed.archive, i), rc);
    }
    EXPECT_EQ(yk_test_all(streamed.archive), YK_E_FAIL);
    yk_error_info detail;
    EXPECT_EQ(yk_last_error(streamed.archive, &detail), YK_E_FAIL);
    EXPECT_EQ(detail.entry, 2u);
  }
}

TEST(CapiEntries, MetadataAndLinkTargetsWhereStored) {
  using namespace ykdec::tools;
  WriterEntry dir = dirEntry("bin");
  dir.mode = 0755;
  dir.mtime = EntryTime{1700000000, 0};
  WriterEntry run = fileEntry("bin/run", "#!/bin/sh\n");
  run.mode = 0755;
  // The nanoseconds count forward from the seconds, so -5 and half a second mean 4.5 seconds
  // before the epoch.
  run.mtime = EntryTime{-5, 500000000};
  // The link's target is the content of its entry, here "run".
  WriterEntry link = fileEntry("bin/sh", "run");
  link.isLink = true;
  link.mode = 0777;
  const Bytes plain = writeArchive({fileEntry("a", "b")}, TestWriterOptions{});
  const Bytes bytes = writeArchive({dir, run, link, fileEntry("bare", "x")}, TestWriterOptions{});
  Opened opened(bytes, OpenPath::memory);
  ASSERT_EQ(opened.rc, YK_OK);
  struct Expected {
    int kind;
    uint32_t flags;
    uint32_t mode;
    int64_t sec;
    uint32_t nsec;
    const char* target;
  } expected[] = {
      {YK_KIND_DIRECTORY, YK_ENTRY_HAS_MODE | YK_ENTRY_HAS_MTIME, 0755, 1700000000, 0, nullptr},
      {YK_KIND_FILE, YK_ENTRY_HAS_MODE | YK_ENTRY_HAS_MTIME, 0755, -5, 500000000, nullptr},
      {YK_KIND_SYMLINK, YK_ENTRY_HAS_MODE, 0777, 0, 0, "run"},
      {YK_KIND_FILE, 0, 0, 0, 0, nullptr},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    yk_entry_info info;
    ASSERT_EQ(yk_entry(opened.archive, i, &info), YK_OK);
    // Other bits, such as those for a stored name or checksum, are masked out, since this table
    // covers only the metadata.
    const uint32_t metaFlags = info.flags & (YK_ENTRY_HAS_MODE | YK_ENTRY_HAS_MTIME);
    EXPECT_EQ(info.kind, expected[i].kind);
    EXPECT_EQ(metaFlags, expected[i].flags);
    EXPECT_EQ(info.mode, expected[i].mode);
    EXPECT_EQ(info.mtime_sec, expected[i].sec);
    EXPECT_EQ(info.mtime_nsec, expected[i].nsec);
    // An entry that is not a link gives a null target and not an empty string.
    if (expected[i].target == nullptr) {
      EXPECT_EQ(info.link_target, nullptr);
    } else {
      ASSERT_NE(info.link_target, nullptr);
      EXPECT_STREQ(info.link_target, expected[i].target);
    }
  }
  Opened without(plain, OpenPath::memory);
  yk_entry_info info;
  ASSERT_EQ(yk_entry(without.archive, 0, &info), YK_OK);
  EXPECT_EQ(info.flags & (YK_ENTRY_HAS_MODE | YK_ENTRY_HAS_MTIME), 0u);

  // A zero byte in a link target is in the entry's data, not in the header: the
  // archive opens and only that entry is refused.
  WriterEntry zeroLink = fileEntry("z", Bytes{'r', 0, 'n'});
  zeroLink.isLink = true;
  const Bytes zeroBytes = writeArchive({zeroLink, fileEntry("after", "x")}, WriterOptions{});
  Opened zeroOpened(zeroBytes, OpenPath::memory);
  ASSERT_EQ(zeroOpened.rc, YK_OK);
  EXPECT_EQ(yk_entry(zeroOpened.archive, 0, &info), YK_E_BAD_ARCHIVE);
  // The refusal of the entry before it does not carry over to the next one.
  EXPECT_EQ(yk_entry(zeroOpened.archive, 1, &info), YK_OK);

  // Metadata against its rules: a mode with bits above 07777.
  WriterEntry wild = fileEntry("wild", "x");
  // Octal 010000 is the lowest bit above 07777. Unlike the zero byte in a link target, it makes
  // the whole archive fail to open.
  wild.mode = 010000;
  const Bytes wildBytes = writeArchive({wild}, TestWriterOptions{});
  Opened refused(wildBytes, OpenPath::memory);
  EXPECT_EQ(refused.rc, YK_E_BAD_ARCHIVE);
}

TEST(CapiThreads, HandlesOnDifferentThreadsAtOnce) {
  const Bytes bytes = multiBlockArchive();
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so no lock is needed. The -1 stays if a thread never
  // stores a result.
  int results[4] = {-1, -1, -1, -1};
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop changes it while the threads run. The archive
    // bytes are shared but only read, and each thread has its own handle.
    threads.emplace_back([&bytes, &results, t] {
      yk_archive* archive = nullptr;
      results[t] = yk_open_memory(bytes.data(), bytes.size(), nullptr, &archive);
      if (results[t] == YK_OK) results[t] = yk_test_all(archive);
      yk_close(archive);
    });
  }
  for (auto& thread : threads) thread.join();
  for (int rc : results) EXPECT_EQ(rc, YK_OK);
}

TEST(CapiText, TheCallsUnderTestAreTheSharedLibrarys) {
  Dl_info where;
  // dladdr finds the loaded object that holds the function's address and returns 0 when there is
  // none. A copy linked into the test program would show the program's name instead.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&yk_open_memory), &where), 0);
  EXPECT_NE(std::string(where.dli_fname).find("libykdec.so"), std::string::npos) << where.dli_fname;
}

TEST(CapiText, VersionAndEveryCodeHaveText) {
  EXPECT_STREQ(yk_version(), YK_VERSION_STRING);
  // The text for a number outside the listed codes serves as the fallback, so a listed code
  // without a text of its own would equal it.
  const std::string unknown = yk_strerror(99);
  for (int code : {YK_OK, YK_E_CORRUPT_DATA, YK_E_NO_MEMORY, YK_E_UNSUPPORTED, YK_E_FAIL,
                   YK_E_BAD_ARCHIVE, YK_E_INVALID_ARGUMENT, YK_E_RANGE, YK_E_BUFFER_TOO_SMALL,
                   YK_E_OPEN, YK_E_NOT_FOUND})
    EXPECT_NE(yk_strerror(code), unknown) << code;
}

}  // namespace
