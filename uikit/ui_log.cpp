/*
 * Opens the framework log once, on the first request, and passes printf-style lines to it; until
 * then every line is dropped.
 */
#include "uikit/ui_log.h"

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "platform/paths/paths.h"
#include "support/simple_log.h"

namespace UiKit {

namespace {
std::atomic<simpleLog*> g_log{nullptr};
std::once_flag g_once;
}  // namespace

void OpenFrameworkLog() {
  // call_once makes concurrent first callers create a single logger, and the atomic store makes it
  // visible to the threads that log.
  std::call_once(g_once, [] {
    auto* log = new simpleLog(platform::WithTrailingSlash(platform::TempFolder()) + "qvuikit.log");  // lives to the end
    log->Start();
    g_log.store(log);
  });
}

bool IsFrameworkLogOpen() { return g_log.load() != nullptr; }

void FrameworkLog(const char* format, ...) {
  simpleLog* log = g_log.load();
  if (!log) return;
  va_list args;
  va_start(args, format);
  log->LogV(format, args);
  va_end(args);
}

}  // namespace UiKit
