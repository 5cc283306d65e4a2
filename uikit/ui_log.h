// The framework's own log, "qvuikit.log" in the temporary folder, written
// with the program's logger (same line format, same lock). Opened when the
// first window is created; lines before that are dropped. It is rotated
// once a day like the program's log, not at exit.
#pragma once

#include "platform/sync/sync.h"

namespace UiKit {

void OpenFrameworkLog();
bool IsFrameworkLogOpen();
void FrameworkLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace UiKit

// UILOG("[INFO] %d - OnCreate 1"): the calling thread's id fills the first "%d".
#define UILOG(format, ...) \
  ::UiKit::FrameworkLog(format, ::platform::CurrentThreadId() __VA_OPT__(, ) __VA_ARGS__)
