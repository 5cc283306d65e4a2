/*
 * Keeps the single process-wide analytics client behind an atomic pointer and forwards the public
 * calls to it. AnalyticsInit creates it under g_init_lock and registers an exit handler that shuts
 * it down; the other calls load the pointer without that lock and do nothing, or report failure,
 * while it is null. Track copies the common properties under their own lock, has BuildTrackRecord
 * turn them and the event into one JSON record, and appends that record to the EventQueue. Most
 * public calls mark their thread with SdkScope so that CallingThreadInSdk can report it.
 */
#include "report/event_analytics.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "report/event_checks.h"
#include "report/event_queue.h"
#include "report/event_upload.h"

namespace event_analytics {

namespace {

// Counts nested SdkScope objects on this thread, so a nested call keeps it positive until the
// outermost call returns.
thread_local int t_sdk_depth = 0;

// Marks the calling thread as inside the SDK for the scope.
struct SdkScope {
  SdkScope() { ++t_sdk_depth; }
  ~SdkScope() { --t_sdk_depth; }
  SdkScope(const SdkScope&) = delete;
  SdkScope& operator=(const SdkScope&) = delete;
};

// Wall-clock milliseconds since the Unix epoch, the record time when an event has no $time.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class AnalyticsClient {
 public:
  // Every client starts with $lib and $lib_version in its common properties, so both reach each
  // record's properties unless the event overrides them.
  AnalyticsClient(std::string distinct_id, std::string staging_path, std::vector<std::string> servers)
      : distinct_id_(std::move(distinct_id)), queue_(std::move(staging_path), std::move(servers)) {
    common_.PutString("$lib", kLibName);
    common_.PutString("$lib_version", kLibVersion);
  }

  void SetCommonProperties(const PropertiesNode& properties) {
    std::lock_guard<std::mutex> lock(common_lock_);
    for (const auto& [key, value] : properties.values()) common_.Put(key, value);
  }

  bool Track(const std::string& event_name, const PropertiesNode& properties) {
    utils::ObjectNode common;
    {
      std::lock_guard<std::mutex> lock(common_lock_);
      // Copying lets the record be built without holding common_lock_, so a concurrent
      // SetCommonProperties waits only for the copy.
      common = common_;
    }
    std::string record;
    if (!BuildTrackRecord(distinct_id_, std::move(common), event_name, properties, NowMs(), &record)) return false;
    return queue_.Add(std::move(record));
  }

  EventQueue& queue() { return queue_; }

 private:
  const std::string distinct_id_;
  std::mutex common_lock_;
  PropertiesNode common_;
  EventQueue queue_;
};

std::mutex g_init_lock;
// Set by AnalyticsInit and cleared only by ResetForTesting; readers load it without g_init_lock.
std::atomic<AnalyticsClient*> g_client{nullptr};

void ShutdownAtExit() { ShutdownAnalytics(); }

}  // namespace

bool BuildTrackRecord(const std::string& distinct_id, utils::ObjectNode common,
                      const std::string& event_name, const PropertiesNode& properties, int64_t now_ms,
                      std::string* record) {
  // All keys are checked before anything is merged, so a refused event leaves no partial record.
  for (const auto& [key, value] : properties.values()) {
    if (!CheckName(key, "Property Key")) return false;
  }
  if (const PropertyValue* t = properties.Find("$time"); t && t->kind() != utils::PropertyKind::kDateTime) {
    ReportError("The property '$time' should be DateTime type.");
    return false;
  }
  if (const PropertyValue* p = properties.Find("$project"); p && p->kind() != utils::PropertyKind::kText) {
    ReportError("The property '$project' should be String type.");
    return false;
  }
  if (!CheckName(event_name, "Event Name")) return false;

  // Event properties overwrite common ones with the same key, so an event's own $lib replaces the
  // default.
  utils::ObjectNode merged = std::move(common);
  for (const auto& [key, value] : properties.values()) merged.Put(key, value);

  int64_t time_ms = now_ms;
  // A date-time of 12 seconds and 345 milliseconds gives time 12345; the key is then removed so it
  // does not appear among the properties.
  if (const PropertyValue* t = merged.Find("$time")) {
    utils::DateTime dt = t->date_time();
    time_ms = dt.seconds * 1000 + dt.milliseconds;
    merged.Remove("$time");
  }
  std::string project;
  bool has_project = false;
  if (const PropertyValue* p = merged.Find("$project")) {
    project = p->text();
    has_project = true;
    merged.Remove("$project");
  }
  merged.PutBool("$is_login_id", true);  // the login flag is always set

  // The record's keys are fixed, so it is written in their byte order
  // directly: distinct_id, event, lib, project, properties, time, type.
  record->clear();
  record->append("{\"distinct_id\":");
  utils::AppendJsonString(record, distinct_id);
  record->append(",\"event\":");
  utils::AppendJsonString(record, event_name);
  // The lib object is written as fixed text, not from kLibName and kLibVersion.
  record->append(",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.8\"}");
  if (has_project) {
    record->append(",\"project\":");
    utils::AppendJsonString(record, project);
  }
  record->append(",\"properties\":");
  merged.AppendJson(record);
  record->append(",\"time\":");
  record->append(std::to_string(time_ms));
  record->append(",\"type\":\"track\"}");
  return true;
}

bool AnalyticsInit(const std::string& distinct_id, const std::string& staging_path,
                   const std::vector<std::string>& server_urls) {
  SdkScope scope;
  if (!CheckIdentity(distinct_id, "Distinct ID")) return false;
  std::lock_guard<std::mutex> lock(g_init_lock);
  // After a successful init, a later call returns true and keeps the first client with its
  // distinct id, staging path and servers.
  if (g_client.load()) return true;
  g_client.store(new AnalyticsClient(distinct_id, staging_path, server_urls));
  static std::once_flag at_exit;
  // call_once registers the exit handler a single time, even when ResetForTesting lets a later
  // init create another client.
  std::call_once(at_exit, [] { std::atexit(&ShutdownAtExit); });
  return true;
}

void SetCommonProperties(const PropertiesNode& properties) {
  SdkScope scope;
  if (AnalyticsClient* client = g_client.load()) client->SetCommonProperties(properties);
}

bool TrackEvent(const std::string& event_name, const PropertiesNode& properties) {
  SdkScope scope;
  AnalyticsClient* client = g_client.load();
  return client && client->Track(event_name, properties);
}

bool FlushEvents() {
  SdkScope scope;
  AnalyticsClient* client = g_client.load();
  // With no client there is nothing to send, which counts as success.
  return !client || client->queue().Flush();
}

size_t PendingEvents() {
  SdkScope scope;
  AnalyticsClient* client = g_client.load();
  if (!client) return 0;
  // The staging file is loaded into the queue before counting, so records left by an earlier run
  // are included.
  client->queue().LoadStaging();
  return client->queue().size();
}

bool HasClient() { return g_client.load() != nullptr; }

void SetDebugMode(bool on) {
  if (AnalyticsClient* client = g_client.load()) client->queue().set_debug(on);
}

void SetCookie(const std::string& cookie) {
  SdkScope scope;
  if (AnalyticsClient* client = g_client.load()) client->queue().set_cookie(cookie);
}

void ShutdownAnalytics() {
  SdkScope scope;
  AnalyticsClient* client = g_client.load();
  if (!client) return;
  // One flush lasts at most the upload limit per server address.
  auto wait = std::chrono::milliseconds(kUploadTimeoutMs * static_cast<long>(client->queue().server_count()) + 1000);
  client->queue().Close(wait);
}

bool CallingThreadInSdk() { return t_sdk_depth > 0; }

std::vector<std::string> QueuedRecordsForTesting() {
  AnalyticsClient* client = g_client.load();
  return client ? client->queue().Records() : std::vector<std::string>();
}

void ResetForTesting() {
  std::lock_guard<std::mutex> lock(g_init_lock);
  // exchange clears the pointer before the client is deleted, so later loads see no client.
  delete g_client.exchange(nullptr);
}

}  // namespace event_analytics
