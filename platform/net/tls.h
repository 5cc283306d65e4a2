// TLS client connections over the engine's TCP sockets (OpenSSL).
//
// Trust: the peer's certificate chain must end at a trusted certificate
// and name the host (DNS name, or the IPv4 address when the host is one).
// The trusted certificates are those of SSL_CERT_FILE and/or SSL_CERT_DIR
// when either is set (and then only those), otherwise the system's store.
// libcurl requests are given the same locations (ApplyTrustStore in
// head_probe.h), so every HTTPS request of the program trusts the same.
//
// Time limits and stopping: a TlsChannel switches its socket to
// non-blocking mode and waits with poll() for every step, each wait bounded
// by the caller's limit, so a peer that stalls in the middle of a record or
// of the handshake cannot hold a thread longer than that limit. Another
// thread that shuts the socket down (shutdown(SHUT_RDWR)) wakes the wait at
// once, as it does for a plain socket. Sends never raise SIGPIPE.
//
// Sessions: one process-wide client context. Sessions the servers hand out
// are kept per "host:port" (the newest one) and offered on the next
// connection to the same peer, so the six connections of a download resume
// the session of the first instead of doing a full handshake each.
//
// Renegotiation is refused: a TLS 1.2 server that asks for one gets a
// "no_renegotiation" alert; when it then ends the connection the failure
// is reported as kRenegotiation.
//
// A TlsChannel belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform::net {

struct TrustLocations {
  std::string file;  // SSL_CERT_FILE ("" when unset)
  std::string dir;   // SSL_CERT_DIR ("" when unset)
  bool system() const { return file.empty() && dir.empty(); }
};
TrustLocations CurrentTrust();

enum class TlsError {
  kNone,
  kTimeout,       // the peer did not answer within the limit
  kClosed,        // the peer closed the connection (during the handshake: a failure)
  kNotTls,        // what came back is not TLS (an HTTP answer, a page, noise)
  kUntrusted,     // certificate refused (chain, validity or host name)
  kProtocol,      // a TLS protocol failure (alert, bad record, ...)
  kRenegotiation, // the peer asked for a renegotiation and ended the connection when refused
  kSystem,        // a socket error (errno in the detail)
};
const char* TlsErrorName(TlsError error);

class TlsChannel {
 public:
  TlsChannel();
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // The client handshake on the connected TCP `socket` for `host` (a name,
  // or a dotted IPv4 address) at `port`, within `timeout_ms`. The socket is
  // non-blocking from here on. True when the peer is verified; otherwise
  // error() and detail() say why.
  bool Handshake(int socket, const std::string& host, uint16_t port, int timeout_ms);
  // Bytes read (>0), as many as are at hand up to `size`; 0 when the peer
  // ended the stream; -1 on a failure or when nothing arrived within
  // `wait_ms` (error() kTimeout).
  int Read(void* buffer, int size, int wait_ms);
  // All `size` bytes sent within `wait_ms`, or false.
  bool Write(const void* data, int size, int wait_ms);

  TlsError error() const { return error_; }
  // The failure in words ("certificate has expired", ...), empty when none.
  const std::string& detail() const { return detail_; }
  bool resumed() const;
  std::string version() const;  // "TLSv1.3", ...
  std::string cipher() const;

 private:
  enum class Step { kHandshake, kRead, kWrite };
  // After a call that returned `result` <= 0: waits for what it needs and
  // returns true to try again, or false with error_/detail_ set.
  bool AwaitRetry(int result, Step step, uint64_t deadline);
  void Fail(TlsError error, const std::string& detail);

  struct State;
  std::unique_ptr<State> state_;
  TlsError error_ = TlsError::kNone;
  std::string detail_;
  bool failed_read_ = false;  // a read ended in a failure (error_) that the next Read reports
};

// Drops every kept session (tests of the first, full handshake).
void ForgetTlsSessions();

}  // namespace platform::net
