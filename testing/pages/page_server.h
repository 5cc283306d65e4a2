// A small web server for the browser tests: banner and licence pages, and
// pages that misbehave. It runs on its own thread, listens on 127.0.0.1 at
// an ephemeral port, and answers each connection on a thread of its own.
//
//   /banner.html     a banner page 2000 px tall with QVAppInvoke (records its
//                    argument and returns "shown"), and Calls() that returns
//                    what it got; it asks for /report/loaded once loaded and
//                    for /report/scrolled each time it scrolls (so a test
//                    outside the browser's process sees both; answered 404)
//   /license.html    a long licence text with #license and #privacy anchors
//   /thanks.html     the thank-you page opened at the end of a setup
//   /missing.html    404 with a small page
//   /hang.html       never answers (the connection stays open until Stop,
//                    or until the browser closes it: see GivenUp)
//   /loop            redirects to itself forever (302 with a new query)
//   /moved.html      redirects once to /banner.html
//   /bridge.html     RunBridgeCases() calls window.external with a table of
//                    requests (junk, other mode, no url, huge texts, a loop,
//                    QVClientLabel) and returns the answers as JSON
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiv::testing {

class PageServer {
 public:
  PageServer();
  ~PageServer();  // stops
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  bool started() const { return listen_fd_ >= 0; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // How many requests asked for `path` (without the query).
  int Requests(const std::string& path) const;
  // How many connections waiting for `path` (only /hang.html waits) the
  // browser closed before the server answered.
  int GivenUp(const std::string& path) const;
  void Stop();

 private:
  void Serve();
  void Answer(int fd);

  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
  std::map<std::string, int> given_up_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
};

}  // namespace qiv::testing
