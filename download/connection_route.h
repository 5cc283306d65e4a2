// How one request of the engine's own clients (the segment worker, the
// small HTTP client) reaches its server: directly or through an HTTP proxy,
// in clear text or over TLS.
//
//   https, direct          TCP to the server, TLS for the URL's host
//   https, through a proxy TCP to the proxy, "CONNECT host:port", then TLS
//                          for the URL's host inside the tunnel
//   other, direct          TCP to the server, clear text
//   other, through a proxy TCP to the proxy, clear text; the request names
//                          the absolute URL and carries the proxy's
//                          credentials ("Proxy-Authorization: Basic ...")
//
// Which proxy: platform/net/proxy.h (http_proxy, https_proxy, all_proxy,
// no_proxy, curl's rules), read afresh for every request.
//
// Failures are logged here, each with one line naming the proxy or host,
// and sorted into those that another attempt may cure (a proxy or server
// that cannot be reached, a broken tunnel or handshake) and final ones: a
// proxy variable that is not a usable proxy, a proxy that refuses (407, or a
// CONNECT answered with anything but 2xx), a server certificate that is
// refused. Asking again gives the same answer to those, so callers stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/customize_socket.h"
#include "download/download_notes.h"
#include "platform/net/proxy.h"

enum class RouteFailure {
  kNone,
  kNetwork,       // may succeed on another attempt
  kProxyAddress,  // final: the proxy variable cannot be used
  kProxyRefused,  // final: the proxy refused the request or the tunnel
  kUntrusted,     // final: the server's certificate was refused
};
inline bool IsFinal(RouteFailure f) { return f != RouteFailure::kNone && f != RouteFailure::kNetwork; }
const char* RouteFailureText(RouteFailure f);

struct Route {
  bool tls = false;
  bool via_proxy = false;
  platform::net::ProxyAddress proxy;  // when via_proxy
  std::string variable;               // the variable that named the proxy

  // The target of the request line: `path`, or (clear text through a
  // proxy) "http://host[:port]" + path.
  std::wstring Target(const std::wstring& host, uint16_t port, const std::wstring& path) const;
  // "Proxy-Authorization: Basic ...\r\n" for a clear-text request through
  // a proxy with credentials; empty otherwise.
  std::wstring ProxyLines() const;
  // The proxy as logs show it ("http://host:port", no credentials).
  std::string ProxyText() const { return proxy.Text(); }
  // The proxy as "host:port" (notes).
  std::string ProxyAuthority() const { return proxy.host + ":" + std::to_string(proxy.port); }
};

// The route of a request to `scheme`://`host`. False (the cause logged,
// `route->variable` naming the variable) when the proxy variable that
// applies is not a usable HTTP proxy.
bool PlanRoute(const std::wstring& scheme, const std::wstring& host, Route* route);

// Connects `socket` along `route` to `host`:`port`: to `ip` (network
// order) when it is given and the route is direct, else by name. kNone
// when the socket is ready for the request; otherwise it is closed, and
// `notes` (when given) has the connection that was not made, the proxy's
// refusal or the refused certificate.
RouteFailure OpenRoute(CCustomizeSocket* socket, const Route& route, const std::wstring& host, uint16_t port,
                       uint32_t ip, DownloadNoteBook* notes = nullptr);

// The status line of a proxy's answer to CONNECT: "HTTP/1.x NNN reason".
// nullopt when `head` does not start with one.
struct TunnelAnswer {
  int code = 0;
  std::string reason;
};
std::optional<TunnelAnswer> ParseTunnelAnswer(std::string_view head);

// `value` with its user part (anything before the last "@" of the
// authority) replaced by "***", for logs.
std::string MaskCredentials(const std::string& value);
