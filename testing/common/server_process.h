// A test server program run as a child process: started with its arguments,
// ready once it prints "READY <port>" on standard output, stopped with
// SIGTERM (sent again each second; SIGKILL after 10 s). The child gets no signal blocked and dies
// with its parent (the servers set that up themselves).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qiv::testing {

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // args[0] is the program's path. False when it did not report ready in 10 s.
  bool Start(const std::vector<std::string>& args);
  // The exit status: 0 after a clean stop; anything else (a sanitizer
  // report, a crash) is a failure; -1 when it was not running.
  int Stop();
  bool running() const { return pid_ > 0; }
  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// A plain GET of http://address:port/target over a fresh connection; the
// whole answer (head and body) or an empty text.
std::string RawHttpGet(const std::string& address, uint16_t port, const std::string& target);
// The body of a 200 answer to a control request, empty otherwise.
std::string ControlRequest(const std::string& address, uint16_t port, const std::string& target);

// Waits up to `timeout_ms` for child `pid`: its exit code (128 + signal for
// a signal death), -1 when it cannot be waited for, -2 on time-out.
int WaitChild(pid_t pid, int timeout_ms);

// A fresh folder below the temporary folder ("<prefix>XXXXXX"); empty on failure.
std::string MakeScratchFolder(const char* prefix);

}  // namespace qiv::testing
