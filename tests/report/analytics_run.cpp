// A stand-in for the program's analytics use, one run per process: the log,
// the crash handler, InitAnalytics for a product, then page-status events,
// each sent at once; the process then ends normally (the SDK writes its
// staging file at exit) or, with --crash, faults on purpose.
//
//   qiv-analytics-run --name NAME --primary PORT --fallback PORT --tag T
//                     --events N [--crash]
//
// The temporary folder (TMPDIR) holds the log and the staging file;
// SSL_CERT_FILE names the test CA. Event values are "<T>-<i>", i = 1..N.
// Exit code 0, or death by SIGSEGV with --crash.
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/crash_handler.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "support/simple_log.h"

// The crash step allocates inside the signal handler on purpose.
extern "C" const char* __tsan_default_options() { return "report_signal_unsafe=0"; }

volatile int* volatile g_null = nullptr;

extern "C" __attribute__((noinline, no_sanitize("address", "undefined", "thread"))) void QivAnalyticsRunFault() {
  *g_null = 1;
}

int main(int argc, char** argv) {
  std::string name, tag = "event";
  int primary = 0, fallback = 0, events = 0;
  bool crash = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--crash") {
      crash = true;
      continue;
    }
    if (arg == "--name") name = value;
    else if (arg == "--primary") primary = std::atoi(value);
    else if (arg == "--fallback") fallback = std::atoi(value);
    else if (arg == "--tag") tag = value;
    else if (arg == "--events") events = std::atoi(value);
    else return 2;
    ++i;
  }
  platform::InitLocale();
  StartProgramLog(L"qvQIV.log");
  if (!InstallCrashHandler()) return 3;

  AnalyticsContext context;
  context.product_name = platform::Utf8ToWideString(name);
  context.product_id = L"1201";
  context.distinct_id = [] { return std::wstring(L"{11111111-2222-4333-8444-555555555555G}"); };
  context.endpoints.primary_host = "127.0.0.1";
  context.endpoints.primary_port = static_cast<uint16_t>(primary);
  context.endpoints.fallback_host = "127.0.0.1";
  context.endpoints.fallback_port = static_cast<uint16_t>(fallback);
  InitAnalytics(context);
  for (int i = 1; i <= events; ++i) {
    SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, platform::Utf8ToWideString(tag + "-" + std::to_string(i)));
  }
  if (crash) QivAnalyticsRunFault();
  return 0;
}
