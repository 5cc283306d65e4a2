/*
 * Plans and opens the connection for one request. PlanRoute turns the proxy choice for the scheme
 * and host into a Route, and OpenRoute connects a socket along that Route. A direct route goes to
 * a picked address or resolves the name; a proxied route goes to the proxy. For TLS through a
 * proxy, OpenTunnel first sends CONNECT, reads the answer head up to its blank line and accepts
 * only a 2xx status with nothing after the head. TLS then starts for the URL's host. Every failure
 * closes the socket, gets one log line, can go into the notes, and becomes a RouteFailure that
 * tells callers whether another attempt makes sense.
 */
#include "download/connection_route.h"

#include <cstdlib>
#include <vector>

#include "platform/net/net.h"
#include "platform/text/text.h"
#include "support/simple_log.h"

namespace net = platform::net;

namespace {
// Bound on the CONNECT answer head: if more than 16384 bytes have come and no blank line has ended
// the head, the tunnel is given up as a network failure.
constexpr size_t kMaxTunnelAnswer = 16384;

// "host:port" with the host in ANSI bytes, used for CONNECT's request line, its Host header and
// log lines.
std::string Authority(const std::wstring& host, uint16_t port) {
  return platform::WideToAnsi(host) + ":" + std::to_string(port);
}

std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text.substr(0, 80)) out.push_back((c >= 0x20 && c < 0x7F) ? c : '?');
  return out;
}

// Opens the tunnel through the proxy the socket is connected to.
RouteFailure OpenTunnel(CCustomizeSocket* socket, const Route& route, const std::wstring& host, uint16_t port,
                        DownloadNoteBook* notes) {
  std::string proxy = route.ProxyText();
  std::string authority = Authority(host, port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // Credentials go only into the CONNECT request, so the TLS request inside the tunnel never
  // carries them to the server.
  if (route.proxy.has_credentials) request += "Proxy-Authorization: " + route.proxy.BasicAuthorization() + "\r\n";
  request += "\r\n";
  if (!socket->Send(request.data(), static_cast<int>(request.size()))) {
    QLOG("[ERROR] %d - proxy=[%s], tunnel request not sent.", proxy.c_str());
    socket->Close();
    return RouteFailure::kNetwork;
  }
  std::string head;
  std::vector<char> chunk(4096);
  size_t blank = std::string::npos;
  // Reads until the head's blank line is seen; bytes that came after it in the same read stay in
  // `head` and are checked below.
  while (blank == std::string::npos) {
    int n = socket->Receive(chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) {
      QLOG("[ERROR] %d - proxy=[%s] gave no whole answer to CONNECT [%s], size=[%d].", proxy.c_str(),
           authority.c_str(), static_cast<int>(head.size()));
      socket->Close();
      return RouteFailure::kNetwork;
    }
    size_t before = head.size();
    head.append(chunk.data(), static_cast<size_t>(n));
    // The search starts 3 bytes before the new data because "\r\n\r\n" may straddle two reads: a
    // head ending in "\r\n\r" followed by a chunk starting with "\n" is still found.
    blank = head.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (blank == std::string::npos && head.size() > kMaxTunnelAnswer) {
      QLOG("[ERROR] %d - proxy=[%s], answer to CONNECT longer than %d bytes.", proxy.c_str(),
           static_cast<int>(kMaxTunnelAnswer));
      socket->Close();
      return RouteFailure::kNetwork;
    }
  }
  // Only the head through its blank line is parsed; a head without a valid status line ends the
  // tunnel as a network failure.
  std::optional<TunnelAnswer> answer = ParseTunnelAnswer(std::string_view(head).substr(0, blank + 4));
  if (!answer) {
    QLOG("[ERROR] %d - proxy=[%s] answered CONNECT [%s] with no HTTP status: [%s].", proxy.c_str(), authority.c_str(),
         Printable(head).c_str());
    socket->Close();
    return RouteFailure::kNetwork;
  }
  // Any non-2xx answer goes into the notes before it is sorted, using only its status line (up to
  // the first CRLF, made printable and cut to 80 bytes).
  if ((answer->code < 200 || answer->code > 299) && notes) {
    notes->ProxyRefused(Printable(std::string_view(head).substr(0, head.find("\r\n"))), route.ProxyAuthority(),
                        route.proxy.has_credentials);
  }
  // A 407 means the proxy wants authentication; the log tells apart refused credentials and none
  // given, and both are final refusals.
  if (answer->code == 407) {
    if (route.proxy.has_credentials) {
      QLOG("[ERROR] %d - proxy=[%s] refused the credentials of user [%s]: %d %s.", proxy.c_str(),
           route.proxy.user.c_str(), answer->code, answer->reason.c_str());
    } else {
      QLOG("[ERROR] %d - proxy=[%s] asks for credentials (none given): %d %s.", proxy.c_str(), answer->code,
           answer->reason.c_str());
    }
    socket->Close();
    return RouteFailure::kProxyRefused;
  }
  // Every other non-2xx status is also final: asking the same proxy again gives the same answer.
  if (answer->code < 200 || answer->code > 299) {
    QLOG("[ERROR] %d - proxy=[%s] refused the tunnel to [%s]: %d %s.", proxy.c_str(), authority.c_str(),
         answer->code, answer->reason.c_str());
    socket->Close();
    return RouteFailure::kProxyRefused;
  }
  if (head.size() > blank + 4) {
    // Nothing may come before the server's TLS answer: these bytes are the
    // proxy's own (a login or error page), not a tunnel.
    QLOG("[ERROR] %d - proxy=[%s] sent %d bytes of its own after CONNECT [%s] %d: [%s].", proxy.c_str(),
         static_cast<int>(head.size() - blank - 4), authority.c_str(), answer->code,
         Printable(std::string_view(head).substr(blank + 4)).c_str());
    socket->Close();
    return RouteFailure::kNetwork;
  }
  // The socket stays open and connected to the proxy; OpenRoute starts TLS over it next.
  QLOG("[INFO] %d - proxy=[%s], tunnel to [%s] open.", proxy.c_str(), authority.c_str());
  return RouteFailure::kNone;
}
}  // namespace

// Texts for logs and notes; "?" only for a value outside the enum.
const char* RouteFailureText(RouteFailure f) {
  switch (f) {
    case RouteFailure::kNone: return "none";
    case RouteFailure::kNetwork: return "network";
    case RouteFailure::kProxyAddress: return "the proxy setting is not a usable proxy";
    case RouteFailure::kProxyRefused: return "the proxy refused the request";
    case RouteFailure::kUntrusted: return "the server's certificate was refused";
  }
  return "?";
}

std::wstring Route::Target(const std::wstring& host, uint16_t port, const std::wstring& path) const {
  if (!via_proxy || tls) return path;
  std::wstring target = L"http://" + host;
  if (port != 80) target += L":" + std::to_wstring(port);
  return target + path;
}

std::wstring Route::ProxyLines() const {
  // Over TLS the credentials went into CONNECT already, and a direct request has none to send.
  if (!via_proxy || tls || !proxy.has_credentials) return std::wstring();
  return L"Proxy-Authorization: " + platform::AnsiToWide(proxy.BasicAuthorization()) + L"\r\n";
}

std::string MaskCredentials(const std::string& value) {
  size_t start = value.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = value.find_first_of("/?#", start);
  // The search for '@' stops at the authority's end, so an '@' in the path, query or fragment is
  // left alone.
  size_t at = value.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < start) return value;
  return value.substr(0, start) + "***" + value.substr(at);
}

bool PlanRoute(const std::wstring& scheme, const std::wstring& host, Route* route) {
  *route = Route();
  // Only "https" gets TLS; any other scheme goes in clear text and is addressed as http through a
  // proxy.
  route->tls = scheme == L"https";
  std::string name = platform::WideToAnsi(host);
  // The proxy environment is read again on each call, so a changed variable applies to the next
  // request.
  net::ProxyChoice choice = net::ChooseProxy(net::ProxyEnv::FromProcess(), route->tls ? "https" : "http", name);
  route->variable = choice.variable;
  // The variable's value is read only for the log line; an empty variable name means no variable
  // applied.
  const char* value = choice.variable.empty() ? nullptr : std::getenv(choice.variable.c_str());
  std::string shown = MaskCredentials(value ? value : "");
  // On kBadAddress and kUnsupported the function returns false with route->variable already set,
  // so the caller can name the variable in its notes.
  switch (choice.kind) {
    case net::ProxyChoice::Kind::kDirect:
      return true;
    case net::ProxyChoice::Kind::kBadAddress:
      QLOG("[ERROR] %d - proxy, %s=[%s] is not a proxy address.", choice.variable.c_str(), shown.c_str());
      return false;
    case net::ProxyChoice::Kind::kUnsupported:
      QLOG("[ERROR] %d - proxy, %s=[%s] names a [%s] proxy; only http proxies are supported.",
           choice.variable.c_str(), shown.c_str(), choice.address.scheme.c_str());
      return false;
    case net::ProxyChoice::Kind::kProxy:
      break;
  }
  route->via_proxy = true;
  route->proxy = choice.address;
  return true;
}

RouteFailure OpenRoute(CCustomizeSocket* socket, const Route& route, const std::wstring& host, uint16_t port,
                       uint32_t ip, DownloadNoteBook* notes) {
  if (!route.via_proxy) {
    // A picked address (non-zero) is connected directly; 0 falls back to the name, which Connect
    // resolves to its first IPv4 address.
    int ok = ip != 0 ? socket->ConnectIp(ip, port) : socket->Connect(host.c_str(), port);
    if (!ok) {
      if (notes) {
        notes->Unreached((ip != 0 ? net::IpToText(ip) : platform::WideToAnsi(host)) + ":" + std::to_string(port),
                         socket->last_error());
      }
      return RouteFailure::kNetwork;
    }
  } else {
    std::string proxy = route.ProxyText();
    QLOG("[INFO] %d - request to [%s] through proxy=[%s] (%s).", Authority(host, port).c_str(), proxy.c_str(),
         route.variable.c_str());
    std::wstring proxy_host = platform::AnsiToWide(route.proxy.host);
    // The proxy is reached by name on its own port; `ip` plays no part on this path.
    if (!socket->Connect(proxy_host.c_str(), route.proxy.port)) {
      QLOG("[ERROR] %d - proxy=[%s] cannot be reached.", proxy.c_str());
      if (notes) notes->Unreached(route.ProxyAuthority(), socket->last_error(), true);
      return RouteFailure::kNetwork;
    }
    // Clear text through a proxy needs no tunnel, because the request line itself names the
    // absolute URL (Route::Target).
    if (route.tls) {
      RouteFailure f = OpenTunnel(socket, route, host, port, notes);
      if (f != RouteFailure::kNone) return f;
    }
  }
  if (route.tls && !socket->StartTls(host)) {
    // A kNotTls error through a proxy gets an extra log line, because the bytes came through the
    // tunnel from the far side.
    if (route.via_proxy && socket->tls_error() == net::TlsError::kNotTls) {
      QLOG("[ERROR] %d - proxy=[%s]: what came through the tunnel to [%s] is not TLS.", route.ProxyText().c_str(),
           Authority(host, port).c_str());
    }
    // Only a refused certificate is final; any other handshake failure may succeed on another
    // attempt. StartTls has already closed the socket.
    bool untrusted = socket->tls_error() == net::TlsError::kUntrusted;
    if (notes) notes->TlsFailed(Authority(host, port), socket->tls_detail(), untrusted);
    return untrusted ? RouteFailure::kUntrusted : RouteFailure::kNetwork;
  }
  return RouteFailure::kNone;
}

std::optional<TunnelAnswer> ParseTunnelAnswer(std::string_view head) {
  // Without a CRLF the whole head counts as the status line.
  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The line must read "HTTP/1.0 " or "HTTP/1.1 " followed by three digits at offsets 9 to 11,
  // then a space or the end: "HTTP/1.1 407 Proxy Authentication Required" gives code 407, and the
  // 12-byte "HTTP/1.1 200" gives code 200 with an empty reason.
  if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[8] != ' ') return std::nullopt;
  if (line[7] != '0' && line[7] != '1') return std::nullopt;
  TunnelAnswer a;
  for (size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    a.code = a.code * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return std::nullopt;
  // Three digits below 100, such as "099", are not a status.
  if (a.code < 100) return std::nullopt;
  a.reason = Printable(line.size() > 13 ? line.substr(13) : std::string_view());
  return a;
}
