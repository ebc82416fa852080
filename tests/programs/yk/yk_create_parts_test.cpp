// yk_create_parts_test.cpp: the pieces of yk create that need no process: the shared
// command-line parser, name checks and display, the stored name of a PATH, exclusion
// globs and block sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yk/create/create_options.h"
#include "yk/create/input_walk.h"
#include "yk/cli/messages.h"
#include "yk/cli/option_parser.h"

namespace ykdec::tools::yk {
namespace {

// Runs tables of inputs through the option parser, the UTF-8 check, path display, exclusion, root
// naming and size parsing, all in this process and without touching files. The tests share no
// state. Only the parser test uses SPECS, whose rows give an id, a long name, a short letter and
// whether a value follows; 0 or nullptr means that form does not exist. The render helper flattens
// a parse result into one string, so each parser case is a single comparison.
constexpr OptionSpec SPECS[] = {
    {1, "quiet", 'q', false}, {2, "threads", 'T', true}, {3, "exclude", 0, true}, {4, nullptr, 'v', false}};

// An error replaces the words altogether. Otherwise each word ends in a space, hence the trailing
// space in the expected strings.
std::string render(const ParsedCommandLine& parsed) {
  if (!parsed.error.empty()) return "error: " + parsed.error;
  std::string out;
  for (const CommandWord& w : parsed.words) {
    // Brackets set operands apart from options: "-q" after "--" shows as [-q], while the option
    // shows as "1=".
    out += w.id == CommandWord::OPERAND ? "[" + w.value + "]" : std::to_string(w.id) + "=" + w.value;
    out += ' ';
  }
  return out;
}

TEST(OptionParser, LongShortBundledValuesAndTheEndOfOptions) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // In a bundle an option with a value takes the next argument, so "-vT 2" gives "4= 2=2", and
  // "-qT" with nothing after it is an error. An empty value, as in "--exclude=", is accepted.
  const Case cases[] = {
      {{"a", "-qv", "-T4", "b"}, "[a] 1= 4= 2=4 [b] "},
      {{"-T", "3", "--threads=5", "--threads", "6"}, "2=3 2=5 2=6 "},
      {{"-vT", "2", "--exclude=*.o", "--", "-q", "--x", "-"}, "4= 2=2 3=*.o [-q] [--x] [-] "},
      {{"-", "--exclude="}, "[-] 3= "},
      {{"-x"}, "error: unknown option: -x"},
      {{"--quiet=1"}, "error: option --quiet takes no value"},
      {{"--threads"}, "error: option --threads needs a value"},
      {{"-qT"}, "error: option -T needs a value"},
      {{"--nope", "a"}, "error: unknown option: --nope"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render(parseCommandLine(c.args, SPECS)), c.expected) << ::testing::PrintToString(c.args);
  }
}

TEST(Names, ValidUtf8AndHowPathsAreShown) {
  for (const char* good : {"", "plain", "caf\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(isValidUtf8(good)) << good;
  }
  // Well-formed lead bytes are not enough: overlong forms, surrogates, values above U+10FFFF and
  // cut sequences must fail too.
  for (const char* bad : {"caf\xE9", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xF8\x88\x80\x80\x80", "\xE2\x82", "\x80"}) {
    EXPECT_FALSE(isValidUtf8(bad)) << ::testing::PrintToString(std::string(bad));
  }
  // The backslash is escaped as well, so a name that really contains "\x0a" cannot be mistaken for
  // a newline.
  EXPECT_EQ(displayPath("a/caf\xE9\n\\b\x7F\xC3\xA9"), "a/caf\\xe9\\x0a\\x5cb\\x7f\xC3\xA9");
}

TEST(Exclude, MatchesTheWholeNameOrOneComponent) {
  const std::vector<std::string> globs{"*.o", "cache", "docs/*.tmp"};
  for (const char* name : {"x.o", "src/x.o", "cache", "src/cache", "src/cache/a.c", "docs/a.tmp"}) {
    EXPECT_TRUE(isExcluded(name, globs)) << name;
  }
  for (const char* name : {"x.c", "cachet", "src/cachet/a.c", "a.tmp", "src/x.of"}) {
    EXPECT_FALSE(isExcluded(name, globs)) << name;
  }
}

TEST(StoredRootName, AsGivenLessLeadingSlashDotDotAndDotParts) {
  struct Case {
    const char* path;
    const char* name;
    bool slash;
    bool dotDot;
  };
  // Everything up to the last ".." part is dropped, so "a/../b" becomes "b" and "a/b/.." becomes
  // empty. Only whole parts count: "..." and "..x" are ordinary names.
  const Case cases[] = {
      {"dir", "dir", false, false},
      {"dir/", "dir", false, false},
      {"src/sub/b.c", "src/sub/b.c", false, false},
      {"./a//b/./c", "a/b/c", false, false},
      {"/usr/include/x.h", "usr/include/x.h", true, false},
      {"//x", "x", true, false},
      {"../../a/b", "a/b", false, true},
      {"/../a", "a", true, true},
      {"a/../b", "b", false, true},
      {"a/b/..", "", false, true},
      {".", "", false, false},
      {"./", "", false, false},
      {"..", "", false, true},
      {"/", "", true, false},
      {"...", "...", false, false},
      {".hidden/..x", ".hidden/..x", false, false},
  };
  for (const Case& c : cases) {
    const StoredRoot root = storedRootName(c.path);
    EXPECT_EQ(root.name, c.name) << c.path;
    EXPECT_EQ(root.removedSlash, c.slash) << c.path;
    EXPECT_EQ(root.removedDotDot, c.dotDot) << c.path;
  }
}

TEST(BlockSize, SuffixesAndLimits) {
  uint64_t size = 0;
  // Suffixes are powers of 1024 in either case. The limit itself is allowed: 4194304K is 4194304 *
  // 1024 = 4 GiB, while 4194305K below is refused.
  const std::pair<const char*, uint64_t> good[] = {
      {"1", 1}, {"64K", 65536}, {"3m", 3u << 20}, {"1G", 1u << 30}, {"4G", uint64_t{4} << 30},
      {"4194304K", uint64_t{4} << 30}};
  for (const auto& [text, expected] : good) {
    // ASSERT rather than EXPECT, because after a failed parse size could still hold the value of
    // an earlier row.
    ASSERT_TRUE(parseSizeArgument(text, size)) << text;
    EXPECT_EQ(size, expected) << text;
  }
  for (const char* text : {"", "0", "0K", "K", "5X", "1KB", "-1", "5G", "4194305K", "99999999999999999999"}) {
    EXPECT_FALSE(parseSizeArgument(text, size)) << text;
  }
}

}  // namespace
}  // namespace ykdec::tools::yk
