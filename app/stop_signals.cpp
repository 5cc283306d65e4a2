#include "app/stop_signals.h"

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/sync/sync.h"
#include "support/simple_log.h"

namespace {

std::atomic<platform::HWND> g_main_window{0};
std::mutex g_action_lock;
std::function<void()> g_action;  // under g_action_lock

// The action runs under the lock, so that SetStopSignalAction returns only
// once a running action has ended (its objects may go then).
bool RunAction(int sig) {
  std::lock_guard<std::mutex> lock(g_action_lock);
  if (!g_action) return false;
  QLOG("[INFO] %d - signal %d, stopping.", sig);
  g_action();
  return true;
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

[[noreturn]] void EndDuringStartUp(int sig) {
  // The log lock may be held by a thread that hangs; the line and the
  // rotation get a bounded time on a thread of their own.
  auto done = std::make_shared<platform::Event>(true, false);
  platform::Thread writer;
  if (writer.Start([done, sig] {
        QLOG("[WARN] %d - signal %d during start-up, exit.", sig);
        EndProgramLog();
        done->Set();
      })) {
    done->Wait(2000);
    writer.Detach();
  }
  ::_exit(255);  // -1, as every other end of the start-up
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartStopSignalThread() {
  static platform::Thread thread;
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  thread.Start([] {
    sigset_t set = StopSignalSet();
    int sig = 0;
    while (sigwait(&set, &sig) == 0) {
      if (RunAction(sig)) continue;
      platform::HWND window = g_main_window.load();
      if (window == 0) EndDuringStartUp(sig);
      QLOG("[INFO] %d - signal %d, closing.", sig);
      platform::PostMessage(window, platform::WM_CLOSE, 0, 0);
    }
  });
  thread.Detach();
}

void SetStopSignalWindow(platform::HWND main_window) { g_main_window.store(main_window); }

void SetStopSignalAction(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(g_action_lock);
  g_action = std::move(action);
}
