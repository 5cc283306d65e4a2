// The program's analytics: when the event SDK (event_analytics.h) is switched
// on and with which settings, the events the setup flow sends, and the
// track-id request to the product-web service.
//
// Analytics runs only for products whose name contains "Reelix" or
// "reelix", never in fork mode, and is started at most once per process
// (InitAnalytics). Every sender checks the init result and sends nothing
// while it is unset. Texts go to the SDK converted to the ANSI code page.
//
// Settings handed to the SDK
//   distinct id     the client identity for the product's brand
//   staging file    <temporary folder>/qiv_events
//   servers         https://<primary>:8106/sa?project=UA_Reelix_Win, then
//                   the same on the fallback host (ports changeable)
//   common props    "pid" = the product number as an integer,
//                   "pver" = the runtime XML's version text ("" until read)
//
// Where the servers are: AnalyticsEndpoints, built in, or read from the
// product XML's optional elements (AnalyticsEndpointsFromProductXml):
//   <AnalyticsServer>host[:port]</AnalyticsServer>
//   <AnalyticsServerFallback>host[:port]</AnalyticsServerFallback>
//   <ProdWebServer>host[:port]</ProdWebServer>
// Tests point these at loopback servers on ports of their own.
//
// Events (name, property, value) and who sends them:
//   "downloader_startup"           "download_version"  own version   InitAnalytics
//   "downloader_home_page_status"  "page_status"       "begin_download"  main window, download start
//                                                      "finish_download" install step, per task, before
//                                                      "begin_install"   the installer runs (in this order)
//                                                      "install_finish"  install step, installer returned 0
//                                                      "exit"            main window closing (after the
//                                                                        tracking record); crash handler
//   "downloader_tips_popup"        "window_name"       "information" / "failed"  main window, tip dialogs
//
// Thread safety: SendAnalyticsEvent may be called from any thread (main
// window, install thread, crash handler); it blocks its caller for one
// upload attempt (up to 3 seconds per server). InitAnalytics is meant for
// the main thread; a second call, from any thread, does nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/curl_request.h"

constexpr wchar_t kEventStartup[] = L"downloader_startup";
constexpr wchar_t kEventPageStatus[] = L"downloader_home_page_status";
constexpr wchar_t kEventTipsPopup[] = L"downloader_tips_popup";
constexpr wchar_t kKeyDownloadVersion[] = L"download_version";
constexpr wchar_t kKeyPageStatus[] = L"page_status";
constexpr wchar_t kKeyWindowName[] = L"window_name";
constexpr wchar_t kPageBeginDownload[] = L"begin_download";
constexpr wchar_t kPageFinishDownload[] = L"finish_download";
constexpr wchar_t kPageBeginInstall[] = L"begin_install";
constexpr wchar_t kPageInstallFinish[] = L"install_finish";
constexpr wchar_t kPageExit[] = L"exit";
constexpr wchar_t kTipsInformation[] = L"information";
constexpr wchar_t kTipsFailed[] = L"failed";

constexpr uint16_t kAnalyticsPort = 8106;

struct AnalyticsEndpoints {
  std::string primary_host = "sa.reelix.invalid";
  uint16_t primary_port = kAnalyticsPort;
  std::string fallback_host = "sa-backup.reelix.invalid";
  uint16_t fallback_port = kAnalyticsPort;
  std::string product_web_host = "prodweb.reelix.invalid";
  uint16_t product_web_port = 443;
};

// The built-in endpoints overlaid by the optional elements of the product
// XML (see above). A value that is not "host" or "host:port" with a port of
// 1 to 65535 is ignored; so is the whole text when it is not a product XML.
AnalyticsEndpoints AnalyticsEndpointsFromProductXml(std::span<const uint8_t> product_xml);

// The two upload addresses, primary first.
std::vector<std::string> AnalyticsServerUrls(const AnalyticsEndpoints& endpoints);
// https://<product-web>/api/v1/prodweb/trk?pid=<product>&os=Windows
std::string TrackIdUrl(const AnalyticsEndpoints& endpoints, const std::wstring& product_id);

struct AnalyticsContext {
  std::wstring product_name;    // ProductName
  std::wstring product_id;      // ProductID
  bool fork = false;            // fork mode
  // The client identity for ProductBrand; asked only when analytics starts.
  std::function<std::wstring()> distinct_id;
  std::wstring server_version;  // the runtime XML's version; empty while none has been read
  AnalyticsEndpoints endpoints;
};

// Starts analytics when the product qualifies (see above): AnalyticsInit,
// "[INFO] %d - analytics init result=[%d].", the common properties and the
// "downloader_startup" event. Returns the init result.
bool InitAnalytics(const AnalyticsContext& context);

// True once InitAnalytics has initialised the SDK.
bool AnalyticsRunning();

// One event with one text property, flushed at once (the staged and queued
// records go first). A failed upload logs "[ERROR] %d - analytics flush
// failed! name=[%s], key=[%s], value=[%s]." and keeps the records queued.
// Nothing happens while analytics is not running. True when nothing was
// left to send or the batch was accepted.
bool SendAnalyticsEvent(const std::wstring& name, const std::wstring& key, const std::wstring& value);

// The crash handler's step: the "exit" page status, then the queue written
// to the staging file (the process is about to die without its exit
// handlers). Skipped when analytics is not running, and when the crash
// happened inside the SDK on this thread (its locks may be held).
void SendAnalyticsCrashExitEvent();

// The program's version for the events: the file version of its own version
// resource as "%d.%d.%d", or "3.0.3" without one.
std::wstring OwnVersionText();

// The track id from the product-web service: "[INFO] %d - get tid: %s",
// the request (CurlRequest: GET, no extra headers), "[INFO] %d - response
// tid: %s", then the text after "\"data\":\"" up to the next "\"" when the
// answer contains "\"code\":0" and "\"data\":\""; empty otherwise.
std::wstring FetchTrackId(const std::wstring& product_id, const AnalyticsEndpoints& endpoints = {},
                          const CurlLimits& limits = CurlLimits());
// The parsing step alone.
std::string ParseTrackId(const std::string& response);

// Tests only: back to "not started" (the SDK client is dropped too).
void ResetAnalyticsForTesting();
