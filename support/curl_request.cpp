#include "support/curl_request.h"

#include <chrono>
#include <curl/curl.h>
#include <thread>

#include "support/simple_log.h"
#include "support/http_text.h"
#include "support/url_reader.h"
#include "platform/net/net.h"
#include "platform/net/head_probe.h"
#include "platform/text/text.h"

namespace {
size_t Append(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}
}  // namespace

namespace {
// `pin`: "host:port:address" for CURLOPT_RESOLVE, or empty. `direct`: no
// proxy, whatever the environment names.
// `exact`: the body as it came (from the last attempt only), with the final
// status in `*status`.
std::string Perform(const std::wstring& url, bool head_only, const std::vector<std::string>& headers,
                    bool force_http10, bool capture_headers, const CurlLimits& limits, const std::string& pin,
                    bool direct, long* status = nullptr) {
  platform::net::CurlGlobalInit();
  CURL* h = curl_easy_init();
  if (!h) {
    QLOG("[ERROR] %d - curl request, curl init failed!");
    return std::string();
  }
  std::string body;
  std::string header_text;
  curl_slist* list = nullptr;
  for (const std::string& line : headers) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  }
  // Peers are always verified, for "https://" in any spelling.
  platform::net::ApplyTrustStore(h);
  if (list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (force_http10) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_0);
  if (capture_headers) {
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_text);
  }
  if (head_only) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  std::string narrow_url = platform::WideToAnsi(url);
  curl_easy_setopt(h, CURLOPT_URL, narrow_url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, limits.transfer_timeout_ms);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_slist* resolve = pin.empty() ? nullptr : curl_slist_append(nullptr, pin.c_str());
  if (resolve) curl_easy_setopt(h, CURLOPT_RESOLVE, resolve);
  if (direct) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }

  long final_code = 0;
  for (int attempt = 1; attempt <= limits.attempts; ++attempt) {
    if (status) body.clear();
    CURLcode rc = curl_easy_perform(h);
    long code = 0;
    if (rc != CURLE_OK) {
      QLOG("[ERROR] %d - curl request, curl easy perform failed, code=[%d].", static_cast<int>(rc));
    } else {
      CURLcode info = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
      if (info != CURLE_OK) {
        QLOG("[ERROR] %d - curl request, curl easy getinfo failed, code=[%d].", static_cast<int>(info));
        code = 0;
      }
    }
    final_code = code;
    if (code != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(limits.retry_pause_ms));
    QLOG("[WARN] %d - curl easy perform nHttpCode=[%d], retry=[%d].", static_cast<int>(code), attempt);
  }
  curl_slist_free_all(list);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(h);

  if (status) {
    *status = final_code;
    return body;
  }
  std::string result;
  result.reserve(body.size() + header_text.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') {
      ++i;
      continue;
    }
    result.push_back(body[i]);
  }
  result += header_text;
  return result;
}

int64_t SizeOfHeadAnswer(const std::string& text);
}  // namespace

std::string CurlRequest(const std::wstring& url, bool head_only, const std::vector<std::string>& headers,
                        bool force_http10, bool capture_headers, const CurlLimits& limits) {
  return Perform(url, head_only, headers, force_http10, capture_headers, limits, std::string(), false);
}

CurlAnswer CurlGetExact(const std::wstring& url, bool force_http10, const CurlLimits& limits) {
  CurlAnswer answer;
  answer.body = Perform(url, false, {}, force_http10, false, limits, std::string(), false, &answer.status);
  return answer;
}

namespace {
int64_t HeadSize(const std::wstring& url, const std::wstring& host_header, const CurlLimits& limits, bool direct) {
  std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
  if (!host_header.empty()) headers.push_back("Host:" + platform::WideToAnsi(host_header));
  return SizeOfHeadAnswer(Perform(url, true, headers, false, true, limits, std::string(), direct));
}
}  // namespace

int64_t GetRemoteFileSize(const std::wstring& url, const std::wstring& host_header, const CurlLimits& limits) {
  return HeadSize(url, host_header, limits, false);
}

int64_t GetRemoteFileSizeDirect(const std::wstring& url, const std::wstring& host_header, const CurlLimits& limits) {
  return HeadSize(url, host_header, limits, true);
}

int64_t GetRemoteFileSizeAt(const std::wstring& url, uint32_t ip, const CurlLimits& limits) {
  UrlParts parts;
  if (!ReadUrl(url, &parts, UrlPath::kOptional)) return 0;
  std::string pin = platform::WideToAnsi(parts.host) + ":" + std::to_string(parts.SchemePort()) + ":" +
                    platform::net::IpToText(ip);
  std::vector<std::string> headers = {"connection: close", "Cache-Control: no-cache", "Pragma: no-cache"};
  return SizeOfHeadAnswer(Perform(url, true, headers, false, true, limits, pin, true));
}

namespace {
int64_t SizeOfHeadAnswer(const std::string& text) {
  // A redirect chain captures the headers of every hop: only the last
  // response describes the file, and only a 2xx one.
  size_t last = std::string::npos;
  for (size_t p = text.find("HTTP/"); p != std::string::npos; p = text.find("HTTP/", p + 1)) {
    if (p == 0 || text[p - 1] == '\n') last = p;
  }
  if (last == std::string::npos) return 0;
  std::string response = text.substr(last);
  size_t line_end = response.find("\r\n");
  int code = ParseStatusCode(platform::AnsiToWide(response.substr(0, line_end)));
  if (code < 200 || code > 299) return 0;
  // "Content-Length:" in this exact case at the start of a header line;
  // its value must be a valid size, anything else gives 0.
  size_t blank = response.find("\r\n\r\n");
  std::wstring head = platform::AnsiToWide(blank == std::string::npos ? response : response.substr(0, blank + 2));
  for (size_t line = head.find(L"\r\n"); line != std::wstring::npos;) {
    size_t start = line + 2;
    size_t end = head.find(L"\r\n", start);
    if (end == std::wstring::npos) break;
    if (head.compare(start, 15, L"Content-Length:") == 0) {
      return ParseSize(TrimBlanks(head.substr(start + 15, end - start - 15))).value_or(0);
    }
    line = end;
  }
  return 0;
}
}  // namespace
