/*
 * Serves fixed HTML pages over HTTP/1.1 on the loopback address. The constructor binds a port and
 * starts Serve on its own thread. Serve accepts each connection and hands it to a new worker
 * thread running Answer. Answer reads the request head, counts its path under mutex_, and writes a
 * page, a redirect or a 404; for /hang.html it holds the connection open instead. The accept
 * thread and every worker also poll the wake_ pipe, so one byte written by Stop wakes them all.
 */
#include "testing/pages/page_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qiv::testing {

namespace {

// QVAppInvoke and Calls let a test call into the page and read back what it received. Report
// fetches /report/<what> with the scroll offset in the query. Answer counts that request under the
// path without the query and answers it with a 404.
constexpr char kBanner[] = R"PAGE(<!DOCTYPE html><html><head><meta charset="utf-8"><title>banner</title>
<script>
var calls = [];
function QVAppInvoke(message) { calls.push(message); return "shown"; }
function Calls() { return JSON.stringify(calls); }
function Report(what) { new Image().src = "/report/" + what + "?y=" + window.scrollY; }
addEventListener("load", function () { Report("loaded"); });
addEventListener("scroll", function () { Report("scrolled"); });
</script></head><body style="margin:0;background:#1398F0;height:2000px">banner</body></html>)PAGE";

// The spacer puts #privacy 1500 px below the licence text, so the two anchors sit at different
// scroll offsets.
constexpr char kLicense[] = R"PAGE(<!DOCTYPE html><html><head><meta charset="utf-8"><title>licence</title></head>
<body><h1 id="license">End user licence agreement</h1><p>Text of the licence.</p>
<div style="height:1500px"></div><h1 id="privacy">Privacy policy</h1><p>Text of the policy.</p></body></html>)PAGE";

constexpr char kThanks[] =
    "<!DOCTYPE html><html><head><title>Thank you</title></head>"
    "<body><h1>Thank you for installing</h1><p>The product is ready.</p></body></html>";
// The body of every 404: unlisted paths such as /missing.html, and the /report/ requests made by
// the banner page.
constexpr char kMissing[] = "<!DOCTYPE html><html><body>no such page</body></html>";

// Each case: what the page sends and which member it calls. The answers (or
// the error a call threw) come back as one JSON array.
constexpr char kBridge[] = R"PAGE(<!DOCTYPE html><html><head><meta charset="utf-8"><title>bridge</title>
<script>
function Ask(member, request) {
  try {
    var r = window.external[member](request);
    return r === undefined ? "(undefined)" : String(r);
  } catch (e) { return "(threw) " + e; }
}
function RunBridgeCases() {
  var big = new Array(4 * 1024 * 1024 + 1).join("x");
  var out = [];
  out.push(typeof window.external);
  out.push(Ask("QVClientFunction", '{"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://127.0.0.1/x"}'));
  out.push(Ask("QVClientFunction", '{"action":"QV_APP_OPEN_BROWSER","mode":"other","url":"http://127.0.0.1/x"}'));
  out.push(Ask("QVClientFunction", '{"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app"}'));
  out.push(Ask("QVClientFunction", "\u0000junk\u00ff{{{"));
  out.push(Ask("QVClientFunction", big));
  out.push(Ask("QVClientFunction", '{"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"http://127.0.0.1/' + big + '"}'));
  out.push(Ask("QVClientFunction"));
  out.push(Ask("QVClientLabel", "x"));
  var loop = 0;
  for (var i = 0; i < 500; ++i) if (Ask("QVClientFunction", "junk " + i).indexOf('"status":404') > 0) ++loop;
  out.push(String(loop));
  return JSON.stringify(out);
}
</script></head><body>bridge</body></html>)PAGE";

// Loops until every byte is sent, because send may take only part of the data. EINTR retries; any
// other error, or a zero return, gives false. MSG_NOSIGNAL makes a write to a closed peer return
// an error instead of raising SIGPIPE.
bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// `extra` must consist of whole header lines ending in CRLF, as the Location lines do. Connection:
// close matches the worker closing the socket after its one answer.
std::string Response(int status, const std::string& reason, const std::string& body,
                     const std::string& extra = "") {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n" + extra +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// addr is value-initialised, so its port is 0 and the kernel picks a free one, which getsockname
// reads back into addr. On any failure listen_fd_ stays -1, started() is false and no thread is
// started.
PageServer::PageServer() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    if (fd >= 0) close(fd);
    return;
  }
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

PageServer::~PageServer() { Stop(); }

// The exchange makes the body run only once, whether Stop is called by a test, by the destructor,
// or by both.
void PageServer::Stop() {
  if (stopping_.exchange(true)) return;
  if (wake_[1] >= 0) {
    // The byte is never read, so the pipe stays readable and every later poll on wake_[0], in
    // Serve and in each worker, returns at once.
    char c = 1;
    (void)!write(wake_[1], &c, 1);
  }
  // Serve is the only code that adds workers, so joining it first means nothing is added to
  // workers_ after the swap below.
  if (thread_.joinable()) thread_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock and joining outside it lets workers that are still finishing take
    // mutex_ for counts_ and given_up_ without a deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  // The sockets and the pipe are closed only after every thread that polls them has been joined.
  if (listen_fd_ >= 0) close(listen_fd_);
  for (int& f : wake_) {
    if (f >= 0) close(f);
    f = -1;
  }
  listen_fd_ = -1;
}

std::string PageServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// Uses find rather than operator[], so asking about an unseen path returns 0 without inserting it
// into the map. Requests works the same way.
int PageServer::GivenUp(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = given_up_.find(path);
  return it == given_up_.end() ? 0 : it->second;
}

int PageServer::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

// Any event on the wake pipe ends the loop, even when a connection is also pending. A failed
// accept is skipped and polling resumes.
void PageServer::Serve() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // workers_ is pushed under mutex_ because Stop swaps it out under the same lock.
    std::lock_guard<std::mutex> lock(mutex_);
    workers_.emplace_back([this, client] {
      Answer(client);
      close(client);
    });
  }
}

// Each connection gets at most one answer, and its worker closes it once Answer returns, on every
// path.
void PageServer::Answer(int fd) {
  // Read the request head (the pages are fetched with GET only).
  std::string head;
  char buf[4096];
  // Reads until the blank line that ends the head or until 64 KiB have arrived; any request body
  // is left unread. Polling the wake pipe as well lets Stop end a worker whose client never
  // finishes its head.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // The target lies between the first two spaces. For example, "GET /loop?n=3 HTTP/1.1" gives the
  // target "/loop?n=3" and the path "/loop". A head without two spaces is dropped unanswered and
  // uncounted.
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string path = target.substr(0, target.find('?'));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before answering, so /hang.html and the 404 paths are counted too.
    ++counts_[path];
  }
  if (path == "/banner.html") {
    SendAll(fd, Response(200, "OK", kBanner));
  } else if (path == "/license.html") {
    SendAll(fd, Response(200, "OK", kLicense));
  } else if (path == "/thanks.html") {
    SendAll(fd, Response(200, "OK", kThanks));
  } else if (path == "/bridge.html") {
    SendAll(fd, Response(200, "OK", kBridge));
  } else if (path == "/moved.html") {
    SendAll(fd, Response(302, "Found", "", "Location: /banner.html\r\n"));
  } else if (path == "/loop") {
    // Requests("/loop") already includes this request, so the first one redirects to /loop?n=1 and
    // the next to ?n=2. Each Location differs only in its query, and the count ignores the query.
    SendAll(fd, Response(302, "Found", "", "Location: /loop?n=" + std::to_string(Requests("/loop")) + "\r\n"));
  } else if (path == "/hang.html") {
    // No answer until the server stops, or until the browser gives the
    // page up and closes the connection (counted).
    for (;;) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      // Stop ends the wait without counting it as given up.
      if (fds[1].revents) break;
      if (fds[0].revents) {
        char byte;
        // A readable socket that yields data is still sending its request. A recv of 0 or an error
        // means the browser closed the connection, and that is counted in given_up_.
        if (recv(fd, &byte, 1, 0) > 0) continue;  // more of a request: still waiting
        std::lock_guard<std::mutex> lock(mutex_);
        ++given_up_[path];
        break;
      }
    }
  } else {
    SendAll(fd, Response(404, "Not Found", kMissing));
  }
}

}  // namespace qiv::testing
