/*
 * Runs a program on a pseudo-terminal and collects everything it writes there. The constructor
 * forks the child onto the terminal with the requested window size and keeps the master side in
 * master_. ReadUntil and ReadToEnd drive ReadOnce, which appends each chunk to output_ and sets
 * ended_ once the program's side is closed, so later reads stop at once. Wait reaps the child,
 * stores its exit code in code_ and resets pid_ to -1; after that, Signal and Wait no longer act
 * on the old pid, and the destructor has nothing left to kill. TerminalFrames works on the
 * collected output alone.
 */
#include "tests/tools/qiv-fetch/pty_program.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/test_run.h"

namespace qiv::test {

PtyProgram::PtyProgram(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int columns,
                       int rows) {
  // With no arguments nothing starts: pid_ stays -1, so started() is false and Wait returns -1.
  if (args.empty()) return;
  // Everything the child needs is made before the fork: after it the child
  // only execs.
  ExecVectors exec(args, extra_env);
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  // A width of 0 or less also zeroes the rows, so the program sees a terminal with no size at all.
  size.ws_row = static_cast<unsigned short>(columns > 0 ? rows : 0);
  // In the parent, master_ receives the master side; the child's standard descriptors are the
  // terminal's other side.
  pid_t pid = ::forkpty(&master_, nullptr, nullptr, &size);
  // _exit rather than exit, so a child whose execve failed runs none of the parent's atexit
  // handlers and flushes none of its copied stdio buffers; 127 is its exit code.
  if (pid == 0) {
    ::execve(exec.argv()[0], exec.argv(), exec.envp());
    ::_exit(127);
  }
  // When fork fails, pid_ stays -1 and the object behaves as never started.
  if (pid > 0) pid_ = pid;
}

PtyProgram::~PtyProgram() {
  // SIGKILL cannot be caught, so Wait returns promptly and no zombie is left.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  if (master_ >= 0) ::close(master_);
}

bool PtyProgram::ReadOnce(int wait_ms) {
  // Once ended_ is set, every later call returns false without touching the descriptor.
  if (ended_ || master_ < 0) return false;
  pollfd p{master_, POLLIN, 0};
  int r = ::poll(&p, 1, wait_ms);
  // An interrupted poll counts as "more may come"; any other poll error ends reading.
  if (r < 0) return errno == EINTR;
  // A timeout with nothing to read is not the end; the caller decides whether to keep waiting.
  if (r == 0) return true;
  char buffer[4096];
  ssize_t n = ::read(master_, buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // A read of 0 bytes, like EIO, falls through to the end below.
  if (n < 0 && errno == EINTR) return true;
  ended_ = true;  // EIO: every descriptor of the program's side is closed
  return false;
}

// done is tested before each read, so output that already satisfies it returns true without
// reading.
bool PtyProgram::ReadUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(output_)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Each poll waits at most 1000 ms. When the program's side closes, done gets one last look at
    // the final output.
    if (!ReadOnce(static_cast<int>(std::min<int64_t>(left.count(), 1000)))) return done(output_);
  }
  return true;
}

bool PtyProgram::ReadToEnd(std::chrono::milliseconds limit) {
  // The predicate never holds, so this reads until the end or the limit; ended_ tells which came
  // first.
  ReadUntil([](const std::string&) { return false; }, limit);
  return ended_;
}

bool PtyProgram::Resize(int columns, int rows) {
  struct winsize size {};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  // The size is set on the master side; a closed or never-opened master gives false.
  return master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &size) == 0;
}

// Does nothing after Wait has reaped the child, since pid_ is then -1.
bool PtyProgram::Signal(int signal) const { return pid_ > 0 && ::kill(pid_, signal) == 0; }

int PtyProgram::Wait() {
  // A second call returns the stored code without waiting again.
  if (pid_ <= 0) return code_;
  int status = 0;
  // Retries only when interrupted by a signal.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit status 13 gives 13; death by SIGKILL (signal 9) gives 128 + 9 = 137.
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  return code_;
}

// For "a\rab\x1b[K\r\n" the frames are "a" and "ab"; the empty piece between \r and \n is dropped.
std::vector<std::string> TerminalFrames(const std::string& output) {
  std::vector<std::string> frames;
  std::string current;
  auto flush = [&] {
    if (!current.empty()) frames.push_back(current);
    current.clear();
  };
  for (size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    if (c == '\r' || c == '\n') {
      flush();
    } else if (c == '\x1b' && output.compare(i, 3, "\x1b[K") == 0) {
      // Skips the two bytes after the escape; the loop's ++i skips the third.
      i += 2;
    } else {
      current += c;
    }
  }
  flush();
  return frames;
}

}  // namespace qiv::test
