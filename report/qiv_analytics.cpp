/*
 * Decides whether and when the event SDK starts, and sends the setup flow's events through it. The
 * endpoints start from built-in defaults and are overlaid by the product XML through
 * ParseHostPort; the upload URLs and the track-id URL are built from them. InitAnalytics claims
 * g_started, starts the SDK and stores the outcome in g_init_result. Every sender reads that flag
 * before doing anything, so events sent before a successful start are dropped quietly. The track
 * id is fetched with a plain request and picked out of the answer by string search.
 */
#include "report/qiv_analytics.h"

#include <atomic>
#include <cwchar>

#include "platform/paths/paths.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "report/event_analytics.h"
#include "support/markup_doc.h"
#include "support/simple_log.h"

namespace {

constexpr char kAnalyticsPath[] = "/sa?project=UA_Reelix_Win";
constexpr char kTrackIdPath[] = "/api/v1/prodweb/trk";
constexpr char kStagingName[] = "qiv_events";

// Set by the first qualifying InitAnalytics before the SDK starts, so a second or concurrent call
// returns at once; only g_init_result tells senders that the SDK is usable.
std::atomic<bool> g_started{false};
std::atomic<bool> g_init_result{false};


// "host" or "host:port" (port 1 to 65535); false for anything else.
bool ParseHostPort(const std::wstring& text, std::string* host, uint16_t* port) {
  // Blanks, tabs and line ends around the text are dropped first; an all-blank text becomes empty
  // and is refused by the empty-host check.
  std::string s = platform::WideToUtf8String(text);
  size_t first = s.find_first_not_of(" \t\r\n");
  size_t last = s.find_last_not_of(" \t\r\n");
  s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
  size_t colon = s.find(':');
  std::string name = s.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  uint32_t number = 0;
  if (colon != std::string::npos) {
    std::string digits = s.substr(colon + 1);
    // Five digits at most keeps `number` below 100,000, so the accumulation cannot overflow;
    // "host:" and "host:123456" are refused.
    if (digits.empty() || digits.size() > 5) return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    if (number == 0 || number > 65535) return false;
  }
  *host = name;
  if (colon != std::string::npos) *port = static_cast<uint16_t>(number);
  return true;
}

std::string HttpsUrl(const std::string& host, uint16_t port, const std::string& path) {
  std::string url = "https://" + host;
  if (port != 443) url += ":" + std::to_string(port);
  return url + path;
}

}  // namespace

AnalyticsEndpoints AnalyticsEndpointsFromProductXml(std::span<const uint8_t> product_xml) {
  AnalyticsEndpoints endpoints;
  support::MarkupDoc doc;
  std::wstring text = platform::Utf8ToWideString(
      std::string_view(reinterpret_cast<const char*>(product_xml.data()), product_xml.size()));
  // Text that does not parse, or has no Product element, returns the built-in endpoints unchanged.
  if (!doc.ParseText(text) || !doc.NextElement(L"Product")) return endpoints;
  std::wstring value;
  if (doc.ChildText(L"AnalyticsServer", value)) {
    ParseHostPort(value, &endpoints.primary_host, &endpoints.primary_port);
  }
  value.clear();
  if (doc.ChildText(L"AnalyticsServerFallback", value)) {
    ParseHostPort(value, &endpoints.fallback_host, &endpoints.fallback_port);
  }
  value.clear();
  if (doc.ChildText(L"ProdWebServer", value)) {
    ParseHostPort(value, &endpoints.product_web_host, &endpoints.product_web_port);
  }
  return endpoints;
}

std::vector<std::string> AnalyticsServerUrls(const AnalyticsEndpoints& endpoints) {
  auto url = [](const std::string& host, uint16_t port) {
    // Unlike HttpsUrl, the port is always written, 443 included.
    return "https://" + host + ":" + std::to_string(port) + kAnalyticsPath;
  };
  return {url(endpoints.primary_host, endpoints.primary_port), url(endpoints.fallback_host, endpoints.fallback_port)};
}

std::string TrackIdUrl(const AnalyticsEndpoints& endpoints, const std::wstring& product_id) {
  return HttpsUrl(endpoints.product_web_host, endpoints.product_web_port,
                  std::string(kTrackIdPath) + "?pid=" + platform::WideToAnsi(product_id) + "&os=Windows");
}

std::wstring OwnVersionText() {
  std::optional<platform::VersionInfo> info = platform::GetOwnFileVersion();
  if (!info) return L"3.0.3";
  const platform::VersionParts& v = info->file;
  return std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]);
}

bool InitAnalytics(const AnalyticsContext& context) {
  // Fork mode and unqualified names return the stored result without claiming g_started, so a
  // later qualifying call can still start analytics.
  if (context.fork) return g_init_result.load();
  const std::wstring& name = context.product_name;
  if (name.find(L"Reelix") == std::wstring::npos && name.find(L"reelix") == std::wstring::npos) {
    return g_init_result.load();
  }
  if (g_started.exchange(true)) return g_init_result.load();

  // The identity callback runs only here, after the once-only claim; without a callback the id is
  // empty.
  std::string distinct_id = context.distinct_id ? platform::WideToAnsi(context.distinct_id()) : std::string();
  std::string staging = platform::TempFolder() + kStagingName;
  std::wstring version = OwnVersionText();
  bool result = event_analytics::AnalyticsInit(distinct_id, staging, AnalyticsServerUrls(context.endpoints));
  // Stored before the startup event below, because SendAnalyticsEvent sends nothing while this
  // flag is false.
  g_init_result.store(result);
  QLOG("[INFO] %d - analytics init result=[%d].", result ? 1 : 0);
  if (!result) return false;
  event_analytics::SetDebugMode(false);

  event_analytics::PropertiesNode common;
  // wcstoll reads leading digits: "1234x" gives 1234, and a non-numeric id gives 0.
  common.PutInt("pid", std::wcstoll(context.product_id.c_str(), nullptr, 10));
  common.PutString("pver", platform::WideToAnsi(context.server_version));
  event_analytics::SetCommonProperties(common);

  SendAnalyticsEvent(kEventStartup, kKeyDownloadVersion, version);
  return true;
}

bool AnalyticsRunning() { return g_init_result.load(); }

bool SendAnalyticsEvent(const std::wstring& name, const std::wstring& key, const std::wstring& value) {
  // Not running counts as success, so callers need no check of their own.
  if (!g_init_result.load()) return true;
  std::string n = platform::WideToAnsi(name), k = platform::WideToAnsi(key), v = platform::WideToAnsi(value);
  event_analytics::PropertiesNode properties;
  properties.PutString(k, v);
  event_analytics::TrackEvent(n, properties);
  bool ok = true;
  // A flush is attempted only when a client exists and something is queued; otherwise the result
  // stays true.
  if (event_analytics::HasClient() && event_analytics::PendingEvents() > 0) ok = event_analytics::FlushEvents();
  if (!ok) QLOG("[ERROR] %d - analytics flush failed! name=[%s], key=[%s], value=[%s].", n.c_str(), k.c_str(), v.c_str());
  return ok;
}

void SendAnalyticsCrashExitEvent() {
  // After the exit event the SDK is shut down, which writes the queue to the staging file before
  // the process dies.
  if (!g_init_result.load() || event_analytics::CallingThreadInSdk()) return;
  SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageExit);
  event_analytics::ShutdownAnalytics();
}

std::string ParseTrackId(const std::string& response) {
  static const std::string kData = "\"data\":\"";
  // {"code":0,"data":"t42"} gives "t42"; an answer without "code":0, without the data key or with
  // an unterminated data text gives empty.
  if (response.find("\"code\":0") == std::string::npos) return std::string();
  size_t at = response.find(kData);
  if (at == std::string::npos) return std::string();
  size_t start = at + kData.size();
  size_t end = response.find('"', start);
  if (end == std::string::npos) return std::string();
  return response.substr(start, end - start);
}

std::wstring FetchTrackId(const std::wstring& product_id, const AnalyticsEndpoints& endpoints,
                          const CurlLimits& limits) {
  std::string url = TrackIdUrl(endpoints, product_id);
  QLOG("[INFO] %d - get tid: %s", url.c_str());
  // The URL is handed over as wide text; the flags and empty header list make this a plain GET.
  std::string response = CurlRequest(platform::Utf8ToWideString(url), false, {}, false, false, limits);
  QLOG("[INFO] %d - response tid: %s", response.c_str());
  return platform::Utf8ToWideString(ParseTrackId(response));
}

void ResetAnalyticsForTesting() {
  event_analytics::ResetForTesting();
  // Both flags are cleared, so the next InitAnalytics runs the full start again.
  g_init_result.store(false);
  g_started.store(false);
}
