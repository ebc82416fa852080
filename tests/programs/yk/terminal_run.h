// terminal_run.h: a program of this build run with a terminal (a pseudo-terminal) as its
// standard output and standard error, for what yk shows only there, such as the progress
// line, or refuses to write there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace ykdec::test {

class TerminalRun {
 public:
  /// Starts `program` of this build with `args` in `cwd`; standard input is /dev/null.
  TerminalRun(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& cwd);
  /// Kills the program if it still runs.
  ~TerminalRun();
  TerminalRun(const TerminalRun&) = delete;
  TerminalRun& operator=(const TerminalRun&) = delete;

  /// Reads what the program shows until `text` appears in it or `timeout` passes; true
  /// when it appeared.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout);
  /// Reads what arrives within `timeout`, if anything; false at the end of the output.
  bool readSome(std::chrono::milliseconds timeout);
  void signal(int number) const;
  /// Reads to the end and waits for the program; returns its exit status, or -1 when a
  /// signal ended it (signalNumber() then tells which).
  int finish();
  [[nodiscard]] int signalNumber() const { return signal_; }
  /// Every byte shown so far, as the terminal received it ("\n" comes as "\r\n").
  [[nodiscard]] const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int signal_ = 0;
  std::string screen_;
};

}  // namespace ykdec::test
