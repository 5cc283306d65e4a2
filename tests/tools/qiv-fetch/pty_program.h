// Runs a program on a pseudo-terminal of a given size, for tests of what a
// program draws on a terminal: the test reads what it wrote, waits on that
// output (never on time), resizes the terminal and signals the program.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qiv::test {

class PtyProgram {
 public:
  // args[0] is a path (no search); `extra_env` as RunProgram takes it.
  // `columns` 0 leaves the terminal without a size, as some terminals are.
  PtyProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int columns,
             int rows = 24);
  ~PtyProgram();  // kills a program still running and reaps it
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads until `done` holds for the output so far (true), or the program's
  // side of the terminal closes or `limit` passes first (false). The limit
  // is a safety net against a hang, not a timing.
  bool ReadUntil(const std::function<bool(const std::string&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Reads until the program's side closes (it ended); false after `limit`.
  bool ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(120));
  const std::string& output() const { return output_; }

  // Sets the terminal's size; the program gets SIGWINCH.
  bool Resize(int columns, int rows = 24);
  bool Signal(int signal) const;
  // The exit code, 128 + signal for a signal death, -1 when it never started.
  int Wait();

 private:
  // One read of what is there, waiting at most `wait_ms`: false at the end.
  bool ReadOnce(int wait_ms);

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  int code_ = -1;
  std::string output_;
};

// The pieces of terminal output between carriage returns and line ends,
// without the erase-to-end-of-line code, empty pieces left out: what the
// eye sees drawn, one frame after another.
std::vector<std::string> TerminalFrames(const std::string& output);

}  // namespace qiv::test
