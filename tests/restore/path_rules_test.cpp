// Stored names to relative paths.
#include "restore/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ykdec {
namespace {

TEST(PathRulesTest, Table) {
  struct Case {
    const char* name;
    PathVerdict verdict;
    bool rootStripped;
    const char* path;
  };
  // Empty and . parts are dropped, so //a//./b/ gives a/b, and a part that is exactly .. refuses
  // the whole name with an empty path. rootStripped is set for a leading slash even when the name
  // is refused, as in /../x.
  const std::vector<Case> cases = {
      {"a/b/c.txt", PATH_OK, false, "a/b/c.txt"},
      {"/etc/passwd", PATH_OK, true, "etc/passwd"},
      {"//a//./b/", PATH_OK, true, "a/b"},
      {"./a", PATH_OK, false, "a"},
      {"a\\..\\b", PATH_OK, false, "a\\..\\b"},
      {"..a/b..", PATH_OK, false, "..a/b.."},
      {"...", PATH_OK, false, "..."},
      {"..", PATH_DOT_DOT, false, ""},
      {"a/../b", PATH_DOT_DOT, false, ""},
      {"/../x", PATH_DOT_DOT, true, ""},
      {"a/..", PATH_DOT_DOT, false, ""},
      {"", PATH_EMPTY, false, ""},
      {"/", PATH_EMPTY, true, ""},
      {"././/.", PATH_EMPTY, false, ""},
      {nullptr, PATH_EMPTY, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(no name)" : c.name);
    // The buffer holds the name's length plus 1 and no more, since the result is never longer than
    // the name; for a null name one byte takes the terminator. The # filling keeps an unwritten
    // terminator from looking like an empty result.
    std::string out(c.name == nullptr ? 1 : std::string(c.name).size() + 1, '#');
    const PlannedPath p = planStoredName(c.name, out.data());
    EXPECT_EQ(p.verdict, c.verdict);
    EXPECT_EQ(p.rootStripped, c.rootStripped);
    EXPECT_STREQ(out.c_str(), c.path);
    EXPECT_EQ(p.length, std::string(c.path).size());
  }
}

TEST(PathRulesTest, Depth) {
  EXPECT_EQ(pathDepth(""), 0u);
  EXPECT_EQ(pathDepth("a"), 1u);
  EXPECT_EQ(pathDepth("a/b/c"), 3u);
}

}  // namespace
}  // namespace ykdec
