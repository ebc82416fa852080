// The C++ header: the range of entries, span buffers and results without
// exceptions, over the same handle rules as the C interface.
#include <ykdec.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/archive_writer.h"
#include "writer/test_writer_options.h"

namespace {

// Builds one three-entry archive in memory and takes the wrapper through its main calls on it:
// opening, walking the entries, reading by index into a returned buffer, a caller's buffer or a
// callback, then extracting to disk. The steps share one archive object and one destination
// directory, so later expectations depend on what earlier calls left there. The closing checks
// cover errors with and without an open archive.
std::vector<std::byte> asBytes(const std::vector<uint8_t>& in) {
  std::vector<std::byte> out(in.size());
  if (!in.empty()) std::memcpy(out.data(), in.data(), in.size());
  return out;
}

TEST(CppWrapper, EntriesReadAndErrors) {
  using namespace ykdec::tools;
  const auto bytes = asBytes(writeArchive(
      {dirEntry("d"), fileEntry("d/one", "first"), fileEntry("two", "second")}, TestWriterOptions{}));
  yk::Result<yk::Archive> opened = yk::Archive::open_memory(bytes);
  ASSERT_TRUE(opened) << opened.message();
  yk::Archive archive = std::move(opened).value();
  ASSERT_EQ(archive.size(), 3u);

  std::string names;
  for (const yk::Entry& entry : archive.entries()) {
    names += std::string(entry.name()) + (entry.is_directory() ? "/" : "") + " ";
    EXPECT_EQ(entry.mode(), std::nullopt);  // not stored by this archive
  }
  EXPECT_EQ(names, "d/ d/one two ");

  const yk::Result<uint32_t> two = archive.find("two");
  ASSERT_TRUE(two);
  const auto data = archive.read(*two);
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), "second");

  std::byte small[2];
  // "second" is six bytes long and the buffer holds two, so the call must report the size instead
  // of filling what fits.
  const yk::Result<size_t> tooSmall = archive.extract(*two, small);
  EXPECT_EQ(tooSmall.error(), YK_E_BUFFER_TOO_SMALL);
  std::string streamed;
  // Index 1 is "d/one". The callback appends because an entry may arrive in more than one piece.
  EXPECT_TRUE(archive.extract_to(1, [&](std::span<const std::byte> piece) {
    streamed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return 0;
  }));
  EXPECT_EQ(streamed, "first");
  EXPECT_TRUE(archive.test_all());

  const std::filesystem::path dest = std::filesystem::temp_directory_path() /
                                     ("yk-cpp-tree-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dest);
  // Entry 2 is "two"; "d" must stay absent because neither it nor its child was selected.
  const uint32_t only[] = {2};
  EXPECT_TRUE(archive.extract_tree(dest.c_str(), only));
  EXPECT_TRUE(std::filesystem::exists(dest / "two"));
  EXPECT_FALSE(std::filesystem::exists(dest / "d"));
  EXPECT_TRUE(archive.extract_tree(dest.c_str(), {}));  // nothing selected
  // The selective extraction above already wrote "two", so this call reports an incomplete result,
  // yet it still writes the remaining entries, as the check for "d/one" shows.
  EXPECT_EQ(archive.extract_all(dest.c_str()).error(), YK_E_INCOMPLETE);  // "two" is kept
  EXPECT_TRUE(std::filesystem::is_regular_file(dest / "d/one"));
  std::filesystem::remove_all(dest);

  // Valid indexes are 0 to 2, so 3 is the first one out of range, and the archive remembers it as
  // the failing entry.
  EXPECT_EQ(archive.entry(3).error(), YK_E_RANGE);
  EXPECT_EQ(archive.last_error().entry, 3u);

  const yk::Result<yk::Archive> missing = yk::Archive::open("/nonexistent/x.yk");
  EXPECT_EQ(missing.error(), YK_E_OPEN);
  EXPECT_STREQ(missing.message(), yk_strerror(YK_E_OPEN));
}

}  // namespace
