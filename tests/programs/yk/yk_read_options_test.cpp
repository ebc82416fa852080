// yk_read_options_test.cpp: the options that yk list, test and extract share. Guards that
// a command gets only the shared options it asks for (list has no -q, -v or --memory),
// that its own options reach it in order, and that the first of -V, -h or a bad value
// decides, as the words stand.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "yk/cli/messages.h"
#include "yk/cli/read_options.h"

namespace ykdec::tools::yk {
namespace {

constexpr OptionSpec OWN[] = {{1, "long", 'l', false}, {2, "directory", 'C', true}};

struct Parsed {
  std::optional<int> status;
  std::string seen;  // the options and operands as the command got them
};

Parsed parse(std::vector<std::string> args, bool progressOptions) {
  ReadOptions options;
  std::string own;
  const std::optional<int> status =
      parseReadCommand(args, {"test", "usage\n", progressOptions, OWN}, options,
                       [&own](const CommandWord& w) { own += std::to_string(w.id) + "=" + w.value + " "; });
  std::string seen = "T" + std::to_string(options.threads) + (options.quiet ? " q" : "") +
                     (options.verbose ? " v" : "") + " M" + std::to_string(options.memory) + " " + own;
  for (const std::string& operand : options.operands) seen += "[" + operand + "]";
  return {status, seen};
}

TEST(ReadOptions, SharedAndOwnOptionsInOrder) {
  struct Case {
    std::vector<std::string> args;
    bool progressOptions;
    std::optional<int> status;
    std::string seen;  // checked when the command is to run
  };
  const Case cases[] = {
      {{"-T", "3", "-l", "a", "-C", "d", "b"}, false, std::nullopt, "T3 M0 1= 2=d [a][b]"},
      {{"-qvT0", "--memory=2K", "x"}, true, std::nullopt, "T0 q v M2048 [x]"},
      {{"--threads=1024", "--", "-q"}, true, std::nullopt, "T1024 M0 [-q]"},
      {{"-q", "a"}, false, EXIT_FAILED, ""},
      {{"--memory=1K", "a"}, false, EXIT_FAILED, ""},
      {{"-V", "-T", "2000"}, true, EXIT_DONE, ""},
      {{"-T", "2000", "-V"}, true, EXIT_FAILED, ""},
      {{"--memory=0"}, true, EXIT_FAILED, ""},
      {{"-h", "-x"}, true, EXIT_FAILED, ""},
      {{"-l", "--help"}, false, EXIT_DONE, ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Parsed p = parse(c.args, c.progressOptions);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(p.status, c.status);
    if (!c.status) {
      EXPECT_EQ(p.seen, c.seen);
    }
  }
}

}  // namespace
}  // namespace ykdec::tools::yk
