/*
 * Reads proxy settings from the environment and decides whether a request goes through a proxy and
 * which one. ChooseProxy first checks the no-proxy list with NoProxyMatches, which matches names
 * by domain suffix and addresses by network prefix. It then takes the first non-empty variable in
 * the scheme's order and parses it with ParseProxyAddress. A variable that does not parse ends the
 * search instead of falling through to the next. ProxyAddress writes itself back as text and
 * builds a Basic authorization value from its credentials.
 */
#include "platform/net/proxy.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <vector>

namespace platform::net {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// ASCII only, so the result does not depend on the C locale.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string s) {
  for (char& c : s) c = Lower(c);
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Compares exactly n bytes; callers check the lengths first.
bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" with two hex digits becomes that byte; anything else stays as it is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Whether `host` (an address of `family`) lies in the network `entry`
// ("address" or "address/bits").
bool NetworkMatches(int family, const std::string& host, const std::string& entry) {
  std::string address = entry;
  int bits = 0;
  size_t slash = entry.find('/');
  if (slash != std::string::npos) {
    address = entry.substr(0, slash);
    std::string digits = entry.substr(slash + 1);
    // At most three digits, so atoi cannot overflow before the range check below.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    bits = std::atoi(digits.c_str());
  }
  unsigned char want[16] = {}, have[16] = {};
  int width = family == AF_INET ? 32 : 128;
  if (bits > width) return false;
  // A missing prefix (bits still 0) compares every byte of the address.
  if (bits == 0) bits = width;
  // Both texts must parse in the host's family, so an IPv6 entry never matches an IPv4 host.
  if (::inet_pton(family, address.c_str(), want) != 1 || ::inet_pton(family, host.c_str(), have) != 1) return false;
  int whole = bits / 8;
  if (std::memcmp(want, have, static_cast<size_t>(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (want[whole] & mask) == (have[whole] & mask);
}

}  // namespace

// Only the lowercase http_proxy is read; the other settings are read in both cases.
ProxyEnv ProxyEnv::FromProcess() {
  ProxyEnv e;
  e.http_proxy = Env("http_proxy");
  e.https_proxy = Env("https_proxy");
  e.HTTPS_PROXY = Env("HTTPS_PROXY");
  e.all_proxy = Env("all_proxy");
  e.ALL_PROXY = Env("ALL_PROXY");
  e.no_proxy = Env("no_proxy");
  e.NO_PROXY = Env("NO_PROXY");
  return e;
}

std::string ProxyAddress::Text() const {
  bool v6 = host.find(':') != std::string::npos;
  return scheme + "://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a terminating NUL that n
  // does not count: 5 bytes need a 9-byte buffer and give n = 8.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), n > 0 ? static_cast<size_t>(n) : 0);
}

std::string ProxyAddress::BasicAuthorization() const {
  if (!has_credentials) return std::string();
  return "Basic " + Base64(user + ":" + password);
}

std::optional<ProxyAddress> ParseProxyAddress(const std::string& raw) {
  size_t b = 0, e = raw.size();
  while (b < e && IsBlank(raw[b])) ++b;
  while (e > b && IsBlank(raw[e - 1])) --e;
  std::string text = raw.substr(b, e - b);
  ProxyAddress p;
  p.scheme = "http";
  // Without "://" the scheme stays http; a given scheme is lowercased and must be made of letters,
  // digits, '+', '-' and '.'.
  size_t sep = text.find("://");
  if (sep != std::string::npos) {
    p.scheme = LowerText(text.substr(0, sep));
    if (p.scheme.empty()) return std::nullopt;
    for (char c : p.scheme) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
    }
    text.erase(0, sep + 3);
  }
  // The authority ends at the first '/', '?' or '#'; any path or query is dropped.
  std::string authority = text.substr(0, text.find_first_of("/?#"));
  // The last '@' ends the userinfo, and the first ':' splits it. A password may therefore contain
  // ':' and '@', and decoding happens after the split, so an encoded ':' stays inside the user
  // name.
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    std::string userinfo = authority.substr(0, at);
    authority.erase(0, at + 1);
    size_t colon = userinfo.find(':');
    p.has_credentials = true;
    p.user = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string::npos) p.password = PercentDecode(userinfo.substr(colon + 1));
  }
  std::string host, port_text;
  bool has_port = false;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    unsigned char probe[16];
    // A bracketed host must be a valid IPv6 address, and anything after ']' must be a ':' and a
    // port.
    if (::inet_pton(AF_INET6, host.c_str(), probe) != 1) return std::nullopt;
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      has_port = true;
      port_text = rest.substr(1);
    }
  } else {
    // An unbracketed IPv6 address splits at its first colon and leaves an empty host, which is
    // rejected below.
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port_text = authority.substr(colon + 1);
    }
    for (char c : host) {
      if (!HostCharacter(c)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  p.host = LowerText(host);
  // The default port is 443 for https and 1080 for every other scheme. A colon with no digits
  // after it, as in "proxy:", is rejected.
  p.port = p.scheme == "https" ? 443 : 1080;
  if (has_port) {
    // At most five digits keeps the value within 99999 before the range check.
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    long value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    p.port = static_cast<uint16_t>(value);
  }
  return p;
}

bool NoProxyMatches(const std::string& no_proxy, const std::string& raw_host) {
  if (raw_host.empty() || no_proxy.empty()) return false;
  if (no_proxy == "*") return true;
  std::string host = raw_host;
  // Brackets are stripped so "[::1]" is compared as an IPv6 address; a name loses one trailing
  // dot.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned char probe[16];
  int family = 0;
  if (::inet_pton(AF_INET, host.c_str(), probe) == 1) {
    family = AF_INET;
  } else if (::inet_pton(AF_INET6, host.c_str(), probe) == 1) {
    family = AF_INET6;
  } else if (host.back() == '.') {
    host.pop_back();
  }
  size_t p = 0;
  while (p < no_proxy.size()) {
    while (p < no_proxy.size() && (IsBlank(no_proxy[p]) || no_proxy[p] == ',')) ++p;
    size_t start = p;
    while (p < no_proxy.size() && !IsBlank(no_proxy[p]) && no_proxy[p] != ',') ++p;
    std::string token = no_proxy.substr(start, p - start);
    if (token.empty()) continue;
    // An address host is only compared as a network, never as a name suffix.
    if (family != 0) {
      if (NetworkMatches(family, host, token)) return true;
      continue;
    }
    // With leading and trailing dots dropped, the token "lan" matches "lan" and "db.lan" (the byte
    // before the tail is '.'), but not "mylan".
    if (token.back() == '.') token.pop_back();
    if (!token.empty() && token.front() == '.') token.erase(0, 1);
    if (token.empty()) continue;
    if (token.size() == host.size()) {
      if (EqualNoCase(token.data(), host.data(), host.size())) return true;
    } else if (token.size() < host.size()) {
      size_t tail = host.size() - token.size();
      if (host[tail - 1] == '.' && EqualNoCase(token.data(), host.data() + tail, token.size())) return true;
    }
  }
  return false;
}

ProxyChoice ChooseProxy(const ProxyEnv& env, const std::string& scheme, const std::string& host) {
  ProxyChoice choice;
  // The lowercase variable wins whenever it is non-empty.
  const std::string& no_proxy = !env.no_proxy.empty() ? env.no_proxy : env.NO_PROXY;
  if (NoProxyMatches(no_proxy, host)) return choice;
  struct Candidate {
    const char* name;
    const std::string* value;
  };
  std::vector<Candidate> order;
  // https tries https_proxy and then HTTPS_PROXY; every other scheme tries only http_proxy. Both
  // then fall back to all_proxy and ALL_PROXY.
  if (LowerText(scheme) == "https") {
    order = {{"https_proxy", &env.https_proxy}, {"HTTPS_PROXY", &env.HTTPS_PROXY}};
  } else {
    order = {{"http_proxy", &env.http_proxy}};
  }
  order.push_back({"all_proxy", &env.all_proxy});
  order.push_back({"ALL_PROXY", &env.ALL_PROXY});
  for (const Candidate& c : order) {
    if (c.value->empty()) continue;
    // The variable's name is recorded even when its value fails to parse, so the caller can report
    // which setting was bad.
    choice.variable = c.name;
    std::optional<ProxyAddress> address = ParseProxyAddress(*c.value);
    if (!address) {
      choice.kind = ProxyChoice::Kind::kBadAddress;
      return choice;
    }
    choice.address = *address;
    // Only http proxies are usable; any other scheme, such as https, still carries its parsed
    // address but is marked unsupported.
    choice.kind = address->scheme == "http" ? ProxyChoice::Kind::kProxy : ProxyChoice::Kind::kUnsupported;
    return choice;
  }
  // No variable set: the default choice, the same one a no-proxy match returns.
  return choice;
}

}  // namespace platform::net
