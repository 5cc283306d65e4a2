/*
 * Implements Windows-style events on a mutex and condition variable, pthread threads, and a
 * per-name process lock. Each thread shares a reference-counted State with its Thread object, so a
 * detached thread can outlive that object. The thread's end is signalled through the State's
 * manual-reset done event, which Join waits on before pthread_join and Running reads. The lock is
 * flock on a file in the runtime folder, held by the object's descriptor.
 */
#include "platform/sync/sync.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <pthread.h>
#include <atomic>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/paths/paths.h"

namespace platform {

int CurrentThreadId() { return static_cast<int>(::syscall(SYS_gettid)); }

Event::Event(bool manual_reset, bool initially_set) : manual_(manual_reset), set_(initially_set) {}

void Event::Set() {
  // The waiters are woken under the lock: a waiter that returns may destroy
  // the event at once (an event on its stack), and none can return before
  // this call has let go of the lock, its last touch of the event.
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = true;
  // A manual event wakes every waiter and stays set; an automatic one wakes one waiter, which
  // clears it in Wait.
  if (manual_) cv_.notify_all(); else cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return set_;
}

bool Event::Wait(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeout_ms == kInfinite) {
    // The predicate checks set_ again after each wake, so a spurious wake, or a set taken first by
    // another waiter on an automatic event, goes back to waiting.
    cv_.wait(lock, [&] { return set_; });
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return set_; })) {
    return false;
  }
  // The waiter that saw an automatic event consumes it, so one Set releases at most one Wait.
  if (!manual_) set_ = false;
  return true;
}

struct Thread::State {
  std::function<void()> body;
  // Manual reset, so once the body has ended every later Wait and IsSet sees it.
  Event done{true, false};
  std::atomic<int> tid{0};
};

namespace {
std::atomic<bool (*)()> g_start_hook{nullptr};

void* ThreadMain(void* arg) {
  if (auto hook = g_start_hook.load()) hook();
  // The heap shared_ptr made by Start gives this thread its own reference to the State, which it
  // keeps after freeing the holder.
  auto* holder = static_cast<std::shared_ptr<void>*>(arg);
  auto state = std::static_pointer_cast<Thread::State>(*holder);
  delete holder;
  state->tid.store(CurrentThreadId());
  state->body();
  // Clearing the body destroys its captures on this thread before done is set, so they are
  // released by the time Join returns.
  state->body = nullptr;
  state->done.Set();
  return nullptr;
}
}  // namespace

void SetThreadStartHook(bool (*hook)()) { g_start_hook.store(hook); }

Thread::~Thread() {
  if (joinable_) Detach();
}

bool Thread::Start(std::function<void()> body, size_t stack_bytes) {
  // A joinable Thread cannot be started again; one that was joined or detached can, with a fresh
  // State.
  if (joinable_) return false;
  state_ = std::make_shared<State>();
  state_->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_bytes) pthread_attr_setstacksize(&attr, stack_bytes);
  auto* holder = new std::shared_ptr<void>(state_);
  pthread_t t;
  int rc = pthread_create(&t, &attr, &ThreadMain, holder);
  pthread_attr_destroy(&attr);
  // The thread never ran, so the holder it would have freed is freed here and the State is
  // dropped.
  if (rc != 0) {
    delete holder;
    state_.reset();
    return false;
  }
  handle_ = static_cast<unsigned long>(t);
  joinable_ = true;
  return true;
}

bool Thread::Join(uint32_t timeout_ms) {
  if (!joinable_) return true;
  // Waiting on done bounds the wait, which pthread_join cannot do; once done is set the thread
  // only has to return.
  if (!state_->done.Wait(timeout_ms)) return false;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
  return true;
}

void Thread::Detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

// A Thread never started is not running; after Detach it still reports the body's state through
// the shared State.
bool Thread::Running() const { return state_ && !state_->done.IsSet(); }

int Thread::Id() const { return state_ ? state_->tid.load() : 0; }

InstanceLock::~InstanceLock() {
  // The lock is meant to live until the process ends; a destroyed object
  // still gives it back.
  if (fd_ >= 0) ::close(fd_);
}

std::string InstanceLock::LockFilePath(const std::string& name) {
  constexpr size_t kPrefixBytes = 48;
  std::string readable;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Cut before a UTF-8 lead byte, so no character is split.
    if (readable.size() >= kPrefixBytes && (c & 0xC0) != 0x80) break;
    // The hard stop at 51 bytes bounds the prefix even if a trailing run of continuation bytes
    // never reaches a lead byte.
    if (readable.size() >= kPrefixBytes + 3) break;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c >= 0x80;
    readable.push_back(ok ? static_cast<char>(c) : '_');
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(name.data()), name.size(), digest);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // The first 16 digest bytes give the 32 hex digits.
  for (size_t i = 0; i < 16; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return RuntimeFolder() + "qiv-" + readable + "-" + hex + ".lock";
}

bool InstanceLock::TryClaim(const std::string& name, bool* error) {
  if (error) *error = false;
  // A lock this object already holds is reported as held without opening the file again.
  if (fd_ >= 0) return true;
  std::string path = LockFilePath(name);
  int fd = OpenOwnFile(path, O_RDWR | O_CREAT, 0644);
  if (fd < 0) {
    if (error) *error = true;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    // EWOULDBLOCK means another process holds the lock, which is not an error; any other failure
    // sets error. errno is saved and restored around close, which could change it.
    if (err != EWOULDBLOCK && error) *error = true;
    ::close(fd);
    errno = err;
    return false;
  }
  fd_ = fd;
  return true;
}

}  // namespace platform
