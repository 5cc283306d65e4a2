// SIGTERM, SIGINT and SIGHUP: how a desktop session, a terminal or a service
// manager asks qiv to stop.
//
// The three signals are blocked in every thread (BlockStopSignals must run
// before any thread starts) and taken by one waiting thread. Until the main
// window is named, a stop signal ends the process at once: the line
// "[WARN] %d - signal %d during start-up, exit." is logged, the log is
// rotated as at exit, and the process ends with -1, whatever the main thread
// is doing (waiting for a locked registry, say). Logging and rotating get two
// seconds; should they hang, the process ends without them. Once the main
// window is named, a stop signal closes it instead ("[INFO] %d - signal %d,
// closing."), so the message loop ends normally.
#pragma once

#include <functional>

#include "platform/win/message_queue.h"

void BlockStopSignals();
// Starts the waiting thread (once).
void StartStopSignalThread();
// From now on a stop signal closes `main_window`.
void SetStopSignalWindow(platform::HWND main_window);
// From now on a stop signal runs `action` (on the waiting thread) instead,
// after the line "[INFO] %d - signal %d, stopping.": the program without a
// window stops its run this way. It waits for an action that is running to
// end, so what the old action uses may go once it returns; an action must
// not call it.
void SetStopSignalAction(std::function<void()> action);
