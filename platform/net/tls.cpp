/*
 * Runs TLS client connections for TlsChannel on OpenSSL, through a custom BIO that reads and
 * writes the non-blocking socket and records end of stream and errno for error reporting. One
 * process-wide ClientContext, guarded by its mutex, holds the SSL_CTX built for the current
 * SSL_CERT_FILE/SSL_CERT_DIR and the resumable sessions keyed by "host:port"; when those locations
 * change the context is rebuilt and its sessions dropped. Handshake takes a reference to that
 * context and attaches the per-connection ChannelData so the OpenSSL callbacks can store sessions
 * and note refused renegotiations. It also offers a copy of a kept session. Every OpenSSL call
 * that cannot finish goes through AwaitRetry, which either polls the socket until the shared
 * deadline or turns the failure into a TlsError with words in detail_.
 */
#include "platform/net/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include "platform/net/net.h"

namespace platform::net {

namespace {

// OpenSSL reads up to this much from the socket at once (several records),
// so a fast transfer costs few receive calls.
constexpr long kReadBuffer = 256 * 1024;

// Steady-clock milliseconds, so deadlines built from it do not move when the wall clock is set.
uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// --- the socket under OpenSSL: send() without SIGPIPE, recv(), and the end
// of the stream as OpenSSL expects to be told.
struct SocketBio {
  // The socket the BIO reads and writes; deleting the SocketBio does not close it.
  int fd = -1;
  // Set when recv() returned 0; BioCtrl reports it for BIO_CTRL_EOF and AwaitRetry uses it to tell
  // a peer's close from other failures.
  bool eof = false;
  // errno of the last failed send or receive, read by AwaitRetry when OpenSSL reports
  // SSL_ERROR_SYSCALL with an empty error queue; 0 when no socket call has failed.
  int last_errno = 0;
};

int BioWrite(BIO* b, const char* data, size_t size, size_t* written) {
  auto* s = static_cast<SocketBio*>(BIO_get_data(b));
  // Cleared first so a leftover retry flag cannot make a hard failure look like a retry.
  BIO_clear_retry_flags(b);
  ssize_t n = SendBytes(s->fd, data, size);
  if (n >= 0) {
    *written = static_cast<size_t>(n);
    return 1;
  }
  s->last_errno = errno;
  // Only a would-block sets the retry flag, so SSL_get_error gives SSL_ERROR_WANT_WRITE; any other
  // errno leaves a plain failure, seen as SSL_ERROR_SYSCALL.
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(b);
  return 0;
}

int BioRead(BIO* b, char* buffer, size_t size, size_t* got) {
  auto* s = static_cast<SocketBio*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  ssize_t n = ReceiveBytes(s->fd, buffer, size);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return 1;
  }
  // An orderly end of the socket: returned without a retry flag, so OpenSSL sees end of input, and
  // the flag lets AwaitRetry name it as a close.
  if (n == 0) {
    s->eof = true;
    return 0;
  }
  s->last_errno = errno;
  if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(b);
  return 0;
}

// Flush has nothing to do because writes go straight to the socket; every other control is
// answered 0.
long BioCtrl(BIO* b, int cmd, long, void*) {
  auto* s = static_cast<SocketBio*>(BIO_get_data(b));
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return s && s->eof ? 1 : 0;
    default:
      return 0;
  }
}

int BioCreate(BIO* b) {
  // No SocketBio yet: Handshake attaches one with BIO_set_data, and BioCtrl checks for null until
  // then.
  BIO_set_data(b, nullptr);
  BIO_set_init(b, 1);
  return 1;
}

int BioDestroy(BIO* b) {
  // The BIO owns its SocketBio, so freeing the SSL, which frees the BIO, deletes it.
  delete static_cast<SocketBio*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // Built once, on first use, by a static initialiser that C++ runs on one thread only; the method
  // table is never freed.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qiv socket");
    BIO_meth_set_write_ex(m, &BioWrite);
    BIO_meth_set_read_ex(m, &BioRead);
    BIO_meth_set_ctrl(m, &BioCtrl);
    BIO_meth_set_create(m, &BioCreate);
    BIO_meth_set_destroy(m, &BioDestroy);
    return m;
  }();
  return method;
}

// --- the process-wide client context and its kept sessions.
struct ChannelData {
  std::string key;  // "host:port": whose sessions these are
  // Set by WatchAlerts when this side sends no_renegotiation; AwaitRetry then reports any later
  // failure of the connection as kRenegotiation.
  bool renegotiation_refused = false;
};

struct ClientContext {
  std::mutex lock;  // guards everything below
  SSL_CTX* ctx = nullptr;
  TrustLocations trust;
  // Newest resumable session per "host:port"; each entry holds one reference, released when
  // replaced or forgotten.
  std::map<std::string, SSL_SESSION*> sessions;
  // Index under which each SSL carries a pointer to its ChannelData, for callbacks that receive
  // only the SSL.
  int data_index = -1;

  void ForgetSessions() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    sessions.clear();
  }
};

ClientContext& Context() {
  static ClientContext* c = [] {
    auto* made = new ClientContext;  // lives to the end of the process
    made->data_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return made;
  }();
  return *c;
}

// New-session callback: returning 1 takes over OpenSSL's reference, returning 0 leaves the session
// to OpenSSL. Sessions of an SSL without ChannelData, or not resumable, are not kept; when a
// server sends several tickets each replaces the one before, so the newest stays.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
  ClientContext& c = Context();
  auto* data = static_cast<ChannelData*>(SSL_get_ex_data(ssl, c.data_index));
  if (!data || !SSL_SESSION_is_resumable(session)) return 0;
  std::lock_guard<std::mutex> g(c.lock);
  // operator[] makes a null slot for a first key, so the free below runs only when a session was
  // kept before.
  SSL_SESSION*& slot = c.sessions[data->key];
  if (slot) SSL_SESSION_free(slot);
  slot = session;
  return 1;  // the reference is ours now
}

void WatchAlerts(const SSL* ssl, int where, int value) {
  // For alerts the low byte of value is the alert description; only alerts this side writes count,
  // so a server's own alert does not set the flag.
  if (!(where & SSL_CB_WRITE_ALERT) || (value & 0xFF) != SSL_AD_NO_RENEGOTIATION) return;
  auto* data = static_cast<ChannelData*>(SSL_get_ex_data(ssl, Context().data_index));
  if (data) data->renegotiation_refused = true;
}

SSL_CTX* MakeContext(const TrustLocations& trust) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify ends the stream (the HTTP
  // lengths above tell a cut body); renegotiations are refused.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_COMPRESSION);
  // Read-ahead lets OpenSSL buffer beyond the current record, which is why Read checks
  // SSL_has_pending before returning.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadBuffer);
  // Client caching without the internal store: sessions reach the program only through KeepSession
  // and are reused only when Handshake sets one.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, &KeepSession);
  if (trust.system()) {
    SSL_CTX_set_default_verify_paths(ctx);
  } else {
    // A location that cannot be read leaves nothing trusted: every peer is refused.
    if (!trust.file.empty()) SSL_CTX_load_verify_file(ctx, trust.file.c_str());
    if (!trust.dir.empty()) SSL_CTX_load_verify_dir(ctx, trust.dir.c_str());
  }
  // Errors left by loading the trust locations are dropped from this thread's queue so a later
  // ERR_peek_error does not find them.
  ERR_clear_error();
  return ctx;
}

// A reference to the context for the current trust locations (made anew
// when they changed; the kept sessions go with the old one).
SSL_CTX* AcquireContext() {
  // Read before taking the lock; a change of SSL_CERT_FILE or SSL_CERT_DIR since the last call
  // builds a new context below.
  TrustLocations now = CurrentTrust();
  ClientContext& c = Context();
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.ctx || now.file != c.trust.file || now.dir != c.trust.dir) {
    SSL_CTX* made = MakeContext(now);
    // A failed build keeps the previous context and its sessions; the caller gets null.
    if (!made) return nullptr;
    // Connections that already hold a reference keep the old context alive; only this reference is
    // dropped.
    if (c.ctx) SSL_CTX_free(c.ctx);
    // No session from the old context is ever offered under the new one.
    c.ForgetSessions();
    c.ctx = made;
    c.trust = now;
  }
  // The caller gets its own reference and must free it; the lock keeps another thread from
  // replacing c.ctx between the check and here.
  SSL_CTX_up_ref(c.ctx);
  return c.ctx;
}

bool IsIpv4(const std::string& host) {
  in_addr a{};
  // inet_pton accepts only the dotted-quad form, so "1.2.3" or a host name gives false.
  return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The short reason when OpenSSL has one, else the full error line.
std::string ErrorText(unsigned long e) {
  const char* reason = ERR_reason_error_string(e);
  if (reason) return reason;
  char buffer[256];
  ERR_error_string_n(e, buffer, sizeof buffer);
  return buffer;
}

}  // namespace

TrustLocations CurrentTrust() {
  TrustLocations t;
  // A variable set to an empty string counts as unset, since TrustLocations::system() tests for
  // empty strings.
  if (const char* f = std::getenv("SSL_CERT_FILE")) t.file = f;
  if (const char* d = std::getenv("SSL_CERT_DIR")) t.dir = d;
  return t;
}

const char* TlsErrorName(TlsError error) {
  switch (error) {
    case TlsError::kNone: return "none";
    case TlsError::kTimeout: return "time-out";
    case TlsError::kClosed: return "closed";
    case TlsError::kNotTls: return "not tls";
    case TlsError::kUntrusted: return "untrusted";
    case TlsError::kProtocol: return "protocol";
    case TlsError::kRenegotiation: return "renegotiation";
    case TlsError::kSystem: return "system";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

void ForgetTlsSessions() {
  ClientContext& c = Context();
  std::lock_guard<std::mutex> g(c.lock);
  // Live connections keep their sessions; the next Handshake to each peer finds none to offer.
  c.ForgetSessions();
}

struct TlsChannel::State {
  SSL* ssl = nullptr;
  int fd = -1;
  // Its address is stored in the SSL as ex_data, so it must outlive the SSL; the destructor body
  // frees the SSL before members are destroyed.
  ChannelData data;
  SocketBio* bio = nullptr;  // owned by the SSL's BIO

  ~State() {
    if (!ssl) return;
    if (SSL_is_init_finished(ssl)) {
      // close_notify, best effort: the socket is non-blocking and may be gone.
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // Drops whatever shutdown or free left in this thread's error queue.
    ERR_clear_error();
  }
};

TlsChannel::TlsChannel() = default;
TlsChannel::~TlsChannel() = default;

void TlsChannel::Fail(TlsError error, const std::string& detail) {
  // The last failure wins; error() and detail() read it back.
  error_ = error;
  detail_ = detail;
}

bool TlsChannel::Handshake(int socket, const std::string& host, uint16_t port, int timeout_ms) {
  // A new handshake starts a fresh report, and replacing state_ frees any earlier connection's
  // SSL.
  error_ = TlsError::kNone;
  failed_read_ = false;
  detail_.clear();
  state_ = std::make_unique<State>();
  state_->fd = socket;
  state_->data.key = host + ":" + std::to_string(port);
  // A negative timeout becomes 0, so the first wait fails at once with kTimeout. Example: timeout
  // 5000 at NowMs 20000 gives a deadline of 25000 shared by every step of the handshake.
  uint64_t deadline = NowMs() + static_cast<uint64_t>(timeout_ms < 0 ? 0 : timeout_ms);
  SSL_CTX* ctx = AcquireContext();
  if (!ctx) {
    Fail(TlsError::kProtocol, "no TLS context");
    return false;
  }
  SSL* ssl = SSL_new(ctx);
  SSL_CTX_free(ctx);  // the SSL holds its own reference
  BIO* bio = ssl ? BIO_new(SocketMethod()) : nullptr;
  // Until state_->ssl is set the State's destructor does nothing, so these objects are freed here;
  // the BIO is not yet attached to the SSL.
  if (!ssl || !bio || SetNonBlocking(socket, true) != 0) {
    if (bio) BIO_free(bio);
    if (ssl) SSL_free(ssl);
    Fail(TlsError::kSystem, "cannot set up the connection");
    return false;
  }
  state_->ssl = ssl;
  // Made after every failure point above; from BIO_set_data on the BIO owns it.
  state_->bio = new SocketBio{socket, false, 0};
  BIO_set_data(bio, state_->bio);
  // One BIO serves both directions.
  SSL_set_bio(ssl, bio, bio);
  ClientContext& c = Context();
  SSL_set_ex_data(ssl, c.data_index, &state_->data);
  SSL_set_info_callback(ssl, &WatchAlerts);
  // Wildcards only as a whole left-most label: "*.example.com" can match, "w*.example.com" never
  // does.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // An IPv4 host is checked against the certificate's IP addresses and gets no SNI, which carries
  // only names; any other host is checked as a DNS name and sent as SNI.
  if (IsIpv4(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set1_host(ssl, host.c_str());
    SSL_set_tlsext_host_name(ssl, host.c_str());
  }
  {
    std::lock_guard<std::mutex> g(c.lock);
    auto it = c.sessions.find(state_->data.key);
    if (it != c.sessions.end()) {
      // A copy of its own: OpenSSL marks the session of a connection that
      // ends without close_notify as not resumable, which must not spoil
      // the kept one for the other connections.
      SSL_SESSION* copy = SSL_SESSION_dup(it->second);
      if (copy) {
        SSL_set_session(ssl, copy);
        // SSL_set_session took its own reference; this drops the one from the dup.
        SSL_SESSION_free(copy);
      }
    }
  }
  SSL_set_connect_state(ssl);
  for (;;) {
    // Cleared before each call so AwaitRetry's ERR_peek_error sees only this call's errors.
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r == 1) return true;
    if (!AwaitRetry(SSL_get_error(ssl, r), Step::kHandshake, deadline)) {
      // With no State left, later Read and Write fail with kClosed, and resumed(), version() and
      // cipher() give false or empty.
      state_.reset();
      return false;
    }
  }
}

bool TlsChannel::AwaitRetry(int e, Step step, uint64_t deadline) {
  SSL* ssl = state_->ssl;
  // The BIO asked for a retry: wait for the direction OpenSSL needs for what is left of the
  // deadline. Example: deadline 25000 and now 24200 leave 800 ms to poll.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    uint64_t now = NowMs();
    if (now >= deadline) {
      Fail(TlsError::kTimeout, "no answer in time");
      return false;
    }
    int left = static_cast<int>(deadline - now);
    int w = e == SSL_ERROR_WANT_READ ? WaitReadable(state_->fd, left) : WaitWritable(state_->fd, left);
    if (w > 0) return true;
    if (w == 0) {
      Fail(TlsError::kTimeout, "no answer in time");
    } else {
      Fail(TlsError::kSystem, std::strerror(errno));
    }
    return false;
  }
  // The peer sent close_notify.
  if (e == SSL_ERROR_ZERO_RETURN) {
    Fail(TlsError::kClosed, "the peer closed the connection");
    return false;
  }
  unsigned long first = ERR_peek_error();
  // A certificate refusal shows up as a generic SSL error; the verify result names the cause, so
  // it is checked first, during the handshake only.
  if (step == Step::kHandshake) {
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      Fail(TlsError::kUntrusted, X509_verify_cert_error_string(verify));
      return false;
    }
  }
  // Checked before the socket and library causes, since the peer's close that follows the refused
  // renegotiation would otherwise read as kClosed or kProtocol.
  if (state_->data.renegotiation_refused) {
    Fail(TlsError::kRenegotiation, "the peer asked for a renegotiation, which was refused");
    return false;
  }
  // No OpenSSL error queued, so the cause is the socket: an end of stream or no recorded errno is
  // a close, otherwise the recorded errno is named.
  if (e == SSL_ERROR_SYSCALL && first == 0) {
    int err = state_->bio->last_errno;
    if (state_->bio->eof || err == 0) {
      Fail(TlsError::kClosed, "the peer closed the connection");
    } else {
      Fail(TlsError::kSystem, std::strerror(err));
    }
    return false;
  }
  // Reasons meaning the bytes received are not a TLS record, such as an HTTP reply to the client's
  // hello.
  if (first != 0 && ERR_GET_LIB(first) == ERR_LIB_SSL) {
    switch (ERR_GET_REASON(first)) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_UNKNOWN_PROTOCOL:
      case SSL_R_HTTP_REQUEST:
      case SSL_R_HTTPS_PROXY_REQUEST:
        Fail(TlsError::kNotTls, "the peer does not speak TLS (" + ErrorText(first) + ")");
        return false;
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        Fail(TlsError::kClosed, "the peer closed the connection");
        return false;
      default:
        break;
    }
  }
  // An end of stream that OpenSSL reported without queuing an error.
  if (state_->bio->eof && first == 0) {
    Fail(TlsError::kClosed, "the peer closed the connection");
    return false;
  }
  Fail(TlsError::kProtocol, first != 0 ? ErrorText(first) : "TLS failure");
  return false;
}

int TlsChannel::Read(void* buffer, int size, int wait_ms) {
  if (!state_ || !state_->ssl) {
    Fail(TlsError::kClosed, "no TLS connection");
    return -1;
  }
  // A failure kept from a call that still returned data is reported now and on every later call
  // until the next Handshake: 0 for a close, -1 otherwise.
  if (failed_read_) return error_ == TlsError::kClosed ? 0 : -1;
  // Zero or negative size returns 0 without reading, the same value as an ended stream.
  if (size <= 0) return 0;
  uint64_t deadline = NowMs() + static_cast<uint64_t>(wait_ms < 0 ? 0 : wait_ms);
  SSL* ssl = state_->ssl;
  int total = 0;
  for (;;) {
    size_t got = 0;
    ERR_clear_error();
    int r = SSL_read_ex(ssl, static_cast<char*>(buffer) + total, static_cast<size_t>(size - total), &got);
    // Example: size 100, a first call yields 40 with more pending, so the loop reads again; a
    // second call of 60 fills the buffer and 100 is returned.
    if (r == 1) {
      total += static_cast<int>(got);
      // Everything OpenSSL already holds is taken; the socket is asked
      // again only on the next call.
      if (total >= size || !SSL_has_pending(ssl)) return total;
      continue;
    }
    int e = SSL_get_error(ssl, r);
    if (total > 0) {
      // A failure shows on the next call. A TLS failure (a fatal alert) is
      // named now, while OpenSSL's error queue holds it: a second read finds
      // an empty queue and looks like an orderly end. The socket's own
      // failures (a reset, an end) are read again on the next call.
      if (e == SSL_ERROR_SSL && !AwaitRetry(e, Step::kRead, deadline)) failed_read_ = true;
      return total;
    }
    // The peer's close_notify with nothing read yet.
    if (e == SSL_ERROR_ZERO_RETURN) return 0;
    // Otherwise wait and retry, or map the failure: kClosed is reported as an ended stream (0),
    // everything else as -1.
    if (!AwaitRetry(e, Step::kRead, deadline)) return error_ == TlsError::kClosed ? 0 : -1;
  }
}

bool TlsChannel::Write(const void* data, int size, int wait_ms) {
  if (!state_ || !state_->ssl) {
    Fail(TlsError::kClosed, "no TLS connection");
    return false;
  }
  uint64_t deadline = NowMs() + static_cast<uint64_t>(wait_ms < 0 ? 0 : wait_ms);
  SSL* ssl = state_->ssl;
  size_t done = 0;
  // Size 0 sends nothing and succeeds.
  while (done < static_cast<size_t>(size)) {
    size_t n = 0;
    ERR_clear_error();
    int r = SSL_write_ex(ssl, static_cast<const char*>(data) + done, static_cast<size_t>(size) - done, &n);
    if (r == 1) {
      done += n;
      continue;
    }
    // After a want-read or want-write the next try passes the same pointer and remaining length,
    // since done is unchanged.
    if (!AwaitRetry(SSL_get_error(ssl, r), Step::kWrite, deadline)) return false;
  }
  return true;
}

// False after a failed handshake, since the State is gone.
bool TlsChannel::resumed() const { return state_ && state_->ssl && SSL_session_reused(state_->ssl) == 1; }

std::string TlsChannel::version() const {
  return state_ && state_->ssl ? SSL_get_version(state_->ssl) : std::string();
}

std::string TlsChannel::cipher() const {
  const char* name = state_ && state_->ssl ? SSL_get_cipher_name(state_->ssl) : nullptr;
  return name ? name : std::string();
}

}  // namespace platform::net
