// CDownloadManager: one file, downloaded in parallel byte ranges into a
// partial file beside the target that doubles as the resume record.
//
// The partial file is the target path followed by ".~P2S". With range
// support and a known size S it is S + 24 x N + 4 bytes long: the file's
// bytes at their final offsets, then the resume record (segment_plan.h).
// The record is written when an attempt ends, and also every
// kRecordIntervalMs while the workers run, always after the data it
// describes has been written; workers hold received bytes for at most
// CDownloadBase::kHoldLimitMs. So a process that is killed resumes with
// well under a second of transfer lost. With SetSyncRecord(true) the data
// is also flushed to the disk (fdatasync) before each running record, which
// makes the record safe against power loss at the cost of writing
// everything back while downloading.
//
// State: one DownloadState per download, changed only by SetState, which
// logs every transition. kStopped (the owner stopped the task) is left only
// through SetRunning(true); while in it no event reaches the owner and the
// main thread's phase changes are refused.
//
// Locks: state_lock_ guards the state and the lifecycle (stop event, main
// thread, target path, workers, observer); counters_lock_ guards the
// counters (segment table, bytes written, progress and record ticks).
// Neither is held while calling out (observer, workers' threads, files).
// transfer_lock_ is taken before either, and nothing calls out under it: a
// range moving from one worker to another (work stealing) is done under
// it, and the progress total is summed under it, so moved bytes are never
// in neither worker's share (which would report them as arrived).
//
// Threads: the caller's (Start, StopDownload), the manager's main thread
// (10 MiB stack) and one thread per running range worker. The main thread
// and every worker thread hold a shared reference to the manager, so a
// thread abandoned after its stop limit never touches freed memory; the
// owner's observer is detached (DetachObserver) before the owner goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "download/download_http.h"
#include "download/engine_event.h"
#include "download/segment_plan.h"
#include "download/worker_sink.h"
#include "platform/sync/sync.h"

// Result codes of a download (OnFailed carries them as numbers).
enum class DownloadResult : int {
  kOk = 0,
  kAlreadyPresent = 1,
  kShort = 3,
  kRemoteInfo = 5,
  kStartWorkers = 6,
  kFile = 9,
  kDiskFull = 10,
  kMd5 = 11,
  kOverrun = 12,
  kCancelled = 13,
  kIncomplete = 14,
  kStrayThread = 15,
};
constexpr int ResultCode(DownloadResult r) { return static_cast<int>(r); }

enum class DownloadState {
  kIdle,          // made, or resumed after a stop; no attempt running
  kExamining,     // an attempt asks the server and checks the target
  kTransferring,  // the range workers run
  kVerifying,     // every byte arrived; cutting, renaming, checking digests
  kRetryPause,    // between two attempts
  kFinished,      // the target is in place and verified
  kFailed,        // the last attempt failed; the code went to the owner
  kStopped,       // the owner stopped the task
};
const char* DownloadStateName(DownloadState state);

class CDownloadManager : public IWorkerSink, public std::enable_shared_from_this<CDownloadManager> {
 public:
  static constexpr int kDefaultSegments = 6;
  static constexpr int kMaxSegments = ::kMaxSegments;
  static constexpr size_t kMainStack = 10485760;
  static constexpr int64_t kMinSteal = 102400;
  static constexpr int kAttempts = 10;
  static constexpr int kRecordIntervalMs = 100;

  CDownloadManager();
  virtual ~CDownloadManager();
  CDownloadManager(const CDownloadManager&) = delete;
  CDownloadManager& operator=(const CDownloadManager&) = delete;

  // True when the main thread started.
  bool Start(const std::wstring& save_folder, const std::wstring& url, const std::wstring& file_name, int task_id,
             bool force);
  // Must not be called on the main thread or a worker thread of this task.
  void StopDownload();

  // false: the task is stopped (kStopped); true: a stopped task may start again.
  void SetRunning(bool running);
  // Not stopped, and an observer is set.
  bool IsActive();
  DownloadState state();

  enum class StopEventState { kStillRunning, kCreated, kFailed };
  StopEventState RecreateStopEvent();

  std::wstring GetResumeFilePath();
  std::wstring GetTargetPath();
  // -1 when the size is missing or not positive; the size once every byte
  // is in; otherwise size - the workers' remaining bytes.
  int64_t GetDownloadedTotal();
  bool SetThreadCount(int n);

  void SetObserver(ns_VDL::IObserver* observer);
  // Cuts the observer off and waits for calls into it that are under way
  // (other than one the calling thread is inside).
  void DetachObserver();
  void SetVerify(bool verify) { verify_ = verify; }
  void SetMd5List(const std::wstring& list) { md5_list_ = list; }
  // With the verify flag: the SHA-256 the finished file (and an existing
  // target taken as already present) must have, besides the MD5 list; empty
  // for none. A text that is no SHA-256 matches no file.
  void SetSha256(const std::wstring& sha256) { sha256_ = sha256; }
  void SetVersion(const std::wstring& version) { version_ = version; }
  void SetTaskId(int id) { task_id_ = id; }
  int task_id() const { return task_id_; }

  // What GetTaskInfo reports, read under short locks.
  struct Progress {
    int64_t size = -1;        // -1 when unknown
    int64_t downloaded = -1;  // -1 when unknown
    int64_t bytes_written = 0;
    uint64_t start_tick = 0;
  };
  Progress ProgressSnapshot();
  // Range workers whose threads are running now.
  int RunningWorkers();
  // What the download learnt that its result code does not say
  // (download_notes.h); any thread.
  DownloadNotes ReadNotes();

  // Tests shorten the pause between attempts (default 3 x 1,100 ms).
  static void SetRetryPauseForTesting(int pause_ms);
  // fdatasync the partial file before every running record (default off).
  static void SetSyncRecord(bool sync);
  // The segment count a main thread starts with (6; qiv-fetch --connections).
  static void SetDefaultSegments(int n);

  // IWorkerSink
  bool SinkActive() override { return IsActive(); }
  void PostMessage(ns_VDL::EngineEvent event) override;
  void OnWorkerData(int segment, int64_t downloaded, int64_t written) override;
  std::shared_ptr<void> KeepSinkAlive() override { return shared_from_this(); }
  DownloadNoteBook* NoteBook() override { return &notes_; }

 private:
  enum class AttemptStart { kStarted, kPresent, kFailed };

  bool SetState(DownloadState next);
  void PostTaskEvent(ns_VDL::EngineEvent event);
  void MainThread(std::shared_ptr<platform::Event> stop);
  AttemptStart StartDownload(DownloadResult* failure);
  DownloadResult WaitSegments();
  bool AssignTask();
  bool CreateWorkers();
  bool ReadDownloadInfo();
  bool WriteDownloadInfo();
  DownloadResult HandleDownloadFinished(DownloadResult code);
  bool Rebalance(size_t idle);
  void BuildTargetPath();
  bool MatchMd5(const std::wstring& computed, const std::wstring& list, bool first_entry);
  // The computed SHA-256 equals the expected one (recorded for tracking).
  bool MatchSha256(const std::wstring& computed);
  bool CheckVersion();
  bool CheckExistingTarget(const std::wstring& target);
  // Opens and locks the partial file (kept across attempts while its path
  // still names it). False, logged, when it cannot be had.
  bool TakePartialFile();
  // The server serves ranges, and did not answer a range with the whole file.
  bool RangesUsable();

  std::shared_ptr<platform::Event> StopEvent();
  void CloseStopEvent(const std::shared_ptr<platform::Event>& which);
  void DestroyWorkers();
  void StopAllWorkers();
  std::vector<std::shared_ptr<CDownloadHttp>> Workers();
  std::shared_ptr<CDownloadHttp> Info();
  int64_t FileSize();
  bool MainThreadRunning();
  // A failure of the last attempt that another attempt cannot cure (the
  // information worker's first, then the range workers'); kNone otherwise.
  RouteFailure FinalFailure();
  bool RangesAndSize();
  std::vector<SegmentRecord> SegmentTable();
  void WriteRunningRecord();

  std::mutex transfer_lock_;

  // Guarded by state_lock_.
  std::mutex state_lock_;
  std::condition_variable observer_idle_;
  DownloadState state_ = DownloadState::kIdle;
  std::shared_ptr<platform::Event> stop_event_;
  std::unique_ptr<platform::Thread> main_thread_;
  std::wstring target_path_;
  std::shared_ptr<CDownloadHttp> info_;
  std::vector<std::shared_ptr<CDownloadHttp>> workers_;
  ns_VDL::IObserver* observer_ = nullptr;
  int observer_calls_ = 0;

  // Guarded by counters_lock_.
  std::mutex counters_lock_;
  std::vector<SegmentRecord> table_;
  bool assigned_ = false;  // every range worker has been given its range
  int64_t bytes_written_ = 0;
  uint64_t start_tick_ = 0;
  uint64_t last_progress_tick_ = 0;

  // The main thread's own (set by Start before the thread exists).
  std::shared_ptr<platform::Event> wake_ = std::make_shared<platform::Event>(false, false);
  bool force_ = false;
  std::wstring save_folder_, file_name_, decoded_url_;
  int segment_count_ = kDefaultSegments;
  int loaded_count_ = 0;
  uint64_t last_record_tick_ = 0;
  std::shared_ptr<PartialFile> partial_;  // open and locked while the task runs
  bool ranges_ignored_ = false;

  // Set before Start.
  bool verify_ = false;
  int task_id_ = -1;
  std::wstring md5_list_;
  std::wstring sha256_;
  std::wstring version_;

  DownloadNoteBook notes_;  // written only, never read by the engine
};
