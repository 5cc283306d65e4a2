// libFuzzer target: the URL, response, status-line, header-field and
// Content-Range parsers, the proxy settings (proxy addresses, no_proxy
// lists) and a proxy's answer to CONNECT must never crash or read out of
// bounds on any input, and what they accept must be consistent.
// The first byte picks the parser; the rest is the text, one character per
// byte (so NUL and high bytes reach the parsers as they would from a socket).
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/address_registry.h"
#include "download/connection_route.h"
#include "support/http_text.h"
#include "download/simple_http.h"
#include "support/url_reader.h"
#include "platform/net/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::wstring text;
  text.reserve(size - 1);
  for (size_t i = 1; i < size; ++i) text.push_back(static_cast<wchar_t>(data[i]));
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 8) {
    case 0: {
      CSimpleHttp http;
      http.url = text;
      if (http.ParseUrl(UrlDecode(text))) http.BuildRequest(L"post", text);
      std::wstring scheme, host, path;
      uint16_t port = 0;
      CrackUrl(text, &scheme, &host, &port, &path);
      break;
    }
    case 1: {
      CSimpleHttp http;
      http.url = L"http://h:81/a/b/c.xml";
      http.ParseUrl(http.url);
      bool redirect = false;
      if (http.ParseResponse(text, &redirect) && redirect) http.BuildRequest(L"get", L"");
      break;
    }
    case 2:
      ParseStatusCode(text);
      break;
    case 3:
      HeaderValue(text, L"location:");
      UrlFolder(text);
      break;
    case 4: {
      // A response head: its size fields and range, as the segment worker reads them.
      std::optional<int64_t> length = ContentLength(text);
      if (length && *length < 0) __builtin_trap();
      for (const std::wstring& value : HeaderValues(text, L"content-range:")) {
        std::optional<ContentRange> range = ParseContentRange(value);
        if (range && (range->first < 0 || range->first > range->last || (range->total >= 0 && range->last >= range->total))) {
          __builtin_trap();
        }
      }
      HasControlCharacters(HeaderValue(text, L"transfer-encoding:"));
      break;
    }
    case 6: {
      // A proxy variable's value, and a no_proxy list (after the first NUL)
      // tried on a host (after the second).
      std::string value = bytes.substr(0, bytes.find('\0'));
      std::optional<platform::net::ProxyAddress> proxy = platform::net::ParseProxyAddress(value);
      if (proxy && (proxy->host.empty() || proxy->port == 0 || proxy->scheme.empty())) __builtin_trap();
      if (proxy && proxy->Text().find('@') != std::string::npos) __builtin_trap();  // never credentials in logs
      if (proxy) proxy->BasicAuthorization();
      MaskCredentials(value);
      size_t nul = bytes.find('\0');
      std::string rest = nul == std::string::npos ? std::string() : bytes.substr(nul + 1);
      size_t nul2 = rest.find('\0');
      std::string list = rest.substr(0, nul2);
      std::string host = nul2 == std::string::npos ? std::string("cdn.test") : rest.substr(nul2 + 1);
      platform::net::NoProxyMatches(list, host);
      platform::net::ProxyEnv env;
      env.https_proxy = value;
      env.no_proxy = list;
      platform::net::ChooseProxy(env, "https", host);
      break;
    }
    case 7: {
      // A proxy's answer to CONNECT.
      std::optional<TunnelAnswer> answer = ParseTunnelAnswer(bytes);
      if (answer && (answer->code < 100 || answer->code > 999)) __builtin_trap();
      break;
    }
    default: {
      // One header value on its own.
      ParseContentRange(text);
      std::optional<int64_t> size = ParseSize(text);
      if (size && *size < 0) __builtin_trap();
      UrlParts parts;
      if (ReadUrl(text, &parts, UrlPath::kOptional) && parts.host.empty()) __builtin_trap();
      break;
    }
  }
  return 0;
}
