// libFuzzer target: the URL, response, status-line, header-field and
// Content-Range parsers must never crash or read out of bounds on any
// input, and what they accept must be consistent.
// The first byte picks the parser; the rest is the text, one character per
// byte (so NUL and high bytes reach the parsers as they would from a socket).
#include <cstddef>
#include <cstdint>
#include <string>

#include "download/address_registry.h"
#include "download/http_text.h"
#include "download/simple_http.h"
#include "download/url_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::wstring text;
  text.reserve(size - 1);
  for (size_t i = 1; i < size; ++i) text.push_back(static_cast<wchar_t>(data[i]));
  switch (data[0] % 6) {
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
