// created_archive.h: what the tests of yk create share: the fixture that runs it (and
// YkDec t on every archive it reports as written), reading an archive back through the
// decoder library, and generated file contents.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_open.h"
#include "yk_run.h"

namespace ykdec::test {

struct Listed {
  std::string name;
  bool isDir = false;
  std::string bytes;
  friend bool operator==(const Listed&, const Listed&) = default;
};

struct ReadBack {
  ResultCode result = RES_FAIL;
  std::vector<Listed> entries;
  std::vector<uint32_t> blockMembers;
};

/// Opens the archive at `path` with the library and extracts every file.
[[nodiscard]] ReadBack readArchive(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::string> namesOf(const ReadBack& back);

/// Text that packs, different for every seed.
[[nodiscard]] std::string sampleText(size_t size, unsigned seed = 0);
/// Words in a pseudo-random order: text that takes the encoder a while.
[[nodiscard]] std::string noisyText(size_t size, unsigned seed = 0);

[[nodiscard]] bool hasTemporaryFile(const std::vector<std::string>& names);
[[nodiscard]] inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class YkCreateTest : public ::testing::Test {
 protected:
  /// yk create with `args`; an archive it reports as written must pass YkDec t.
  ToolRun create(std::vector<std::string> args, const RunLimits& limits = {}) {
    args.insert(args.begin(), "create");
    ToolRun run = dir_.yk(args, limits);
    EXPECT_FALSE(hasTemporaryFile(dir_.list())) << ::testing::PrintToString(args);
    const auto archive = std::find_if(args.begin() + 1, args.end(), [](const std::string& a) {
      return a.size() > 3 && a.compare(a.size() - 3, 3, ".yk") == 0;
    });
    if ((run.status == 0 || run.status == 1) && archive != args.end()) {
      const ToolRun tested = dir_.run("YkDec", {"t", *archive});
      EXPECT_EQ(tested.status, 0) << tested.out;
      EXPECT_TRUE(contains(tested.out, "Everything is Ok")) << tested.out;
    }
    return run;
  }

  ToolDir dir_;
};

}  // namespace ykdec::test
