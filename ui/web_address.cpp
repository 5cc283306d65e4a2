/*
 * Turns an address into the form a web engine reports after parsing it, so that SameAddress can
 * compare two texts. NormalisedAddress strips tabs, line breaks and edge controls, then splits off
 * the scheme. From the remainder it cuts the fragment, the query, the path, the userinfo, the host
 * and the port, in that order. Special schemes (those with a default port, plus file) get
 * backslashes turned into slashes, a "/" for an empty path and resolved dot segments. Each part
 * then goes through Escaped, whose Part argument chooses which punctuation must be escaped there.
 */
#include "ui/web_address.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "platform/text/text.h"

namespace {

// Selects the escaping rules in MustEscape; only backquotes and braces depend on it.
enum class Part { kOpaque, kPath, kQuery, kFragment };

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }

wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }
wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Backquote is escaped everywhere except in the query, and braces only in the path; all other
// printable ASCII, including '%', passes through unchanged.
bool MustEscape(wchar_t c, Part part) {
  if (c < 0x21 || c >= 0x7F) return true;  // controls, the blank, DEL and beyond ASCII
  switch (c) {
    case L'"':
    case L'<':
    case L'>': return true;
    case L'`': return part != Part::kQuery;
    case L'{':
    case L'}': return part == Part::kPath;
    default: return false;
  }
}

// `text` with what may not stand in `part` escaped and every escape in
// upper case.
std::wstring Escaped(std::wstring_view text, Part part) {
  static const wchar_t kDigits[] = L"0123456789ABCDEF";
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    // An existing escape is copied with its hex digits upper-cased instead of being escaped again,
    // so "%2f" becomes "%2F", not "%252f".
    if (c == L'%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out += L'%';
      out += Upper(text[i + 1]);
      out += Upper(text[i + 2]);
      i += 2;
      continue;
    }
    if (!MustEscape(c, part)) {
      out += c;
      continue;
    }
    // Each character that must be escaped becomes one %XX per UTF-8 byte: 'ü' is two bytes and
    // gives "%C3%BC", and a blank gives "%20".
    for (unsigned char b : platform::WideToUtf8String(std::wstring(1, c))) {
      out += L'%';
      out += kDigits[b >> 4];
      out += kDigits[b & 0xF];
    }
  }
  return out;
}

// "." and ".." segments of an absolute path resolved.
std::wstring WithoutDotSegments(std::wstring_view path) {
  std::vector<std::wstring> segments;
  // `trailing` records whether the last segment was "." or "..", which leaves the path ending in a
  // slash: "/a/b/.." keeps {a} and gives "/a/".
  size_t at = 1;  // past the leading "/"
  bool trailing = false;
  for (;;) {
    size_t slash = path.find(L'/', at);
    std::wstring segment(path.substr(at, slash == std::wstring_view::npos ? std::wstring_view::npos : slash - at));
    const bool last = slash == std::wstring_view::npos;
    if (segment == L".") {
      trailing = last;
    } else if (segment == L"..") {
      if (!segments.empty()) segments.pop_back();
      trailing = last;
    } else {
      segments.push_back(segment);
      trailing = false;
    }
    if (last) break;
    at = slash + 1;
  }
  std::wstring out;
  for (const std::wstring& s : segments) out += L"/" + s;
  // Popping from an empty list is skipped, so "/.." leaves no segments and yields "/".
  if (trailing || out.empty()) out += L"/";
  return out;
}

// -1 marks a scheme without a default port, which IsSpecial relies on.
int DefaultPort(const std::wstring& scheme) {
  if (scheme == L"http" || scheme == L"ws") return 80;
  if (scheme == L"https" || scheme == L"wss") return 443;
  if (scheme == L"ftp") return 21;
  return -1;
}

bool IsSpecial(const std::wstring& scheme) { return DefaultPort(scheme) != -1 || scheme == L"file"; }

}  // namespace

std::wstring NormalisedAddress(std::wstring_view address) {
  std::wstring text;
  for (wchar_t c : address) {
    if (c != L'\t' && c != L'\n' && c != L'\r') text += c;
  }
  // Tab, line feed and carriage return are already gone, so the set lists only the remaining C0
  // controls and the blank; an all-blank text normalises to empty.
  const size_t first = text.find_first_not_of(L" \x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f"
                                              L"\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f");
  if (first == std::wstring::npos) return std::wstring();
  text.erase(0, first);
  while (!text.empty() && text.back() <= L' ') text.pop_back();

  // "scheme://"
  size_t colon = text.find(L"://");
  // The scheme must start with an ASCII letter and hold only ASCII letters, digits, '+', '-' and
  // '.'; otherwise the whole text is treated as opaque and is only escaped.
  bool scheme_ok = colon != std::wstring::npos && colon > 0 && std::iswalpha(text[0]) && text[0] < 0x80;
  for (size_t i = 1; scheme_ok && i < colon; ++i) {
    const wchar_t c = text[i];
    scheme_ok = c < 0x80 && (std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.');
  }
  if (!scheme_ok) return Escaped(text, Part::kOpaque);
  std::wstring scheme;
  for (size_t i = 0; i < colon; ++i) scheme += Lower(text[i]);
  const bool special = IsSpecial(scheme);

  std::wstring rest = text.substr(colon + 3);
  // The fragment, then the query; a backslash before them is a slash.
  std::wstring fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is cut first so that a '?' inside it stays in the fragment; has_fragment and
  // has_query keep an empty "#" or "?" in the output.
  if (size_t hash = rest.find(L'#'); hash != std::wstring::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
    has_fragment = true;
  }
  if (size_t q = rest.find(L'?'); q != std::wstring::npos) {
    query = rest.substr(q + 1);
    rest.resize(q);
    has_query = true;
  }
  // Backslashes are replaced only in authority and path, because query and fragment have already
  // been cut off.
  if (special) {
    for (wchar_t& c : rest) {
      if (c == L'\\') c = L'/';
    }
  }
  const size_t path_at = rest.find(L'/');
  std::wstring authority = rest.substr(0, path_at);
  std::wstring path = path_at == std::wstring::npos ? std::wstring() : rest.substr(path_at);

  // userinfo@host:port
  std::wstring userinfo;
  // rfind takes the last '@', so earlier '@'s stay in the userinfo, and the '@' itself is kept at
  // the end of userinfo.
  if (size_t at = authority.rfind(L'@'); at != std::wstring::npos) {
    userinfo = authority.substr(0, at + 1);
    authority.erase(0, at + 1);
  }
  std::wstring host = authority, port;
  // A colon separates the port only when it comes after any ']', so an IPv6 literal such as
  // "[::1]" keeps its colons in the host.
  const size_t bracket = authority.rfind(L']');
  if (size_t c = authority.rfind(L':'); c != std::wstring::npos && (bracket == std::wstring::npos || c > bracket)) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  for (wchar_t& c : host) c = Lower(c);
  bool digits = !port.empty();
  for (wchar_t c : port) digits = digits && c >= L'0' && c <= L'9';
  if (digits) {
    // Leading zeros are dropped, but one digit is always kept: "0080" becomes "80" and "000"
    // becomes "0". The size check keeps stoi within int, so a port like "99999999" stays as
    // written.
    port.erase(0, std::min(port.find_first_not_of(L'0'), port.size() - 1));
    if (port.size() <= 5 && std::stoi(port) == DefaultPort(scheme)) port.clear();
  }

  // Non-special schemes keep their path as written, even an empty one, apart from escaping.
  if (special) path = path.empty() ? L"/" : WithoutDotSegments(path);
  std::wstring out = scheme + L"://" + Escaped(userinfo, Part::kOpaque) + Escaped(host, Part::kOpaque);
  if (!port.empty()) out += L":" + port;
  out += Escaped(path, Part::kPath);
  if (has_query) out += L"?" + Escaped(query, Part::kQuery);
  if (has_fragment) out += L"#" + Escaped(fragment, Part::kFragment);
  return out;
}

bool SameAddress(std::wstring_view requested, std::wstring_view completed) {
  // An empty side never matches, even when the other side is empty too.
  if (requested.empty() || completed.empty()) return false;
  return NormalisedAddress(requested) == NormalisedAddress(completed);
}
