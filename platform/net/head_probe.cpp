/*
 * Sends one HEAD request through libcurl and reduces its outcome to a stage, an error code, a
 * status and a Content-Length. HeadProbe builds the URL from the host name. For direct access it
 * pins host and port to the given address with a resolve entry; with a proxy it hands the
 * connection to the proxy instead. It then sets timeouts and the trust store, performs the
 * request, and maps libcurl's code to a stage. Status and length are read only on success.
 * CurlGlobalInit runs before the first handle is made.
 */
#include "platform/net/head_probe.h"

#include <cstdlib>
#include <curl/curl.h>
#include <mutex>

#include "platform/net/net.h"
#include "platform/net/tls.h"

namespace platform::net {

// call_once keeps the global init to one run even when several threads start probes at the same
// moment.
void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyTrustStore(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // Host check level 2 makes the certificate's names be checked against the host name in the URL,
  // which is why the URL keeps the name rather than the address.
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  TrustLocations trust = CurrentTrust();
  if (trust.system()) return;  // libcurl's own defaults are the system's store
  // A null value unsets the option, so when only a file or only a folder is named, the other
  // location is not consulted.
  curl_easy_setopt(handle, CURLOPT_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
  curl_easy_setopt(handle, CURLOPT_CAPATH, trust.dir.empty() ? nullptr : trust.dir.c_str());
}

namespace {
// Returning the full byte count accepts every chunk; any body bytes a server sends are dropped
// here instead of going to libcurl's default output.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }
}  // namespace

HeadProbeResult HeadProbe(const std::string& scheme, const std::string& host, uint16_t port,
                          const std::string& path, uint32_t ip, const HeadProbeTimeouts& timeouts,
                          const ProbeProxy& proxy) {
  HeadProbeResult result;
  CurlGlobalInit();
  CURL* h = curl_easy_init();
  if (!h) {
    result.stage = HeadProbeStage::kOpen;
    return result;
  }
  std::string url = scheme + "://" + host + ":" + std::to_string(port) + path;
  // The resolve entry has the form host:port:address, so the name and port in the URL connect to
  // that one address.
  std::string pin = host + ":" + std::to_string(port) + ":" + IpToText(ip);
  curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
  curl_slist* headers = curl_slist_append(nullptr, "Pragma: no-cache");
  // Either list may be null when it could not be allocated; both are still freed at the end.
  if (!resolve || !headers) {
    result.stage = HeadProbeStage::kAddHeaders;
  } else if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK) {
    result.stage = HeadProbeStage::kOpenRequest;
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    // No body turns the request into a HEAD.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (proxy.url.empty()) {
      curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
      // The empty proxy and the "*" no-proxy list keep libcurl from picking up proxy environment
      // variables on its own.
      curl_easy_setopt(h, CURLOPT_PROXY, "");  // direct access
      curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    } else {
      curl_easy_setopt(h, CURLOPT_PROXY, proxy.url.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
      if (proxy.has_credentials) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
      }
    }
    // IPv4 only, matching the 32-bit address that is pinned.
    curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    // Resolve and connect time share the connect limit, and all four parts make the total: with
    // the defaults that is 16 ms to connect and 32 ms in all.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeouts.resolve_ms + timeouts.connect_ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     timeouts.resolve_ms + timeouts.connect_ms + timeouts.send_ms + timeouts.receive_ms);
    ApplyTrustStore(h);
    CURLcode rc = curl_easy_perform(h);
    result.error = static_cast<int>(rc);
    curl_off_t connect_time = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_time);
    if (rc != CURLE_OK) {
      switch (rc) {
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
          result.stage = HeadProbeStage::kOpenRequest;
          break;
        case CURLE_SEND_ERROR:
          result.stage = HeadProbeStage::kSend;
          break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
          result.stage = HeadProbeStage::kConnect;
          break;
        default:
          // A nonzero connect time means the connection was made, so the failure came while
          // waiting for the response.
          result.stage = connect_time > 0 ? HeadProbeStage::kReceive : HeadProbeStage::kConnect;
          break;
      }
    } else {
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
      curl_off_t length = -1;
      curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      result.content_length = length;
      // A missing length (-1) and a zero length both count as unusable.
      result.stage = length > 0 ? HeadProbeStage::kOk : HeadProbeStage::kQuery;
    }
  }
  curl_slist_free_all(resolve);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return result;
}

}  // namespace platform::net
