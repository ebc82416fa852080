// yk_create_terminal_test.cpp: yk create where standard output and standard error are a
// terminal: no archive is written onto it, the progress line moves within one large block,
// and an interrupt clears it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "created_archive.h"
#include "terminal_run.h"

namespace ykdec {
namespace {

using test::contains;
using test::hasTemporaryFile;
using test::noisyText;
using test::TerminalRun;
using test::YkCreateTest;

/// The figures of every progress line drawn ("yk: DONE of TOTAL MiB ...").
std::vector<std::pair<double, double>> progressFigures(const std::string& screen) {
  std::vector<std::pair<double, double>> figures;
  size_t at = 0;
  while ((at = screen.find("\ryk: ", at)) != std::string::npos) {
    double done = 0;
    double total = 0;
    if (std::sscanf(screen.c_str() + at, "\ryk: %lf of %lf MiB", &done, &total) == 2) {
      figures.emplace_back(done, total);
    }
    ++at;
  }
  return figures;
}

TEST_F(YkCreateTest, NoArchiveIsWrittenOntoATerminal) {
  dir_.write("in/a.txt", "alpha");
  TerminalRun run("yk", {"create", "-", "in"}, dir_.path());
  EXPECT_EQ(run.finish(), 2);
  EXPECT_TRUE(contains(run.screen(), "yk: refusing to write an archive to a terminal"))
      << run.screen();
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"in"});
}

TEST_F(YkCreateTest, TheProgressLineMovesWithinOneBlockAndAnInterruptClearsIt) {
  dir_.write("big", noisyText(24u << 20));
  TerminalRun run("yk", {"create", "-T", "1", "--solid", "--level=1", "big.yk", "big"},
                  dir_.path());
  // A figure between none and all of the one block: the encoder's progress shows.
  bool within = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!within && std::chrono::steady_clock::now() < end &&
         run.readSome(std::chrono::milliseconds(100))) {
    for (const auto& [done, total] : progressFigures(run.screen()))
      within |= done > 0 && done < total;
  }
  EXPECT_TRUE(within) << run.screen();
  run.signal(SIGINT);
  EXPECT_EQ(run.finish(), -1);
  EXPECT_EQ(run.signalNumber(), SIGINT);
  const std::string blank = "\r" + std::string(70, ' ') + "\r";
  const std::string& screen = run.screen();
  EXPECT_TRUE(screen.size() >= blank.size() &&
              screen.compare(screen.size() - blank.size(), blank.size(), blank) == 0)
      << "the last thing shown clears the line: "
      << screen.substr(screen.size() > 200 ? screen.size() - 200 : 0);
  EXPECT_FALSE(hasTemporaryFile(dir_.list()));
  EXPECT_EQ(dir_.list(), std::vector<std::string>{"big"});
}

}  // namespace
}  // namespace ykdec
