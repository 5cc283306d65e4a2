// qiv-test-proxy: see proxy_protocol.h for what it does and how it is driven.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/common/query_text.h"
#include "testing/common/server_main.h"
#include "testing/proxy/proxy_protocol.h"

namespace {

using qiv::testing::LowerText;
using qiv::testing::ParseQuery;
using qiv::testing::RequestHeader;
using qiv::testing::SendAll;

// The one rule every proxied request follows; -1 and 0 mean off, matching the keys of the
// /__proxy/rule query.
struct Rule {
  int64_t reset_after = -1;
  int connect_status = 0;
  int connect_html = 0;
};

// One finished request in the log: down counts bytes from the server, up bytes from the client;
// Add assigns the id.
struct Record {
  int id = 0;
  std::string method, target;
  int status = 0;
  int64_t down = 0, up = 0;
};

bool SendText(int fd, const std::string& text) { return SendAll(fd, text.data(), text.size()); }

std::string Base64(const std::string& in) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 input bytes, plus a
  // terminating NUL, hence the size; for "u:p" that is 4 characters, and the NUL is left out of
  // the result.
  std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

// A connection to a loopback server, -1 when it cannot be made.
int ConnectLoopback(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return -1;
  int s = -1;
  auto* sa = reinterpret_cast<sockaddr_in*>(list->ai_addr);
  if ((ntohl(sa->sin_addr.s_addr) >> 24) == 127) {
    s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0 && ::connect(s, list->ai_addr, list->ai_addrlen) != 0) {
      ::close(s);
      s = -1;
    }
  }
  ::freeaddrinfo(list);
  return s;
}

class Proxy {
 public:
  Proxy(std::string user, std::string password) {
    // An empty user and password leave expected_auth_ empty, which turns the Proxy-Authorization
    // check off.
    if (!user.empty() || !password.empty()) expected_auth_ = "Basic " + Base64(user + ":" + password);
  }

  bool Listen(const std::string& addr, uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 128) != 0) {
      ::close(s);
      return false;
    }
    // With port 0 the kernel picks a free port; getsockname reads back the one actually bound so
    // that READY can report it.
    socklen_t len = sizeof sa;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    listener_ = s;
    port_ = ntohs(sa.sin_port);
    return true;
  }
  uint16_t port() const { return port_; }

  void Run() {
    // in_flight_ counts the connections being served, so that a log request can wait for the
    // others to finish.
    threads_.Run({listener_}, [this](qiv::testing::ConnectionThreads::Connection& conn, int client) {
      in_flight_.fetch_add(1);
      Serve(conn, client);
      in_flight_.fetch_sub(1);
    });
  }

 private:
  Rule CurrentRule() {
    std::lock_guard<std::mutex> g(state_lock_);
    return rule_;
  }

  void Add(Record r) {
    std::lock_guard<std::mutex> g(state_lock_);
    // Ids are taken under the lock when a request finishes, so they follow finishing order, not
    // arrival order.
    r.id = next_id_++;
    log_.push_back(std::move(r));
  }

  std::string Control(const std::string& target) {
    size_t prefix = std::strlen(qiv::testing::kProxyControlPrefix);
    size_t q = target.find('?');
    // The command is the text between the prefix and the query: "/__proxy/rule?reset_after=5"
    // gives "rule" and the argument reset_after=5.
    std::string command = target.substr(prefix, q == std::string::npos ? std::string::npos : q - prefix);
    auto args = ParseQuery(q == std::string::npos ? "" : target.substr(q + 1));
    if (command == "rule") {
      // A rule request replaces the whole rule: keys left out go back to their defaults, not to
      // their previous values.
      Rule r;
      if (args.count("reset_after")) r.reset_after = std::atoll(args["reset_after"].c_str());
      if (args.count("connect_status")) r.connect_status = std::atoi(args["connect_status"].c_str());
      if (args.count("connect_html")) r.connect_html = std::atoi(args["connect_html"].c_str());
      std::lock_guard<std::mutex> g(state_lock_);
      rule_ = r;
      return "OK\n";
    }
    if (command == "clear") {
      std::lock_guard<std::mutex> g(state_lock_);
      rule_ = Rule();
      log_.clear();
      return "OK\n";
    }
    if (command == "log") {
      // The log request itself counts as one in flight, so it waits while any other is served. It
      // polls every 10 ms up to 200 times, about 2 s, and then answers anyway.
      for (int i = 0; i < 200 && in_flight_.load() > 1; ++i) ::usleep(10000);
      std::lock_guard<std::mutex> g(state_lock_);
      std::string out;
      for (const Record& r : log_) {
        out += std::to_string(r.id) + " " + r.method + " " + r.target + " " + std::to_string(r.status) + " " +
               std::to_string(r.down) + " " + std::to_string(r.up) + "\n";
      }
      return out;
    }
    return "unknown command\n";
  }

  // Each error answer closes the connection and carries its reason phrase as a one-line body;
  // extra must be whole header lines ending in CRLF.
  static void Answer(int fd, int code, const std::string& reason, const std::string& extra = "") {
    std::string body = reason + "\n";
    SendText(fd, "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra +
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  }

  void Serve(qiv::testing::ConnectionThreads::Connection& conn, int fd) {
    std::string head;
    char buf[16384];
    size_t blank = std::string::npos;
    // Reads until the blank line that ends the head. A head over 64 KiB, or a closed or failed
    // connection, ends the request unanswered and unlogged.
    while ((blank = head.find("\r\n\r\n")) == std::string::npos) {
      if (head.size() > 65536) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    // Bytes after the head, such as a request body or a TLS hello after CONNECT, are kept and sent
    // on to the server first.
    std::string rest = head.substr(blank + 4);  // what the client sent after its head
    head.resize(blank + 4);
    std::string line = head.substr(0, head.find("\r\n"));
    size_t s1 = line.find(' ');
    size_t s2 = line.find(' ', s1 == std::string::npos ? 0 : s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return;
    Record rec;
    rec.method = line.substr(0, s1);
    rec.target = line.substr(s1 + 1, s2 - s1 - 1);
    // Control requests are answered before any credential check and are never logged.
    if (rec.target.rfind(qiv::testing::kProxyControlPrefix, 0) == 0) {
      std::string body = Control(rec.target);
      SendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body);
      ::shutdown(fd, SHUT_WR);
      return;
    }
    Rule rule = CurrentRule();
    // Each path below logs the request with the status passed, except the return right after a
    // stop, which logs nothing.
    auto finish = [&](int status) {
      rec.status = status;
      Add(rec);
    };
    if (!expected_auth_.empty() && RequestHeader(head, "proxy-authorization:") != expected_auth_) {
      Answer(fd, 407, "Proxy Authentication Required", "Proxy-Authenticate: Basic realm=\"qiv\"\r\n");
      return finish(407);
    }
    bool tunnel = rec.method == "CONNECT";
    std::string host, port, forward;
    if (tunnel) {
      size_t colon = rec.target.rfind(':');
      if (colon == std::string::npos) {
        Answer(fd, 400, "Bad Request");
        return finish(400);
      }
      host = rec.target.substr(0, colon);
      port = rec.target.substr(colon + 1);
      // This rule answers before any server is contacted: "Forbidden" for 403 and "Refused" for
      // any other status.
      if (rule.connect_status) {
        Answer(fd, rule.connect_status, rule.connect_status == 403 ? "Forbidden" : "Refused");
        return finish(rule.connect_status);
      }
    } else {
      // "http://host[:port]/path": forwarded in origin form.
      std::string t = rec.target;
      if (LowerText(t.substr(0, 7)) != "http://") {
        Answer(fd, 400, "Bad Request");
        return finish(400);
      }
      t.erase(0, 7);
      size_t slash = t.find('/');
      std::string authority = t.substr(0, slash);
      std::string path = slash == std::string::npos ? "/" : t.substr(slash);
      size_t colon = authority.find(':');
      host = authority.substr(0, colon);
      port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
      forward = rec.method + " " + path + line.substr(s2) + "\r\n";
      size_t at = head.find("\r\n") + 2;
      // Each header line is copied with its CRLF. The head ends with two CRLFs, so the final empty
      // line is copied too and ends the forwarded head.
      while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        std::string header = head.substr(at, end - at + 2);
        std::string low = LowerText(header);
        if (low.rfind("proxy-authorization:", 0) != 0 && low.rfind("proxy-connection:", 0) != 0) forward += header;
        at = end + 2;
      }
      forward += rest;
    }
    int server = ConnectLoopback(host, port);
    if (server < 0) {
      Answer(fd, 502, "Bad Gateway");
      return finish(502);
    }
    // The stop check right after handing over the server socket makes a stop that began meanwhile
    // end the request without answering or logging.
    conn.Own(server);
    if (conn.stopping()) return;
    if (tunnel) {
      std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      std::string page = "<html><body>Please log in to the network.</body></html>\n";
      if (rule.connect_html == 1) {
        SendText(fd, established + page);
        ::shutdown(fd, SHUT_WR);
        return finish(200);
      }
      SendText(fd, established);
      // Mode 2 waits up to 5 s for the client's first bytes and discards what arrived without
      // blocking. It then sends the page, so the client reads HTML where it expected the server's
      // reply.
      if (rule.connect_html == 2) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        SendText(fd, page);
        ::shutdown(fd, SHUT_WR);
        return finish(200);
      }
      if (!rest.empty() && !SendText(server, rest)) return finish(200);
      rec.up += static_cast<int64_t>(rest.size());
    } else if (!SendText(server, forward)) {
      return finish(502);
    } else {
      rec.up += static_cast<int64_t>(forward.size());
    }
    Relay(fd, server, rule, &rec);
    // Tunnels are logged as 200 and forwarded requests as 0, whatever the server answered.
    finish(tunnel ? 200 : 0);
  }

  // Bytes both ways until either side ends (or the rule cuts the client).
  void Relay(int client, int server, const Rule& rule, Record* rec) {
    char buf[65536];
    // The third descriptor is the program's stop descriptor, so a stop ends the relay even while
    // both peers are idle; the 1 s timeout also rechecks threads_.stopping().
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {qiv::testing::StopFd(), POLLIN, 0}};
    bool client_open = true;
    for (;;) {
      // After the client closes its side, fd -1 makes poll skip it while the server's answer keeps
      // flowing.
      fds[0].fd = client_open ? client : -1;
      int r = ::poll(fds, 3, 1000);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || fds[2].revents || threads_.stopping()) return;
      if (r == 0) continue;
      if (fds[1].revents) {
        size_t want = sizeof buf;
        // With a limit, each read is capped at what remains: reset_after 100000 reads 65536, then
        // 34464, and at 100000 bytes down the client is cut.
        if (rule.reset_after >= 0) {
          want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), rule.reset_after - rec->down));
        }
        // want is 0 only when reset_after is 0; then nothing is read and the cut below happens at
        // once.
        ssize_t n = want > 0 ? ::recv(server, buf, want, 0) : 0;
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 && want > 0) {
          ::shutdown(client, SHUT_WR);
          return;
        }
        if (n > 0 && !SendAll(client, buf, static_cast<size_t>(n))) return;
        rec->down += n > 0 ? n : 0;
        if (rule.reset_after >= 0 && rec->down >= rule.reset_after) {
          // SO_LINGER with a zero timeout makes closing the client socket send a reset instead of
          // a normal close.
          linger l{1, 0};  // the client sees a reset
          ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
          ::shutdown(server, SHUT_RDWR);
          return;
        }
      }
      if (client_open && fds[0].revents) {
        ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // The client's half-close is passed on to the server, which may still answer.
        if (n <= 0) {
          client_open = false;
          ::shutdown(server, SHUT_WR);
          continue;
        }
        if (!SendAll(server, buf, static_cast<size_t>(n))) return;
        rec->up += n;
      }
    }
  }

  std::string expected_auth_;
  int listener_ = -1;
  uint16_t port_ = 0;
  qiv::testing::ConnectionThreads threads_;
  std::atomic<int> in_flight_{0};
  std::mutex state_lock_;
  Rule rule_;
  std::vector<Record> log_;
  int next_id_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  std::string addr = "127.0.0.1", user, password;
  uint16_t port = 0;
  // Options come in key-value pairs; unknown keys are skipped, and a trailing key without a value
  // is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--addr") addr = argv[i + 1];
    else if (k == "--port") port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--user") user = argv[i + 1];
    else if (k == "--password") password = argv[i + 1];
  }
  if (!qiv::testing::StartServerProgram("qiv-test-proxy", addr)) return 2;
  Proxy proxy(user, password);
  if (!proxy.Listen(addr, port)) {
    std::fprintf(stderr, "qiv-test-proxy: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  // The flush is needed because the parent reads the READY line from standard output, which is
  // buffered when it is a pipe, and Run then blocks.
  std::printf("READY %u\n", proxy.port());
  std::fflush(stdout);
  proxy.Run();
  return 0;
}
