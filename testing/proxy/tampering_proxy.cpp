/*
 * Provides a single-threaded forward proxy for plain GET requests to loopback servers that
 * rewrites answer bodies. Start binds the listener and runs Loop on its own thread, which serves
 * one connection at a time. Serve fetches the whole answer over HTTP/1.0, applies each swap to the
 * body in order and sends it back with a recomputed Content-Length. Stop wakes Loop through the
 * pipe, joins it and closes the descriptors.
 */
#include "testing/proxy/tampering_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qiv::testing {

namespace {

void SetTimeouts(int fd) {
  // Receives and sends that stall for 10 s fail, so one silent peer cannot hold the single serving
  // thread forever.
  timeval limit{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Plain(int status, const char* reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// The server "127.x.y.z:port" of an absolute http address, and its path.
bool SplitTarget(const std::string& target, std::string* host, uint16_t* port, std::string* path) {
  const std::string scheme = "http://";
  if (target.rfind(scheme, 0) != 0) return false;
  size_t slash = target.find('/', scheme.size());
  std::string authority = target.substr(scheme.size(), slash == std::string::npos ? std::string::npos
                                                                                     : slash - scheme.size());
  *path = slash == std::string::npos ? "/" : target.substr(slash);
  size_t colon = authority.rfind(':');
  *host = authority.substr(0, colon);
  *port = 80;
  if (colon != std::string::npos) {
    int p = std::atoi(authority.c_str() + colon + 1);
    if (p <= 0 || p > 65535) return false;
    *port = static_cast<uint16_t>(p);
  }
  return true;
}

}  // namespace

TamperingProxy::~TamperingProxy() { Stop(); }

bool TamperingProxy::Start(const std::string& address, Swaps swaps) {
  swaps_ = std::move(swaps);
  address_ = address;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) return false;
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    // Stop closes whatever was opened so far; no thread is running yet.
    Stop();
    return false;
  }
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TamperingProxy::Stop() {
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  // Closed descriptors are set to -1, so a second Stop, as from the destructor, does nothing.
  for (int* fd : {&listener_, &wake_[0], &wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::string TamperingProxy::Url() const { return "http://" + address_ + ":" + std::to_string(port_); }

void TamperingProxy::Loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    SetTimeouts(client);
    // Serving happens on the loop thread, so a second client waits in the backlog until this one
    // is done.
    Serve(client);
    ::close(client);
  }
}

void TamperingProxy::Serve(int client) {
  std::string head;
  char buf[16384];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    ssize_t n = ::recv(client, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  std::string host, path;
  uint16_t port = 0;
  // Only GET with an absolute http address whose host starts with "127." is served; inet_pton
  // below also requires a dotted address, not a name.
  if (sp1 == std::string::npos || sp2 <= sp1 || line.compare(0, sp1, "GET") != 0 ||
      !SplitTarget(line.substr(sp1 + 1, sp2 - sp1 - 1), &host, &port, &path) || host.rfind("127.", 0) != 0) {
    SendAll(client, Plain(400, "Bad Request"));
    return;
  }
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (server < 0 || ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
      ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    SendAll(client, Plain(502, "Bad Gateway"));
    return;
  }
  SetTimeouts(server);
  std::string answer;
  // The request is rebuilt as HTTP/1.0 with Connection: close, so the server ends its answer by
  // closing and the read loop collects all of it; the client's headers are not forwarded.
  if (SendAll(server, "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" + std::to_string(port) +
                          "\r\nConnection: close\r\n\r\n")) {
    for (;;) {
      ssize_t n = ::recv(server, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(server);
  size_t blank = answer.find("\r\n\r\n");
  if (blank == std::string::npos) {
    SendAll(client, Plain(502, "Bad Gateway"));
    return;
  }
  std::string body = answer.substr(blank + 4);
  bool changed = false;
  for (const auto& [from, to] : swaps_) {
    // Each search resumes after the inserted text, so a replacement that contains its own pattern
    // cannot loop: swapping "b" for "xy" in "abcb" gives "axycxy". Later swaps see the results of
    // earlier ones.
    for (size_t at = body.find(from); !from.empty() && at != std::string::npos; at = body.find(from, at + to.size())) {
      body.replace(at, from.size(), to);
      changed = true;
    }
  }
  // The head again, with the new length.
  std::string out;
  size_t pos = 0;
  // old_head keeps the status line and the headers with their CRLFs, so each find below succeeds.
  // Every header except Content-Length is copied, and a new length is written after them.
  const std::string old_head = answer.substr(0, blank + 2);
  while (pos < old_head.size()) {
    size_t end = old_head.find("\r\n", pos);
    std::string h = old_head.substr(pos, end - pos);
    pos = end + 2;
    if (strncasecmp(h.c_str(), "content-length:", 15) == 0) continue;
    out += h + "\r\n";
  }
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  relayed_++;
  if (changed) tampered_++;
  SendAll(client, out);
}

}  // namespace qiv::testing
