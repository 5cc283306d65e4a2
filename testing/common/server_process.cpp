/*
 * Runs test server programs from tests and talks to them. Start spawns the program with its
 * standard output on a pipe and reads one line, whose "READY <port>" sets port(). Stop and the
 * destructor end the child through WaitChild, which polls waitpid. RawHttpGet sends one GET over a
 * fresh connection and reads until the server closes it; ControlRequest keeps only the body of a
 * 200 answer.
 */
#include "testing/common/server_process.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/net/net.h"
#include "platform/paths/paths.h"

extern char** environ;

namespace qiv::testing {

namespace net = platform::net;

// Polls waitpid every 10 ms until the deadline; a result of 0 means the child still runs. A death
// by SIGTERM (signal 15) gives 128 + 15 = 143.
int WaitChild(pid_t pid, int timeout_ms) {
  uint64_t end = platform::TickCount64() + static_cast<uint64_t>(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return 128 + WTERMSIG(status);
    }
    if (r < 0) return -1;
    if (platform::TickCount64() >= end) return -2;
    ::usleep(10000);
  }
}

std::string MakeScratchFolder(const char* prefix) {
  std::string pattern = platform::WithTrailingSlash(platform::TempFolder()) + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return std::string();
  return buf.data();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) Stop();
}

bool ServerProcess::Start(const std::vector<std::string>& args_in) {
  if (pid_ > 0 || args_in.empty()) return false;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return false;
  std::vector<std::string> args = args_in;
  std::vector<char*> argv;
  // posix_spawn takes mutable char pointers, so they point into a local copy of the arguments; the
  // trailing null ends argv.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The dup2 copy on descriptor 1 does not carry O_CLOEXEC, so the child keeps it while both pipe
  // ends close at its exec.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  // The server starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    // Reset so that running() and Stop see no child.
    pid_ = -1;
    ::close(out[0]);
    return false;
  }
  std::string line;
  uint64_t end = platform::TickCount64() + 10000;
  // Reads until the first newline, end of file or 10 s; bytes after that newline are dropped. The
  // write end was closed above, so a child that exits gives end of file instead of a full wait.
  while (line.find('\n') == std::string::npos && platform::TickCount64() < end) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  unsigned value = 0;
  // The line must start with READY and a port from 1 to 65535; for example "READY 8080" gives port
  // 8080. Anything else stops the child.
  if (std::sscanf(line.c_str(), "READY %u", &value) != 1 || value == 0 || value > 65535) {
    Stop();
    return false;
  }
  port_ = static_cast<uint16_t>(value);
  return true;
}

int ServerProcess::Stop() {
  if (pid_ <= 0) return -1;
  // SIGTERM again each second it is still running: a ThreadSanitizer build
  // now and then loses a signal that comes just after its start (its
  // handler never runs, the server keeps polling), and a second one ends it.
  int status = -2;
  for (int second = 0; second < 10 && status == -2; ++second) {
    ::kill(pid_, SIGTERM);
    status = WaitChild(pid_, 1000);
  }
  // Still running after ten rounds: it is killed, and -2 tells the caller it never ended on its
  // own.
  if (status == -2) {
    ::kill(pid_, SIGKILL);
    WaitChild(pid_, 10000);
    status = -2;
  }
  pid_ = -1;
  return status;
}

std::string RawHttpGet(const std::string& address, uint16_t port, const std::string& target) {
  int s = net::CreateTcpSocket();
  if (s < 0) return std::string();
  std::string answer;
  if (net::StartConnect(s, net::TextToIp(address), port) == 0) {
    std::string req = "GET " + target + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    if (net::SendBytes(s, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      // Connection: close makes the server end the connection, so reading stops at end of file or
      // after 10 s without data.
      while (net::WaitReadable(s, 10000) > 0) {
        ssize_t n = net::ReceiveBytes(s, buf, sizeof buf);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
      }
    }
  }
  net::CloseSocket(s);
  return answer;
}

std::string ControlRequest(const std::string& address, uint16_t port, const std::string& target) {
  std::string answer = RawHttpGet(address, port, target);
  size_t blank = answer.find("\r\n\r\n");
  // "HTTP/1.1 200 OK\r\n...\r\n\r\nok" gives "ok". Any other status, or a head without its blank
  // line, gives empty text, as does an empty body.
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || blank == std::string::npos) return std::string();
  return answer.substr(blank + 4);
}

}  // namespace qiv::testing
