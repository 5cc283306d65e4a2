/*
 * Builds the TrackSendContext from the program's own facts and hooks the crash handler so a crash
 * can fill and send the record. The screen size sits in atomics that each ProgramTrackContext call
 * reads anew. A context built before SetTrackScreenSize therefore reports 0 by 0.
 */
#include "app/track_record.h"

#include <atomic>

#include "app/crash_handler.h"
#include "app/env_probes.h"
#include "app/qiv_mgr.h"
#include "download/simple_http.h"
#include "platform/clock/clock.h"
#include "platform/locale/locale.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

namespace {

std::atomic<int32_t> g_screen_width{0};
std::atomic<int32_t> g_screen_height{0};

bool FillOnCrash() { return QivMgr::Get().FillTrackFieldsOnCrash(); }
// Builds a new context at crash time, so the latest screen size goes out.
void SendOnCrash() { TrackSendOnCrash(ProgramTrackContext()); }

}  // namespace

TrackSendContext ProgramTrackContext() {
  TrackSendContext c;
  c.program_version = OwnFileVersion();
  c.exe_name = OwnExeName();
  c.winver = platform::Utf8ToWideString(WindowsVersionText());
  c.winbits = Is64BitWindows() ? L"64" : L"32";
  c.iever = BrowserVersion();
  c.timezone_minutes = platform::StandardOffsetMinutes();
  c.syslcid = platform::SystemDefaultLcid();
  c.screen_width = g_screen_width.load();
  c.screen_height = g_screen_height.load();
  c.temp_folder = platform::TempFolder();
  // Each post makes its own CSimpleHttp and returns what PostXml returns.
  c.post = [](const std::wstring& url, const std::wstring& body) {
    CSimpleHttp http;
    return http.PostXml(url, body);
  };
  return c;
}

void SetTrackScreenSize(int32_t width, int32_t height) {
  g_screen_width.store(width);
  g_screen_height.store(height);
}

void SendTrackRecord() { TrackSend(ProgramTrackContext()); }

void InstallCrashTracking() {
  SetCrashFillTrackFieldsHook(&FillOnCrash);
  SetCrashTrackSendHook(&SendOnCrash);
}
