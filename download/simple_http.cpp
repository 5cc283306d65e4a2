/*
 * Implements a plain-HTTP client. PostXml checks the decoded URL's length and lets ParseUrl fill
 * host, port and path. It then loops: BuildRequest makes the request text, Execute sends it and
 * reads the whole answer, and ParseResponse decides between success, failure and a redirect. On a
 * redirect, ParseResponse rewrites url, referer and the target fields, so the next pass goes to
 * the new location. Each Execute opens its own connection on the route PlanRoute picks and closes
 * it before parsing.
 */
#include "download/simple_http.h"

#include <cstring>
#include <vector>

#include "support/simple_log.h"
#include "download/connection_route.h"
#include "support/http_text.h"
#include "support/url_reader.h"
#include "platform/text/text.h"

namespace {
const wchar_t kUserAgent[] = L"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)";
}  // namespace

// The fields are cleared first, so a URL that cannot be read leaves nothing from an earlier call.
// The port is 80 when the URL gives none. Only the scheme "http" gives 1, although host and path
// are still set for other schemes.
int CSimpleHttp::ParseUrl(const std::wstring& raw) {
  host.clear();
  path.clear();
  port = 0;
  UrlParts parts;
  if (!ReadUrl(raw, &parts)) return 0;
  host = parts.host;
  port = parts.PortOr(80);
  path = parts.path;
  return parts.scheme == L"http" ? 1 : 0;
}

std::wstring CSimpleHttp::BuildRequest(const std::wstring& method, const std::wstring& body) {
  bool post = method == L"post";
  // Through a proxy the request names the whole URL and carries the
  // proxy's credentials; a proxy setting that cannot be used fails in Execute.
  Route route;
  if (!PlanRoute(L"http", host, &route)) route = Route();
  std::wstring r;
  r += post ? L"POST " : (method == L"get" ? L"GET " : L"");
  r += route.Target(host, port, path) + L" HTTP/1.1\r\n";
  r += L"Accept: */*\r\n";
  // The referer is taken from the current URL's folder only when empty, and then kept;
  // ParseResponse overwrites it on every redirect.
  if (referer.empty()) referer = UrlFolder(url);
  r += L"Referer: " + referer + L"\r\n";
  r += std::wstring(L"User-Agent: ") + kUserAgent + L"\r\n";
  r += L"Host: " + host;
  // The Host line carries the port only when it differs from 80, e.g. port 8080 gives "Host:
  // h:8080".
  if (port != 80) r += L":" + std::to_wstring(port);
  r += L"\r\n";
  r += route.ProxyLines();
  if (post) {
    r += L"Content-Type: text/xml\r\n";
    // Content-Length counts the bytes of the body after ANSI conversion, not its wide characters.
    r += L"Content-Length: " + std::to_wstring(platform::WideToAnsi(body).size()) + L"\r\n";
  }
  r += L"Connection: Close\r\n";
  r += L"\r\n";
  if (post) r += body;
  return r;
}

int CSimpleHttp::Execute(const std::wstring& request, std::wstring* response, char* body, int* size) {
  Route route;
  if (!PlanRoute(L"http", host, &route)) return 0;
  if (OpenRoute(this, route, host, port, 0) != RouteFailure::kNone) return 0;
  if (!SendText(request.c_str())) {
    QLOG("[ERROR] %d - http request send failed!");
    Close();
    return 0;
  }
  // The answer is read into a fixed buffer of kResponseBufferSize bytes until Receive returns 0 or
  // the buffer is full. Anything past the buffer stays unread and is only logged.
  std::vector<char> buffer(kResponseBufferSize, 0);
  int received = 0;
  while (received < kResponseBufferSize) {
    int n = Receive(buffer.data() + received, kResponseBufferSize - received);
    if (n == 0) break;
    if (n < 0) {
      QLOG("[INFO] %d - http request receive failed!");
      Close();
      return 0;
    }
    received += n;
  }
  Close();
  std::string_view bytes(buffer.data(), static_cast<size_t>(received));
  // The header block ends at the first blank line. Without one the answer is rejected, whether the
  // buffer limit cut it or the server closed early.
  size_t blank = bytes.find("\r\n\r\n");
  if (blank == std::string_view::npos) {
    if (received >= kResponseBufferSize) {
      QLOG("[ERROR] %d - http response headers exceed %d bytes.", kResponseBufferSize);
    } else {
      QLOG("[ERROR] %d - http response without end of headers, size=[%d].", received);
    }
    return 0;
  }
  // An answer whose header block holds a NUL byte is refused before any conversion.
  if (bytes.substr(0, blank).find('\0') != std::string_view::npos) {
    QLOG("[ERROR] %d - http response headers hold a NUL byte.");
    return 0;
  }
  if (received >= kResponseBufferSize) {
    QLOG("[WARN] %d - http response larger than %d bytes, the rest is ignored.", kResponseBufferSize);
  }
  // A 407 through a proxy is only logged here; Execute still returns 1, and ParseResponse then
  // fails on the non-2xx code.
  if (route.via_proxy && ParseStatusCode(platform::AnsiToWide(bytes.substr(0, bytes.find("\r\n")))) == 407) {
    QLOG("[ERROR] %d - proxy=[%s] %s: 407.", route.ProxyText().c_str(),
         route.proxy.has_credentials ? "refused the credentials" : "asks for credentials (none given)");
  }
  if (response) *response = platform::AnsiToWide(bytes);
  if (body && size && *size > 0) {
    // The body starts four bytes after the blank line's offset. At most *size bytes are copied,
    // e.g. *size 20480 with 30000 body bytes copies 20480.
    size_t start = blank + 4;
    size_t count = std::min(static_cast<size_t>(*size), bytes.size() - start);
    std::memcpy(body, bytes.data() + start, count);
    *size = static_cast<int>(count);
  }
  return 1;
}

int CSimpleHttp::ParseResponse(const std::wstring& response, bool* redirect) {
  if (redirect) *redirect = false;
  size_t line_end = response.find(L"\r\n");
  std::wstring status_line = response.substr(0, line_end);
  int code = ParseStatusCode(status_line);
  if (code == 0) {
    QLOG("[ERROR] %d - http response, bad status line.");
    return 0;
  }
  // Codes 200..299 succeed and codes outside 300..399 fail. A 3xx needs a Location value that
  // ResolveLocation can turn into a URL.
  if (code >= 200 && code <= 299) return 1;
  if (code < 300 || code > 399) return 0;
  if (redirect) *redirect = true;
  LocationKind kind;
  std::wstring next = ResolveLocation(url, HeaderValue(response, L"location:"), &kind);
  if (next.empty()) {
    QLOG("[ERROR] %d - http response, redirect without location, code=[%d].", code);
    return 0;
  }
  referer = UrlFolder(url);
  if (kind == LocationKind::HostRelative) {
    // Host and port stay; the path is replaced as it stands.
    path = next.substr(UrlAuthorityEnd(url));
    url = next;
    return 1;
  }
  // An absolute location is parsed in full, so a redirect to a scheme other than http fails here.
  if (!ParseUrl(next)) return 0;
  url = next;
  return 1;
}

int CSimpleHttp::PostXml(const std::wstring& target, const std::wstring& body) {
  std::wstring decoded = UrlDecode(target);
  if (decoded.size() > kMaxDecodedUrl) {
    QLOG("[ERROR] %d - http post, url too long, length=[%d].", static_cast<int>(decoded.size()));
    return -1;
  }
  url = target;
  if (!ParseUrl(decoded)) return -1;
  // The count covers passes after the first, so the first request plus up to kMaxRedirects (10)
  // redirects run; an 11th redirect answer fails.
  for (int redirects = 0;; ++redirects) {
    if (redirects > kMaxRedirects) {
      QLOG("[ERROR] %d - http post, more than %d redirects.", kMaxRedirects);
      return -1;
    }
    std::wstring request = BuildRequest(L"post", body);
    std::wstring response;
    std::vector<char> answer(kBodyBufferSize);
    int size = kBodyBufferSize;
    if (!Execute(request, &response, answer.data(), &size)) return -1;
    bool redirect = false;
    if (!ParseResponse(response, &redirect)) return -1;
    if (!redirect) return 0;
  }
}
