/*
 * Implements the engine's TCP client over platform::net. A connect starts non-blocking, is waited
 * for in bounded slices, and the socket then returns to blocking mode. Each receive and send waits
 * a bounded time for readiness first. Once StartTls succeeds, a TLS channel carries every Receive
 * and Send. Close drops the TLS session before the handle. The handle is only set, closed or shut
 * down under handle_lock_, so a Shutdown from another thread either reaches the current handle or
 * finds none.
 */
#include "download/customize_socket.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "support/simple_log.h"
#include "platform/net/net.h"
#include "platform/text/text.h"

namespace net = platform::net;

CCustomizeSocket::CCustomizeSocket(const SocketLimits& limits) : limits_(limits) {
  // Reseeds the process-wide rand() sequence with the current second every time a socket is built.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
}

CCustomizeSocket::~CCustomizeSocket() {
  // Owners close first; a handle left open here would leak, so give it back
  // (the TLS session first: it may still write to the socket).
  tls_.reset();
  CloseHandle();
}

// 0 doubles as "no address": a null host or a name with no IPv4 address both give 0, and only the
// first address found is used.
uint32_t CCustomizeSocket::ResolveHost(const wchar_t* host) {
  if (!host) return 0;
  std::vector<uint32_t> ips = net::ResolveIPv4(platform::WideToAnsi(host));
  return ips.empty() ? 0 : ips.front();
}

int CCustomizeSocket::Connect(const wchar_t* host, uint16_t port) {
  // Cleared first so that a null or unresolvable host leaves last_error() at 0, meaning not known.
  last_error_ = 0;
  if (!host) {
    QLOG("[WARN] %d - socket, host is empty.");
    return 0;
  }
  uint32_t ip = ResolveHost(host);
  if (ip == 0) {
    QLOG("[ERROR] %d - socket, no find host.");
    return 0;
  }
  return ConnectIp(ip, port);
}

int CCustomizeSocket::ConnectIp(uint32_t ip, uint16_t port) {
  // Close first, so a reused instance drops its old connection and TLS session before it takes a
  // new handle.
  Close();
  last_error_ = 0;
  std::string text = net::IpToText(ip);
  int s = net::CreateTcpSocket();
  if (s < 0) {
    QLOG("[ERROR] %d - socket, create failed!, err=[%d]", net::LastError());
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(handle_lock_);
    socket_ = s;  // visible to Shutdown() while the connect is waited for
  }
  if (net::SetNonBlocking(s, true) != 0) {
    QLOG("[ERROR] %d - socket, ioctl failed, ret=[%d], err=[%d]", -1, net::LastError());
    CloseHandle();
    return 0;
  }
  int ret = net::StartConnect(s, ip, port);
  if (ret != 0) {
    int err = net::LastError();
    if (!net::IsConnectPending(err)) {
      last_error_ = err;
      QLOG("[WARN] %d - socket, connect failed! ip=[%s], ret=[%d], err=[%d]", text.c_str(), ret, err);
      CloseHandle();
      return 0;
    }
    bool ready = false;
    // With the default limits this is up to 5 waits of 5000 ms, 25 s in all, the same as the
    // handshake limit.
    for (int i = 0; i < limits_.connect_waits && !ready; ++i) {
      ready = net::WaitWritable(s, limits_.connect_wait_ms) > 0;
    }
    if (!ready) {
      // A time-out leaves last_error_ at 0, because a time-out has no errno to report.
      QLOG("[ERROR] %d - socket, ip=[%s], fd count 0, err=[%d]", text.c_str(), net::SocketError(s));
      CloseHandle();
      return 0;
    }
    // Unlike select() on Windows, poll() also reports a connect that failed
    // (refused, reset, shut down) as writable: the pending error tells.
    int pending = net::SocketError(s);
    if (pending != 0) {
      last_error_ = pending;
      QLOG("[WARN] %d - socket, connect failed! ip=[%s], ret=[%d], err=[%d]", text.c_str(), -1, pending);
      CloseHandle();
      return 0;
    }
  }
  // Back to blocking mode: from here on, every wait is the explicit readiness wait before each
  // receive or send.
  if (net::SetNonBlocking(s, false) != 0) {
    QLOG("[ERROR] %d - socket, ioctl failed, ip=[%s], ret=[%d], err=[%d]", text.c_str(), -1, net::LastError());
    CloseHandle();
    return 0;
  }
  // Address and port are recorded only on success; port_ is what StartTls hands the TLS layer for
  // session resumption.
  ip_ = ip;
  port_ = port;
  ip_text_ = platform::AnsiToWide(text);
  connected_ = 1;
  QLOG("[INFO] %d - socket, connect ok, ip=[%s]", text.c_str());
  return 1;
}

int CCustomizeSocket::Receive(char* buffer, int size, int wait_ms) {
  if (!buffer || size < 0) return -1;
  if (!connected_) {
    QLOG("[ERROR] %d - socket, receive failed! no connected.");
    return -1;
  }
  int s = socket_;
  // A negative wait_ms means the configured receive limit; 0 or more overrides it for this one
  // call.
  int limit = wait_ms >= 0 ? wait_ms : limits_.receive_wait_ms;
  if (tls_) return ReceiveTls(buffer, size, limit);
  int w = net::WaitReadable(s, limit);
  if (w < 0) {
    QLOG("[ERROR] %d - socket, receive failed! select err=[%d].", net::LastError());
    return -1;
  }
  if (w == 0) {
    QLOG("[WARN] %d - socket, receive failed! select ret=[0], err=[%d].", net::SocketError(s));
    return -1;
  }
  ssize_t n = net::ReceiveBytes(s, buffer, static_cast<size_t>(size));
  // A peer that closed leaves the instance closed, so connected() turns 0 and the next attempt
  // must connect again.
  if (n == 0) {
    QLOG("[WARN] %d - socket, receive failed! size=[0].");
    Close();
    return 0;
  }
  // An error or time-out returns -1 but keeps the connection; the caller decides whether to close
  // it.
  if (n < 0) {
    QLOG("[ERROR] %d - socket, receive failed! err=[%d]", net::LastError());
    return -1;
  }
  return static_cast<int>(n);
}

int CCustomizeSocket::Send(const char* data, int length) {
  if (!data || length <= 0 || !connected_) return 0;
  if (tls_) {
    if (tls_->Write(data, length, limits_.send_wait_ms)) return 1;
    tls_error_ = tls_->error();
    return 0;
  }
  int s = socket_;
  // Returns 0 when the socket is not writable within send_wait_ms or the single send call fails.
  if (net::WaitWritable(s, limits_.send_wait_ms) <= 0) return 0;
  return net::SendBytes(s, data, static_cast<size_t>(length)) < 0 ? 0 : 1;
}

int CCustomizeSocket::SendText(const wchar_t* text) {
  if (!text) return 0;
  std::string bytes = platform::WideToAnsi(text);
  // Send takes an int length, so a text longer than INT_MAX bytes is refused rather than cut.
  if (bytes.size() > 0x7FFFFFFF) return 0;
  return Send(bytes.data(), static_cast<int>(bytes.size()));
}

void CCustomizeSocket::CloseHandle() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  if (socket_ >= 0) net::CloseSocket(socket_);
  // Set to -1 under the lock, so a later Shutdown() does nothing instead of touching a handle that
  // was given back.
  socket_ = -1;
}

void CCustomizeSocket::Close() {
  connected_ = 0;
  tls_.reset();  // before the socket goes: it may send its close_notify
  CloseHandle();
  // port_ and ip_text_ are kept, so GetIpText() still names the last address after a close.
  ip_ = 0;
}

int CCustomizeSocket::StartTls(const std::wstring& host) {
  // Both causes are cleared first, so tls_error() and tls_detail() describe this handshake only.
  tls_error_ = net::TlsError::kNone;
  tls_detail_.clear();
  if (!connected_) {
    QLOG("[ERROR] %d - tls, no connection.");
    tls_error_ = net::TlsError::kClosed;
    return 0;
  }
  std::string name = platform::WideToAnsi(host);
  auto channel = std::make_unique<net::TlsChannel>();
  // The channel is kept only after a successful handshake, so secure() stays false when the
  // handshake fails.
  if (!channel->Handshake(socket_, name, port_, limits_.handshake_ms)) {
    tls_error_ = channel->error();
    tls_detail_ = channel->detail();
    std::string why = channel->detail();
    if (tls_error_ == net::TlsError::kUntrusted) why = "certificate refused (" + why + ")";
    QLOG("[ERROR] %d - tls, handshake with [%s] failed: %s.", name.c_str(), why.c_str());
    // A failed handshake leaves the connection unusable, so it is closed and the caller must
    // connect again.
    Close();
    return 0;
  }
  QLOG("[INFO] %d - tls, connected to [%s], %s, %s, %s.", name.c_str(), channel->version().c_str(),
       channel->cipher().c_str(), channel->resumed() ? "resumed" : "new session");
  tls_host_ = name;
  tls_ = std::move(channel);
  return 1;
}

int CCustomizeSocket::ReceiveTls(char* buffer, int size, int wait_ms) {
  int n = tls_->Read(buffer, size, wait_ms);
  if (n > 0) return n;
  // A clean end of the TLS stream is treated like a plain peer close: the instance is closed and 0
  // is returned.
  if (n == 0) {
    QLOG("[WARN] %d - socket, receive failed! size=[0].");
    Close();
    return 0;
  }
  tls_error_ = tls_->error();
  // A TLS read time-out is logged as a warning, the same way a plain wait that ran out is logged.
  if (tls_error_ == net::TlsError::kTimeout) {
    QLOG("[WARN] %d - socket, receive failed! select ret=[0], err=[%d].", 0);
  } else {
    QLOG("[ERROR] %d - socket, receive failed! tls=[%s: %s]", net::TlsErrorName(tls_error_),
         tls_->detail().c_str());
  }
  return -1;
}

void CCustomizeSocket::Shutdown() {
  std::lock_guard<std::mutex> guard(handle_lock_);
  // Only shuts the connection down, which wakes the owner's wait. The handle stays open until the
  // owner calls Close.
  if (socket_ >= 0) net::ShutdownSocket(socket_);
}

std::wstring CCustomizeSocket::GetIpText() const { return ip_text_; }
