/*
 * Splits URL text into scheme, lower-case host, optional port and path, filling UrlParts only when
 * the whole text is accepted. For example, "Example.COM:8080/a b?x" gives scheme "http", host
 * "example.com", port 8080 and path "/a%20b?x".
 */
#include "support/url_reader.h"

#include "support/http_text.h"

std::wstring UrlParts::PathOnly() const {
  // For example, "/a?x#y" gives "/a", and an empty path or a bare "?x" gives "/".
  std::wstring p = path.substr(0, path.find_first_of(L"?#"));
  return p.empty() ? std::wstring(L"/") : p;
}

bool ReadUrl(const std::wstring& text, UrlParts* parts, UrlPath need_path) {
  std::wstring own = TrimBlanks(text);
  if (own.empty()) return false;
  for (wchar_t& c : own) {
    if (c == L'\\') c = L'/';
  }
  size_t sep = own.find(L"://");
  std::wstring scheme = L"http";
  if (sep != std::wstring::npos) {
    scheme = LowerAscii(own.substr(0, sep));
    own.erase(0, sep + 3);
  }
  size_t end = own.find_first_of(L"/?#");
  if (end == std::wstring::npos) end = own.size();
  bool has_path = end < own.size() && own[end] == L'/';
  // A query or fragment right after the host does not count as a path, so "host?q" fails here
  // under kRequired.
  if (need_path == UrlPath::kRequired && !has_path) return false;
  std::wstring authority = LowerAscii(own.substr(0, end));
  std::wstring host = authority;
  uint16_t port = 0;
  size_t colon = authority.find(L':');
  if (colon != std::wstring::npos) {
    host = authority.substr(0, colon);
    std::wstring digits = authority.substr(colon + 1);
    long value = 0;
    // Five digits at most keep the value well inside a long before the range check, so "0" and
    // "65536" both fail.
    bool ok = !digits.empty() && digits.size() <= 5;
    for (wchar_t c : digits) {
      ok = ok && c >= L'0' && c <= L'9';
      if (ok) value = value * 10 + (c - L'0');
    }
    if (!ok || value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  if (host.empty()) return false;
  std::wstring path = has_path ? own.substr(end) : std::wstring();
  ReplaceAll(path, L" ", L"%20");
  ReplaceAll(path, L"+", L"%2B");
  parts->scheme = scheme;
  parts->host = host;
  parts->port = port;
  parts->path = path;
  return true;
}
