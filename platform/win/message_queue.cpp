/*
 * Keeps one message queue per thread and a process-wide table of window handles, each handle bound
 * to the queue of the thread that created it and to a window procedure. A post locks the global
 * mutex only long enough to find the target queue. It then appends under that queue's own mutex
 * and wakes both the queue's condition variable and any installed external pump. GetMessage and
 * PeekMessage take messages in a fixed order: posted ones, then the quit flag, then the earliest
 * timer. Cross-thread sends and calls are run on the spot, never handed out. A cross-thread send
 * or call passes a heap-held shared_ptr through lParam, and the caller blocks on an Event until
 * the owning thread has run the record.
 */
#include "platform/win/message_queue.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"

namespace platform {

namespace {

// due is an absolute TickCount64 time; each time TakeNext takes the timer, it adds elapse to the
// current time to get the next due time.
struct Timer {
  HWND hwnd;
  uintptr_t id;
  uint32_t elapse;
  uint64_t due;
};

// Every field is guarded by mutex. The pump is copied out under the lock and called after the lock
// is released, so wait and wake never run while the queue is locked.
struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
  ExternalPump pump;
};

// proc is held through a shared_ptr. A caller copies the pointer under g_mutex and calls it after
// unlocking, so SetWindowProc can replace the procedure while the old one is still running.
struct Window {
  std::shared_ptr<Queue> queue;
  int thread_id;
  std::shared_ptr<WndProc> proc;
};

std::mutex g_mutex;  // guards the two maps below
std::map<HWND, Window> g_windows;
std::map<int, std::shared_ptr<Queue>> g_queues;
// Cycles through 1 to 1023: after 1023 it becomes 1023 % 1023 + 1 = 1.
uint32_t g_next_serial = 1;  // the low 10 bits of the next handle

// This is the calling thread's queue, created lazily by OwnQueue. Comparing a handle's queue with
// it tells whether the handle belongs to the calling thread.
thread_local std::shared_ptr<Queue> t_queue;

// Registers the new queue under the thread id, so PostThreadMessage from other threads can find it
// once the thread has called any function that goes through here.
std::shared_ptr<Queue> OwnQueue() {
  if (!t_queue) {
    t_queue = std::make_shared<Queue>();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_queues[CurrentThreadId()] = t_queue;
  }
  return t_queue;
}

// Both the condition variable and the pump are woken, because the owner may be blocked in either
// one depending on whether a pump is installed.
void Enqueue(const std::shared_ptr<Queue>& q, const MSG& m) {
  ExternalPump pump;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->posted.push_back(m);
    pump = q->pump;
  }
  q->cv.notify_one();
  if (pump.wake) pump.wake();
}

// A message to send across threads: the receiver handles it and signals.
constexpr uint32_t kCrossThreadSend = 0xFFFF0001u;
// The receiver writes result before it sets done, and the sender reads result only after Wait
// returns.
struct SendRecord {
  HWND hwnd;
  uint32_t message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  Event done{true, false};
};

// A function to run on the receiving thread (RunOnWindowThread).
constexpr uint32_t kCrossThreadCall = 0xFFFF0002u;
struct CallRecord {
  std::function<void()> fn;
  Event done{true, false};
};

}  // namespace

void EnsureMessageQueue() { OwnQueue(); }

// Serials are tried in turn starting after the last one handed out. The process id occupies the
// upper bits, so two processes never produce the same handle value.
HWND CreateWindowHandle(WndProc proc) {
  auto q = OwnQueue();
  std::lock_guard<std::mutex> lock(g_mutex);
  // The process id in the upper 22 bits makes the handle unique among the
  // user's processes (Linux process ids stay below 2^22); serials 1 to 1023
  // are handed out in turn, skipping those still in use.
  const HWND base = static_cast<HWND>(::getpid()) << kHandleSerialBits;
  // There are 1023 tries, so every serial is checked once before the function gives up and returns
  // 0. The handle is never 0, because the serial is at least 1.
  for (uint32_t tries = 0; tries < kHandleSerialMask; ++tries) {
    HWND h = base | g_next_serial;
    g_next_serial = g_next_serial % kHandleSerialMask + 1;
    if (g_windows.count(h)) continue;
    g_windows[h] = Window{q, CurrentThreadId(), std::make_shared<WndProc>(std::move(proc))};
    return h;
  }
  return 0;
}

// Drops the serial bits: the handle (4242 << 10) | 7 gives 4242.
int HandleProcessId(HWND hwnd) { return static_cast<int>(hwnd >> kHandleSerialBits); }

// Returns a copy of the old procedure and stores the new one in a fresh shared_ptr, so copies
// already taken by senders keep calling the old one.
WndProc SetWindowProc(HWND hwnd, WndProc proc) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_windows.find(hwnd);
  if (it == g_windows.end()) return {};
  WndProc old = *it->second.proc;
  it->second.proc = std::make_shared<WndProc>(std::move(proc));
  return old;
}

// The handle leaves the table first, so later posts, sends and SetTimer calls fail. Messages
// already queued for it stay in the queue and reach DispatchMessage, which returns 0 for them.
void DestroyWindowHandle(HWND hwnd) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return;
    q = it->second.queue;
    g_windows.erase(it);
  }
  std::lock_guard<std::mutex> lock(q->mutex);
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

bool IsWindowHandle(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_windows.count(hwnd) != 0;
}

// Returns false only for an unknown handle. The message carries the tick count at posting time.
bool PostMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return false;
    q = it->second.queue;
  }
  Enqueue(q, MSG{hwnd, message, wParam, lParam, TickCount()});
  return true;
}

// Thread messages have hwnd 0. No handle can be 0, so DispatchMessage finds no procedure for them.
bool PostThreadMessage(int thread_id, uint32_t message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_queues.find(thread_id);
    if (it == g_queues.end()) return false;
    q = it->second;
  }
  Enqueue(q, MSG{0, message, wParam, lParam, TickCount()});
  return true;
}

// Returns 0 for an unknown handle. On the owning thread the procedure is called directly, with no
// queueing.
LRESULT SendMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  std::shared_ptr<WndProc> proc;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return 0;
    q = it->second.queue;
    proc = it->second.proc;
  }
  // A thread that has never created a queue has a null t_queue, so it always takes the
  // cross-thread path.
  if (q == t_queue) return (*proc)(hwnd, message, wParam, lParam);
  auto rec = std::make_shared<SendRecord>();
  rec->hwnd = hwnd;
  rec->message = message;
  rec->wParam = wParam;
  rec->lParam = lParam;
  // The receiver owns a reference through the heap copy until it signals.
  auto* holder = new std::shared_ptr<SendRecord>(rec);
  Enqueue(q, MSG{hwnd, kCrossThreadSend, 0, reinterpret_cast<LPARAM>(holder), TickCount()});
  // Waits with no time limit. The call returns only after the owning thread takes the message in
  // GetMessage or PeekMessage and dispatches it.
  rec->done.Wait();
  return rec->result;
}

// The sender keeps its own reference to the record, so after a timeout the receiver can still run
// fn and set done on a live record.
bool RunOnWindowThread(HWND hwnd, std::function<void()> fn, uint32_t timeout_ms) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return false;
    q = it->second.queue;
  }
  if (q == t_queue) {
    fn();
    return true;
  }
  auto rec = std::make_shared<CallRecord>();
  rec->fn = std::move(fn);
  auto* holder = new std::shared_ptr<CallRecord>(rec);
  Enqueue(q, MSG{hwnd, kCrossThreadCall, 0, reinterpret_cast<LPARAM>(holder), TickCount()});
  return rec->done.Wait(timeout_ms);
}

// Only a flag is set, not a queue entry, so WM_QUIT comes out after all earlier posts. Two calls
// before it is taken yield one WM_QUIT carrying the later exit code.
void PostQuitMessage(int exit_code) {
  auto q = OwnQueue();
  ExternalPump pump;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    q->quit = true;
    q->quit_code = exit_code;
    pump = q->pump;
  }
  q->cv.notify_one();
  if (pump.wake) pump.wake();
}

namespace {

// Takes the next message: posted ones first, then the quit message, then a
// due timer. Returns false when nothing is there; *wait_ms is then the time
// to the next timer (-1: none).
bool TakeNext(Queue& q, MSG* msg, bool remove, int* wait_ms) {
  *wait_ms = -1;
  // Posted messages always come before the quit flag and timers. A steady stream of posts
  // therefore holds back WM_TIMER, as the header promises.
  if (!q.posted.empty()) {
    *msg = q.posted.front();
    if (remove) q.posted.pop_front();
    return true;
  }
  // When only looking (remove false), the flag stays set, so the next removing call returns the
  // same WM_QUIT.
  if (q.quit) {
    *msg = MSG{0, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0, TickCount()};
    if (remove) q.quit = false;
    return true;
  }
  // Only the single earliest timer is considered; if several are due at the same time, the first
  // in the vector wins.
  uint64_t now = TickCount64();
  Timer* next = nullptr;
  for (auto& t : q.timers) {
    if (!next || t.due < next->due) next = &t;
  }
  if (next) {
    if (next->due <= now) {
      *msg = MSG{next->hwnd, WM_TIMER, next->id, 0, static_cast<uint32_t>(now)};
      // The next due time is counted from now, not from the missed due time, so overdue periods do
      // not pile up. Example: due at 1000 with elapse 50 and taken at 1130, it next falls due at
      // 1180.
      if (remove) next->due = now + next->elapse;
      return true;
    }
    *wait_ms = static_cast<int>(next->due - now);
  }
  return false;
}

}  // namespace

// Runs a cross-thread send or call taken from the queue; false for an
// ordinary message.
static bool RunInternal(const MSG& msg) {
  // The message goes through DispatchMessage, so the procedure current at this moment is used. If
  // the window is gone, result is 0 and the sender is still released.
  if (msg.message == kCrossThreadSend) {
    auto* holder = reinterpret_cast<std::shared_ptr<SendRecord>*>(msg.lParam);
    std::shared_ptr<SendRecord> rec = std::move(*holder);
    delete holder;
    rec->result = DispatchMessage(MSG{rec->hwnd, rec->message, rec->wParam, rec->lParam, msg.time});
    rec->done.Set();
    return true;
  }
  if (msg.message == kCrossThreadCall) {
    auto* holder = reinterpret_cast<std::shared_ptr<CallRecord>*>(msg.lParam);
    std::shared_ptr<CallRecord> rec = std::move(*holder);
    delete holder;
    rec->fn();
    rec->done.Set();
    return true;
  }
  return false;
}

// Tells the loops which messages to run internally instead of returning them.
static bool IsInternal(uint32_t message) { return message == kCrossThreadSend || message == kCrossThreadCall; }

// The queue lock is dropped before an internal message runs, because the procedure or fn may post
// to this same queue. The loop then looks again.
int GetMessage(MSG* msg) {
  auto q = OwnQueue();
  for (;;) {
    int wait_ms;
    ExternalPump pump;
    {
      std::unique_lock<std::mutex> lock(q->mutex);
      if (TakeNext(*q, msg, true, &wait_ms)) {
        if (IsInternal(msg->message)) {
          lock.unlock();
          RunInternal(*msg);
          continue;
        }
        return msg->message == WM_QUIT ? 0 : 1;
      }
      // Without a pump, the thread sleeps on the condition variable, bounded by the next timer.
      // With a pump, it leaves the locked scope first, so other threads can enqueue and call wake
      // while pump.wait blocks.
      pump = q->pump;
      if (!pump.wait) {
        if (wait_ms < 0) q->cv.wait(lock);
        else q->cv.wait_for(lock, std::chrono::milliseconds(wait_ms));
        continue;
      }
    }
    pump.wait(wait_ms);
  }
}

// Looks first without removing, so a non-removing peek leaves an ordinary message in place.
// Internal messages are always removed and run, and then the loop looks again.
bool PeekMessage(MSG* msg, bool remove) {
  auto q = OwnQueue();
  for (;;) {
    std::unique_lock<std::mutex> lock(q->mutex);
    int wait_ms;
    if (!TakeNext(*q, msg, false, &wait_ms)) return false;
    if (!IsInternal(msg->message)) {
      // This runs under the same lock as the look, so it removes the very message just returned.
      // For a timer it reschedules the next due time.
      if (remove) TakeNext(*q, msg, true, &wait_ms);
      return true;
    }
    // Sends and calls from other threads are carried out, never handed out.
    TakeNext(*q, msg, true, &wait_ms);
    lock.unlock();
    RunInternal(*msg);
  }
}

// Returns 0 for hwnd 0 and for destroyed handles. The procedure is copied out and called without
// g_mutex held.
LRESULT DispatchMessage(const MSG& msg) {
  std::shared_ptr<WndProc> proc;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(msg.hwnd);
    if (it == g_windows.end()) return 0;
    proc = it->second.proc;
  }
  return (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

// An elapse of 0 is raised to 1 ms. Setting the same hwnd and id again replaces the old timer and
// restarts its period. The wake lets a sleeping loop recompute how long to wait.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, uint32_t elapse_ms) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return 0;
    q = it->second.queue;
  }
  if (elapse_ms == 0) elapse_ms = 1;
  ExternalPump pump;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    q->timers.push_back(Timer{hwnd, id, elapse_ms, TickCount64() + elapse_ms});
    pump = q->pump;
  }
  q->cv.notify_one();
  if (pump.wake) pump.wake();
  return id;
}

// Returns true only when a timer with that hwnd and id existed and was removed.
bool KillTimer(HWND hwnd, uintptr_t id) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end()) return false;
    q = it->second.queue;
  }
  std::lock_guard<std::mutex> lock(q->mutex);
  size_t before = q->timers.size();
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return q->timers.size() != before;
}

// An empty pump makes GetMessage fall back to the queue's condition variable.
void SetExternalPump(ExternalPump pump) {
  auto q = OwnQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  q->pump = std::move(pump);
}

}  // namespace platform
