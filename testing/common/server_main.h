// What every test server program does at start (header only, so a server
// program needs no library): it refuses non-loopback addresses, dies with
// its parent, and turns SIGTERM / SIGINT into a byte on a pipe that its
// loops poll (StopFd), whatever signal mask it inherited; SIGPIPE is
// ignored. Also the plain send loop of the servers.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qiv::testing {

inline int* StopPipe() {
  static int pipe_fds[2] = {-1, -1};
  return pipe_fds;
}

// Readable once a stop signal came.
inline int StopFd() { return StopPipe()[0]; }

inline void OnStopSignal(int) {
  char c = 1;
  ssize_t r = ::write(StopPipe()[1], &c, 1);
  (void)r;
}

// False (with a message on standard error) when the program must not run.
inline bool StartServerProgram(const char* name, const std::string& address) {
  if (address.rfind("127.", 0) != 0) {
    std::fprintf(stderr, "%s: %s is not a loopback address\n", name, address.c_str());
    return false;
  }
  // A test that dies does not leave its server behind.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::pipe2(StopPipe(), O_CLOEXEC) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = &OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // The stop signals work even when the starting process had them blocked
  // (a spawned child inherits the spawning thread's signal mask).
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  ::pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}

inline bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace qiv::testing
