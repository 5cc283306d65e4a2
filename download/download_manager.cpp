/*
 * Runs one download task from start to verified file. Start checks the inputs, parses the URL,
 * creates an info CDownloadHttp (index -1) and starts MainThread, which makes up to kAttempts
 * attempts. Each attempt runs StartDownload (examine the remote file, accept an existing target,
 * take the partial file, resume from its record or size it afresh, AssignTask to segment workers),
 * then WaitSegments (poll, Rebalance, periodic record) and HandleDownloadFinished (truncate,
 * rename, digests). state_lock_ guards state, observer, info, workers, paths, main thread and stop
 * event; counters_lock_ guards the segment table and counters; transfer_lock_ pairs
 * GetDownloadedTotal with Rebalance.
 */
#include "download/download_manager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/simple_log.h"
#include "download/address_registry.h"
#include "download/file_helpers.h"
#include "download/file_digest.h"
#include "support/http_text.h"
#include "download/md5.h"
#include "support/url_reader.h"
#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/resources/resources.h"
#include "platform/text/text.h"
#include "report/track_state.h"

namespace {
// Pause between attempts in milliseconds, shared by every manager in the process; MainThread waits
// it out in three slices.
std::atomic<int> g_retry_pause_ms{3300};
// When set, WriteRunningRecord calls fdatasync on the partial file before writing the record.
std::atomic<bool> g_sync_record{false};
// Segment count each MainThread run starts with; SetDefaultSegments accepts only 1..kMaxSegments.
std::atomic<int> g_default_segments{CDownloadManager::kDefaultSegments};
// DetachObserver compares the call count with this, so when it is called from inside Notify it
// waits only for calls on other threads and not for the one it sits in.
thread_local int t_notify_depth = 0;  // calls into an observer on this thread


// Keeps empty parts: "a..b" gives {"a", "", "b"}, a trailing separator gives a trailing empty
// part, and empty text gives one empty string.
std::vector<std::wstring> SplitText(const std::wstring& text, wchar_t separator) {
  std::vector<std::wstring> parts;
  size_t from = 0;
  for (;;) {
    size_t at = text.find(separator, from);
    parts.push_back(text.substr(from, at == std::wstring::npos ? std::wstring::npos : at - from));
    if (at == std::wstring::npos) break;
    from = at + 1;
  }
  return parts;
}

// Empty parts are skipped and wcstol reads only leading digits, so "1..3" gives {1, 3} and "1.x.3"
// gives {1, 0, 3}.
std::vector<long> VersionNumbers(const std::wstring& text) {
  std::vector<long> numbers;
  for (const std::wstring& part : SplitText(text, L'.')) {
    if (part.empty()) continue;
    numbers.push_back(std::wcstol(part.c_str(), nullptr, 10));
  }
  return numbers;
}

// A state never moves to itself, kStopped can only go to kIdle, and kIdle is reached only from
// kStopped; any other pair is allowed, e.g. kFinished to kExamining.
bool AllowedTransition(DownloadState from, DownloadState to) {
  if (from == to) return false;
  if (from == DownloadState::kStopped) return to == DownloadState::kIdle;  // only a resume leaves it
  if (to == DownloadState::kIdle) return false;
  return true;
}
}  // namespace

// Text for log lines; any value outside the enum gives "?".
const char* DownloadStateName(DownloadState state) {
  switch (state) {
    case DownloadState::kIdle: return "idle";
    case DownloadState::kExamining: return "examining";
    case DownloadState::kTransferring: return "transferring";
    case DownloadState::kVerifying: return "verifying";
    case DownloadState::kRetryPause: return "retry pause";
    case DownloadState::kFinished: return "finished";
    case DownloadState::kFailed: return "failed";
    case DownloadState::kStopped: return "stopped";
  }
  return "?";
}

void CDownloadManager::SetRetryPauseForTesting(int pause_ms) { g_retry_pause_ms = pause_ms; }
void CDownloadManager::SetSyncRecord(bool sync) { g_sync_record = sync; }
// An out-of-range value is ignored and the previous default stays.
void CDownloadManager::SetDefaultSegments(int n) {
  if (n >= 1 && n <= kMaxSegments) g_default_segments = n;
}

// Starts with a stop event so that the first Start passes its stop-event check.
CDownloadManager::CDownloadManager() : stop_event_(std::make_shared<platform::Event>(true, false)) {}

// The observer is detached first so no Notify reaches it during teardown; the stop and wake events
// are then set so waits in the main thread and WaitSegments return.
CDownloadManager::~CDownloadManager() {
  DetachObserver();
  std::shared_ptr<platform::Event> stop = StopEvent();
  if (stop) stop->Set();
  wake_->Set();
  {
    std::lock_guard<std::mutex> g(state_lock_);
    // The main thread holds a reference to this object: when this runs, it
    // is either over, or this is its own last reference going away.
    if (main_thread_ && main_thread_->Id() == platform::CurrentThreadId()) main_thread_->Detach();
    main_thread_.reset();
  }
  DestroyWorkers();
  std::shared_ptr<CDownloadHttp> info;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    // The info worker is moved out under the lock and stopped after the lock is released, so Stop
    // does not run while state_lock_ is held.
    info.swap(info_);
  }
  if (info) info->Stop();
}

// --- state, events, observer ---------------------------------------------------

bool CDownloadManager::SetState(DownloadState next) {
  DownloadState before;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    before = state_;
    if (!AllowedTransition(before, next)) return false;
    state_ = next;
  }
  QLOG("[INFO] %d - download state=[%s] -> [%s].", DownloadStateName(before), DownloadStateName(next));
  return true;
}

DownloadState CDownloadManager::state() {
  std::lock_guard<std::mutex> g(state_lock_);
  return state_;
}

// Resuming only lifts kStopped to kIdle and leaves any other state as it is; stopping also
// silences PostMessage and makes IsActive false.
void CDownloadManager::SetRunning(bool running) {
  if (running) {
    if (state() == DownloadState::kStopped) SetState(DownloadState::kIdle);
  } else {
    SetState(DownloadState::kStopped);
  }
}

bool CDownloadManager::IsActive() {
  std::lock_guard<std::mutex> g(state_lock_);
  return state_ != DownloadState::kStopped && observer_ != nullptr;
}

std::shared_ptr<platform::Event> CDownloadManager::StopEvent() {
  std::lock_guard<std::mutex> g(state_lock_);
  return stop_event_;
}

// With no event given, whatever event is current is dropped; with one given, it is dropped only
// while it is still the current one, so a run closing its own event cannot drop an event created
// after it.
void CDownloadManager::CloseStopEvent(const std::shared_ptr<platform::Event>& which) {
  std::lock_guard<std::mutex> g(state_lock_);
  if (!which || stop_event_ == which) stop_event_.reset();
}

// kStillRunning means an event still exists, i.e. the previous run has not closed it yet; Start
// needs a current event, so this must succeed between runs.
CDownloadManager::StopEventState CDownloadManager::RecreateStopEvent() {
  std::lock_guard<std::mutex> g(state_lock_);
  if (stop_event_) return StopEventState::kStillRunning;
  stop_event_ = std::make_shared<platform::Event>(true, false);
  return stop_event_ ? StopEventState::kCreated : StopEventState::kFailed;
}

void CDownloadManager::SetObserver(ns_VDL::IObserver* observer) {
  std::lock_guard<std::mutex> g(state_lock_);
  observer_ = observer;
}

// Clearing the pointer stops new Notify calls from starting; the wait then lasts until in-flight
// calls drop to this thread's own nesting depth, e.g. own = 1 when called from inside one Notify
// on this thread.
void CDownloadManager::DetachObserver() {
  std::unique_lock<std::mutex> g(state_lock_);
  observer_ = nullptr;
  int own = t_notify_depth;
  observer_idle_.wait(g, [&] { return observer_calls_ <= own; });
}

// The observer pointer is copied and the call counted under the lock, but Notify runs without the
// lock so the observer may call back into the manager; events are dropped while stopped or with no
// observer.
void CDownloadManager::PostMessage(ns_VDL::EngineEvent event) {
  event.task_id = task_id_;
  ns_VDL::IObserver* observer;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    if (state_ == DownloadState::kStopped || !observer_) return;
    observer = observer_;
    ++observer_calls_;
  }
  ++t_notify_depth;
  observer->Notify(event);
  --t_notify_depth;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    --observer_calls_;
  }
  observer_idle_.notify_all();
}

// Task-wide events carry segment -1 to set them apart from per-segment events.
void CDownloadManager::PostTaskEvent(ns_VDL::EngineEvent event) {
  event.segment = -1;
  PostMessage(std::move(event));
}

// Counts outside 1..kMaxSegments are refused; a change is logged only when the value actually
// differs.
bool CDownloadManager::SetThreadCount(int n) {
  if (n > kMaxSegments || n < 1) return false;
  if (n != segment_count_) {
    QLOG("[INFO] %d - set thread count=[%d].", n);
    segment_count_ = n;
  }
  return true;
}

std::wstring CDownloadManager::GetTargetPath() {
  std::lock_guard<std::mutex> g(state_lock_);
  return target_path_;
}

// Empty until BuildTargetPath has set a target; otherwise the target path plus the partial-file
// suffix.
std::wstring CDownloadManager::GetResumeFilePath() {
  std::lock_guard<std::mutex> g(state_lock_);
  return target_path_.empty() ? std::wstring() : target_path_ + L".~P2S";
}

std::shared_ptr<CDownloadHttp> CDownloadManager::Info() {
  std::lock_guard<std::mutex> g(state_lock_);
  return info_;
}

// -1 when there is no info worker yet.
int64_t CDownloadManager::FileSize() {
  std::shared_ptr<CDownloadHttp> info = Info();
  return info ? info->file_size() : -1;
}

// The info worker's failure wins; otherwise the first worker in index order with one.
RouteFailure CDownloadManager::FinalFailure() {
  if (std::shared_ptr<CDownloadHttp> info = Info()) {
    if (info->final_failure() != RouteFailure::kNone) return info->final_failure();
  }
  for (const auto& w : Workers()) {
    if (w->final_failure() != RouteFailure::kNone) return w->final_failure();
  }
  return RouteFailure::kNone;
}

bool CDownloadManager::MainThreadRunning() {
  std::lock_guard<std::mutex> g(state_lock_);
  return main_thread_ && main_thread_->Running();
}

DownloadNotes CDownloadManager::ReadNotes() { return notes_.Read(); }

int CDownloadManager::RunningWorkers() {
  int n = 0;
  for (const auto& w : Workers()) n += w->IsRunning() ? 1 : 0;
  return n;
}

std::vector<std::shared_ptr<CDownloadHttp>> CDownloadManager::Workers() {
  std::lock_guard<std::mutex> g(state_lock_);
  return workers_;
}

std::vector<SegmentRecord> CDownloadManager::SegmentTable() {
  std::lock_guard<std::mutex> g(counters_lock_);
  return table_;
}

// transfer_lock_ is held for the whole computation so a tail Rebalance is moving between workers
// is never seen half-moved. Example: size 1000, workers with 300 and 200 remaining give 1000 - 500
// = 500.
int64_t CDownloadManager::GetDownloadedTotal() {
  std::lock_guard<std::mutex> transfer(transfer_lock_);
  std::vector<std::shared_ptr<CDownloadHttp>> workers;
  std::shared_ptr<CDownloadHttp> info;
  DownloadState state;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    info = info_;
    workers = workers_;
    state = state_;
  }
  int64_t size = info ? info->file_size() : -1;
  // A known size of zero is complete, while an unknown or negative size gives -1 just below.
  if (size == 0 && info && info->size_known()) return 0;  // an empty file is complete as it is
  if (size <= 0) return -1;
  if (state == DownloadState::kVerifying || state == DownloadState::kFinished) return size;
  // Before the workers exist (or between attempts) nothing counts as
  // arrived yet: reporting the whole size there would show a finished
  // download that has not begun.
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    if (!assigned_) return 0;
  }
  if (workers.empty()) return 0;
  int64_t remaining = 0;
  for (const auto& w : workers) remaining += w->GetRemaining();
  return size - remaining;
}

// downloaded keeps its default when the size is not positive. GetDownloadedTotal locks
// counters_lock_ itself, so it is called before this function takes that std::mutex.
CDownloadManager::Progress CDownloadManager::ProgressSnapshot() {
  Progress p;
  p.size = FileSize();
  if (p.size > 0) p.downloaded = GetDownloadedTotal();
  std::lock_guard<std::mutex> g(counters_lock_);
  p.bytes_written = bytes_written_;
  p.start_tick = start_tick_;
  return p;
}

// --- start and stop ------------------------------------------------------------

bool CDownloadManager::Start(const std::wstring& save_folder, const std::wstring& url, const std::wstring& file_name,
                             int task_id, bool force) {
  // The manager must be owned by a shared_ptr, as shared_from_this is called below. A main thread
  // still alive from an earlier StopDownload makes Start refuse.
  if (!StopEvent()) {
    QLOG("[ERROR] %d - end event is invalid.");
    return false;
  }
  if (save_folder.empty()) {
    QLOG("[ERROR] %d - save file path is empty.");
    CloseStopEvent(nullptr);
    return false;
  }
  if (task_id <= 0) {
    QLOG("[ERROR] %d - pid=[%d] error.", task_id);
    CloseStopEvent(nullptr);
    return false;
  }
  if (url.empty()) {
    QLOG("[ERROR] %d - download url is empty.");
    return false;
  }
  if (MainThreadRunning()) {
    // An earlier main thread overran its stop limit and is still leaving.
    QLOG("[ERROR] %d - create download main thread failed!");
    return false;
  }
  save_folder_ = save_folder;
  file_name_ = file_name;
  force_ = force;
  // Decoding happens before the checks so that percent-encoded control characters are caught as
  // well.
  std::wstring decoded = UrlDecode(url);
  if (HasControlCharacters(decoded)) {
    // "%0D%0A" and the like would end up in the request's text.
    QLOG("[ERROR] %d - download url holds control characters.");
    CloseStopEvent(nullptr);
    return false;
  }
  UrlParts parts;
  // The length cap is tested before parsing, so an oversized URL is never parsed.
  if (decoded.size() > kMaxDecodedUrl || !ReadUrl(decoded, &parts)) {
    QLOG("[ERROR] %d - parse url diy failed!");
    CloseStopEvent(nullptr);
    return false;
  }
  decoded_url_ = decoded;
  QLOG("[INFO] %d - download url=[%s].", platform::WideToAnsi(decoded_url_).c_str());
  task_id_ = task_id;
  auto info = std::make_shared<CDownloadHttp>(-1, this);
  if (!info->SetUrl(decoded_url_.c_str())) {
    QLOG("[ERROR] %d - create download pub info failed!");
    CloseStopEvent(nullptr);
    HandleDownloadFinished(DownloadResult::kRemoteInfo);
    return false;
  }
  {
    std::lock_guard<std::mutex> g(state_lock_);
    info_ = info;
  }
  QLOG("[INFO] %d - create download main thread.");
  std::shared_ptr<platform::Event> stop = StopEvent();
  auto self = shared_from_this();
  auto thread = std::make_unique<platform::Thread>();
  // The thread captures the stop event current at this moment and keeps waiting on that one even
  // if stop_event_ is later replaced; self keeps the manager alive while it runs.
  if (!thread->Start([self, stop] { self->MainThread(stop); }, kMainStack)) {
    QLOG("[ERROR] %d - create download main thread failed!");
    CloseStopEvent(nullptr);
    return false;
  }
  std::lock_guard<std::mutex> g(state_lock_);
  main_thread_ = std::move(thread);
  return true;
}

// Sets the stop and wake events and stops the info worker, then joins the main thread for up to
// 5000 ms unless it is the caller. The stop event is closed at the end, so a later Start needs
// RecreateStopEvent first.
void CDownloadManager::StopDownload() {
  std::shared_ptr<platform::Event> stop = StopEvent();
  if (stop) stop->Set();
  wake_->Set();
  if (std::shared_ptr<CDownloadHttp> info = Info()) info->Stop();  // wakes an examination waiting on the network
  std::unique_ptr<platform::Thread> main;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    // The main thread calling this itself is left in place, as a thread cannot wait for its own
    // end.
    if (main_thread_ && main_thread_->Id() != platform::CurrentThreadId()) main = std::move(main_thread_);
  }
  if (main) {
    StopThread(main.get(), 5000);
    if (main->Running()) {
      // Abandoned (it holds its own reference to this manager); Start
      // refuses until it has left.
      std::lock_guard<std::mutex> g(state_lock_);
      main_thread_ = std::move(main);
    }
  }
  DestroyWorkers();
  CloseStopEvent(stop);
}

// assigned_ is cleared first so GetDownloadedTotal reports 0 instead of summing an emptied worker
// list. Workers lose their end signal before Stop, so the stopped ones no longer set wake_.
void CDownloadManager::DestroyWorkers() {
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    assigned_ = false;
  }
  std::vector<std::shared_ptr<CDownloadHttp>> old;
  {
    std::lock_guard<std::mutex> g(state_lock_);
    old.swap(workers_);
  }
  for (auto& w : old) {
    w->SetEndSignal(nullptr);
    w->Stop();
  }
}

// Unlike DestroyWorkers this keeps the workers listed, so their state can still be read
// afterwards.
void CDownloadManager::StopAllWorkers() {
  for (auto& w : Workers()) w->Stop();
  if (std::shared_ptr<CDownloadHttp> info = Info()) info->Stop();
}

// --- the main thread -------------------------------------------------------------

void CDownloadManager::MainThread(std::shared_ptr<platform::Event> stop) {
  // Each pass is one attempt: StartDownload, then either the failure code or WaitSegments, then
  // HandleDownloadFinished, cleanup, and either the final result event or the retry pause.
  PostTaskEvent({-1, -1, ns_VDL::StartedEvent{}});
  // The segment count returns to the default on each run; ReadDownloadInfo or AssignTask may
  // change it later.
  SetThreadCount(g_default_segments.load());
  for (int retry = 0;; ++retry) {
    QLOG("[INFO] %d - start download, retry=[%d]", retry);
    TrackSetInt(L"retrytips", retry);
    DownloadResult failure = DownloadResult::kOk;
    AttemptStart start = StartDownload(&failure);
    // The logged code is 0 for started, 1 for an accepted existing file, else the failure's code.
    int logged = start == AttemptStart::kStarted ? 0 : start == AttemptStart::kPresent ? 1 : ResultCode(failure);
    QLOG("[INFO] %d - start download, retry=[%d] result=[%d]", retry, logged);
    // An existing target that passed CheckExistingTarget ends the task with result 0 without
    // HandleDownloadFinished.
    if (start == AttemptStart::kPresent) {
      SetState(DownloadState::kFinished);
      PostTaskEvent({-1, -1, ns_VDL::ResultEvent{0}});
      break;
    }
    DownloadResult r;
    if (start == AttemptStart::kFailed) {
      r = HandleDownloadFinished(failure);
    } else {
      QLOG("[INFO] %d - wait for download finished.");
      r = WaitSegments();
      // kOk from WaitSegments means only that the byte totals match; every worker must also report
      // complete, otherwise the attempt counts as kIncomplete.
      if (r == DownloadResult::kOk) {
        bool all = true;
        for (const auto& w : Workers()) all = all && w->complete();
        if (all) {
          QLOG("[INFO] %d - download finished.");
          SetState(DownloadState::kVerifying);
        } else {
          QLOG("[ERROR] %d - download failed!");
          r = DownloadResult::kIncomplete;
        }
      }
      r = HandleDownloadFinished(r);
    }
    // After a digest mismatch or overrun both the target and the partial file are removed, so the
    // next attempt cannot resume the same bytes; TakePartialFile checks StillAt before reusing the
    // held file.
    if (r == DownloadResult::kMd5 || r == DownloadResult::kOverrun) {
      std::wstring target = GetTargetPath();
      ::unlink(platform::WideToUtf8String(target).c_str());
      ::unlink(platform::WideToUtf8String(target + L".~P2S").c_str());
    }
    // Only a failed attempt consults the workers' final failure; any value other than kNone ends
    // the retries.
    RouteFailure final_failure = r == DownloadResult::kOk ? RouteFailure::kNone : FinalFailure();
    if (final_failure != RouteFailure::kNone) {
      // Another attempt would get the same refusal.
      QLOG("[ERROR] %d - download stops without retry: %s.", RouteFailureText(final_failure));
    }
    // Workers and the segment table are cleared on every attempt, so the next one starts from the
    // on-disk record or a fresh split.
    DestroyWorkers();
    {
      std::lock_guard<std::mutex> g(counters_lock_);
      table_.clear();
    }
    if (r == DownloadResult::kOk || retry == kAttempts - 1 || final_failure != RouteFailure::kNone) {
      QLOG("[INFO] %d - download finished, retry=[%d], result=[%d].", retry, ResultCode(r));
      SetState(r == DownloadResult::kOk ? DownloadState::kFinished : DownloadState::kFailed);
      PostTaskEvent({-1, -1, ns_VDL::ResultEvent{ResultCode(r)}});
      break;
    }
    SetState(DownloadState::kRetryPause);
    bool cancel = false;
    // With the default 3300 ms each slice is 1100 ms, waited as 100 then 1000, three times; with
    // 150 ms each slice is 50 and only the short wait runs. A stop during a long wait is seen by
    // the next short wait or by the IsSet check below.
    int slice = g_retry_pause_ms.load() / 3;
    for (int i = 0; i < 3 && !cancel; ++i) {
      if (stop->Wait(static_cast<uint32_t>(std::min(100, slice)))) {
        cancel = true;
        break;
      }
      if (slice > 100) stop->Wait(static_cast<uint32_t>(slice - 100));  // the pause, woken by a stop
    }
    if (cancel || stop->IsSet()) {
      QLOG("[WARN] %d - download delay retry, cancel.");
      break;
    }
  }
  partial_.reset();  // the lock goes with the task's end
  // Closes only this run's event, leaving any newer one in place.
  CloseStopEvent(stop);
}

// O_NOFOLLOW refuses a symlink and O_NONBLOCK keeps a FIFO from blocking the open; only a regular
// file counts. Checks then go in order: SHA-256, first MD5, version, remote size, and the first
// that applies decides.
bool CDownloadManager::CheckExistingTarget(const std::wstring& target) {
  int probe = ::open(platform::WideToUtf8String(target).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  bool exists = probe >= 0 && ::fstat(probe, &st) == 0 && S_ISREG(st.st_mode);
  if (probe >= 0) ::close(probe);
  if (!exists) return false;
  // A leading comma means the list has no first entry, so there is nothing to test it against.
  const bool md5_test = verify_ && !md5_list_.empty() && md5_list_[0] != L',';
  if (verify_ && !sha256_.empty()) {
    // With a SHA-256 only the contents can vouch for the file: it must have
    // that digest (and the first MD5 as well, when there is one to test);
    // neither its version nor its size is enough.
    FileDigests digests = GetFileDigests(target, DigestSet::kMd5AndSha256);
    if (!MatchSha256(digests.sha256)) return false;
    if (md5_test && !MatchMd5(digests.md5, md5_list_, true)) return false;
    QLOG("[INFO] %d - check file sha256 ok.");
    return true;
  }
  if (md5_test) {
    std::wstring md5 = GetFileMd5(target);
    if (!md5.empty() && MatchMd5(md5, md5_list_, true)) {
      QLOG("[INFO] %d - check file md5 ok.");
      return true;
    }
  } else if (!version_.empty()) {
    if (CheckVersion()) {
      QLOG("[INFO] %d - check file verison ok.");
      return true;
    }
  } else {
    int64_t local = st.st_size;
    int64_t cdn = GetCdnFileSize(decoded_url_.c_str());
    QLOG("[INFO] %d - Check Cdn FileSize %lld, =? %lld", static_cast<long long>(cdn), static_cast<long long>(local));
    // A remote size of 0 is taken as no answer and never matches.
    if (cdn != 0 && cdn == local) {
      QLOG("[INFO] %d - check file size ok.");
      return true;
    }
  }
  return false;
}

// Returns kPresent for an accepted existing target, kStarted once the workers run (or for a known
// empty file), and otherwise kFailed with *failure set.
CDownloadManager::AttemptStart CDownloadManager::StartDownload(DownloadResult* failure) {
  SetState(DownloadState::kExamining);
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    start_tick_ = platform::TickCount64();
  }
  auto fail = [&](DownloadResult code) {
    *failure = code;
    return AttemptStart::kFailed;
  };
  std::shared_ptr<platform::Event> stop = StopEvent();
  std::shared_ptr<CDownloadHttp> info = Info();
  if (!stop || !info) return fail(DownloadResult::kCancelled);
  {
    UrlParts parts;
    // The attempt notes get the URL's host, or an empty string when the URL does not parse.
    notes_.BeginAttempt(ReadUrl(decoded_url_, &parts) ? platform::WideToAnsi(parts.host) : std::string());
  }
  info->SetUrl(decoded_url_.c_str());
  if (!info->FetchRemoteInfo()) {
    QLOG("[ERROR] %d - get remote site info failed!");
    return fail(DownloadResult::kRemoteInfo);
  }
  notes_.Examined(info->file_size(), info->size_known(), RangesUsable());
  BuildTargetPath();
  // Gives a stop that arrived during the network examination up to 100 ms to take effect before
  // any file is touched.
  if (stop->Wait(100)) {
    QLOG("[WARN] %d - cancel download.");
    return fail(DownloadResult::kCancelled);
  }
  std::wstring target = GetTargetPath();
  std::wstring partial = GetResumeFilePath();
  int64_t size = info->file_size();
  bool ranges = RangesUsable();
  bool forced = force_;
  // The forced delete happens once: force_ is cleared, but forced still skips resuming in this
  // attempt, while later retries resume normally.
  if (force_) {
    ::unlink(platform::WideToUtf8String(target).c_str());
    force_ = false;
  } else if (CheckExistingTarget(target)) {
    return AttemptStart::kPresent;
  }
  // The save folder is made when missing.
  std::string folder = platform::WideToUtf8String(save_folder_);
  if (!folder.empty()) platform::MakeFolders(folder);
  if (!TakePartialFile()) return fail(DownloadResult::kFile);
  bool resumed = false;
  if (!forced && ranges) {
    QLOG("[INFO] %d - check file resume.");
    // The partial file must be exactly size plus the record for the present segment count, e.g. a
    // 1000-byte file with an R-byte record must be 1000 + R bytes, so a record saved with another
    // count is not resumed.
    if (size >= 0 && partial_->Size() == size + ResumeRecordBytes(segment_count_) && ReadDownloadInfo()) {
      QLOG("[INFO] %d - check file resume ok.");
      resumed = true;
      int64_t present = 0;
      // Negative counts in the record count as nothing present.
      for (const SegmentRecord& r : SegmentTable()) present += std::max<int64_t>(r.downloaded, 0);
      notes_.Resumed(present);
    }
  }
  if (!resumed) {
    // Without ranges or a known size no record is kept, so the partial file is emptied.
    int64_t want = (size >= 0 && ranges) ? size + ResumeRecordBytes(segment_count_) : 0;
    int ret = ResizeOpenFile(partial_->fd(), want);
    int error = ret == 1 ? errno : 0;  // 2: the allocation failed (its error is not kept)
    if (ret != 0) notes_.FileFailed(DownloadNotes::FileStep::kSize, platform::WideToUtf8String(partial), error);
    QLOG("[INFO] %d - create null file=[%s], ret=[%d].", platform::WideToAnsi(partial).c_str(), ret);
    if (ret != 0) {
      // Nothing is left behind.
      ::unlink(platform::WideToUtf8String(partial).c_str());
      partial_.reset();
    }
    if (ret == 2) {
      QLOG("[ERROR] %d - disk space not enough!");
      return fail(DownloadResult::kDiskFull);
    }
    if (ret != 0) {
      QLOG("[ERROR] %d - create null file failed!");
      return fail(DownloadResult::kFile);
    }
    // With no loaded record AssignTask splits the file afresh.
    loaded_count_ = 0;
  }
  // The partial file's name already marks it as a partial download; there
  // is no hidden attribute to set on this platform.
  if (size == 0 && info->size_known()) {
    // An empty file: nothing to fetch.
    std::lock_guard<std::mutex> g(counters_lock_);
    start_tick_ = platform::TickCount64();
    return AttemptStart::kStarted;
  }
  if (!AssignTask()) {
    QLOG("[ERROR] %d - assign download task failed!");
    return fail(DownloadResult::kStartWorkers);
  }
  SetState(DownloadState::kTransferring);
  // The tick is taken again here so the speed in OnWorkerData counts from the start of the
  // transfer, not from the examination.
  uint64_t now = platform::TickCount64();
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    start_tick_ = now;
  }
  last_record_tick_ = now;
  return AttemptStart::kStarted;
}

// The held file is reused while it is still at the same path; otherwise a new one is taken. errno
// is read straight after Take, before logging can change it.
bool CDownloadManager::TakePartialFile() {
  std::string path = platform::WideToUtf8String(GetResumeFilePath());
  if (partial_ && partial_->StillAt(path)) return true;
  partial_.reset();
  PartialFile::Open taken = PartialFile::Take(path, &partial_);
  int error = errno;
  if (taken != PartialFile::Open::kOk) {
    notes_.FileFailed(taken == PartialFile::Open::kBusy ? DownloadNotes::FileStep::kBusy
                                                        : DownloadNotes::FileStep::kCreate,
                      path, error);
  }
  switch (taken) {
    case PartialFile::Open::kOk:
      return true;
    case PartialFile::Open::kBusy:
      QLOG("[ERROR] %d - partial file=[%s] is in use by another download.", path.c_str());
      return false;
    case PartialFile::Open::kFailed:
      break;
  }
  QLOG("[ERROR] %d - create null file failed!");
  return false;
}

// True only while the server supports resuming and no worker in this manager has seen it ignore
// ranges.
bool CDownloadManager::RangesUsable() {
  std::shared_ptr<CDownloadHttp> info = Info();
  return info && info->support_resume() && !ranges_ignored_;
}

void CDownloadManager::BuildTargetPath() {
  std::wstring folder = save_folder_;
  EnsureTrailingSeparator(folder, L'/');
  // The check after EnsureTrailingSeparator makes sure the name below is appended as a separate
  // path component.
  if (folder.empty() || folder.back() != L'/') folder += L'/';  // a folder too long to clean stays a folder
  // The name the caller gave is the name used; the server's (which a
  // redirect may change) only stands in for a missing one. Either is one
  // path component, never empty, and short enough for the partial name.
  std::wstring name;
  if (!file_name_.empty()) {
    std::wstring base, ext;
    name = SplitExtension(file_name_, &base, &ext) ? (ext.empty() ? base : base + L"." + ext) : file_name_;
    name = CleanFileName(name);
  }
  if (name.empty()) {
    std::shared_ptr<CDownloadHttp> info = Info();
    if (info) name = CleanFileName(info->RemoteFileName());
  }
  if (name.empty()) name = L"download";
  // Leaves room for the five characters of the partial-file suffix.
  name = FitFileName(name, std::char_traits<char>::length(".~P2S"));
  std::lock_guard<std::mutex> g(state_lock_);
  target_path_ = folder + name;
}

// Records the computed digest first. With first_entry only the first comma-separated entry is
// compared (a leading comma means none); otherwise any entry matches. Comparison is exact, so
// "aa,bb" with first_entry matches only "aa".
bool CDownloadManager::MatchMd5(const std::wstring& computed, const std::wstring& list, bool first_entry) {
  TrackAddPair(L"filemd5_" + std::to_wstring(task_id_), computed, true);
  if (first_entry && !list.empty() && list[0] == L',') return false;
  for (const std::wstring& entry : SplitText(list, L',')) {
    if (entry == computed) {
      TrackAddPair(L"matchmd5_" + std::to_wstring(task_id_), L"1", false);
      return true;
    }
    if (first_entry) break;
  }
  return false;
}

bool CDownloadManager::MatchSha256(const std::wstring& computed) {
  TrackAddPair(L"filesha256_" + std::to_wstring(task_id_), computed, true);
  // The digest is recorded even when it does not match; only a match records the match flag.
  if (!SameDigest(computed, sha256_)) return false;
  TrackAddPair(L"matchsha256_" + std::to_wstring(task_id_), L"1", false);
  return true;
}

// Needs at least three numbers on both sides; every one of the first three must be no lower than
// the wanted number at the same place.
bool CDownloadManager::CheckVersion() {
  auto version = platform::GetFileVersion(platform::WideToUtf8String(GetTargetPath()));
  if (!version) return false;
  std::wstring text = platform::Utf8ToWideString(platform::FormatVersion(version->file));
  std::vector<long> have = VersionNumbers(text);
  std::vector<long> want = VersionNumbers(version_);
  if (have.size() < 3 || want.size() < 3) return false;
  for (int i = 0; i < 3; ++i) {
    if (have[i] < want[i]) return false;
  }
  return true;
}

bool CDownloadManager::RangesAndSize() { return RangesUsable() && FileSize() > 0; }

// Old workers are destroyed first, so a SetUrl failure leaves none. Each worker shares the partial
// file and file size, uses the redirected URL when there is one, and signals wake_; the table is
// reset to zeroed records.
bool CDownloadManager::CreateWorkers() {
  DestroyWorkers();
  if (!partial_) return false;
  std::wstring url = decoded_url_;
  int64_t size = -1;
  if (std::shared_ptr<CDownloadHttp> info = Info()) {
    if (!info->redirected_url().empty()) url = info->redirected_url();
    size = info->file_size();
  }
  std::vector<std::shared_ptr<CDownloadHttp>> created;
  for (int i = 0; i < segment_count_; ++i) {
    auto w = std::make_shared<CDownloadHttp>(i, this);
    if (!w->SetUrl(url.c_str())) return false;
    w->SetFile(partial_);
    w->SetFileSize(size);
    w->SetEndSignal(wake_);
    created.push_back(std::move(w));
  }
  {
    std::lock_guard<std::mutex> g(state_lock_);
    workers_ = std::move(created);
  }
  std::lock_guard<std::mutex> g(counters_lock_);
  table_.assign(static_cast<size_t>(segment_count_), SegmentRecord());
  return true;
}

// Without ranges or a positive size the task drops to one segment. A table counts as loaded when
// loaded_count_ matches its size and any record has a length. CreateWorkers zeroes the table, so a
// loaded one is saved in keep and put back.
bool CDownloadManager::AssignTask() {
  std::shared_ptr<CDownloadHttp> info = Info();
  int64_t size = info->file_size();
  bool ranges = RangesUsable();
  if (!ranges || size <= 0) {
    QLOG("[WARN] %d - assign download task, file size=[%lld], support resume=[%d]", static_cast<long long>(size),
         ranges ? 1 : 0);
    if (segment_count_ != 1) {
      DestroyWorkers();
      SetThreadCount(1);
      loaded_count_ = 0;
    }
  }
  bool loaded = false;
  std::vector<SegmentRecord> keep = SegmentTable();
  if (loaded_count_ >= 1 && loaded_count_ <= kMaxSegments && static_cast<int>(keep.size()) == loaded_count_) {
    for (const auto& r : keep) loaded = loaded || r.length > 0;
  }
  if (!loaded || Workers().size() != static_cast<size_t>(segment_count_)) {
    if (!loaded) loaded_count_ = 0;
    if (!CreateWorkers()) {
      QLOG("[ERROR] %d - assign download task, %p, %p", static_cast<void*>(nullptr), static_cast<void*>(nullptr));
      return false;
    }
    if (loaded && keep.size() == static_cast<size_t>(segment_count_)) {
      std::lock_guard<std::mutex> g(counters_lock_);
      table_ = keep;
    }
  }
  int n = segment_count_;
  if (!loaded) {
    // An unknown size is passed as -1.
    std::vector<SegmentRecord> split = SplitRanges(size > 0 ? size : -1, n);
    std::lock_guard<std::mutex> g(counters_lock_);
    table_ = split;
  }
  std::vector<SegmentRecord> table = SegmentTable();
  std::vector<std::shared_ptr<CDownloadHttp>> workers = Workers();
  for (int i = 0; i < n; ++i) {
    const SegmentRecord& r = table[static_cast<size_t>(i)];
    // The first worker that fails to start ends the assignment; workers started before it keep
    // running until stopped.
    if (!workers[static_cast<size_t>(i)]->StartSegment(r.start, r.length, r.downloaded)) {
      QLOG("[ERROR] %d - assign download task, call download failed! index=[%d]", i);
      return false;
    }
  }
  loaded_count_ = n;
  std::lock_guard<std::mutex> g(counters_lock_);
  assigned_ = true;
  return true;
}

// The partial file ends with the data, then the segment table, then a 4-byte count. For a file of
// F bytes and a record of R bytes the count is read at F - 4 and the table (R - 4 bytes) at F - R.
bool CDownloadManager::ReadDownloadInfo() {
  int fd = partial_ ? partial_->fd() : -1;
  if (fd < 0) {
    QLOG("[ERROR] %d - read download info, open file failed!");
    return false;
  }
  int64_t file_size = partial_->Size();
  if (file_size < 0) {
    QLOG("[ERROR] %d - read download info, get file size failed!");
    return false;
  }
  if (file_size < 4) {
    QLOG("[ERROR] %d - read download info, set base down info pointer failed!");
    return false;
  }
  std::string last(4, '\0');
  if (!PreadAll(fd, last.data(), 4, file_size - 4)) {
    QLOG("[ERROR] %d - read download info, read base down info failed!");
    return false;
  }
  std::optional<int> count = DecodeRecordCount(last);
  if (!count) return false;
  SetThreadCount(*count);
  // Workers are made before the record is read, so on any later failure they exist with a zeroed
  // table.
  if (!CreateWorkers()) return false;
  int64_t record_bytes = ResumeRecordBytes(*count);
  if (file_size < record_bytes) {
    QLOG("[ERROR] %d - read download info, set info pointer failed!");
    return false;
  }
  std::string bytes(static_cast<size_t>(record_bytes - 4), '\0');
  if (!PreadAll(fd, bytes.data(), bytes.size(), file_size - record_bytes)) {
    QLOG("[ERROR] %d - read download info, read info failed! read_size=[%d]", 0);
    return false;  // the table stays zeroed (CreateWorkers)
  }
  // Only a record whose ranges tile the file, each count inside its range,
  // is trusted; anything else starts the partial file anew.
  std::vector<SegmentRecord> table = DecodeSegmentTable(bytes);
  // Checked against the data part only, which excludes the record.
  RecordCheck check = CheckResumeTable(table, file_size - record_bytes);
  if (check != RecordCheck::kUsable) {
    QLOG("[WARN] %d - read download info, record not usable, check=[%d].", static_cast<int>(check));
    return false;
  }
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    table_ = table;
  }
  loaded_count_ = *count;
  return true;
}

// The record overwrites the tail of the partial file, where ReadDownloadInfo looks for it; nothing
// is written without ranges, a size or a loaded table.
bool CDownloadManager::WriteDownloadInfo() {
  if (!partial_ || !RangesAndSize() || loaded_count_ == 0) return false;
  std::vector<SegmentRecord> table = SegmentTable();
  if (table.empty()) return false;
  std::string record = EncodeResumeRecord(TileRecord(table, FileSize()));
  int64_t size = partial_->Size();
  return size >= static_cast<int64_t>(record.size()) &&
         PwriteAll(partial_->fd(), record.data(), record.size(), size - static_cast<int64_t>(record.size()));
}

void CDownloadManager::WriteRunningRecord() {
  // Like WriteDownloadInfo, nothing is written without ranges and a size, or before any table has
  // been loaded.
  if (!RangesAndSize() || loaded_count_ == 0) return;
  // The data is written (pwrite) before the record that describes it, so a
  // killed process resumes correctly: the page cache outlives the process.
  // Against power loss the data must reach the disk first; that costs the
  // write-back of everything fetched and is optional (SetSyncRecord).
  if (g_sync_record.load() && partial_) ::fdatasync(partial_->fd());
  WriteDownloadInfo();
}

// Polls until every worker thread has ended or a stop arrives. An ended worker that completed may
// get another range through Rebalance; otherwise its thread is closed. Between scans it waits on
// wake_ up to kRecordIntervalMs and writes the resume record at most once per interval.
DownloadResult CDownloadManager::WaitSegments() {
  std::shared_ptr<platform::Event> stop = StopEvent();
  for (;;) {
    if (!stop || stop->IsSet()) break;  // cancelled
    std::vector<std::shared_ptr<CDownloadHttp>> workers = Workers();
    bool any_thread = false;
    bool changed = false;
    for (size_t i = 0; i < workers.size(); ++i) {
      auto& w = workers[i];
      if (!w->HasThread()) continue;
      if (w->IsRunning()) {
        any_thread = true;
        continue;
      }
      // This worker's thread has ended.
      changed = true;
      if (w->complete() && Rebalance(i)) {
        any_thread = true;
        continue;
      }
      w->CloseThread();
    }
    // After any change the scan is repeated at once, without waiting.
    if (changed) continue;
    if (!any_thread) {
      int64_t total = GetDownloadedTotal();
      int64_t size = FileSize();
      // Total equal to size gives kOk, more gives kOverrun, less gives kShort; any worker that
      // overran forces kOverrun.
      DownloadResult result = total == size ? DownloadResult::kOk
                                            : (total > size ? DownloadResult::kOverrun : DownloadResult::kShort);
      for (const auto& w : workers) {
        if (w->overran()) result = DownloadResult::kOverrun;
        if (w->ranges_ignored() && !ranges_ignored_) {
          QLOG("[WARN] %d - server ignores ranges: one connection from now on.");
          // Latched so that RangesUsable is false from the next attempt on, which then uses one
          // connection.
          ranges_ignored_ = true;
        }
      }
      if (result == DownloadResult::kOk) return result;
      StopAllWorkers();
      return result;
    }
    wake_->Wait(static_cast<uint32_t>(kRecordIntervalMs));
    uint64_t now = platform::TickCount64();
    if (now - last_record_tick_ >= static_cast<uint64_t>(kRecordIntervalMs)) {
      WriteRunningRecord();
      last_record_tick_ = now;
    }
  }
  StopAllWorkers();
  return DownloadResult::kCancelled;
}

// Only with more than one segment and an idle worker whose own record has a length. ChooseDonor
// picks from the workers' running, complete and remaining values; if it finds none, the idle
// worker's thread is closed by the caller.
bool CDownloadManager::Rebalance(size_t idle) {
  if (segment_count_ <= 1) return false;
  std::vector<std::shared_ptr<CDownloadHttp>> workers = Workers();
  if (idle >= workers.size()) return false;
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    if (idle >= table_.size() || table_[idle].length <= 0) return false;
  }
  std::vector<WorkerView> views(workers.size());
  for (size_t i = 0; i < workers.size(); ++i) {
    views[i].running = workers[i]->IsRunning();
    views[i].complete = workers[i]->complete();
    views[i].remaining = workers[i]->GetRemaining();
  }
  std::optional<size_t> donor = ChooseDonor(views, idle);
  if (!donor) return false;
  auto& d = workers[*donor];
  auto& a = workers[idle];
  bool donor_running = views[*donor].running;
  a->CloseThread();  // it has ended: joined at once
  SegmentRecord next;
  {
    // The donor gives up the bytes and the idle worker takes them in one
    // step for GetDownloadedTotal, which would otherwise count them as
    // arrived in between (all of a range not yet started, at once).
    std::lock_guard<std::mutex> transfer(transfer_lock_);
    int64_t old_length = d->GetLength();
    int64_t amount = d->TakeTail(donor_running, kMinSteal);
    // The donor can refuse to give anything, in which case nothing changes. Example: a donor of
    // length 1000 giving 400 keeps a length of 600 in the table.
    if (amount <= 0) return false;
    next = StolenTail(d->start(), old_length, amount);
    {
      std::lock_guard<std::mutex> g(counters_lock_);
      table_[*donor].length = old_length - amount;
      table_[idle] = next;
    }
    a->ReserveRange(next.start, next.length);
  }
  d->PostLength();
  // A donor without a running thread is marked complete once its tail is given away.
  if (!donor_running) d->MarkComplete();
  // On failure the stolen range goes back to nobody: the attempt ends short
  // and the record (which lists it under the idle worker) resumes it.
  return a->StartSegment(next.start, next.length, 0);
}

// A negative count is ignored, and zero leaves the table's count but still adds the written bytes.
// A segment event goes out on every call while active; a progress event goes out only with a known
// size and more than 100 ms after the last one.
void CDownloadManager::OnWorkerData(int index, int64_t downloaded, int64_t written) {
  if (downloaded < 0) return;
  bool post_progress = false;
  uint64_t now = platform::TickCount64();
  int64_t bytes = 0;
  uint64_t start = 0;
  {
    std::lock_guard<std::mutex> g(counters_lock_);
    if (index < 0 || static_cast<size_t>(index) >= table_.size()) return;
    if (downloaded > 0) table_[static_cast<size_t>(index)].downloaded = downloaded;
    bytes_written_ += written;
    if (now - last_progress_tick_ > 100) {
      post_progress = true;
      last_progress_tick_ = now;
    }
    bytes = bytes_written_;
    start = start_tick_;
  }
  if (!IsActive()) return;
  PostMessage({-1, index, ns_VDL::SegmentEvent{ns_VDL::SegmentKind::kDownloaded, downloaded}});
  int64_t size = FileSize();
  if (size <= 0 || !post_progress) return;
  uint64_t elapsed = now - start;
  ns_VDL::ProgressEvent progress;
  progress.size = size;
  progress.downloaded = GetDownloadedTotal();
  // Bytes per millisecond times 1000: 500000 bytes over 2000 ms give 250 * 1000 = 250000 bytes per
  // second; the division truncates first.
  progress.speed = elapsed == 0 ? 0 : static_cast<int32_t>((bytes / static_cast<int64_t>(elapsed)) * 1000);
  PostTaskEvent({-1, -1, progress});
}

// A failed attempt saves the record so the next one resumes. A successful one cuts the record off
// the partial file, replaces the target with it and then checks digests; a mismatch turns the
// result into kMd5 and removes the target.
DownloadResult CDownloadManager::HandleDownloadFinished(DownloadResult code) {
  QLOG("[INFO] %d - handle download finished, begin result=[%d]", ResultCode(code));
  if (code != DownloadResult::kOk) WriteDownloadInfo();
  std::wstring target = GetTargetPath();
  std::wstring partial = target + L".~P2S";
  if (code == DownloadResult::kOk) {
    if (!partial_) {
      code = DownloadResult::kFile;
    } else {
      // An unknown size (-1) truncates to 0.
      int64_t size = std::max<int64_t>(FileSize(), 0);
      bool cut = ::ftruncate(partial_->fd(), size) == 0;
      if (!cut) {
        int error = errno;
        notes_.FileFailed(DownloadNotes::FileStep::kFinish, platform::WideToUtf8String(partial), error);
        code = DownloadResult::kFile;
      } else {
        QLOG("[INFO] %d - handle download finished, check file size ok.");
        ::unlink(platform::WideToUtf8String(target).c_str());
        if (::rename(platform::WideToUtf8String(partial).c_str(), platform::WideToUtf8String(target).c_str()) != 0) {
          int error = errno;
          QLOG("[ERROR] %d - handle download finished, rename failed! error=[%d].", error);
          notes_.FileFailed(DownloadNotes::FileStep::kFinish, platform::WideToUtf8String(target), error);
          code = DownloadResult::kFile;
        }
      }
    }
  }
  // A list of three characters or fewer is not tested.
  const bool md5_test = md5_list_.size() > 3;
  const bool sha256_test = !sha256_.empty();
  if (verify_ && (md5_test || sha256_test) && code == DownloadResult::kOk) {
    // One pass over the file gives both digests.
    FileDigests digests = GetFileDigests(target, sha256_test ? DigestSet::kMd5AndSha256 : DigestSet::kMd5);
    if (md5_test) {
      QLOG("[INFO] %d - handle download finished, check file md5");
      TrackSetString(L"downpackagemd5", digests.md5);
      // An empty digest counts as a mismatch; here any entry in the list may match.
      if (digests.md5.empty() || !MatchMd5(digests.md5, md5_list_, false)) {
        notes_.Digest(digests.md5);
        QLOG("[ERROR] %d - handle download finished, check file md5 failed!");
        code = DownloadResult::kMd5;
      }
    }
    // SHA-256 is checked only when the MD5 test has passed or did not apply.
    if (sha256_test && code == DownloadResult::kOk) {
      QLOG("[INFO] %d - handle download finished, check file sha256");
      if (!MatchSha256(digests.sha256)) {
        notes_.Sha256Digest(digests.sha256);
        QLOG("[ERROR] %d - handle download finished, check file sha256 failed! got=[%s].",
             platform::WideToUtf8String(digests.sha256).c_str());
        code = DownloadResult::kMd5;
      }
    }
    if (code == DownloadResult::kMd5) ::unlink(platform::WideToUtf8String(target).c_str());
  }
  QLOG("[INFO] %d - handle download finished, end result=[%d]", ResultCode(code));
  return code;
}
