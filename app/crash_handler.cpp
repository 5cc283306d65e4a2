/*
 * Records a crash and runs the later reporting stages. InstallCrashHandler registers OnCrash with
 * the platform crash filter, and the setters at the end swap the hook pointers that OnCrash reads
 * when it fires. OnCrash fills TrackState's CrashInfo, marks the close type under the collector's
 * field lock, then calls the hooks in a fixed order.
 */
#include "app/crash_handler.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/crash/crash.h"
#include "platform/text/text.h"
#include "platform/sync/sync.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"

namespace {

// Atomic pointers let a setter on one thread and the crashing thread read or write a whole pointer
// without a lock; only the exit-event hook starts non-null.
std::atomic<CrashFillTrackFieldsHook> g_fill_track_fields{nullptr};
std::atomic<CrashHook> g_track_send{nullptr};
std::atomic<CrashHook> g_exit_event{&SendAnalyticsCrashExitEvent};
std::atomic<CrashHook> g_before_dump{nullptr};

// "closetype" = 5 under the field lock, tried for a while instead of waited
// for without end.
void SetCloseTypeCrashed() {
  TrackState& track = TrackState::Get();
  std::unique_lock<std::mutex> lock(track.field_lock(), std::defer_lock);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms, so about 500 tries in the 5 seconds; on timeout "closetype" stays unset and
  // the crash handling goes on.
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  track.fields_locked()[L"closetype"] = std::to_wstring(5);
}

void OnCrash(const platform::crash::CrashReport& report, void*) {
  CrashInfo& info = TrackState::Get().crash();
  info.crashed = 1;
  info.code = report.code;
  info.address = report.address;
  // Without a found section, offset, file name and section keep whatever values CrashInfo already
  // held.
  if (report.section_found) {
    info.offset = report.section_offset;
    info.file_name = platform::Utf8ToWideString(report.module_path);
    info.section = platform::AnsiToWide(report.section_name);
  }
  SetCloseTypeCrashed();

  // A null fill hook also skips the track-send hook, since sending depends on fill returning true.
  if (CrashFillTrackFieldsHook fill = g_fill_track_fields.load(); fill && fill()) {
    if (CrashHook send = g_track_send.load()) send();
  }
  if (CrashHook event = g_exit_event.load()) event();
  if (CrashHook before = g_before_dump.load()) before();
}

}  // namespace

bool InstallCrashHandler() {
  platform::crash::Options options;
  options.callback = OnCrash;
  if (!platform::crash::Install(options)) return false;
  // Every thread the program starts gets its own alternate signal stack, so
  // that a stack overflow on it is caught too.
  platform::SetThreadStartHook(&platform::crash::InstallThreadAltStack);
  return true;
}

void SetCrashFillTrackFieldsHook(CrashFillTrackFieldsHook hook) { g_fill_track_fields.store(hook); }
void SetCrashTrackSendHook(CrashHook hook) { g_track_send.store(hook); }
void SetCrashExitEventHook(CrashHook hook) { g_exit_event.store(hook); }
void SetCrashBeforeDumpHook(CrashHook hook) { g_before_dump.store(hook); }

bool PrepareThreadForCrashes() { return platform::crash::InstallThreadAltStack(); }
