/*
 * Resolves download hosts to IPv4 addresses, probes each address for the remote file's size, keeps
 * only the addresses reporting the most common size, and hands them out to connections least-used
 * first. All of this state lives in one process-wide registry: a map from host to
 * address-to-use-count, guarded by lock_. A host must be registered through RegisterHost or
 * QueryHost before PickAddress can return anything. Each picked address should be returned through
 * ReleaseAddress so that its count falls again. GetCdnFileSize runs the same majority vote with
 * HEAD probes but never touches the registry; the free functions at the end forward to the
 * registry singleton.
 */
#include "download/address_registry.h"

#include <set>
#include <vector>

#include "support/simple_log.h"
#include "download/connection_route.h"
#include "support/http_text.h"
#include "support/url_reader.h"
#include "platform/net/net.h"
#include "platform/text/text.h"

namespace net = platform::net;

namespace {
// A scheme, host or path of 512 characters or more makes CrackUrl fail.
constexpr size_t kCrackBuffer = 512;  // the URL parts must fit the cracking buffers

// Walks the groups in ascending size; the first group with more addresses
// than every group before it leads. Returns the leading size (0: none).
template <typename LogLeader>
int64_t ChooseLeader(const std::map<int64_t, std::vector<uint32_t>>& groups, LogLeader log_leader) {
  int64_t best = 0;
  size_t best_count = 0;
  for (const auto& [size, ips] : groups) {
    // The strict comparison gives ties to the smaller size. With groups {100: [a], 200: [b, c],
    // 300: [d, e]}, the leader is 200.
    if (ips.size() > best_count) {
      best = size;
      best_count = ips.size();
      log_leader(size, static_cast<int>(ips.size()));
    }
  }
  return best;
}
}  // namespace

// The URL must contain "://" after at least one character. On failure the outputs are left as they
// were.
bool CrackUrl(const std::wstring& url, std::wstring* scheme, std::wstring* host, uint16_t* port,
              std::wstring* path) {
  size_t sep = url.find(L"://");
  if (sep == std::wstring::npos || sep == 0) return false;
  UrlParts parts;
  if (!ReadUrl(url, &parts, UrlPath::kOptional)) return false;
  std::wstring p = parts.PathOnly();
  if (parts.host.size() >= kCrackBuffer || p.size() >= kCrackBuffer || parts.scheme.size() >= kCrackBuffer) {
    return false;
  }
  *scheme = parts.scheme;
  *host = parts.host;
  *port = parts.SchemePort();
  *path = p;
  return true;
}

CAddressRegistry& CAddressRegistry::Get() {
  static CAddressRegistry* registry = new CAddressRegistry;  // lives to the end of the process
  return *registry;
}

// The caller must hold lock_. The host's table is replaced by the resolved addresses, each with 0
// uses. A failed resolve leaves an empty table and returns 0.
int CAddressRegistry::QueryHostLocked(const std::wstring& host) {
  std::string name = platform::WideToAnsi(host);
  std::vector<uint32_t> ips = net::ResolveIPv4(name);
  std::map<uint32_t, int>& table = hosts_[host];
  table.clear();
  for (uint32_t ip : ips) table[ip] = 0;
  QLOG("[INFO] %d - query host=[%s], ip count=[%d]", name.c_str(), static_cast<int>(table.size()));
  return table.empty() ? 0 : 1;
}

int CAddressRegistry::QueryHost(const std::wstring& host) {
  std::lock_guard<std::mutex> guard(lock_);
  return QueryHostLocked(host);
}

int CAddressRegistry::RegisterHost(const wchar_t* url) {
  if (!url) {
    QLOG("[ERROR] %d - init host url is empty.");
    return 0;
  }
  std::wstring scheme, host, path;
  uint16_t port = 0;
  if (!CrackUrl(url, &scheme, &host, &port, &path)) host.clear();
  if (host.empty()) {
    QLOG("[ERROR] %d - init host name is empty.");
    return 0;
  }
  Route route;
  // If no route can be planned, registration fails.
  if (!PlanRoute(scheme, host, &route)) return 0;
  if (route.via_proxy) {
    // The proxy resolves the name and picks the address: there is nothing
    // to choose, and the name may not even resolve here.
    QLOG("[INFO] %d - init host=[%s] through proxy=[%s], no address choice.", platform::WideToAnsi(host).c_str(),
         route.ProxyText().c_str());
    return 1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(host);
  // A host that already has addresses is neither resolved nor probed again.
  if (it != hosts_.end() && !it->second.empty()) return 1;
  if (!QueryHostLocked(host)) {
    QLOG("[ERROR] %d - query host failed!");
    return 0;
  }
  std::map<uint32_t, int>& table = hosts_[host];
  uint16_t default_port = scheme == L"https" ? 443 : 80;
  std::map<int64_t, std::vector<uint32_t>> groups;
  for (const auto& [ip, uses] : table) {
    std::string dotted = net::IpToText(ip);
    QLOG("[INFO] %d - host ip=[%s]", dotted.c_str());
    // The probe keeps the URL's port: an address is asked on the port the
    // download will use, directly, in the download's own protocol. An HTTPS
    // address is asked over TLS under the host's name (verified, SNI), the
    // connection pinned to the address.
    std::wstring authority = (port != default_port) ? L":" + std::to_wstring(port) : std::wstring();
    int64_t size = 0;
    // Over TLS the URL keeps the host name and the connection is pinned to ip. Plain HTTP instead
    // puts the dotted address in the URL and passes the host name separately.
    if (route.tls) {
      size = GetRemoteFileSizeAt(scheme + L"://" + host + authority + path, ip, probe_limits_);
    } else {
      size = GetRemoteFileSizeDirect(scheme + L"://" + platform::AnsiToWide(dotted) + authority + path, host,
                                     probe_limits_);
    }
    // An address whose probe gives no positive size joins no group. It is then removed whenever
    // some other address did answer.
    if (size > 0) groups[size].push_back(ip);
  }
  int64_t winner = ChooseLeader(groups, [](int64_t size, int count) {
    QLOG("[INFO] %d - ulfs_max=[%ld], count=[%d]", static_cast<long>(size), count);
  });
  // If no address reported a size, the whole resolved table is kept.
  if (!groups.empty()) {
    const std::vector<uint32_t>& keep = groups[winner];
    for (auto t = table.begin(); t != table.end();) {
      bool kept = false;
      for (uint32_t k : keep) kept = kept || k == t->first;
      if (kept) {
        ++t;
      } else {
        QLOG("[WARN] %d - remove host ip=[%s]", net::IpToText(t->first).c_str());
        // erase returns the next element, so the loop advances without incrementing t.
        t = table.erase(t);
      }
    }
  }
  QLOG("[INFO] %d - init host, vaild ip count=[%d]", static_cast<int>(table.size()));
  return table.empty() ? 0 : 1;
}

// Returns 0 for an unknown host or one with no addresses. The first address, in ascending order,
// with 0 uses wins. Otherwise the fewest uses win, with ties going to the lowest address. With
// uses {a: 2, b: 1, c: 1}, b is picked and rises to 2.
uint32_t CAddressRegistry::PickAddress(const std::wstring& host) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(host);
  if (it == hosts_.end() || it->second.empty()) return 0;
  auto best = it->second.end();
  for (auto t = it->second.begin(); t != it->second.end(); ++t) {
    if (t->second == 0) {
      best = t;
      break;
    }
    if (best == it->second.end() || t->second < best->second) best = t;
  }
  ++best->second;
  return best->first;
}

// An unknown host or address is ignored, and a count never drops below 0.
void CAddressRegistry::ReleaseAddress(uint32_t ip, const std::wstring& host) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(host);
  if (it == hosts_.end()) return;
  auto t = it->second.find(ip);
  if (t == it->second.end()) return;
  if (t->second > 0) --t->second;
}

// Returns a copy, so the caller reads it without holding the lock.
std::map<uint32_t, int> CAddressRegistry::Addresses(const std::wstring& host) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = hosts_.find(host);
  return it == hosts_.end() ? std::map<uint32_t, int>() : it->second;
}

void CAddressRegistry::SetProbeLimits(const CurlLimits& limits) {
  std::lock_guard<std::mutex> guard(lock_);
  probe_limits_ = limits;
}

// Empties every host table and restores the default probe limits.
void CAddressRegistry::ResetForTesting() {
  std::lock_guard<std::mutex> guard(lock_);
  hosts_.clear();
  probe_limits_ = CurlLimits();
}

int RegisterHost(const wchar_t* url) { return CAddressRegistry::Get().RegisterHost(url); }
int QueryHost(const std::wstring& host) { return CAddressRegistry::Get().QueryHost(host); }
uint32_t PickAddress(const std::wstring& host) { return CAddressRegistry::Get().PickAddress(host); }
void ReleaseAddress(uint32_t ip, const std::wstring& host) { CAddressRegistry::Get().ReleaseAddress(ip, host); }

// Asks every resolved address, or the proxy once, for the file's length with a HEAD probe. The
// size reported by the most addresses wins, and 0 means no address gave one.
int64_t GetCdnFileSize(const wchar_t* url, const net::HeadProbeTimeouts& timeouts) {
  if (!url) {
    QLOG("[ERROR] %d - get cdn file size, url is empty.");
    return 0;
  }
  std::wstring scheme, host, path;
  uint16_t port = 0;
  if (!CrackUrl(url, &scheme, &host, &port, &path)) return 0;
  std::string name = platform::WideToAnsi(host);
  Route route;
  if (!PlanRoute(scheme, host, &route)) return 0;
  net::ProbeProxy proxy;
  std::set<uint32_t> ips;
  if (route.via_proxy) {
    // One question through the proxy, which picks the address itself.
    proxy.url = route.ProxyText();
    proxy.has_credentials = route.proxy.has_credentials;
    proxy.user = route.proxy.user;
    proxy.password = route.proxy.password;
    // The single address 0 makes the loop below run once, with the proxy choosing the real
    // address.
    ips.insert(0);
  } else {
    std::vector<uint32_t> resolved = net::ResolveIPv4(name);
    // The set drops duplicate addresses, so each one is probed only once.
    ips.insert(resolved.begin(), resolved.end());
  }
  std::map<int64_t, std::vector<uint32_t>> groups;
  std::string narrow_path = platform::WideToAnsi(path);
  std::string narrow_scheme = platform::WideToAnsi(scheme);
  for (uint32_t ip : ips) {
    std::string dotted = route.via_proxy ? "proxy " + proxy.url : net::IpToText(ip);
    const char* d = dotted.c_str();
    QLOG("[INFO] %d - get cdn file size, host ip=[%s]", d);
    net::HeadProbeResult r = net::HeadProbe(narrow_scheme, name, port, narrow_path, ip, timeouts, proxy);
    // The length of an error page is not the file's size.
    if (r.stage == net::HeadProbeStage::kOk && (r.status < 200 || r.status > 299)) {
      r.stage = net::HeadProbeStage::kQuery;
    }
    switch (r.stage) {
      case net::HeadProbeStage::kOk:
        groups[r.content_length].push_back(ip);
        break;
      case net::HeadProbeStage::kOpen:
        QLOG("[ERROR] %d - get cdn file size, win http open failed! err=[%d].", r.error);
        break;
      case net::HeadProbeStage::kConnect:
        QLOG("[ERROR] %d - get cdn file size, win http connect failed! ip=[%s], err=[%d].", d, r.error);
        break;
      case net::HeadProbeStage::kOpenRequest:
        QLOG("[ERROR] %d - get cdn file size, win http open request failed! ip=[%s], err=[%d].", d, r.error);
        break;
      case net::HeadProbeStage::kAddHeaders:
        QLOG("[ERROR] %d - get cdn file size, win http add request headers failed! ip=[%s], err=[%d].", d,
             r.error);
        break;
      case net::HeadProbeStage::kSend:
        QLOG("[ERROR] %d - get cdn file size, win http send request failed! ip=[%s], err=[%d].", d, r.error);
        break;
      case net::HeadProbeStage::kReceive:
        QLOG("[ERROR] %d - get cdn file size, win http receive response failed! ip=[%s], err=[%d].", d, r.error);
        break;
      case net::HeadProbeStage::kQuery:
        QLOG("[ERROR] %d - get cdn file size, win http query headers failed! ip=[%s], size=[%d], index=[%d], "
             "err=[%d].",
             d, static_cast<int>(r.content_length < 0 ? 0 : r.content_length), 0, static_cast<int>(r.status));
        break;
    }
  }
  QLOG("[INFO] %d - get cdn file size, content size count=[%d]", static_cast<int>(groups.size()));
  // Ties between sizes go to the smaller one, as in registration.
  return ChooseLeader(groups, [](int64_t size, int count) {
    QLOG("[INFO] %d - get cdn file size, ulfs_max=[%ld], count=[%d]", static_cast<long>(size), count);
  });
}
