// The writing calls of the C interface, through yk::Writer: what they store reads back
// exactly and does not depend on the thread count; refused names and duplicates give their
// codes and leave the writer usable; failing callbacks come back unchanged; an abort or a
// failed finish leaves no file; failed allocations give YK_E_NO_MEMORY and leak nothing.
#include <ykdec.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_allocators.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ykdec::test::TrackingAllocator;

/// An output in memory through the callbacks; `failAtWrite` > 0 fails that write (1-based).
struct MemoryOutput {
  Bytes bytes;
  uint64_t position = 0;
  // Counts the attempts, including the one that is made to fail.
  int writes = 0;
  int failAtWrite = 0;
  int closes = 0;

  yk_write_io io() {
    yk_write_io io{};
    io.write = [](void* user, const void* data, size_t size) {
      auto& out = *static_cast<MemoryOutput*>(user);
      // The count is raised before it is compared, so 1 fails the first write and 0 never matches.
      // The failing write stores nothing.
      if (++out.writes == out.failAtWrite) return -77;
      // The buffer only grows. After a seek back, 32 bytes written at position 0 of 100 replace
      // the start and leave the length at 100; a gap left by a seek past the end is filled with
      // zeros.
      if (out.bytes.size() < out.position + size) out.bytes.resize(out.position + size);
      std::memcpy(out.bytes.data() + out.position, data, size);
      out.position += size;
      return 0;
    };
    io.seek = [](void* user, uint64_t position) {
      static_cast<MemoryOutput*>(user)->position = position;
      return 0;
    };
    io.close = [](void* user) { ++static_cast<MemoryOutput*>(user)->closes; };
    io.user = this;
    return io;
  }
};

/// A stream of `size` bytes of a pattern; `failAfter` reads give `failure`.
struct PatternStream {
  uint64_t size = 0;
  uint64_t done = 0;
  // Negative never fails. At 0 every read fails, and goes on failing, because the count is not
  // lowered any further.
  int readsLeft = -1;
  int failure = 0;
  void* user = nullptr;  // for a test's own read callback

  static int read(void* user, void* dest, size_t size, size_t* got) {
    auto& s = *static_cast<PatternStream*>(user);
    if (s.readsLeft == 0) return s.failure;
    if (s.readsLeft > 0) --s.readsLeft;
    size_t n = 0;
    // Stops at the buffer's end or the stream's end, whichever comes first. A read at the end
    // succeeds with zero bytes, and that is how a stream shorter than promised shows.
    for (auto* out = static_cast<uint8_t*>(dest); n < size && s.done < s.size; ++n, ++s.done) {
      // The value depends only on the offset in the stream, so the bytes are the same however the
      // reads are split. Offset 10 gives 310 / 7 = 44, and offset 100 gives 442, stored as 186.
      out[n] = static_cast<uint8_t>(s.done * 31 / 7);
    }
    *got = n;
    return 0;
  }
};

// A single read is enough, because PatternStream fills the whole buffer when that much is left.
Bytes patternBytes(uint64_t size) {
  PatternStream s{size};
  Bytes out(size);
  size_t got = 0;
  (void)PatternStream::read(&s, out.data(), out.size(), &got);
  return out;
}

Bytes textBytes(size_t size) {
  Bytes out;
  for (size_t i = 0; out.size() < size; ++i) {
    const std::string line = "line " + std::to_string(i * 7 % 1000) + " of a text\n";
    out.insert(out.end(), line.begin(), line.end());
  }
  // The loop stops after a whole line, so the last line is cut to reach the exact size.
  out.resize(size);
  return out;
}

// The init call comes first, since it fills in every field that is not set here. The block size is
// small for these tests: a stream of 300000 bytes is more than four blocks of 65536.
yk_write_options optionsWith(uint32_t threads, uint64_t blockSize = 64 * 1024) {
  yk_write_options options;
  yk_write_options_init(&options);
  options.threads = threads;
  options.block_size = blockSize;
  return options;
}

// Only a view, so the vector has to stay alive and unchanged while the span is in use.
std::span<const std::byte> bytesOf(const Bytes& bytes) {
  return std::as_bytes(std::span<const uint8_t>(bytes));
}

/// Adds one entry of every in-memory kind; the stream must outlive the finish.
void addEveryKind(yk::Writer& writer, PatternStream& stream, const Bytes& text) {
  ASSERT_TRUE(writer.add_directory(yk::write_info("dir", 0750, yk::Time{1600000000, 5})));
  ASSERT_TRUE(writer.add_buffer(yk::write_info("dir/text.txt", 0640, yk::Time{1700000000, 0}),
                                bytesOf(text)));
  ASSERT_TRUE(writer.add_buffer(yk::write_info("empty"), {}));
  ASSERT_TRUE(writer.add_stream(yk::write_info("stream.bin"), PatternStream::read, &stream,
                                stream.size));
  ASSERT_TRUE(writer.add_symlink(yk::write_info("dir/link"), "text.txt"));
}

Bytes writeEveryKind(uint32_t threads) {
  MemoryOutput output;
  PatternStream stream{300000};
  const Bytes text = textBytes(200000);
  const yk_write_options options = optionsWith(threads);
  yk::Result<yk::Writer> writer = yk::Writer::open_io(output.io(), &options);
  EXPECT_TRUE(writer);
  addEveryKind(*writer, stream, text);
  EXPECT_TRUE(writer->finish());
  // Checked while the writer object still exists, so it is the finish and not the destructor that
  // closes the output.
  EXPECT_EQ(output.closes, 1);
  return output.bytes;
}

TEST(CapiWriter, EveryKindReadsBackWithItsMetadataWhateverTheThreads) {
  const Bytes one = writeEveryKind(1);
  // The whole archives are compared, so the order in which four threads complete their blocks must
  // leave no trace in the output.
  EXPECT_EQ(one, writeEveryKind(4));
  yk::Result<yk::Archive> archive = yk::Archive::open_memory(std::as_bytes(std::span(one)));
  ASSERT_TRUE(archive);
  ASSERT_TRUE(archive->test_all());
  ASSERT_EQ(archive->size(), 5u);
  struct Expected {
    const char* name;
    yk::Kind kind;
    Bytes bytes;
    std::optional<uint32_t> mode;
    std::optional<int64_t> mtime;
  };
  const std::string target = "text.txt";
  // In the order of addEveryKind. Metadata that was not given must read back as absent, not as
  // zero.
  const Expected expected[] = {
      {"dir", yk::Kind::directory, {}, 0750, 1600000000},
      {"dir/text.txt", yk::Kind::file, textBytes(200000), 0640, 1700000000},
      {"empty", yk::Kind::file, {}, std::nullopt, std::nullopt},
      {"stream.bin", yk::Kind::file, patternBytes(300000), std::nullopt, std::nullopt},
      {"dir/link", yk::Kind::symlink, Bytes(target.begin(), target.end()), std::nullopt,
       std::nullopt},
  };
  for (uint32_t i = 0; i < 5; ++i) {
    const yk::Entry entry = *archive->entry(i);
    EXPECT_EQ(entry.name(), expected[i].name);
    EXPECT_EQ(entry.kind(), expected[i].kind) << expected[i].name;
    EXPECT_EQ(entry.mode(), expected[i].mode) << expected[i].name;
    // Only the seconds are compared here, because an absent time has none; the nanoseconds of the
    // two timed entries are checked after the loop.
    EXPECT_EQ(entry.mtime() ? std::optional<int64_t>(entry.mtime()->seconds) : std::nullopt,
              expected[i].mtime)
        << expected[i].name;
    if (entry.kind() == yk::Kind::directory) continue;
    const auto bytes = archive->read(i);
    ASSERT_TRUE(bytes);
    // With both ends given, std::equal also compares the lengths. The lambda is needed because
    // std::byte does not compare with uint8_t.
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), expected[i].bytes.begin(),
                           expected[i].bytes.end(),
                           [](std::byte a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
        << expected[i].name;
  }
  EXPECT_EQ(archive->entry(1)->mtime()->nanoseconds, 0u);
  EXPECT_EQ(archive->entry(0)->mtime()->nanoseconds, 5u);
}

TEST(CapiWriter, ProgressOnTheCallersThreadAndEachStreamReadByOneThreadAtATime) {
  // The flags that the packing threads set are atomic. The two progress numbers are plain, as they
  // are meant to be written on the calling thread only, which `elsewhere` checks.
  struct Seen {
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> elsewhere{false};
    std::atomic<bool> overlapped{false};
    std::atomic<int> inRead[6] = {};
    uint64_t lastDone = 0;
    uint64_t lastTotal = 0;
    MemoryOutput output;
    PatternStream streams[6];
  } seen;
  // Blocks of 16 KiB split each stream of 50000 bytes into more than three, which gives the four
  // threads a chance to want the same stream at once.
  yk_write_options options = optionsWith(4, 16 * 1024);
  options.progress = [](void* user, uint64_t done, uint64_t total) {
    auto& s = *static_cast<Seen*>(user);
    if (std::this_thread::get_id() != s.caller) s.elsewhere = true;
    s.lastDone = done;
    s.lastTotal = total;
  };
  options.progress_user = &seen;
  yk_write_io io = seen.output.io();
  yk_writer* writer = nullptr;
  ASSERT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_OK);
  for (int i = 0; i < 6; ++i) {
    seen.streams[i].size = 50000;
    const std::string name = "s" + std::to_string(i);
    const yk_write_info info = yk::write_info(name.c_str());
    // Reads happen on the packing threads, each stream's one call at a time.
    const yk_read_fn read = [](void* user, void* dest, size_t size, size_t* got) {
      auto* stream = static_cast<PatternStream*>(user);
      auto& s = *static_cast<Seen*>(stream->user);
      // The distance from the start of the array is the stream's number, so each stream has its
      // own counter.
      std::atomic<int>& busy = s.inRead[stream - s.streams];
      // fetch_add returns the value before the addition; anything but 0 means that another read of
      // this stream has not returned yet.
      if (busy.fetch_add(1) != 0) s.overlapped = true;
      const int rc = PatternStream::read(user, dest, size, got);
      busy.fetch_sub(1);
      return rc;
    };
    // Set before the stream is handed over, since the read callback reaches the shared state
    // through it.
    seen.streams[i].user = &seen;
    ASSERT_EQ(yk_writer_add_stream(writer, &info, read, &seen.streams[i], 50000), YK_OK);
  }
  ASSERT_EQ(yk_writer_finish(writer), YK_OK);
  EXPECT_FALSE(seen.elsewhere);
  EXPECT_FALSE(seen.overlapped);
  EXPECT_EQ(seen.lastTotal, 300000u);
  // Six streams of 50000 bytes make 300000, and the last report must reach that total.
  EXPECT_EQ(seen.lastDone, seen.lastTotal);
}

TEST(CapiWriter, RefusedNamesAndDuplicatesGiveTheirCodesAndChangeNothing) {
  MemoryOutput output;
  yk::Result<yk::Writer> writer = yk::Writer::open_io(output.io());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_buffer(yk::write_info("taken"), {}));
  struct Case {
    const char* name;
    int code;
  };
  // Refused are an empty name, an absolute one, and names with an empty, "." or ".." part, even
  // where the path would lead back inside. "taken" is well formed but already used.
  const Case cases[] = {
      {"", YK_E_BAD_NAME},          {"/abs", YK_E_BAD_NAME},   {"a/../b", YK_E_BAD_NAME},
      {"..", YK_E_BAD_NAME},        {"a//b", YK_E_BAD_NAME},   {"a/", YK_E_BAD_NAME},
      {"./a", YK_E_BAD_NAME},       {"\xC0\xAF", YK_E_BAD_NAME}, {"\xED\xA0\x80", YK_E_BAD_NAME},
      {"taken", YK_E_DUPLICATE_NAME},
  };
  PatternStream stream{10};
  for (const Case& c : cases) {
    const yk_write_info info = yk::write_info(c.name);
    EXPECT_EQ(writer->add_buffer(info, {}).error(), c.code) << c.name;
    EXPECT_EQ(writer->add_directory(info).error(), c.code) << c.name;
    EXPECT_EQ(writer->add_symlink(info, "t").error(), c.code) << c.name;
    EXPECT_EQ(writer->add_stream(info, PatternStream::read, &stream, 10).error(), c.code) << c.name;
    // "/" exists as a source, so the name has to be what is refused here.
    EXPECT_EQ(writer->add_path(c.name, "/").error(), c.code) << c.name;
    // The detail is that of the latest failed call, and it has a text as well as the code.
    const yk_write_error error = writer->last_error();
    EXPECT_EQ(error.code, c.code);
    EXPECT_NE(std::strlen(error.message), 0u);
  }
  yk_write_info badMode = yk::write_info("m", 010000);
  EXPECT_EQ(writer->add_directory(badMode).error(), YK_E_INVALID_ARGUMENT);
  // Nanoseconds end at 999999999; this is one more.
  yk_write_info badTime = yk::write_info("t", std::nullopt, yk::Time{0, 1000000000});
  EXPECT_EQ(writer->add_directory(badTime).error(), YK_E_INVALID_ARGUMENT);
  EXPECT_EQ(writer->add_symlink(yk::write_info("l"), "").error(), YK_E_INVALID_ARGUMENT);
  // A missing source is reported by the adding call itself and not only at the finish.
  EXPECT_EQ(writer->add_path("p", "/no/such/path").error(), YK_E_SOURCE);
  EXPECT_EQ(writer->add_tree("/no/such/dir").error(), YK_E_SOURCE);
  ASSERT_TRUE(writer->finish());
  yk::Result<yk::Archive> archive = yk::Archive::open_memory(std::as_bytes(std::span(output.bytes)));
  ASSERT_TRUE(archive);
  // The loop makes 50 refused calls, ten names with five calls each, and five more follow. Only
  // "taken" may be in the archive.
  EXPECT_EQ(archive->size(), 1u);
}

TEST(CapiWriter, BadOptionsAreRefused) {
  MemoryOutput output;
  const yk_write_io io = output.io();
  yk_writer* writer = nullptr;
  yk_write_options options = optionsWith(1);
  options.level = 10;
  EXPECT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_E_INVALID_ARGUMENT);
  // The options are built anew for each case, so only one field is wrong at a time.
  options = optionsWith(1);
  options.method = 7;
  EXPECT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_E_INVALID_ARGUMENT);
  options = optionsWith(1);
  // The structure has to state its own size; 0 covers not even that field.
  options.size = 0;
  EXPECT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_E_INVALID_ARGUMENT);
  EXPECT_EQ(writer, nullptr);
  // A refused open leaves the output to the caller, so its close callback does not run.
  EXPECT_EQ(output.closes, 0);
  // An older caller's shorter structure: the fields it has count, the rest are defaults.
  options = optionsWith(1);
  // The stated size ends right before `method`, so the 7 set below lies outside it and must not be
  // looked at, although the same value was refused above.
  options.size = offsetof(yk_write_options, method);
  options.method = 7;
  ASSERT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_OK);
  yk_writer_abort(writer);
  EXPECT_EQ(output.closes, 1);
  // An abort closes the output once, before a single byte has been written.
  EXPECT_TRUE(output.bytes.empty());
}

class CapiWriterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("capi_writer_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id may have left, so the file counts
    // start from nothing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(CapiWriterFiles, AbortAndFailedFinishesLeaveNothingAndKeepAnEarlierFile) {
  const std::string target = (dir_ / "out.yk").string();
  std::ofstream(target) << "earlier";
  // Four ways not to complete an archive: an explicit abort, a writer simply destroyed, a stream
  // that ends early and a stream whose read fails.
  enum class End { abort, destructor, shortStream, failingRead };
  for (End end : {End::abort, End::destructor, End::shortStream, End::failingRead}) {
    PatternStream stream{1000};
    // The first read already fails, with a code of the caller's own.
    if (end == End::failingRead) stream.readsLeft = 0, stream.failure = -5;
    {
      yk::Result<yk::Writer> writer = yk::Writer::open(target.c_str());
      ASSERT_TRUE(writer);
      EXPECT_EQ(files().size(), 2u);  // the temporary file beside it
      // In the short case 1001 bytes are promised and the stream has 1000, which only the finish
      // can notice.
      ASSERT_TRUE(writer->add_stream(yk::write_info("s"), PatternStream::read, &stream,
                                     end == End::shortStream ? 1001 : 1000));
      if (end == End::abort) writer->abort();
      if (end == End::shortStream) {
        EXPECT_EQ(writer->finish().error(), YK_E_SOURCE);
      }
      if (end == End::failingRead) {
        EXPECT_EQ(writer->finish().error(), -5);
      }
    }
    // Checked after the scope, because in the destructor case nothing is cleaned up before the
    // writer is gone.
    EXPECT_EQ(files(), std::vector<std::string>{"out.yk"});
    std::ifstream in(target);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier");
  }
  yk_write_options options = optionsWith(1);
  // Without this option an existing file would be replaced at the finish.
  options.no_replace = 1;
  yk_writer* writer = nullptr;
  EXPECT_EQ(yk_writer_open_path(target.c_str(), &options, &writer), YK_E_EXISTS);
  EXPECT_EQ(yk_writer_open_path(dir_.c_str(), nullptr, &writer), YK_E_WRITE);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // A pipe cannot seek, so it is refused as an output at once.
  EXPECT_EQ(yk_writer_open_fd(pipeEnds[1], nullptr, &writer), YK_E_INVALID_ARGUMENT);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  // With O_APPEND every write goes to the end of the file whatever the position, so seeking back
  // to write an earlier part would not work.
  const int appending = ::open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  EXPECT_EQ(yk_writer_open_fd(appending, nullptr, &writer), YK_E_INVALID_ARGUMENT);
  ::close(appending);
  fs::remove(dir_ / "log");
  EXPECT_EQ(files(), std::vector<std::string>{"out.yk"});
}

TEST_F(CapiWriterFiles, ATreeIsWalkedWithoutTheArchiveAndSkipsAreTold) {
  fs::create_directories(dir_ / "src/sub");
  std::ofstream(dir_ / "src/b.txt") << "b";
  std::ofstream(dir_ / "src/sub/a.txt") << "a";
  std::ofstream(dir_ / "src/sub/gone.txt") << "soon gone";
  ::mkfifo((dir_ / "src/fifo").c_str(), 0600);
  // The archive lies in the very folder that is packed. Neither the earlier file nor the temporary
  // one beside it may turn up as an entry.
  const std::string target = (dir_ / "src/out.yk").string();
  std::ofstream(target) << "earlier";
  std::vector<std::string> told;
  const yk_write_event_fn onEvent = [](void* user, const yk_write_event* event) {
    static_cast<std::vector<std::string>*>(user)->push_back(
        fs::path(event->path).filename().string() + ": " + event->reason);
  };
  yk_write_options options = optionsWith(2);
  {
    yk::Result<yk::Writer> writer = yk::Writer::open(target.c_str(), &options);
    ASSERT_TRUE(writer);
    // `told` has to live until the finish, because events also arrive while the files are read
    // there.
    ASSERT_TRUE(writer->add_tree((dir_ / "src").c_str(), "top", onEvent, &told));
    // The same names a second time are refused, and the list below shows each of them once.
    EXPECT_EQ(writer->add_tree((dir_ / "src").c_str(), "top").error(), YK_E_DUPLICATE_NAME);
    // Removed after the walk and before the finish: a file that vanishes in between is told and
    // left out, and the finish still succeeds.
    fs::remove(dir_ / "src/sub/gone.txt");
    ASSERT_TRUE(writer->finish());
  }
  // The FIFO is told during the walk and the vanished file at the finish, hence this order.
  EXPECT_EQ(told, (std::vector<std::string>{"fifo: a FIFO", "gone.txt: vanished before it was read"}));
  yk::Result<yk::Archive> archive = yk::Archive::open(target.c_str());
  ASSERT_TRUE(archive);
  std::vector<std::string> names;
  for (const yk::Entry& entry : archive->entries()) names.emplace_back(entry.name());
  // The given prefix becomes a folder entry of its own, and each folder comes before its content.
  EXPECT_EQ(names, (std::vector<std::string>{"top", "top/b.txt", "top/sub", "top/sub/a.txt"}));
}

TEST(CapiWriter, SizesPastFourGiBAreTakenAndOnlyTwoToTheSixtyThirdIsTooLarge) {
  MemoryOutput output;
  yk_write_options options = optionsWith(2);
  options.method = YK_METHOD_COPY;
  yk_write_io io = output.io();
  yk_writer* writer = nullptr;
  ASSERT_EQ(yk_writer_open_callbacks(&io, &options, &writer), YK_OK);
  // Files of 4 GiB and more, and inputs of more than 4 GiB in all, are no longer refused.
  PatternStream failing{(uint64_t{1} << 32) + 1};
  // The stream fails at its first read, so gigabytes are announced but never produced.
  failing.readsLeft = 0;
  failing.failure = -55;
  // 3 GiB, so together with the first stream more than 7 GiB are accepted.
  PatternStream second{uint64_t{3} << 30};
  const yk_write_info big = yk::write_info("big");
  const yk_write_info more = yk::write_info("more");
  const yk_write_info huge = yk::write_info("huge");
  EXPECT_EQ(yk_writer_add_stream(writer, &big, PatternStream::read, &failing, failing.size), YK_OK);
  EXPECT_EQ(yk_writer_add_stream(writer, &more, PatternStream::read, &second, second.size), YK_OK);
  // 2 to the 63rd is one more than a signed 64-bit number can hold. The refusal leaves the writer
  // usable for the finish below.
  EXPECT_EQ(yk_writer_add_stream(writer, &huge, PatternStream::read, &second, uint64_t{1} << 63),
            YK_E_TOO_LARGE);
  // The finish gets as far as reading the first stream: its failure, not a size, ends it.
  EXPECT_EQ(yk_writer_finish(writer), -55);
}

TEST(CapiWriter, AFailingWriteCallbackComesBackUnchanged) {
  // Each round fails one write later than the last. There is no upper bound; the loop ends when an
  // archive is complete before the chosen write is reached.
  for (int failAt = 1;; ++failAt) {
    MemoryOutput output;
    output.failAtWrite = failAt;
    PatternStream stream{300000};
    const Bytes text = textBytes(100000);
    const yk_write_options options = optionsWith(2);
    yk::Result<yk::Writer> writer = yk::Writer::open_io(output.io(), &options);
    // Opening and adding succeed even when the first write is to fail, so the callback's code is
    // seen at the finish.
    ASSERT_TRUE(writer);
    addEveryKind(*writer, stream, text);
    const int rc = writer->finish().error();
    // The output is closed once whether the finish succeeds or fails.
    EXPECT_EQ(output.closes, 1);
    if (output.writes < failAt) {
      EXPECT_EQ(rc, YK_OK);
      // At least two rounds must have failed before this one, otherwise the test would have shown
      // next to nothing.
      EXPECT_GT(failAt, 2);
      break;
    }
    EXPECT_EQ(rc, -77) << "write " << failAt;
  }
}

TEST(CapiWriterMemory, EveryFailedAllocationGivesNoMemoryAndLeaksNothing) {
  bool completed = false;
  for (uint64_t k = 1; !completed && k < 200; ++k) {
    TrackingAllocator tracker;
    tracker.failAt(k);
    const yk_allocator allocator{
        [](void* user, size_t size) -> void* {
          return static_cast<TrackingAllocator*>(user)->alloc(static_cast<uint32_t>(size));
        },
        [](void* user, void* block) { static_cast<TrackingAllocator*>(user)->free(block); },
        &tracker};
    // A single thread keeps the order of allocations repeatable, so counting up k visits them one
    // after another.
    yk_write_options options = optionsWith(1);
    options.allocator = &allocator;
    MemoryOutput output;
    const yk_write_io io = output.io();
    yk_writer* writer = nullptr;
    int rc = yk_writer_open_callbacks(&io, &options, &writer);
    const Bytes a = textBytes(1000);
    const Bytes b = textBytes(3000);
    // The three buffers differ in size, 1000, 3000 and 1000 bytes. The loop stops at the first
    // failure and keeps its code.
    for (const char* name : {"a", "b", "c"}) {
      if (rc != YK_OK) break;
      const yk_write_info info = yk::write_info(name);
      const Bytes& bytes = name[0] == 'b' ? b : a;
      rc = yk_writer_add_buffer(writer, &info, bytes.data(), bytes.size());
    }
    // Either call ends the writer. After a failed finish no abort follows, and the check for live
    // blocks shows that nothing is left to release. If opening failed, the abort gets the null
    // writer.
    if (rc == YK_OK) {
      rc = yk_writer_finish(writer);
    } else {
      yk_writer_abort(writer);
    }
    if (tracker.failed()) {
      // A failed allocation must surface at one of the calls above, whichever was running, and
      // under this one code.
      EXPECT_EQ(rc, YK_E_NO_MEMORY) << "allocation " << k;
    } else {
      EXPECT_EQ(rc, YK_OK);
      completed = true;
    }
    EXPECT_EQ(tracker.liveBlocks(), 0u) << "allocation " << k;
  }
  EXPECT_TRUE(completed);
}

}  // namespace
