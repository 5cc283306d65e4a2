// What every test server program does at start (header only, so a server
// program needs no library): it refuses non-loopback addresses, dies with
// its parent, and turns SIGTERM / SIGINT into a byte on a pipe that its
// loops poll (StopFd), whatever signal mask it inherited; SIGPIPE is
// ignored. Then the accept loop with one thread per connection
// (ConnectionThreads), and the plain send loop of the servers.
#pragma once

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Accepts connections on the listeners until a stop signal and serves each
// on a thread of its own. At the stop every socket a connection owns is
// shut down (which wakes its thread) and every thread is joined; the
// listeners are closed.
class ConnectionThreads {
 public:
  class Connection {
   public:
    // `fd` is shut down at a stop and closed when the connection's thread ends.
    void Own(int fd) {
      std::lock_guard<std::mutex> g(lock_);
      fds_.push_back(fd);
    }
    // Whether the server is stopping.
    bool stopping() const { return stopping_->load(); }

   private:
    friend class ConnectionThreads;
    std::mutex lock_;
    std::vector<int> fds_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    const std::atomic<bool>* stopping_ = nullptr;
  };
  using Serve = std::function<void(Connection&, int client)>;

  bool stopping() const { return stopping_.load(); }

  void Run(const std::vector<int>& listeners, const Serve& serve) {
    std::vector<pollfd> fds;
    for (int s : listeners) fds.push_back({s, POLLIN, 0});
    fds.push_back({StopFd(), POLLIN, 0});
    for (;;) {
      int r = ::poll(fds.data(), fds.size(), 1000);
      Reap();
      if (r < 0 && errno != EINTR) break;
      if (r <= 0) continue;
      if (fds.back().revents) break;
      for (size_t i = 0; i + 1 < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) Start(c, serve);
      }
    }
    stopping_ = true;
    for (int s : listeners) ::close(s);
    std::lock_guard<std::mutex> g(lock_);
    for (auto& c : connections_) {
      std::lock_guard<std::mutex> f(c->lock_);
      for (int fd : c->fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& c : connections_) c->thread_.join();
    connections_.clear();
  }

 private:
  void Start(int fd, const Serve& serve) {
    auto conn = std::make_unique<Connection>();
    Connection* raw = conn.get();
    raw->stopping_ = &stopping_;
    raw->Own(fd);
    // The thread starts under the lock, so Run() never joins a thread object
    // that is still being assigned.
    std::lock_guard<std::mutex> g(lock_);
    connections_.push_back(std::move(conn));
    raw->thread_ = std::thread([raw, fd, serve] {
      serve(*raw, fd);
      std::lock_guard<std::mutex> f(raw->lock_);
      for (int s : raw->fds_) ::close(s);
      raw->fds_.clear();
      raw->done_ = true;
    });
  }

  void Reap() {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done_) {
        (*it)->thread_.join();
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace qiv::testing
