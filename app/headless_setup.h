// HeadlessSetup: a whole setup run without a window, driven the way the main
// window drives the orchestrator, for tests and automation.
//
// The run, on the calling thread:
//   1. normal mode: analytics start-up, tracking on ("isjoinexp" = "1",
//      JoinExp "1", "resumedown" = "1" when an earlier run's downloads had
//      started); fork mode: tracking on with one record per bound product;
//   2. PrepareDown; an empty InstallPath becomes the install root;
//   3. "preinstalled", the extra-install answer, BuildInstallPara with the
//      installer language of SelectLang, StartDownTask for kinds 0, 1 and 2,
//      WriteRunConfig;
//   4. the install loop: InstallTask for kinds 0, 1 and 2 (each kind only
//      once the kinds before it are settled); until then the queued retries
//      go to RetryDownTask and the loop waits (up to a second, or until a
//      download ends);
//   5. on success the run configuration is deleted (normal mode), the
//      product started when asked, the companion product started in fork
//      mode (unless the parent's window still runs);
//   6. the end: StopAllTasks, "selectlang", FillTrackFields and the
//      tracking record, the analytics "exit" event.
//
// Retries follow the window's rules with its answers for a run nobody
// watches (those of the fork instance, which shows no box): download and
// install failures share one counter; the first eight are retried silently
// (the "retry" pair each), the ninth once more, the next ends the run
// ("closetype" 8); an optional dependent's install failure past the eighth
// is only recorded. "closetype": 0 success with the product started (or fork
// mode), 4 success otherwise, 8 retries used up, 1 stopped.
//
// Threads: Run on one thread; the notify callbacks arrive on the engine's
// threads and on Run's thread; Stop from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/qiv_mgr.h"
#include "app/lang_table.h"

struct HeadlessOptions {
  // The install folder chosen (created when missing; refused, ending the
  // run, when relative or holding a double quote, see IsUsableInstallFolder);
  // empty: the run configuration's, else the install root.
  std::wstring install_path;
  // The answer to the extra install of the fork instance's dependents;
  // nullopt keeps the run configuration's.
  std::optional<bool> agree_ext_install;
  // After success: start the product (as the run button does).
  bool start_product = false;
  // After success: open the jump and thank-you pages.
  bool open_pages = false;
  // An installer still running after this long is stopped (0: no limit).
  uint32_t installer_time_limit_ms = 0;
  // The download percent (0 to 70) whenever it changes.
  std::function<void(int percent)> on_progress;
  // Every progress report of the downloads: the percent as above, the size
  // and the bytes in of the downloads started.
  std::function<void(int percent, int64_t size, int64_t downloaded)> on_bytes;
  // Fork mode: whether the parent's window (HostHwnd) still runs, a window
  // of class "QIV" (then it starts the companion product itself). Unset: a
  // parent without a window, as the headless program is.
  std::function<bool(uint32_t hwnd)> host_window_runs;
};

enum class SetupOutcome {
  kSucceeded,
  kDownloadFailed,  // a download's retries were used up
  kInstallFailed,   // an installer's retries were used up, or it was stopped
  kStopped,         // Stop, or the install folder was refused or could not be made
};

class HeadlessSetup : public QivNotifyHandler {
 public:
  static constexpr int kRetryLimit = 8;

  HeadlessSetup(QivMgr& mgr, LangTable& lang, HeadlessOptions options);
  ~HeadlessSetup();
  HeadlessSetup(const HeadlessSetup&) = delete;
  HeadlessSetup& operator=(const HeadlessSetup&) = delete;

  SetupOutcome Run();
  // Ends the run: no further download or install starts, an installer that
  // runs is stopped.
  void Stop();

  // QivNotifyHandler
  void OnFinished(int task_id, int result) override;
  void OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) override;
  void OnInstall(int task_id, int code) override;

 private:
  // A failure's turn under the shared counter; `download` tells which kind.
  void Failed(int task_id, int code, bool download);
  void Queue(int task_id, bool with_pair);
  void End(int closetype, SetupOutcome outcome);
  void EndLocked(int closetype, SetupOutcome outcome);  // lock_ held
  bool Ended();
  void Close(int closetype);

  QivMgr& mgr_;
  LangTable& lang_;
  HeadlessOptions options_;

  std::mutex lock_;
  std::condition_variable wake_;
  bool woken_ = false;                // a download ended or the run ends
  std::vector<int> retry_queue_;
  int retry_count_ = 0;
  bool ended_ = false;
  int closetype_ = 0;
  SetupOutcome outcome_ = SetupOutcome::kSucceeded;
  int percent_ = -1;
};
