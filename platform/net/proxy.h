// Proxies named by the environment, read the way curl reads them, so that
// the program's own clients and its libcurl requests go the same way.
//
// Which variable names the proxy of a URL (the first one set and not empty):
//   "https"  https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY
//   other    http_proxy, all_proxy, ALL_PROXY
// HTTP_PROXY in upper case is never read: a web server's CGI environment
// sets it from a request header, so it cannot be trusted.
//
// no_proxy (else NO_PROXY) names the hosts that are reached directly. "*"
// alone means every host. Otherwise entries are separated by commas and/or
// blanks:
//   - a name entry matches that host and every host below it, without
//     regard to case and to one leading or trailing dot: "example.com" and
//     ".example.com" match "example.com" and "www.example.com", never
//     "notexample.com";
//   - an IPv4 entry, optionally with "/bits", matches a host written as an
//     IPv4 address in that network (no bits: that one address). A name is
//     never resolved to be compared with address entries.
//
// A proxy address is "[scheme://][user[:password]@]host[:port][/...]":
// scheme "http" when none is named, port 1080 when none is named (443 for
// an "https" proxy); user and password are percent-decoded ("%40" is "@",
// "%3A" is ":"), and the user part ends at the last "@" before the host.
// Only HTTP proxies are spoken to; other schemes are read and reported as
// unsupported.
//
// Pure functions, apart from ProxyEnv::FromProcess, which reads the
// variables (call it per request: a changed environment applies at once).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::net {

struct ProxyEnv {
  std::string http_proxy;
  std::string https_proxy, HTTPS_PROXY;
  std::string all_proxy, ALL_PROXY;
  std::string no_proxy, NO_PROXY;

  static ProxyEnv FromProcess();
};

struct ProxyAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case (an IPv6 literal without its brackets)
  uint16_t port = 1080;
  bool has_credentials = false;
  std::string user;      // decoded
  std::string password;  // decoded

  // "scheme://host:port", without credentials (for logs).
  std::string Text() const;
  // The value of a "Proxy-Authorization" header: "Basic " and the base64 of
  // "user:password". Empty without credentials.
  std::string BasicAuthorization() const;
};

// nullopt when the text is not a proxy address (no host, a host with
// characters no host name has, a port that is not 1..65535, an empty
// scheme).
std::optional<ProxyAddress> ParseProxyAddress(const std::string& text);

// True when no_proxy (as described above) names `host` (lower or upper case,
// a name or a dotted IPv4 address).
bool NoProxyMatches(const std::string& no_proxy, const std::string& host);

struct ProxyChoice {
  enum class Kind {
    kDirect,       // no proxy variable, or no_proxy names the host
    kProxy,        // `address` is the proxy to use
    kBadAddress,   // the variable's value is not a proxy address
    kUnsupported,  // a proxy of a scheme other than http
  };
  Kind kind = Kind::kDirect;
  std::string variable;  // the variable that named the proxy ("" for direct)
  ProxyAddress address;  // kProxy and kUnsupported
};

// The proxy for a request of `scheme` ("http" or "https"; anything else is
// taken as "http") to `host`.
ProxyChoice ChooseProxy(const ProxyEnv& env, const std::string& scheme, const std::string& host);

// The standard base64 form of `bytes` (with "=" padding).
std::string Base64(const std::string& bytes);

}  // namespace platform::net
