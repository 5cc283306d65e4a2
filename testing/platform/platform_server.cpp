/*
 * Runs a test platform HTTP server on one thread that multiplexes every connection with poll. It
 * serves the runtime XML and its signature, and accepts tracking posts. Start creates a wake pipe
 * and a non-blocking listener, then launches Shared::Loop. Loop collects each connection's bytes
 * in a Connection, calls Handle until a whole request has arrived, then writes the answer and
 * closes the connection. Handle classifies the request with KindOf, applies any configured
 * PlatformFault to runtime requests, records each parsed request and wakes WaitForTrackRecords.
 * The setters and readers share Shared's fields with the loop thread under Shared::lock.
 */
#include "testing/platform/platform_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/net/net.h"

namespace qiv::testing {

namespace net = platform::net;

namespace {

// A head still without its blank line past this size gets a 431. kMaxBody caps the Content-Length
// taken from the client, so a larger claimed length waits for only 16 MiB of body.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 16 * 1024 * 1024;

// Header names are matched case-insensitively, so "Content-Length" and "content-length" are
// treated alike.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Every answer announces Connection: close. Loop closes the socket once `sent` reaches the end of
// `out`.
std::string Answer(int status, const std::string& reason, const std::string& type, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The query is dropped before matching, so GET /rest/v2/downloader/runtime/?x=1 is a
// kRuntimeQuery.
PlatformRequest::Kind KindOf(const std::string& method, const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  if (method == "GET" && path == "/rest/v2/downloader/runtime/") return PlatformRequest::Kind::kRuntimeQuery;
  // A signature is either the fixed runtime.sig path or a runtime file path with ".sig" appended.
  // For example, "/a/xml/1.0.xml.sig" loses its last 4 characters to become "/a/xml/1.0.xml",
  // which the recursive call classifies as a kRuntimeFile.
  if (method == "GET" && (path == "/rest/v2/downloader/runtime.sig" ||
                          (path.ends_with(".xml.sig") && KindOf(method, path.substr(0, path.size() - 4)) ==
                                                             PlatformRequest::Kind::kRuntimeFile))) {
    return PlatformRequest::Kind::kRuntimeSignature;
  }
  if (method == "POST" && path == "/rest/v2/downloader/track") return PlatformRequest::Kind::kTrack;
  // A runtime file is a GET of a name ending in .xml directly under the last "/xml/" in the path.
  // size > xml + 9 requires at least one character before ".xml". So "/p/xml/v2.xml" matches,
  // while "/p/xml/a/v2.xml" fails because a '/' follows the name's start.
  size_t xml = path.rfind("/xml/");
  if (method == "GET" && xml != std::string::npos && path.size() > xml + 9 &&
      path.compare(path.size() - 4, 4, ".xml") == 0 && path.find('/', xml + 5) == std::string::npos) {
    return PlatformRequest::Kind::kRuntimeFile;
  }
  return PlatformRequest::Kind::kOther;
}

// One connection: its bytes so far, and the answer being written.
struct Connection {
  int fd = -1;
  // Request bytes gathered until Handle sees a whole request. While `out` is empty, Loop keeps
  // reading.
  std::string in;
  std::string out;
  // The number of bytes of `out` already written; the connection ends when this reaches
  // out.size().
  size_t sent = 0;
  bool held = false;  // a hang: nothing is written, the peer may leave
};

}  // namespace

// The fields from `requests` to `track_status` are guarded by `lock`. listener, wake and loop are
// set by Start and Stop and are only read by the loop thread.
struct PlatformTestServer::Shared {
  int listener = -1;
  int wake[2] = {-1, -1};
  std::thread loop;

  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::vector<PlatformRequest> requests;
  std::string runtime_xml;
  std::string runtime_signature;
  PlatformFault fault = PlatformFault::kNone;
  // How many more runtime requests the fault applies to. Any value not above zero keeps the fault
  // for every request.
  int fault_count = -1;
  int track_status = 200;

  // For example, after SetFault(kStatus500, 2) the first two runtime requests get the fault and
  // the second one clears it, so the third is served normally.
  PlatformFault TakeFault() {
    std::lock_guard<std::mutex> guard(lock);
    PlatformFault f = fault;
    if (f != PlatformFault::kNone && fault_count > 0 && --fault_count == 0) fault = PlatformFault::kNone;
    return f;
  }

  // The whole request when it has arrived (head and Content-Length body):
  // the answer to write (empty for a hang) and whether to hold the
  // connection. False while more is to come.
  bool Handle(Connection& c);
  void Loop();
};

bool PlatformTestServer::Shared::Handle(Connection& c) {
  size_t head_end = c.in.find("\r\n\r\n");
  // Without the blank line the head is incomplete. Once more than 64 KiB have arrived without it,
  // a 431 ends the connection instead of buffering more.
  if (head_end == std::string::npos) {
    if (c.in.size() > kMaxHead) {
      c.out = Answer(431, "Request Header Fields Too Large", "text/plain", "too large");
      return true;
    }
    return false;
  }
  PlatformRequest r;
  std::string line = c.in.substr(0, c.in.find("\r\n"));
  size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) {
    c.out = Answer(400, "Bad Request", "text/plain", "bad request");
    return true;
  }
  r.method = line.substr(0, sp1);
  r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t length = 0;
  // Scans each header line after the request line. The last Content-Length wins, and no such
  // header means no body.
  for (size_t at = c.in.find("\r\n") + 2; at < head_end;) {
    size_t next = c.in.find("\r\n", at);
    std::string header = c.in.substr(at, next - at);
    size_t colon = header.find(':');
    if (colon != std::string::npos && Lower(header.substr(0, colon)) == "content-length") {
      length = std::min<size_t>(std::strtoull(header.c_str() + colon + 1, nullptr, 10), kMaxBody);
    }
    at = next + 2;
  }
  // Waits for the whole body. For example, with "\r\n\r\n" found at index 100 and a length of 20,
  // 124 bytes must have arrived.
  if (c.in.size() < head_end + 4 + length) return false;
  r.body = c.in.substr(head_end + 4, length);
  r.kind = KindOf(r.method, r.target);

  std::string xml;
  std::string signature;
  int track_answer;
  {
    std::lock_guard<std::mutex> guard(lock);
    xml = runtime_xml;
    signature = runtime_signature;
    track_answer = track_status;
  }
  bool runtime = r.kind == PlatformRequest::Kind::kRuntimeQuery || r.kind == PlatformRequest::Kind::kRuntimeFile;
  // Only runtime queries and runtime files consume a fault; signature requests and track posts
  // never do.
  PlatformFault f = runtime ? TakeFault() : PlatformFault::kNone;
  switch (f) {
    case PlatformFault::kNone:
      if (runtime) {
        r.answered = 200;
        c.out = Answer(200, "OK", "text/xml", xml);
      } else if (r.kind == PlatformRequest::Kind::kRuntimeSignature && !signature.empty()) {
        r.answered = 200;
        c.out = Answer(200, "OK", "text/plain", signature);
      } else if (r.kind == PlatformRequest::Kind::kTrack) {
        r.answered = track_answer;
        // Any status other than 200 gets the reason "Error", with the same body.
        c.out = Answer(track_answer, track_answer == 200 ? "OK" : "Error", "text/plain", "ok");
      } else {
        r.answered = 404;
        c.out = Answer(404, "Not Found", "text/plain", "not found");
      }
      break;
    case PlatformFault::kStatus500:
      r.answered = 500;
      c.out = Answer(500, "Internal Server Error", "text/plain", "server busy");
      break;
    case PlatformFault::kHang:
      // Nothing is written, and `answered` keeps its default. Loop then only watches for the peer
      // to leave.
      c.held = true;
      break;
    case PlatformFault::kEmpty:
      r.answered = 200;
      c.out = Answer(200, "OK", "text/xml", "");
      break;
    case PlatformFault::kTruncated:
      r.answered = 200;
      // Half of the XML, cut at its byte midpoint.
      c.out = Answer(200, "OK", "text/xml", xml.substr(0, xml.size() / 2));
      break;
    case PlatformFault::kBindFirst:
      r.answered = 200;
      c.out = Answer(200, "OK", "text/xml", BindBeforeRuntime(xml));
      break;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // Recorded after the answer is chosen, and notified outside the lock, so a waiter in
    // WaitForTrackRecords can count it.
    requests.push_back(std::move(r));
  }
  changed.notify_all();
  return true;
}

void PlatformTestServer::Shared::Loop() {
  std::vector<Connection> conns;
  bool stopping = false;
  while (!stopping) {
    std::vector<pollfd> fds = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (const Connection& c : conns) {
      // A held connection is polled for reading only, so that its closing is noticed. The others
      // are read until an answer exists and then written.
      short events = c.held ? POLLIN : (c.out.empty() ? POLLIN : POLLOUT);
      fds.push_back({c.fd, events, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The loop ends after this round's connections have been served and any pending accept has
    // been taken.
    if (fds[1].revents) stopping = true;
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      // conns and fds stay in the same order, offset by the listener and pipe entries.
      short re = fds[i + 2].revents;
      if (!re) continue;
      bool done = false;
      if (c.held || c.out.empty()) {
        char buf[16384];
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n <= 0) {
          // Zero means the peer closed. EAGAIN or EINTR leave the connection open for the next
          // poll.
          done = n == 0 || (errno != EAGAIN && errno != EINTR);  // the peer left
        } else if (!c.held) {
          c.in.append(buf, static_cast<size_t>(n));
          // Once Handle fills `out`, the next poll waits for writing. A hang leaves `out` empty
          // but sets `held`, and bytes arriving later on a held connection are read and dropped.
          Handle(c);
        }
      } else {
        ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) c.sent += static_cast<size_t>(n);
        // The connection ends on a send error other than EAGAIN or EINTR, or once the last byte is
        // out.
        done = n < 0 ? (errno != EAGAIN && errno != EINTR) : c.sent == c.out.size();
      }
      if (done) {
        ::shutdown(c.fd, SHUT_RDWR);
        ::close(c.fd);
        c.fd = -1;
      }
    }
    // Closed connections are removed only after the scan, so the indices into fds stay valid
    // during it.
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });
    // A new connection joins after the scan, so its first poll entry comes in the next round.
    if (fds[0].revents & POLLIN) {
      int fd = net::Accept(listener);
      if (fd >= 0) {
        net::SetNonBlocking(fd, true);
        Connection c;
        c.fd = fd;
        conns.push_back(std::move(c));
      }
    }
  }
  // Connections still open at stop, held ones included, are closed as they are.
  for (Connection& c : conns) ::close(c.fd);
}

PlatformTestServer::PlatformTestServer() : shared_(std::make_shared<Shared>()) {}

PlatformTestServer::~PlatformTestServer() { Stop(); }

// Stopping first lets Start be called again to listen on another address or port. port_ is read
// back from the bound listener rather than copied from `port`.
bool PlatformTestServer::Start(const std::string& address, uint16_t port) {
  Stop();
  Shared& s = *shared_;
  if (::pipe2(s.wake, O_CLOEXEC) != 0) return false;
  s.listener = net::Listen(net::TextToIp(address), port, 64);
  if (s.listener < 0) {
    // The loop is not running yet, so Stop here only closes the wake pipe made above.
    Stop();
    return false;
  }
  net::SetNonBlocking(s.listener, true);
  address_ = address;
  port_ = net::LocalPort(s.listener);
  // The lambda holds Shared by reference. The destructor calls Stop, which joins the loop before
  // shared_ is released.
  s.loop = std::thread([&s] { s.Loop(); });
  return true;
}

// When no loop runs, this only closes descriptors that are still open, so it may run repeatedly
// and again from the destructor. The wake byte makes Loop's poll return so the loop finishes.
void PlatformTestServer::Stop() {
  Shared& s = *shared_;
  if (s.loop.joinable()) {
    char one = 1;
    ssize_t ignored = ::write(s.wake[1], &one, 1);
    (void)ignored;
    s.loop.join();
  }
  if (s.listener >= 0) net::CloseSocket(s.listener);
  s.listener = -1;
  for (int& fd : s.wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string PlatformTestServer::Root() const {
  return "http://" + address_ + ":" + std::to_string(port_) + "/";
}

void PlatformTestServer::SetRuntimeXml(const std::string& text) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->runtime_xml = text;
}

void PlatformTestServer::SetRuntimeSignature(const std::string& text) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->runtime_signature = text;
}

// A new fault replaces the old one together with any count it had left.
void PlatformTestServer::SetFault(PlatformFault fault, int count) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->fault = fault;
  shared_->fault_count = count;
}

void PlatformTestServer::SetTrackStatus(int status) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->track_status = status;
}

// Returns a copy, so callers can read it while the loop keeps appending.
std::vector<PlatformRequest> PlatformTestServer::Requests() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->requests;
}

// Track post bodies in arrival order; platform_main numbers its track files by this order.
std::vector<std::string> PlatformTestServer::TrackRecords() const {
  std::vector<std::string> records;
  for (const PlatformRequest& r : Requests()) {
    if (r.kind == PlatformRequest::Kind::kTrack) records.push_back(r.body);
  }
  return records;
}

// Recounts the track requests under the lock each time Handle notifies. Returns false if fewer
// than `count` arrived within `limit`.
bool PlatformTestServer::WaitForTrackRecords(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> guard(shared_->lock);
  return shared_->changed.wait_for(guard, limit, [&] {
    size_t n = 0;
    for (const PlatformRequest& r : shared_->requests) n += r.kind == PlatformRequest::Kind::kTrack;
    return n >= count;
  });
}

// Moves the first bind element to just before the first "<runtime". For example,
// "<runtime>R</runtime><bind>B</bind>" becomes "<bind>B</bind><runtime>R</runtime>". The XML is
// returned unchanged when an element is missing or bind already comes first.
std::string PlatformTestServer::BindBeforeRuntime(const std::string& xml) {
  size_t bind = xml.find("<bind");
  size_t bind_end = xml.find("</bind>");
  size_t runtime = xml.find("<runtime");
  if (bind == std::string::npos || bind_end == std::string::npos || runtime == std::string::npos ||
      runtime > bind) {
    return xml;
  }
  bind_end += std::string("</bind>").size();
  std::string element = xml.substr(bind, bind_end - bind);
  std::string rest = xml.substr(0, bind) + xml.substr(bind_end);
  // Since bind lay after runtime, cutting it out leaves the runtime offset unchanged, so inserting
  // at that offset is exact.
  return rest.insert(runtime, element);
}

// runtime_fields and the items are inserted as given, without escaping. With no items the bind
// element is omitted, so BindBeforeRuntime then returns the XML unchanged.
std::string RuntimeXml(const std::string& runtime_fields, const std::vector<std::string>& bind_items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvrp><downloader><runtime>" + runtime_fields +
                    "</runtime>";
  if (!bind_items.empty()) {
    xml += "<bind>";
    for (const std::string& item : bind_items) xml += "<item>" + item + "</item>";
    xml += "</bind>";
  }
  return xml + "</downloader></qvrp>\n";
}

}  // namespace qiv::testing
