/*
 * Runs a small HTTPS server inside the test process. It reads one request per connection, decodes
 * analytics uploads, keeps every request and answers by route or by the fault that is set.
 * AcceptLoop runs on its own thread and starts one Serve thread per accepted socket. Both wait in
 * poll on their socket and on the read end of a pipe, which Stop writes to wake them. All run
 * state lives in Shared behind a shared_ptr, and its mutex guards the thread list, the live
 * sockets, the kept requests and the settings.
 */
#include "testing/analytics/analytics_server.h"

#include <glib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "platform/net/net.h"

namespace qiv::testing {

namespace net = platform::net;

namespace {

// A head that reaches 64 KiB without its blank line ends the connection unanswered, and a larger
// Content-Length is cut to 64 MiB.
constexpr size_t kMaxHead = 64 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;

std::string Lower(std::string s) {
  // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  // Trailing "\r" is also stripped, so " gzip\r" becomes "gzip".
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Inflates in 16 KiB chunks appended to out. It succeeds only when zlib reports the stream's end
// and every input byte was used, so bytes after the gzip member count as damage.
bool Gunzip(const std::string& in, std::string* out, std::string* error) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {  // gzip wrapper only
    *error = "inflateInit2 failed";
    return false;
  }
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  char chunk[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out->append(chunk, sizeof chunk - zs.avail_out);
  } while (rc != Z_STREAM_END);
  bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  if (!whole) *error = "gzip data damaged (zlib " + std::to_string(rc) + ")";
  inflateEnd(&zs);
  return whole;
}

}  // namespace

// This is a linear scan for the first match, so a header sent with an empty value looks the same
// as one never sent.
std::string ReceivedRequest::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& [key, value] : headers) {
    if (Lower(key) == want) return value;
  }
  return std::string();
}

// The checks run in order: the fixed prefix and suffix, the bytes of the escaped text,
// percent-decoding by GLib, the Base64 alphabet and padding length, Base64 decoding, and finally
// gunzip. Each failure stops with its own message in error.
bool DecodeUploadBody(const std::string& body, std::string* gzip, std::string* batch, std::string* error) {
  const std::string prefix = "data_list=";
  const std::string suffix = "&gzip=1";
  if (body.size() < prefix.size() + suffix.size() || body.compare(0, prefix.size(), prefix) != 0 ||
      body.compare(body.size() - suffix.size(), suffix.size(), suffix) != 0) {
    *error = "body is not data_list=...&gzip=1";
    return false;
  }
  std::string encoded = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
  // Only the unreserved bytes may stand for themselves; a raw "+" or "/"
  // would be a Base64 byte the client forgot to escape.
  for (char c : encoded) {
    bool unreserved = g_ascii_isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (!unreserved && c != '%') {
      *error = std::string("unescaped byte '") + c + "'";
      return false;
    }
  }
  char* unescaped = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!unescaped) {
    *error = "bad percent-encoding";
    return false;
  }
  std::string base64 = unescaped;
  g_free(unescaped);
  for (char c : base64) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) {
      *error = "not Base64";
      return false;
    }
  }
  // The alphabet test accepts "=" anywhere, so this length test is what rejects unpadded text:
  // "QUI" fails and "QUI=" passes.
  if (base64.size() % 4 != 0) {
    *error = "Base64 without padding";
    return false;
  }
  gsize size = 0;
  guchar* bytes = g_base64_decode(base64.c_str(), &size);
  gzip->assign(reinterpret_cast<char*>(bytes), size);
  g_free(bytes);
  // Gunzip appends, so the batch must start empty.
  batch->clear();
  return Gunzip(*gzip, batch, error);
}

// Scans each object with a brace depth and an in-string flag, so braces inside strings do not
// count. For example, [{"a":"}"},{}] gives {"a":"}"} and {}. Blanks are not allowed between
// objects and commas.
bool SplitBatch(const std::string& batch, std::vector<std::string>* records) {
  records->clear();
  if (batch.size() < 2 || batch.front() != '[' || batch.back() != ']') return false;
  size_t i = 1;
  const size_t end = batch.size() - 1;
  // "[]" is a valid batch with no records.
  if (i == end) return true;
  while (i < end) {
    if (batch[i] != '{') return false;
    size_t start = i;
    int depth = 0;
    bool in_string = false;
    for (; i < end; ++i) {
      char c = batch[i];
      if (in_string) {
        // A backslash skips the next byte, so \" does not end the string.
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}' && --depth == 0) {
        break;
      }
    }
    // The text ran out before the object closed, as in "[{]".
    if (i >= end) return false;
    records->push_back(batch.substr(start, i - start + 1));
    ++i;
    if (i < end) {
      if (batch[i] != ',') return false;
      ++i;
      // A trailing comma, as in "[{},]", is rejected.
      if (i == end) return false;
    }
  }
  return true;
}

struct AnalyticsTestServer::Shared {
  SSL_CTX* ctx = nullptr;
  int listener = -1;
  int wake[2] = {-1, -1};  // written once at stop
  // AcceptLoop checks this after each poll wakes it.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  std::mutex lock;
  std::vector<std::thread> connections;
  // These are the sockets that are still being served, so Stop can shut them down to end blocked
  // reads.
  std::set<int> live;
  std::vector<ReceivedRequest> requests;
  ServerFault fault = ServerFault::kNone;
  // A value of -1 keeps the fault until it is changed, and a positive value counts down once per
  // request.
  int fault_count = -1;
  std::string track_id_answer = "{\"code\":0,\"data\":\"\"}";

  // Releases what one run (Start to Stop) made.
  void ReleaseRun() {
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
    for (int& fd : wake) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    if (listener >= 0) net::CloseSocket(listener);
    listener = -1;
  }

  // Each request takes the fault once under the lock. With count 2, the first two requests get it
  // and the third gets kNone.
  ServerFault TakeFault() {
    std::lock_guard<std::mutex> guard(lock);
    ServerFault f = fault;
    if (f != ServerFault::kNone && fault_count > 0 && --fault_count == 0) fault = ServerFault::kNone;
    return f;
  }

  // Until the peer sends something (or leaves) or the server stops.
  void WaitForPeerOrStop(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    // Only EINTR retries the poll; any other result just returns, and the caller then closes.
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
  }

  void Serve(int fd);
  void AcceptLoop();
};

void AnalyticsTestServer::Shared::Serve(int fd) {
  // This server runs inside test processes, where SIGPIPE keeps its default
  // action, and OpenSSL writes to the socket with write(): a client that
  // leaves before its answer is written would end the whole test process.
  // The connection's thread blocks the signal, so such a write just fails
  // (the signal stays pending on this thread and goes with it).
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // These timeouts make SSL_read and SSL_write on a stalled peer fail after 10 s instead of
  // holding the thread forever.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  bool reset = false;
  // This is a single SSL_write whose result is ignored; a failed write shows up only on the
  // client's side.
  auto write_all = [&](const std::string& text) { SSL_write(ssl, text.data(), static_cast<int>(text.size())); };

  // The do/while(false) lets every early break fall through to the shared cleanup below.
  do {
    if (SSL_accept(ssl) <= 0) break;
    std::string data;
    char buf[16384];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxHead) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    if (head_end == std::string::npos) break;

    ReceivedRequest request;
    size_t line_end = data.find("\r\n");
    std::string line = data.substr(0, line_end);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.find(' ', sp1 + 1);
    // The request line needs two spaces; anything else ends the connection unanswered and
    // unrecorded.
    if (sp1 == std::string::npos || sp2 == std::string::npos) break;
    request.method = line.substr(0, sp1);
    request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t content_length = 0;
    for (size_t at = line_end + 2; at < head_end;) {
      size_t next = data.find("\r\n", at);
      std::string header = data.substr(at, next - at);
      size_t colon = header.find(':');
      if (colon != std::string::npos) {
        request.headers.emplace_back(header.substr(0, colon), Trim(header.substr(colon + 1)));
      }
      at = next + 2;
    }
    std::string length = request.Header("Content-Length");
    // strtoull gives 0 for text that is not a number, so such a body is taken as empty.
    if (!length.empty()) content_length = std::min<size_t>(std::strtoull(length.c_str(), nullptr, 10), kMaxBody);
    // This is sent before the body is read, so a client waiting for it goes on to send the body.
    if (Lower(request.Header("Expect")) == "100-continue") write_all("HTTP/1.1 100 Continue\r\n\r\n");
    request.body = data.substr(head_end + 4);
    // The body may end short when a read fails or times out, and it keeps any bytes that arrived
    // beyond Content-Length in the first read.
    while (request.body.size() < content_length) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.body.append(buf, static_cast<size_t>(n));
    }

    bool upload = request.method == "POST" && request.target.rfind("/sa", 0) == 0;
    bool track_id = request.method == "GET" && request.target.rfind("/api/v1/prodweb/trk", 0) == 0;
    if (upload) {
      std::string error;
      request.decoded = DecodeUploadBody(request.body, &request.gzip, &request.batch, &error) &&
                        SplitBatch(request.batch, &request.records);
      // When decoding succeeds but SplitBatch fails, error is still empty, hence the generic
      // reason.
      if (!request.decoded) request.decode_error = error.empty() ? "batch is not an array of objects" : error;
    }

    // The fault is taken only after the request has been fully read, so faulted requests are kept
    // like any other.
    ServerFault f = TakeFault();
    std::string answer;
    if (f == ServerFault::kNone) {
      int status = 404;
      std::string text = "not found";
      if (upload) {
        status = 200;
        text = "ok";
      } else if (track_id) {
        status = 200;
        std::lock_guard<std::mutex> guard(lock);
        text = track_id_answer;
      }
      request.answered = status;
      answer = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
               "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(text.size()) +
               "\r\nConnection: close\r\n\r\n" + text;
    } else if (f == ServerFault::kStatus500) {
      request.answered = 500;
      answer = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 11\r\nConnection: close\r\n\r\nserver busy";
    } else if (f == ServerFault::kGarbage) {
      answer = std::string("\x01\x02\x03 this is not an answer\r\n\r\n", 29);
    }
    {
      // The request is recorded before any answer is written, so a client that has its answer
      // already finds the request here.
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(std::move(request));
    }
    // A reset skips SSL_shutdown, and the zero linger below makes close send RST.
    if (f == ServerFault::kReset) {
      reset = true;
    } else if (f == ServerFault::kSilence) {
      // Silence waits until the client sends more, closes, or Stop writes the pipe, and then just
      // closes.
      WaitForPeerOrStop(fd);
    } else {
      write_all(answer);
      SSL_shutdown(ssl);
    }
  } while (false);

  // The socket leaves live before close, so Stop never shuts down a descriptor number that is
  // already closed and possibly reused.
  SSL_free(ssl);
  {
    std::lock_guard<std::mutex> guard(lock);
    live.erase(fd);
  }
  if (reset) {
    linger hard{1, 0};  // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  ::close(fd);
}

// Returns when the pipe is readable, when stopping is set, or when poll fails other than by EINTR.
// A failed accept is skipped.
void AnalyticsTestServer::Shared::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents || stopping.load()) return;
    int fd = net::Accept(listener);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> guard(lock);
    live.insert(fd);
    // The thread is stored under the lock, so Stop joins it.
    connections.emplace_back([this, fd] { Serve(fd); });
  }
}

AnalyticsTestServer::AnalyticsTestServer() : shared_(std::make_shared<Shared>()) {}

AnalyticsTestServer::~AnalyticsTestServer() { Stop(); }

// Calls Stop first, so calling Start on a running server restarts it. The listener is opened only
// when the certificate, the key and the pipe are all in place, and any failure releases what was
// made. The port is read back from the socket, so port 0 reports the one the system chose.
bool AnalyticsTestServer::Start(const std::string& address, uint16_t port, const TestTls& tls) {
  Stop();
  Shared& s = *shared_;
  s.stopping.store(false);
  s.ctx = SSL_CTX_new(TLS_server_method());
  if (!s.ctx) return false;
  BIO* cert_bio = BIO_new_mem_buf(tls.server_cert_pem.data(), static_cast<int>(tls.server_cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(tls.server_key_pem.data(), static_cast<int>(tls.server_key_pem.size()));
  X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  bool ok = cert && key && SSL_CTX_use_certificate(s.ctx, cert) == 1 && SSL_CTX_use_PrivateKey(s.ctx, key) == 1;
  // The context keeps its own references after the use calls, so the parsed objects can be freed
  // here.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (ok && ::pipe2(s.wake, O_CLOEXEC) == 0) s.listener = net::Listen(net::TextToIp(address), port, 64);
  if (s.listener < 0) {
    s.ReleaseRun();
    return false;
  }
  address_ = address;
  port_ = net::LocalPort(s.listener);
  // Shared is captured by reference and is kept alive by shared_ptr, and its address stays the
  // same across restarts.
  s.acceptor = std::thread([&s] { s.AcceptLoop(); });
  running_ = true;
  return true;
}

// Order matters here. The acceptor is woken and joined first, so no thread is added afterwards.
// Next the live sockets are shut down to end blocked reads, and the thread list is taken under the
// lock but joined outside it, because each Serve takes the lock as it finishes. The pipe stays
// readable, so silent connections return too.
void AnalyticsTestServer::Stop() {
  if (!running_) return;
  running_ = false;
  Shared& s = *shared_;
  s.stopping.store(true);
  char one = 1;
  ssize_t ignored = ::write(s.wake[1], &one, 1);
  (void)ignored;
  s.acceptor.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    for (int fd : s.live) ::shutdown(fd, SHUT_RDWR);
    threads.swap(s.connections);
  }
  for (std::thread& t : threads) t.join();
  // ctx and the pipe are released only after every thread that uses them has been joined.
  s.ReleaseRun();
}

void AnalyticsTestServer::SetFault(ServerFault fault, int count) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->fault = fault;
  shared_->fault_count = count;
}

void AnalyticsTestServer::SetTrackIdAnswer(const std::string& body) {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->track_id_answer = body;
}

// Returns a copy taken under the lock, so callers can read it while connections are still being
// served.
std::vector<ReceivedRequest> AnalyticsTestServer::Requests() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->requests;
}

// Uses the same prefix test as Serve, so uploads that failed to decode or were faulted are
// included.
std::vector<ReceivedRequest> AnalyticsTestServer::Uploads() const {
  std::vector<ReceivedRequest> uploads;
  for (ReceivedRequest& r : Requests()) {
    if (r.method == "POST" && r.target.rfind("/sa", 0) == 0) uploads.push_back(std::move(r));
  }
  return uploads;
}

std::vector<std::string> AnalyticsTestServer::AcceptedRecords() const {
  std::vector<std::string> records;
  for (const ReceivedRequest& r : Uploads()) {
    // Faulted uploads have answered 500 or 0 and add no records.
    if (r.answered == 200) records.insert(records.end(), r.records.begin(), r.records.end());
  }
  return records;
}

}  // namespace qiv::testing
