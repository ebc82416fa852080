// yk_create_names_test.cpp: the names yk create stores, by the rule a tar user expects:
// a PATH as given, less a leading "/" and leading "../" and "./" parts, with -C changing
// only where it is looked up; and the man page's example of -C with a list from find, run
// as it is printed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "created_archive.h"

namespace ykdec {
namespace {

namespace fs = std::filesystem;
using test::contains;
using test::namesOf;
using test::readArchive;
using test::RunLimits;
using test::ToolRun;
using test::YkCreateTest;

TEST_F(YkCreateTest, EachPathIsStoredAsGivenLessItsLeadingParts) {
  dir_.write("src/sub/b.c", "sub\n");
  dir_.write("src/sub2/b.c", "sub2\n");
  dir_.write("dir/x", "x");
  dir_.write("dir/sub/y", "y");
  const std::string absolute = (dir_ / "dir").string();
  const std::string scratch = dir_.path().filename().string();
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::string err;
  };
  const Case cases[] = {
      // Two files of one last name used to collide; the second was skipped.
      {{"src/sub/b.c", "src/sub2/b.c"}, {"src/sub/b.c", "src/sub2/b.c"}, ""},
      {{"dir"}, {"dir", "dir/sub", "dir/sub/y", "dir/x"}, ""},
      {{"./dir//sub/.", "./dir/x"}, {"dir/sub", "dir/sub/y", "dir/x"}, ""},
      // One warning however many PATHs lose their "/".
      {{absolute + "/sub", absolute + "/x"},
       {absolute.substr(1) + "/sub", absolute.substr(1) + "/sub/y", absolute.substr(1) + "/x"},
       "yk: removing leading /\n"},
      {{"../" + scratch + "/dir/x", "src/../dir/sub"},
       {scratch + "/dir/x", "dir/sub", "dir/sub/y"},
       "yk: removing leading ../\n"},
      // -C says where to look, not what to call it.
      {{"-C", "dir", "sub", "x"}, {"sub", "sub/y", "x"}, ""},
      {{"-C", absolute, "sub", "-C", "sub", "y"}, {"sub", "sub/y", "y"}, ""},
      {{"-C", "src", absolute + "/x"}, {absolute.substr(1) + "/x"}, "yk: removing leading /\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"out.yk"};
    args.insert(args.end(), c.paths.begin(), c.paths.end());
    const ToolRun run = create(args);
    EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.paths) << run.err;
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.paths);
    std::vector<std::string> expected = c.names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesOf(readArchive(dir_ / "out.yk")), expected) << ::testing::PrintToString(c.paths);
  }
}

TEST_F(YkCreateTest, AListOfFilesWithTheSameLastNameKeepsEveryOne) {
  // As `find DIR -name '*.h'` lists a tree of headers, with relative and absolute paths:
  // each is stored under its whole path, and the "/" that half of them lose is reported once.
  std::string list;
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name =
        "include/lib" + std::to_string(i) + (i % 4 > 1 ? "/sys" : "") + "/types.h";
    dir_.write(name, "header " + std::to_string(i) + "\n");
    const std::string listed = i % 2 ? (dir_ / name).string() : "./" + name;
    list += listed + "\n";
    expected.push_back(i % 2 ? listed.substr(1) : name);
  }
  dir_.write("list", list);
  const ToolRun run = create({"--files-from=list", "h.yk"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "yk: removing leading /\n");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesOf(readArchive(dir_ / "h.yk")), expected);
}

/// The shell commands of the man page's example that holds `marker`, unescaped.
std::string manPageExample(const std::string& marker) {
  std::ifstream file(YK_MAN_PAGE);
  std::stringstream whole;
  whole << file.rdbuf();
  const std::string page = whole.str();
  size_t start = 0;
  while ((start = page.find(".EX\n", start)) != std::string::npos) {
    const size_t end = page.find(".EE\n", start);
    std::string block = page.substr(start + 4, end - start - 4);
    start = end;
    if (!contains(block, marker)) continue;
    std::string commands;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("$ ", 0) == 0) line.erase(0, 2);
      commands += line + "\n";
    }
    for (const auto& [escaped, plain] :
         {std::pair<std::string, std::string>{"\\-", "-"}, {"\\(aq", "'"}}) {
      for (size_t at; (at = commands.find(escaped)) != std::string::npos;) {
        commands.replace(at, escaped.size(), plain);
      }
    }
    return commands;
  }
  return {};
}

TEST_F(YkCreateTest, TheManPagesFindExampleWorksAsPrinted) {
  const std::string example = manPageExample("find");
  ASSERT_TRUE(contains(example, "yk create")) << example;
  dir_.write("src/main.c", "int main(void) { return 0; }\n");
  dir_.write("src/lib/util.h", "int util(void);\n");
  dir_.write("src/lib/util.o", "object");
  dir_.write("src/README", "read me");
  dir_.write("example.sh", example);
  const std::string line = "cd '" + dir_.path().string() + "' && PATH='" +
                           test::builtProgram("yk").parent_path().string() +
                           "':\"$PATH\" sh example.sh >out 2>err";
  const int status = std::system(line.c_str());
  EXPECT_EQ(status, 0) << example << dir_.read("err");
  EXPECT_EQ(dir_.read("err"), "");
  ASSERT_TRUE(contains(example, " src.yk\n")) << example;
  EXPECT_EQ(namesOf(readArchive(dir_ / "src.yk")),
            (std::vector<std::string>{"lib/util.h", "main.c"}))
      << example;
  // The order it used to have, a list before -C, is refused rather than storing nothing.
  RunLimits list;
  list.input = std::string("./main.c\0", 9);
  const ToolRun refused = create({"--null", "--files-from=-", "-C", "src", "old.yk"}, list);
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(contains(refused.err, "-C applies to the PATHs and --files-from lists after it"))
      << refused.err;
}

}  // namespace
}  // namespace ykdec
