// An HTTP forward proxy inside the test process that changes what it
// relays: the man in the middle of a plain-HTTP request. It serves one
// connection at a time on its own thread: a request in absolute form
// ("GET http://127.0.0.1:8080/p HTTP/1.0") goes to that loopback server in
// origin form with "Connection: close"; the whole answer is read, every
// swap is applied to its body, Content-Length is set to the new body's
// size, and the answer goes back. Anything else gets 400; a server that
// cannot be reached, 502. Stop (or the destructor) joins the thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qiv::testing {

class TamperingProxy {
 public:
  using Swaps = std::vector<std::pair<std::string, std::string>>;

  TamperingProxy() = default;
  ~TamperingProxy();
  TamperingProxy(const TamperingProxy&) = delete;
  TamperingProxy& operator=(const TamperingProxy&) = delete;

  // Listens on `address` (a free port); every `from` in a relayed body
  // becomes its `to`. False when it cannot listen.
  bool Start(const std::string& address, Swaps swaps);
  void Stop();
  // "http://<address>:<port>"
  std::string Url() const;
  // Answers relayed, and those among them whose body was changed.
  int relayed() const { return relayed_.load(); }
  int tampered() const { return tampered_.load(); }

 private:
  void Loop();
  void Serve(int client);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string address_;
  uint16_t port_ = 0;
  Swaps swaps_;
  std::thread thread_;
  std::atomic<int> relayed_{0};
  std::atomic<int> tampered_{0};
};

}  // namespace qiv::testing
