// CCustomizeSocket: the download engine's own TCP client.
//
// One IPv4 connection with a bounded connect (5 waits of 5 s), a bounded wait
// before every receive (60 s) and every send (30 s), and one log line for
// every failure. It speaks no protocol: callers hand it bytes or a text and
// read raw bytes back.
//
// TLS: after a connect, StartTls(host) runs a TLS session over the
// connection (platform/net/tls.h: peer and host name verified, sessions
// resumed per host and port); from then on Receive and Send carry their
// bytes through it with the same time limits, and Shutdown() still wakes a
// blocked call. The handshake is bounded by its own limit (25 s, as long as
// a connect may take).
//
// An instance belongs to one thread at a time. The one exception is
// Shutdown(), which any thread may call to wake the owner out of a connect,
// receive or send wait (there is no forced thread termination: a stopping
// worker is woken this way). The socket handle is guarded by a small lock so
// that Shutdown() never touches a handle that Close() has already given back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/tls.h"

struct SocketLimits {
  int connect_wait_ms = 5000;  // one wait for the connect to finish
  int connect_waits = 5;       // waits before the connect is given up
  int receive_wait_ms = 60000;
  int send_wait_ms = 30000;
  int handshake_ms = 25000;
};

class CCustomizeSocket {
 public:
  explicit CCustomizeSocket(const SocketLimits& limits = SocketLimits());
  // Does not close an open socket: owners call Close() first.
  virtual ~CCustomizeSocket();
  CCustomizeSocket(const CCustomizeSocket&) = delete;
  CCustomizeSocket& operator=(const CCustomizeSocket&) = delete;

  // 1 connected, 0 failed. `host` may be null.
  int Connect(const wchar_t* host, uint16_t port);
  int ConnectIp(uint32_t ip, uint16_t port);  // ip in network order
  // Bytes received (>0); 0 when the peer closed (the instance is closed);
  // -1 on error or time-out (the connection stays as it is). The wait is
  // the receive limit, or `wait_ms` when that is given (>= 0).
  int Receive(char* buffer, int size, int wait_ms = -1);
  // 1 when all bytes were handed to the system in one call, else 0.
  int Send(const char* data, int length);
  // The text in the ANSI code page, without terminator.
  int SendText(const wchar_t* text);
  void Close();
  // Wakes a connect, receive or send wait of the owning thread (any thread).
  void Shutdown();

  // A TLS session for `host` over the open connection. 1, or 0 with the
  // cause logged and in tls_error(), the connection closed.
  int StartTls(const std::wstring& host);
  bool secure() const { return tls_ != nullptr; }
  bool tls_resumed() const { return tls_ && tls_->resumed(); }
  // Why the last TLS step (handshake, receive, send) failed; kNone when it did not.
  platform::net::TlsError tls_error() const { return tls_error_; }
  // The last failed handshake's cause in words ("certificate has expired").
  const std::string& tls_detail() const { return tls_detail_; }

  std::wstring GetIpText() const;
  static uint32_t ResolveHost(const wchar_t* host);

  int connected() const { return connected_; }
  uint16_t port() const { return port_; }
  uint32_t ip() const { return ip_; }
  const SocketLimits& limits() const { return limits_; }
  // The errno value of the last connect that failed (0: none, or not known:
  // a time-out, no address, a stop).
  int last_error() const { return last_error_; }

 protected:
  SocketLimits limits_;

 private:
  void CloseHandle();
  int ReceiveTls(char* buffer, int size, int wait_ms);

  mutable std::mutex handle_lock_;  // guards socket_ against Shutdown() from other threads
  int socket_ = -1;
  int connected_ = 0;
  uint16_t port_ = 0;
  uint32_t ip_ = 0;
  std::wstring ip_text_;
  int last_error_ = 0;
  std::unique_ptr<platform::net::TlsChannel> tls_;  // set while a TLS session runs
  std::string tls_host_;
  platform::net::TlsError tls_error_ = platform::net::TlsError::kNone;
  std::string tls_detail_;
};
