/*
 * Parses and rewrites the wide-character text of HTTP exchanges: percent decoding, trimming and
 * ASCII lowering, status codes, header values, sizes, byte ranges and redirect targets.
 * HeaderValues scans the header lines, and HeaderValue and ContentLength are built on it.
 * ParseSize is the one digit reader behind both Content-Length and Content-Range. ResolveLocation
 * combines ReplaceAll, UrlAuthorityEnd and segment stripping to turn a Location value into a full
 * URL. No function keeps state between calls.
 */
#include "support/http_text.h"

#include <cstdint>
#include <cwctype>

namespace {
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
}  // namespace

std::wstring UrlDecode(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    // A "%" is decoded only when the next character is a hex digit, so a lone "%" or "%zz" is
    // copied as it is. With one hex digit, "%4g" emits the character 4 and still skips the "g".
    if (c == L'%' && i + 1 < text.size() && HexValue(text[i + 1]) >= 0) {
      int value = HexValue(text[i + 1]);
      if (i + 2 < text.size() && HexValue(text[i + 2]) >= 0) value = value * 16 + HexValue(text[i + 2]);
      out.push_back(static_cast<wchar_t>(value));
      i += 2;  // both characters are consumed, hex or not
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::wstring TrimBlanks(const std::wstring& text) {
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::wstring LowerAscii(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

// Example: "HTTP/1.1 404 Not Found" is lowered and cut after the first blank to "404 not found",
// then trimmed and cut at the next blank to "404", giving 404.
int ParseStatusCode(const std::wstring& text) {
  std::wstring low = LowerAscii(text);
  size_t blank = low.find(L' ');
  if (blank == std::wstring::npos) return 0;
  std::wstring rest = TrimBlanks(low.substr(blank + 1));
  size_t next = rest.find(L' ');
  if (next != std::wstring::npos) rest.resize(next);
  // Leading decimal digits, like the C library's conversion; a number that
  // cannot be a status code gives 0.
  size_t i = 0;
  while (i < rest.size() && IsBlank(rest[i])) ++i;
  bool negative = false;
  if (i < rest.size() && (rest[i] == L'+' || rest[i] == L'-')) negative = rest[i++] == L'-';
  long value = 0;
  size_t digits = 0;
  for (; i < rest.size() && rest[i] >= L'0' && rest[i] <= L'9'; ++i, ++digits) {
    // A seventh digit gives 0, so at most six digits are read and the long cannot overflow.
    if (digits >= 6) return 0;
    value = value * 10 + (rest[i] - L'0');
  }
  return static_cast<int>(negative ? -value : value);
}

void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to) {
  // An empty pattern would match at every position and never end the loop.
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::wstring::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text stops a replacement that contains the pattern (say "a" to
    // "aa") from being matched again.
    pos += to.size();
  }
}

std::wstring UrlFolder(const std::wstring& url) {
  std::wstring u = url.substr(0, url.find(L'?'));
  size_t slash = u.rfind(L'/');
  if (slash == std::wstring::npos) return std::wstring();
  return u.substr(0, slash);
}

std::vector<std::wstring> HeaderValues(const std::wstring& response, const std::wstring& name) {
  std::vector<std::wstring> values;
  // Header lines follow the status line; each ends in "\r\n".
  size_t line = response.find(L"\r\n");
  while (line != std::wstring::npos) {
    size_t start = line + 2;
    size_t end = response.find(L"\r\n", start);
    // A header line is read only when it ends in "\r\n". The blank line that ends the headers
    // stops the scan, so body text is never searched.
    if (end == std::wstring::npos || end == start) break;  // no line end, or the blank line
    // Only the start of the line is lowered before the comparison, so `name` must already be in
    // lower case.
    if (end - start >= name.size() && LowerAscii(response.substr(start, name.size())) == name) {
      values.push_back(TrimBlanks(response.substr(start + name.size(), end - start - name.size())));
    }
    line = end;
  }
  return values;
}

std::wstring HeaderValue(const std::wstring& response, const std::wstring& name) {
  std::vector<std::wstring> values = HeaderValues(response, name);
  return values.empty() ? std::wstring() : values.front();
}

std::optional<int64_t> ParseSize(std::wstring_view value) {
  // Nineteen digits is the most an int64_t can hold; the check below still rejects 19-digit values
  // above INT64_MAX.
  if (value.empty() || value.size() > 19) return std::nullopt;
  int64_t n = 0;
  for (wchar_t c : value) {
    if (c < L'0' || c > L'9') return std::nullopt;
    int digit = c - L'0';
    // Tests n * 10 + digit <= INT64_MAX without computing it, so the multiplication cannot
    // overflow.
    if (n > (INT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<int64_t> ContentLength(const std::wstring& response) {
  std::optional<int64_t> length;
  for (const std::wstring& value : HeaderValues(response, L"content-length:")) {
    std::optional<int64_t> n = ParseSize(value);
    // Repeated equal values, such as two "42" lines, give 42; "42" and "43" give nullopt.
    if (!n || (length && *length != *n)) return std::nullopt;
    length = n;
  }
  return length;
}

std::optional<ContentRange> ParseContentRange(std::wstring_view value) {
  constexpr std::wstring_view kUnit = L"bytes ";
  if (value.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  value.remove_prefix(kUnit.size());
  size_t dash = value.find(L'-');
  size_t slash = value.find(L'/');
  // Both separators are required, dash first: "bytes 0-99/1000", once the unit is removed, has
  // dash 1 and slash 4.
  if (dash == std::wstring_view::npos || slash == std::wstring_view::npos || dash > slash) return std::nullopt;
  std::optional<int64_t> first = ParseSize(value.substr(0, dash));
  std::optional<int64_t> last = ParseSize(value.substr(dash + 1, slash - dash - 1));
  std::wstring_view total_text = value.substr(slash + 1);
  std::optional<int64_t> total = total_text == L"*" ? std::optional<int64_t>(-1) : ParseSize(total_text);
  // For "bytes 0-99/1000" this gives first 0, last 99 and total 1000. "bytes 0-1000/1000" fails
  // because the last byte must lie inside the total. With "*" the total bound is not checked.
  if (!first || !last || !total || *first > *last || (*total >= 0 && *last >= *total)) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

bool HasControlCharacters(std::wstring_view text) {
  for (wchar_t c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

size_t UrlAuthorityEnd(const std::wstring& url) {
  size_t scheme = url.find(L"://");
  size_t from = scheme == std::wstring::npos ? 0 : scheme + 3;
  size_t slash = url.find(L'/', from);
  return slash == std::wstring::npos ? url.size() : slash;
}

std::wstring ResolveLocation(const std::wstring& url, std::wstring location, LocationKind* kind) {
  LocationKind ignored;
  // A null kind is pointed at a local so that every later assignment can write through it.
  if (!kind) kind = &ignored;
  ReplaceAll(location, L"%3A", L":");
  ReplaceAll(location, L"%2F", L"/");
  *kind = LocationKind::Absolute;
  if (location.empty()) return location;
  // Any location that contains "://" anywhere counts as absolute.
  if (location.find(L"://") != std::wstring::npos) return location;
  for (wchar_t& c : location) {
    if (c == L'\\') c = L'/';
  }
  *kind = LocationKind::HostRelative;
  if (location[0] == L'/') return url.substr(0, UrlAuthorityEnd(url)) + location;
  *kind = LocationKind::Relative;
  int ups = 0;
  // Everything up to and including each "../" is dropped and counted, wherever it stands:
  // "../../d" gives ups 2 and "d".
  for (size_t at; (at = location.find(L"../")) != std::wstring::npos; ++ups) location.erase(0, at + 3);
  // The url loses its last segment once more than the "../" count, but
  // never its scheme and host: climbing above the root stays at the root.
  std::wstring base = url;
  size_t floor = UrlAuthorityEnd(base);
  for (int i = 0; i <= ups; ++i) {
    size_t slash = base.rfind(L'/');
    if (slash == std::wstring::npos || slash < floor) break;
    base.resize(slash);
  }
  // A leading "./" names the same folder, so it is dropped before the join.
  if (location.rfind(L"./", 0) == 0) location.erase(0, 2);
  return base + L"/" + location;
}
