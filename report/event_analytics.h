// The analytics event SDK ("EventAnalytics CPP SDK 0.8"): named events with
// typed properties become JSON records in a bounded queue (event_queue.h)
// that is uploaded in gzip-compressed batches (event_upload.h) and survives
// restarts through a staging file.
//
// Use: AnalyticsInit once; SetCommonProperties; per event build a
// PropertiesNode, TrackEvent it, and FlushEvents when it should go out now.
//
// One client per process, made by the first successful AnalyticsInit. Before
// it exists TrackEvent and SetCommonProperties do nothing. At process exit
// (std::atexit) the client shuts down: it takes back a staging file not yet
// read and writes its queue there, one record per line, oldest first. The
// client object itself is never destroyed, so a thread still calling in
// after shutdown finds a closed queue rather than freed memory.
//
// Record of an event (type "track"), keys in byte order:
//   {"distinct_id":ID,"event":NAME,"lib":{"$lib":"cpp","$lib_method":"code",
//    "$lib_version":"0.8"},["project":P,]"properties":{...},"time":MS,"type":"track"}
// properties = the common properties ("$lib" = "cpp", "$lib_version" = "0.8"
// and what SetCommonProperties added) overlaid by the event's own, plus
// "$is_login_id" = true. A "$time" property (which must be a date-time) gives
// the record's time in milliseconds and is removed; without it the time is
// the system clock's. A "$project" property (which must be a text) becomes
// "project" and is removed.
//
// Refusals are reported on standard error (event_checks.h); nothing throws.
//
// Thread safety: everything may be called from any thread. TrackEvent
// copies the common properties under their own lock, builds the record
// without any lock and takes the queue lock only to append: it never waits
// for the network or the disk. Flushes run one at a
// time and block their caller for up to 3 seconds per server address.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "report/event_value.h"

namespace event_analytics {

constexpr char kLibName[] = "cpp";
constexpr char kLibVersion[] = "0.8";

// Fails (false) only for an invalid distinct id (1 to 255 bytes). A second
// successful call keeps the first client and its settings.
bool AnalyticsInit(const std::string& distinct_id, const std::string& staging_path,
                   const std::vector<std::string>& server_urls);

// Copies each entry into the common properties, replacing equal keys.
void SetCommonProperties(const PropertiesNode& properties);

// Builds and queues a "track" record. False when the client does not exist,
// has shut down, or the event is refused (invalid property key, "$time" not
// a date-time, "$project" not a text, invalid event name: checked in that
// order).
bool TrackEvent(const std::string& event_name, const PropertiesNode& properties);

// Sends at most one batch of 30. True when nothing was left to send (or
// there is no client) or the batch was accepted.
bool FlushEvents();

// The send check: takes back the staging file (the first time) and answers
// the number of queued records; 0 without a client.
size_t PendingEvents();

bool HasClient();
void SetDebugMode(bool on);  // queue activity on standard output; off at start
void SetCookie(const std::string& cookie);  // sent as "Cookie" when not empty

// The shutdown that process exit runs; later calls do nothing. Also for a
// process that is about to die without running its exit handlers.
void ShutdownAnalytics();

// True while the calling thread is inside one of the calls above (a crash
// handler must not call in again: the thread may hold the SDK's locks).
bool CallingThreadInSdk();

// The record text of one event, or false (with its message) when it is
// refused. `now_ms` is used when there is no "$time" property.
bool BuildTrackRecord(const std::string& distinct_id, utils::ObjectNode common,
                      const std::string& event_name, const PropertiesNode& properties, int64_t now_ms,
                      std::string* record);

// Tests only: the queued records, and dropping the client (no shutdown).
std::vector<std::string> QueuedRecordsForTesting();
void ResetForTesting();

}  // namespace event_analytics
