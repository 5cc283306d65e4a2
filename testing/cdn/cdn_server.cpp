// qiv-test-cdn: see cdn_protocol.h for what it does and how it is driven.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "testing/cdn/cdn_protocol.h"
#include "testing/common/query_text.h"
#include "testing/common/server_main.h"

namespace {

// Built by Control from a /__cdn/rule query; a default-constructed Rule means ordinary serving.
// Unlike CdnRule it has no trickle field, because trickle=1 is stored as rate 512.
struct Rule {
  bool no_ranges = false;
  bool no_length = false;
  std::string header_case;  // "", "lower", "upper"
  std::string redirect;
  int redirect_code = 302;
  int64_t rate = 0;
  int64_t reset_after = -1;
  int64_t report_size = -1;
  int status = 0;
  bool hang = false;
  int64_t range_shift = 0;
  bool ranges_from_zero = false;
  bool chunked = false;
  std::string length_value;
  std::string extra_header;
  int header_byte_ms = 0;
  std::string tls;  // "", "garbage", "close", "renegotiate"
  int64_t renegotiate_after = 0;
};

// One line of /__cdn/log; callers pass id 0 and AddRecord assigns the real id.
struct Record {
  int id;
  std::string addr, method, path;
  int status;
  std::string range;
  int64_t body_bytes;
  std::string transport;
};

// One accepted connection: a plain socket, or TLS over it.
struct Peer {
  // The accepted socket; Peer never closes it.
  int fd = -1;
  // Set by OpenPeer only after a successful SSL_accept, and freed by ServeOne.
  SSL* ssl = nullptr;
  // Written to the log; OpenPeer changes it to "tls" or "tls-resumed" when a handshake succeeds.
  std::string transport = "plain";

  // Bytes read. On a plain socket 0 means the client closed; over TLS every failure, a
  // close_notify included, gives -1. Callers treat any n <= 0 as the end.
  ssize_t Receive(char* buffer, size_t size) {
    if (!ssl) {
      ssize_t n;
      do {
        n = ::recv(fd, buffer, size, 0);
      } while (n < 0 && errno == EINTR);
      return n;
    }
    size_t got = 0;
    return SSL_read_ex(ssl, buffer, size, &got) == 1 ? static_cast<ssize_t>(got) : -1;
  }

  // On a plain socket the whole buffer goes to qiv::testing::SendAll at once, so the loop only
  // repeats for TLS, where SSL_write_ex may report fewer bytes than given.
  bool SendAll(const char* data, size_t size) {
    while (size > 0) {
      size_t n = 0;
      if (ssl) {
        if (SSL_write_ex(ssl, data, size, &n) != 1) return false;
      } else {
        return qiv::testing::SendAll(fd, data, size);
      }
      data += n;
      size -= n;
    }
    return true;
  }

  // Up to `count` bytes of `file` from `*offset` (sendfile on a plain
  // socket); the bytes sent, or -1.
  ssize_t SendFile(int file, off_t* offset, size_t count) {
    // sendfile advances *offset itself; EINTR is retried.
    if (!ssl) {
      ssize_t n;
      do {
        n = ::sendfile(fd, file, offset, count);
      } while (n < 0 && errno == EINTR);
      return n;
    }
    // sendfile cannot encrypt, so over TLS the bytes are read with pread and written through SSL.
    // A call then sends at most 64 KiB, and *offset is advanced by hand to keep sendfile's
    // contract; pread's 0 at end of file is passed on so callers stop.
    char buffer[65536];
    ssize_t got = ::pread(file, buffer, std::min(count, sizeof buffer), *offset);
    if (got <= 0) return got;
    if (!SendAll(buffer, static_cast<size_t>(got))) return -1;
    *offset += got;
    return got;
  }

  // The end of an answer: close_notify over TLS, then no more writing.
  void EndWriting() {
    // SSL_shutdown sends close_notify without waiting for the client's. shutdown(SHUT_WR) then
    // sends FIN, so the client sees the end of the body, while the socket stays open for reading.
    if (ssl) SSL_shutdown(ssl);
    ::shutdown(fd, SHUT_WR);
  }
};

// Created in main before Run and only read afterwards; while it is null OpenPeer never peeks at
// the first byte.
SSL_CTX* g_tls = nullptr;  // set when the server speaks TLS

using qiv::testing::LowerText;
using qiv::testing::ParseQuery;
using qiv::testing::PercentDecode;

// Each connection runs Serve on its own thread; state_lock_ guards rules_, log_ and next_id_,
// which are shared by every connection thread.
class Server {
 public:
  explicit Server(std::string root) : root_(std::move(root)) {}

  bool Listen(const std::vector<std::string>& addrs, uint16_t port) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      uint16_t p = port;
      std::vector<int> fds;
      bool ok = true;
      for (const std::string& a : addrs) {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(p);
        if (::inet_pton(AF_INET, a.c_str(), &sa.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 128) != 0) {
          ::close(s);
          ok = false;
          break;
        }
        // Only the first listener can see p == 0; after it, p holds the chosen port for the
        // remaining addresses.
        if (p == 0) {
          socklen_t len = sizeof sa;
          ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
          p = ntohs(sa.sin_port);
        }
        fds.push_back(s);
      }
      if (ok) {
        listeners_ = fds;
        port_ = p;
        return true;
      }
      for (int s : fds) ::close(s);
      if (port != 0) return false;  // a fixed port that is taken stays taken
    }
    return false;
  }

  uint16_t port() const { return port_; }

  void Run() {
    // Serve is the callback for every connection fd; main frees g_tls once Run returns.
    threads_.Run(listeners_, [this](qiv::testing::ConnectionThreads::Connection&, int fd) { Serve(fd); });
  }

 private:
  // Sleeps up to `ms`; false when the server is stopping.
  bool Pause(int ms) {
    // The stop fd becoming readable means shutdown, so it returns false then or when threads_ is
    // stopping, and true after the full wait.
    pollfd p{qiv::testing::StopFd(), POLLIN, 0};
    int r = ::poll(&p, 1, ms);
    return !(r > 0 || threads_.stopping());
  }

  Rule FindRule(const std::string& addr, const std::string& path) {
    std::lock_guard<std::mutex> g(state_lock_);
    for (const auto& key : {std::make_pair(addr, path), std::make_pair(addr, std::string("*")),
                            std::make_pair(std::string("*"), path), std::make_pair(std::string("*"), std::string("*"))}) {
      auto it = rules_.find(key);
      if (it != rules_.end()) return it->second;
    }
    return Rule();
  }

  // Only names change; values are left as given, and any other header_case value keeps the name as
  // passed.
  std::string HeaderName(const Rule& rule, const std::string& name) {
    if (rule.header_case == "lower") return LowerText(name);
    if (rule.header_case == "upper") {
      std::string s = name;
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return s;
    }
    return name;
  }

  // Ids follow the order in which requests finish, not arrive. clear does not reset next_id_, so
  // ids keep growing after it.
  void AddRecord(Record r) {
    std::lock_guard<std::mutex> g(state_lock_);
    r.id = next_id_++;
    log_.push_back(std::move(r));
  }

  // Called only for targets starting with the prefix, so the substr start is in range.
  // "/__cdn/rule?addr=x" gives command "rule" and query "addr=x".
  std::string Control(const std::string& target) {
    size_t q = target.find('?');
    std::string command = target.substr(std::strlen(qiv::testing::kCdnControlPrefix),
                                        q == std::string::npos ? std::string::npos : q - std::strlen(qiv::testing::kCdnControlPrefix));
    auto args = ParseQuery(q == std::string::npos ? "" : target.substr(q + 1));
    if (command == "rule") {
      // Every rule starts from defaults and replaces the whole earlier rule for its pair, so keys
      // left out go back to default. atoi and atoll turn non-numeric text into 0.
      Rule r;
      if (args.count("ranges")) r.no_ranges = args["ranges"] == "0";
      if (args.count("length")) r.no_length = args["length"] == "0";
      if (args.count("case")) r.header_case = args["case"];
      if (args.count("redirect")) r.redirect = args["redirect"];
      if (args.count("redirect_code")) r.redirect_code = std::atoi(args["redirect_code"].c_str());
      if (args.count("rate")) r.rate = std::atoll(args["rate"].c_str());
      // Checked after rate, so trickle=1 wins whatever order the keys came in.
      if (args.count("trickle") && args["trickle"] == "1") r.rate = 512;
      if (args.count("reset_after")) r.reset_after = std::atoll(args["reset_after"].c_str());
      if (args.count("size")) r.report_size = std::atoll(args["size"].c_str());
      if (args.count("status")) r.status = std::atoi(args["status"].c_str());
      if (args.count("hang")) r.hang = args["hang"] == "1";
      if (args.count("range_shift")) r.range_shift = std::atoll(args["range_shift"].c_str());
      if (args.count("ranges_from_zero")) r.ranges_from_zero = args["ranges_from_zero"] == "1";
      if (args.count("chunked")) r.chunked = args["chunked"] == "1";
      if (args.count("length_value")) r.length_value = args["length_value"];
      if (args.count("extra_header")) r.extra_header = args["extra_header"];
      if (args.count("header_byte_ms")) r.header_byte_ms = std::atoi(args["header_byte_ms"].c_str());
      if (args.count("tls")) r.tls = args["tls"];
      if (args.count("renegotiate_after")) r.renegotiate_after = std::atoll(args["renegotiate_after"].c_str());
      // The file key is compared with the request path before percent decoding, as ServePeer looks
      // it up.
      std::string addr = args.count("addr") ? args["addr"] : "*";
      std::string file = args.count("file") ? args["file"] : "*";
      std::lock_guard<std::mutex> g(state_lock_);
      rules_[{addr, file}] = r;
      return "OK\n";
    }
    if (command == "clear") {
      std::lock_guard<std::mutex> g(state_lock_);
      rules_.clear();
      log_.clear();
      return "OK\n";
    }
    if (command == "log") {
      // The count includes this control connection itself, hence > 1. Up to 200 pauses of 10 ms
      // make the 2 s limit.
      for (int i = 0; i < 200 && in_flight_.load() > 1; ++i) Pause(10);
      std::lock_guard<std::mutex> g(state_lock_);
      std::string out;
      for (const Record& r : log_) {
        // Blank ranges are printed as "-" so every line keeps eight fields.
        out += std::to_string(r.id) + " " + r.addr + " " + r.method + " " + r.path + " " + std::to_string(r.status) +
               " " + (r.range.empty() ? "-" : r.range) + " " + std::to_string(r.body_bytes) + " " + r.transport + "\n";
      }
      return out;
    }
    return "unknown command\n";
  }

  void Serve(int fd) {
    // Counts every connection being served, control and hanging ones included, which is what the
    // log command waits on.
    in_flight_.fetch_add(1);
    ServeOne(fd);
    in_flight_.fetch_sub(1);
  }

  // With TLS on, a connection whose first byte opens a TLS handshake is
  // served over TLS (or gets the hostile treatment of its address's rule);
  // any other stays plain. False when the connection is over.
  bool OpenPeer(int fd, const std::string& addr, Peer* peer, Rule* connection_rule) {
    // Set first so the plain path works when TLS is off or the first byte is not a handshake.
    peer->fd = fd;
    if (!g_tls) return true;
    unsigned char first = 0;
    ssize_t n;
    do {
      // MSG_PEEK leaves the byte queued, so the HTTP parser or SSL_accept still reads it.
      n = ::recv(fd, &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // A TLS handshake record starts with content type 0x16; any other first byte means plain HTTP,
    // so control requests keep working.
    if (first != 0x16) return true;
    *connection_rule = FindRule(addr, "*");
    if (connection_rule->tls == "garbage") {
      std::string noise = "garbage, not a TLS record\r\n";
      for (int i = 0; i < 8; ++i) noise += noise;
      SendAll(fd, noise);
      AddRecord({0, addr, "TLS", "-", 0, "-", 0, "garbage"});
      return false;
    }
    if (connection_rule->tls == "close") {
      char hello[4096];
      // One read of up to 4 KiB takes in the hello; returning false then ends the connection
      // without any reply.
      ssize_t got = ::recv(fd, hello, sizeof hello, 0);  // the client's hello, unanswered
      (void)got;
      AddRecord({0, addr, "TLS", "-", 0, "-", 0, "closed"});
      return false;
    }
    peer->ssl = SSL_new(g_tls);
    if (!peer->ssl) return false;
    // TLS 1.3 has no renegotiation, so this connection is capped at 1.2.
    if (connection_rule->tls == "renegotiate") SSL_set_max_proto_version(peer->ssl, TLS1_2_VERSION);
    SSL_set_fd(peer->ssl, fd);
    if (SSL_accept(peer->ssl) != 1) {
      // Empties OpenSSL's per-thread error queue so later calls on this thread do not see this
      // failure.
      ERR_clear_error();
      AddRecord({0, addr, "TLS", "-", 0, "-", 0, "handshake-failed"});
      return false;
    }
    // Resumption is reported in the log so tests can check session reuse.
    peer->transport = SSL_session_reused(peer->ssl) ? "tls-resumed" : "tls";
    return true;
  }

  // A Peer without ssl sends plain bytes, which the TLS rules need before any handshake.
  static bool SendAll(int fd, const std::string& data) {
    Peer plain;
    plain.fd = fd;
    return plain.SendAll(data.data(), data.size());
  }

  // addr is the local address the client reached, that is which listener, not the client's
  // address; rules and the log are keyed by it.
  void ServeOne(int fd) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    char addr_text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, addr_text, sizeof addr_text);
    std::string addr = addr_text;
    Peer peer;
    Rule connection_rule;
    bool open = OpenPeer(fd, addr, &peer, &connection_rule);
    if (open) ServePeer(peer, addr, connection_rule);
    if (peer.ssl) SSL_free(peer.ssl);
  }

  // Asks the client for a renegotiation and waits (5 s at most) for its
  // answer, as a server that insists does; false when the connection is over.
  bool Renegotiate(Peer& peer) {
    // SSL_do_handshake sends the renegotiation request. The receive timeout bounds the peek at 5
    // s. It succeeds when the client sends data or the renegotiation is no longer pending.
    if (SSL_renegotiate(peer.ssl) != 1 || SSL_do_handshake(peer.ssl) != 1) return false;
    timeval limit{5, 0};
    ::setsockopt(peer.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c;
    size_t got = 0;
    bool ok = SSL_peek_ex(peer.ssl, &c, 1, &got) == 1 || SSL_renegotiate_pending(peer.ssl) == 0;
    ERR_clear_error();
    return ok;
  }

  // One request per connection, tried in this order: control, hang, status, redirect, POST, then
  // file serving.
  void ServePeer(Peer& peer, const std::string& addr, const Rule& connection_rule) {
    int fd = peer.fd;
    // Read the request head (at most 64 KiB).
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      // A head over 64 KiB, or a client that closes early, ends the connection with no answer.
      if (head.size() > 65536) return;
      ssize_t n = peer.Receive(buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    size_t line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    size_t s1 = line.find(' ');
    // "GET /a HTTP/1.1" gives s1 = 3, s2 = 6 and target "/a".
    size_t s2 = line.find(' ', s1 == std::string::npos ? 0 : s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos) return;
    std::string method = line.substr(0, s1);
    std::string target = line.substr(s1 + 1, s2 - s1 - 1);
    std::string range;
    {
      // The search runs on a lowercased copy, and the value is cut from head at the same offsets,
      // which relies on LowerText keeping the length. 8 is the length of "\r\nrange:". Blanks are
      // dropped, so "Range: bytes=0- 99" becomes "bytes=0-99"; only the first Range header counts.
      std::string low = LowerText(head);
      size_t at = low.find("\r\nrange:");
      if (at != std::string::npos) {
        size_t v = at + 8;
        size_t e = head.find("\r\n", v);
        for (size_t i = v; i < e; ++i) {
          if (head[i] != ' ' && head[i] != '\t') range.push_back(head[i]);
        }
      }
    }
    // Checked before any rule is looked up, so no rule ever alters a control answer.
    if (target.rfind(qiv::testing::kCdnControlPrefix, 0) == 0) {
      std::string body = Control(target);
      std::string resp = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
      peer.SendAll(resp.data(), resp.size());
      peer.EndWriting();
      return;
    }
    // The query string is cut off; rules and the log use the still-encoded path.
    std::string path = target.substr(0, target.find('?'));
    Record rec{0, addr, method, path, 0, range, 0, peer.transport};
    Rule rule = FindRule(addr, path);
    auto header = [&](const std::string& name, const std::string& value) {
      return HeaderName(rule, name) + ": " + value + "\r\n";
    };
    // Sends a short "<reason>\n" body (headers only for HEAD) and logs it. no_length is honoured
    // here, but length_value, chunked and the header case of the status line are not.
    auto simple = [&](int code, const std::string& reason, const std::string& extra) {
      std::string body = reason + "\n";
      std::string resp = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n" + extra;
      if (!rule.no_length) resp += header("Content-Length", std::to_string(body.size()));
      resp += header("Connection", "close") + "\r\n";
      if (method != "HEAD") resp += body;
      peer.SendAll(resp.data(), resp.size());
      rec.status = code;
      rec.body_bytes = method != "HEAD" ? static_cast<int64_t>(body.size()) : 0;
      AddRecord(rec);
    };
    // The request is never answered. The loop wakes every 200 ms and ends on stop, or when a
    // 1-byte non-blocking read shows the client closed or failed; other incoming bytes are
    // consumed one at a time. Logged with status 0.
    if (rule.hang) {
      pollfd p[2] = {{fd, POLLIN, 0}, {qiv::testing::StopFd(), POLLIN, 0}};
      while (!threads_.stopping()) {
        int r = ::poll(p, 2, 200);
        if (r > 0 && p[1].revents) break;
        if (r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
          char c;
          if (::recv(fd, &c, 1, MSG_DONTWAIT) <= 0) break;
        }
      }
      rec.status = 0;
      AddRecord(rec);
      return;
    }
    // status beats redirect; 404 gets "Not Found" and every other code "Error".
    if (rule.status) return simple(rule.status, rule.status == 404 ? "Not Found" : "Error", "");
    if (!rule.redirect.empty()) {
      return simple(rule.redirect_code, "Moved", header("Location", rule.redirect));
    }
    if (method == "POST") {
      // The body is read before answering, so closing never resets the
      // connection under the client's feet.
      std::string low = LowerText(head);
      size_t at = low.find("\r\ncontent-length:");
      // 17 is the length of "\r\ncontent-length:". Example: Content-Length 100 with 50 body bytes
      // already in head means reading until at least 100 have arrived.
      int64_t want = at == std::string::npos ? 0 : std::atoll(head.c_str() + at + 17);
      int64_t have = static_cast<int64_t>(head.size() - (head.find("\r\n\r\n") + 4));
      while (have < want) {
        ssize_t n = peer.Receive(buf, sizeof buf);
        if (n <= 0) break;
        have += n;
      }
      return simple(200, "OK", "");
    }
    // Files are served only for GET and HEAD.
    if (method != "GET" && method != "HEAD") return simple(405, "Method Not Allowed", "");
    std::string rel = PercentDecode(path);
    // Checked after decoding, so "%2e%2e" is caught too; any ".." is refused, even inside a name
    // such as "a..b".
    if (rel.find("..") != std::string::npos || rel.empty() || rel[0] != '/') return simple(404, "Not Found", "");
    int file = ::open((root_ + rel).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Missing files and anything but regular files, directories included, get 404.
    if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (file >= 0) ::close(file);
      return simple(404, "Not Found", "");
    }
    int64_t actual = st.st_size;
    // report_size changes the headers and the range bounds, never which bytes are read.
    int64_t size = rule.report_size >= 0 ? rule.report_size : actual;
    // For an empty file last is -1, and count below becomes 0.
    int64_t first = 0, last = size - 1;
    bool partial = false;
    if (!rule.no_ranges && range.rfind("bytes=", 0) == 0) {
      std::string spec = range.substr(6);
      size_t dash = spec.find('-');
      // dash > 0 rules out suffix ranges such as "bytes=-500", which get 200 and the whole file.
      // With ranges_from_zero, a start other than 0 also gets 200.
      if (dash != std::string::npos && dash > 0 && !(rule.ranges_from_zero && std::atoll(spec.c_str()) != 0)) {
        first = std::atoll(spec.substr(0, dash).c_str());
        // "bytes=0-999999" on a 1000-byte file gives last = 999.
        if (dash + 1 < spec.size()) last = std::min<int64_t>(std::atoll(spec.substr(dash + 1).c_str()), size - 1);
        if (first >= size || first > last) {
          ::close(file);
          return simple(416, "Range Not Satisfiable", header("Content-Range", "bytes */" + std::to_string(size)));
        }
        partial = true;
        if (rule.range_shift) {
          // Capped at first so the start never goes negative: 100-199 with shift 150 becomes 0-99.
          int64_t shift = std::min(rule.range_shift, first);
          first -= shift;
          last -= shift;
        }
      }
    }
    // bytes=100-199 gives count 100.
    int64_t count = size > 0 ? last - first + 1 : 0;
    std::string resp = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    // Sent ahead of all others and exactly as given, without header_case.
    if (!rule.extra_header.empty()) resp += rule.extra_header + "\r\n";
    resp += header("Content-Type", "application/octet-stream");
    if (!rule.no_ranges) resp += header("Accept-Ranges", "bytes");
    if (partial) {
      resp += header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                          std::to_string(size));
    }
    // chunked beats length_value, which beats no_length.
    if (rule.chunked) {
      resp += header("Transfer-Encoding", "chunked");
    } else if (!rule.length_value.empty()) {
      resp += header("Content-Length", rule.length_value);
    } else if (!rule.no_length) {
      resp += header("Content-Length", std::to_string(count));
    }
    resp += header("Connection", "close") + "\r\n";
    rec.status = partial ? 206 : 200;
    bool ok = true;
    // One byte per send, with a pause after each; a failed send or a stop aborts the header block.
    if (rule.header_byte_ms > 0) {
      for (size_t i = 0; ok && i < resp.size(); ++i) {
        ok = peer.SendAll(resp.data() + i, 1) && Pause(rule.header_byte_ms);
      }
    } else {
      ok = peer.SendAll(resp.data(), resp.size());
    }
    if (ok && method == "GET" && rule.chunked) {
      // The file in chunks of at most 64 KiB, each after its hexadecimal size.
      int64_t todo = std::max<int64_t>(0, std::min(count, actual - first));
      int64_t sent_chunked = 0;
      std::vector<char> piece(65536);
      while (ok && sent_chunked < todo) {
        size_t n = static_cast<size_t>(std::min<int64_t>(todo - sent_chunked, 65536));
        ssize_t got = ::pread(file, piece.data(), n, static_cast<off_t>(first + sent_chunked));
        if (got <= 0) break;
        char size_line[32];
        // A 65536-byte chunk gets the size line "10000\r\n".
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", static_cast<size_t>(got));
        ok = peer.SendAll(size_line, std::strlen(size_line)) && peer.SendAll(piece.data(), static_cast<size_t>(got)) &&
             peer.SendAll("\r\n", 2);
        sent_chunked += got;
      }
      // The closing zero chunk goes out only when every piece was sent; rate, reset_after and
      // renegotiation do not apply on this path.
      if (ok) peer.SendAll("0\r\n\r\n", 5);
      ::close(file);
      rec.body_bytes = sent_chunked;
      AddRecord(rec);
      peer.EndWriting();
      return;
    }
    int64_t sent = 0;
    if (ok && method == "GET") {
      // The body comes from the file; a reported size larger than the file
      // ends with the file.
      int64_t todo = std::max<int64_t>(0, std::min(count, actual - first));
      // Example: a 1000-byte body with reset_after 300 sends 300 bytes and then resets; a
      // reset_after of 1000 or more sends the whole body without a reset.
      bool reset = rule.reset_after >= 0 && rule.reset_after < todo;
      if (reset) todo = rule.reset_after;
      off_t off = static_cast<off_t>(first);
      auto start = std::chrono::steady_clock::now();
      bool renegotiated = false;
      while (sent < todo && !threads_.stopping()) {
        // Happens once; the chunk cap below makes it start exactly at renegotiate_after body
        // bytes, so 1000 gives a first chunk of 1000.
        if (peer.ssl && connection_rule.tls == "renegotiate" && !renegotiated &&
            sent >= connection_rule.renegotiate_after) {
          renegotiated = true;
          if (!Renegotiate(peer)) break;
        }
        // At most 1 MiB per sendfile call.
        size_t chunk = static_cast<size_t>(std::min<int64_t>(todo - sent, 1 << 20));
        if (peer.ssl && connection_rule.tls == "renegotiate" && !renegotiated) {
          chunk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk),
                                                        connection_rule.renegotiate_after - sent));
        }
        if (rule.rate > 0) {
          double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          // Bytes the elapsed time allows minus those already sent: at rate 512 after 2.5 s, 1280
          // - sent. When nothing is allowed it sleeps 20 ms; otherwise the chunk is also capped at
          // 64 KiB.
          int64_t allowed = static_cast<int64_t>(secs * static_cast<double>(rule.rate)) - sent;
          if (allowed <= 0) {
            if (!Pause(20)) break;
            continue;
          }
          chunk = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), std::min<int64_t>(allowed, 65536)));
        }
        ssize_t n = peer.SendFile(file, &off, chunk);
        // 0 means the file ended early, for example because it shrank.
        if (n <= 0) break;
        sent += n;
      }
      // SO_LINGER with zero time makes the socket's close send RST instead of FIN. It is set only
      // when the whole prefix went out.
      if (reset && sent == todo) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
    }
    ::close(file);
    rec.body_bytes = sent;
    AddRecord(rec);
    // Skipped for any reset_after, even one that did not trigger, so no FIN or close_notify goes
    // out before the reset.
    if (rule.reset_after < 0) peer.EndWriting();
  }

  std::string root_;
  std::vector<int> listeners_;
  uint16_t port_ = 0;
  qiv::testing::ConnectionThreads threads_;
  // Read by the log command to wait for other requests.
  std::atomic<int> in_flight_{0};
  std::mutex state_lock_;
  std::map<std::pair<std::string, std::string>, Rule> rules_;
  std::vector<Record> log_;
  // Starts at 1; only AddRecord advances it, under state_lock_.
  int next_id_ = 1;
};

}  // namespace

int main(int argc, char** argv) {
  std::string root = ".";
  std::vector<std::string> addrs;
  uint16_t port = 0;
  std::string tls_cert, tls_key;
  // Options come in key/value pairs; unknown keys and a lone trailing argument are ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--root") root = argv[i + 1];
    else if (k == "--addr") addrs.push_back(argv[i + 1]);
    else if (k == "--port") port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
    else if (k == "--tls-cert") tls_cert = argv[i + 1];
    else if (k == "--tls-key") tls_key = argv[i + 1];
  }
  // TLS is used only when a certificate is given; the key file is then required too.
  if (!tls_cert.empty()) {
    g_tls = SSL_CTX_new(TLS_server_method());
    if (!g_tls || SSL_CTX_use_certificate_chain_file(g_tls, tls_cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(g_tls, tls_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "qiv-test-cdn: cannot load %s / %s\n", tls_cert.c_str(), tls_key.c_str());
      return 1;
    }
  }
  if (addrs.empty()) addrs.push_back("127.0.0.1");
  for (const std::string& a : addrs) {
    // Only addresses starting with "127." are accepted, and anything else exits with 2.
    if (a.rfind("127.", 0) != 0) {
      std::fprintf(stderr, "qiv-test-cdn: %s is not a loopback address\n", a.c_str());
      return 2;
    }
  }
  if (!qiv::testing::StartServerProgram("qiv-test-cdn", addrs.front())) return 1;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // Trailing slashes were trimmed so that root_ + "/file" has one slash; a root of "/" is kept as
  // is.
  Server server(root);
  if (!server.Listen(addrs, port)) {
    std::fprintf(stderr, "qiv-test-cdn: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  // Printed only after every listener is bound. The flush matters because stdout is fully buffered
  // when it is a pipe.
  std::printf("READY %u\n", server.port());
  std::fflush(stdout);
  server.Run();
  if (g_tls) SSL_CTX_free(g_tls);
  return 0;
}
