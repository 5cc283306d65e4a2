// Costs of the analytics SDK, each beside a floor that does the least the
// same job needs, printed with the ratio:
//   1. TrackEvent on the calling thread (a program event: one text
//      property plus the common "pid" and "pver"), the queue full so that
//      every call also drops the oldest record; floor: appending a ready
//      record text to a locked deque. Goal: under 10 us per event.
//   2. The same while another thread's flush waits on a silent server: the
//      network is not on TrackEvent's path, so the figure must not move.
//   3. One flush of 100 queued events to an HTTPS server on loopback (four
//      batches: 30, 30, 30, 10), each batch a new connection as the SDK
//      makes it; floor: the same four bodies posted by bare libcurl calls.
//
//   bench_analytics [--events N] [--flushes N]
// Build optimised: scripts/build release bench_analytics.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/event_analytics.h"
#include "report/event_upload.h"
#include "testing/analytics/analytics_server.h"

namespace ea = event_analytics;
using Clock = std::chrono::steady_clock;
using qiv::testing::AnalyticsTestServer;
using qiv::testing::ServerFault;

namespace {

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double mean_us, p50_us, p99_us;
};

Stats Summarise(std::vector<double> samples, double total_us, size_t count) {
  std::sort(samples.begin(), samples.end());
  return {total_us / static_cast<double>(count), samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

ea::PropertiesNode Event(int i) {
  ea::PropertiesNode p;
  p.PutString("page_status", i % 2 ? "begin_download" : "finish_download");
  return p;
}

// TrackEvent `n` times; per-call samples of every 16th call.
Stats TimeTrackEvents(int n) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(n / 16 + 1));
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    ea::PropertiesNode p = Event(i);
    if (i % 16 == 0) {
      auto t0 = Clock::now();
      ea::TrackEvent("downloader_home_page_status", p);
      samples.push_back(Us(Clock::now() - t0));
    } else {
      ea::TrackEvent("downloader_home_page_status", p);
    }
  }
  return Summarise(samples, Us(Clock::now() - start), static_cast<size_t>(n));
}

Stats TimeFloorAppends(int n, const std::string& record) {
  std::mutex lock;
  std::deque<std::string> queue;
  std::vector<double> samples;
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    {
      std::lock_guard<std::mutex> guard(lock);
      queue.push_back(record);
      if (queue.size() > 100) queue.pop_front();
    }
    if (i % 16 == 0) samples.push_back(Us(Clock::now() - t0));
  }
  return Summarise(samples, Us(Clock::now() - start), static_cast<size_t>(n));
}

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// The least a batch upload needs: one HTTPS POST with verification.
bool BarePost(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
  long status = 0;
  bool ok = curl_easy_perform(h) == CURLE_OK && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
            status == 200;
  curl_easy_cleanup(h);
  return ok;
}

void Row(const char* what, const Stats& ours, const Stats& floor) {
  std::printf("%-44s %9.3f %9.3f %9.3f   %9.3f %9.3f   %6.2fx\n", what, ours.mean_us, ours.p50_us, ours.p99_us,
              floor.mean_us, floor.p50_us, ours.mean_us / floor.mean_us);
}

}  // namespace

int main(int argc, char** argv) {
  int events = 200000, flushes = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--events") == 0) events = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--flushes") == 0) flushes = std::atoi(argv[i + 1]);
  }
  char dir[] = "/tmp/qiv-bench-analytics-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  qiv::testing::TrustedTestCa ca;
  if (!ca.ok()) return 1;
  curl_global_init(CURL_GLOBAL_DEFAULT);

  AnalyticsTestServer server, silent;
  if (!server.Start() || !silent.Start()) return 1;
  silent.SetFault(ServerFault::kSilence);
  auto url = [](const AnalyticsTestServer& s) {
    return "https://127.0.0.1:" + std::to_string(s.port()) + "/sa?project=UA_Reelix_Win";
  };

  ea::ResetForTesting();
  if (!ea::AnalyticsInit("{11111111-2222-4333-8444-555555555555G}", std::string(dir) + "/staging",
                         {url(silent), url(server)})) {
    return 1;
  }
  ea::PropertiesNode common;
  common.PutInt("pid", 1201);
  common.PutString("pver", "5.1");
  ea::SetCommonProperties(common);
  for (int i = 0; i < 100; ++i) ea::TrackEvent("downloader_home_page_status", Event(i));
  std::string record = ea::QueuedRecordsForTesting().back();

  std::printf("analytics SDK, %d events, %d flushes of 100 events; times in microseconds\n", events, flushes);
  std::printf("%-44s %9s %9s %9s   %9s %9s   %7s\n", "", "mean", "p50", "p99", "floor", "floor50", "ratio");
  Stats floor = TimeFloorAppends(events, record);
  Row("TrackEvent, queue full", TimeTrackEvents(events), floor);

  // A flush waits on the silent server (the first address) meanwhile.
  std::thread stuck([] { ea::FlushEvents(); });
  while (silent.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Row("TrackEvent while a flush waits on the wire", TimeTrackEvents(events), floor);
  stuck.join();
  ea::ResetForTesting();

  // Flushes of 100 events to the loopback server alone.
  ea::AnalyticsInit("{11111111-2222-4333-8444-555555555555G}", std::string(dir) + "/staging2", {url(server)});
  ea::SetCommonProperties(common);
  std::vector<double> ours, bare;
  std::vector<std::string> bodies;
  for (int round = 0; round < flushes; ++round) {
    for (int i = 0; i < 100; ++i) ea::TrackEvent("downloader_home_page_status", Event(i));
    std::vector<std::string> records = ea::QueuedRecordsForTesting();
    bodies.clear();
    for (size_t at = 0; at < records.size(); at += 30) {
      std::string text = "[";
      for (size_t k = at; k < std::min(records.size(), at + 30); ++k) text += (k > at ? "," : "") + records[k];
      text += "]";
      std::string gzip;
      ea::GzipCompress(text, &gzip);
      bodies.push_back(ea::EncodeBatchBody(gzip));
    }
    auto t0 = Clock::now();
    while (!ea::QueuedRecordsForTesting().empty()) {
      if (!ea::FlushEvents()) return 1;
    }
    ours.push_back(Us(Clock::now() - t0));
    auto t1 = Clock::now();
    for (const std::string& body : bodies) {
      if (!BarePost(url(server), body)) return 1;
    }
    bare.push_back(Us(Clock::now() - t1));
  }
  double ours_total = 0, bare_total = 0;
  for (double v : ours) ours_total += v;
  for (double v : bare) bare_total += v;
  Row("flush of 100 events (4 HTTPS POSTs)", Summarise(ours, ours_total, ours.size()),
      Summarise(bare, bare_total, bare.size()));
  std::printf("batch body: %zu records -> %zu bytes posted (last round, first batch)\n", size_t{30},
              bodies.empty() ? size_t{0} : bodies[0].size());

  ea::ResetForTesting();
  server.Stop();
  silent.Stop();
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
