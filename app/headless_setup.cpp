/*
 * Runs one setup without a window on top of QivMgr. Run prepares the setup, starts every download
 * task and then loops: it tries the install chain and hands queued retries back to the manager.
 * Meanwhile the notify callbacks arrive from other threads. Run and the callbacks share
 * retry_queue_, retry_count_, ended_, woken_ and the end's closetype and outcome, all under lock_,
 * and the wake_ condition lets a callback cut Run's one-second wait short. End records only the
 * first end reached; Close then stops the tasks and sends the tracking record and the exit event.
 */
#include "app/headless_setup.h"

#include <unistd.h>

#include <chrono>

#include "app/client_identity.h"
#include "app/env_probes.h"
#include "app/install_para.h"
#include "app/process_launch.h"
#include "app/run_config.h"
#include "app/track_record.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "support/simple_log.h"

namespace {


// Strips blanks and tabs from both ends only; text made only of those gives an empty string, e.g.
// "  /opt/x " gives "/opt/x".
std::wstring Trimmed(const std::wstring& text) {
  size_t a = text.find_first_not_of(L" \t");
  if (a == std::wstring::npos) return std::wstring();
  size_t b = text.find_last_not_of(L" \t");
  return text.substr(a, b - a + 1);
}

}  // namespace

HeadlessSetup::HeadlessSetup(QivMgr& mgr, LangTable& lang, HeadlessOptions options)
    : mgr_(mgr), lang_(lang), options_(std::move(options)) {
  // Registers this object for the manager's callbacks; the destructor stops all tasks first and
  // only then clears the handler.
  mgr_.SetNotifyHandler(this);
  mgr_.SetInstallerTimeLimit(options_.installer_time_limit_ms);
}

HeadlessSetup::~HeadlessSetup() {
  mgr_.StopAllTasks();  // no callback arrives after this
  mgr_.SetNotifyHandler(nullptr);
}

SetupOutcome HeadlessSetup::Run() {
  const bool fork = mgr_.fork;
  RunConfig& rc = mgr_.run_config;
  TrackState& track = TrackState::Get();
  QLOG("[INFO] %d - headless setup, fork=[%d].", fork ? 1 : 0);

  // The language: the run's choice, else the table's.
  if (rc.SelectLang.empty()) rc.SelectLang = lang_.current();
  lang_.set_current(rc.SelectLang);

  if (fork) {
    track.enabled = 1;
    track.per_product = 1;
    TrackSetString(L"isjoinexp", L"1");
  } else {
    if (IsProductInstalled(mgr_.product.ProductID, mgr_.product.ProductBrand)) {
      QLOG("[INFO] %d - installed.");  // a run nobody watches installs again
    }
    // LeadingNumber reads as atoi does, so a Status of " 1" or "1x" counts as 1 and marks the
    // downloads as resumed.
    if (env_probes::LeadingNumber(rc.Status) == 1) TrackSetString(L"resumedown", L"1");
    track.enabled = 1;
    TrackSetString(L"isjoinexp", L"1");
    rc.JoinExp = L"1";
    std::wstring path = Trimmed(options_.install_path);
    if (!path.empty()) {
      QLOG("[INFO] %d - install path=[%s].", platform::WideToAnsi(path).c_str());
      // Refused as the window refuses a typed folder: the same log line and end.
      if (!IsUsableInstallFolder(path) || !platform::MakeFolders(platform::WideToUtf8String(path))) {
        QLOG("[WARN] %d - install path no exist.");
        // Ends before any download with closetype 2; ended_ and outcome_ are left untouched and
        // kStopped is returned directly.
        Close(2);
        return SetupOutcome::kStopped;
      }
      // The folder is later joined directly with the brand, so "/opt/apps" becomes "/opt/apps/".
      if (path.back() != L'/') path.push_back(L'/');
      rc.InstallPath = path;
    }
  }
  mgr_.PrepareDown();
  if (!fork) {
    // As the install button does, once the preparation has read the server's version.
    AnalyticsContext context;
    context.product_name = mgr_.product.ProductName;
    context.product_id = mgr_.product.ProductID;
    // The client sign is fetched through this lambda whenever the analytics code calls it, not at
    // this point.
    context.distinct_id = [this] { return GetClientSign(mgr_.product.ProductBrand); };
    context.server_version = mgr_.server.version;
    context.endpoints = mgr_.endpoints;
    InitAnalytics(context);
  }
  SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageBeginDownload);
  if (rc.InstallPath.empty()) rc.InstallPath = mgr_.install_root;
  // A Stop during the preparation ends the run here, before any download task starts.
  if (Ended()) {
    Close(closetype_);
    return outcome_;
  }

  TrackSetString(L"preinstalled",
                 IsProductInstalled(mgr_.product.ProductID, mgr_.product.ProductBrand) ? L"1" : L"0");
  if (mgr_.HasForkDependents() && options_.agree_ext_install) {
    // Applied only when the fork instance has dependents and the option is set; false is stored as
    // an empty string, not "0".
    rc.AgreeExtInstall = *options_.agree_ext_install ? L"1" : L"";
  }
  mgr_.BuildInstallPara(lang_.LangCode(rc.SelectLang));
  for (TaskKind kind : kAllKinds) mgr_.StartDownTask(kind);
  WriteRunConfig(mgr_);

  for (;;) {
    if (Ended()) break;
    // The && chain tries the kinds in order: InstallTask for a later kind is called only once
    // every earlier kind returned true in this pass, and the run succeeds when all three do.
    if (mgr_.InstallTask(TaskKind::kDotNet) && mgr_.InstallTask(TaskKind::kDependent) &&
        mgr_.InstallTask(TaskKind::kProduct)) {
      QLOG("[INFO] %d - headless setup, install success.");
      if (!fork && !mgr_.run_config_path.empty()) {
        ::unlink(platform::WideToUtf8String(mgr_.run_config_path).c_str());
      }
      int closetype = 0;
      if (!fork) {
        if (options_.start_product) StartProduct(mgr_);
        if (options_.open_pages) OpenJumpPages(mgr_);
        closetype = options_.start_product ? 0 : 4;
      } else if (mgr_.HasForkCompanion()) {
        // Not while the parent's window still runs: it starts the companion itself.
        uint32_t host = mgr_.host.hwnd;
        // The parent counts as running only with a non-zero window handle and a callback that says
        // so; without a callback the companion is started here.
        bool host_runs = host != 0 && options_.host_window_runs && options_.host_window_runs(host);
        if (!host_runs) StartCompanion();
      }
      End(closetype, SetupOutcome::kSucceeded);
      break;
    }
    if (mgr_.InstallStopped()) {
      End(1, SetupOutcome::kInstallFailed);
      break;
    }
    std::vector<int> retries;
    {
      std::unique_lock<std::mutex> lock(lock_);
      // The queue is taken out under the lock and RetryDownTask is called without it, because
      // callbacks may arrive on this thread and lock lock_ themselves, which a non-recursive mutex
      // would deadlock on.
      retries.swap(retry_queue_);
    }
    for (int id : retries) {
      QLOG("[WARN] %d - headless setup, retry down task, task_id=[%d]", id);
      mgr_.RetryDownTask(id);
    }
    std::unique_lock<std::mutex> lock(lock_);
    // Waits at most a second; a finished download, an end or a queued retry wakes it sooner, and
    // woken_ is cleared so the next finished download is seen afresh.
    wake_.wait_for(lock, std::chrono::seconds(1), [&] { return woken_ || ended_ || !retry_queue_.empty(); });
    woken_ = false;
  }
  // Every exit from the loop follows an End, so EndLocked's early return keeps the closetype and
  // outcome already recorded.
  End(1, SetupOutcome::kStopped);  // the loop ends only once the run has ended
  Close(closetype_);
  return outcome_;
}

void HeadlessSetup::Close(int closetype) {
  QLOG("[INFO] %d - headless setup, close, closetype=[%d].", closetype);
  TrackSetInt(L"closetype", closetype);
  // Runs on every path out of Run, the refused folder included: tasks are stopped before the
  // record is filled, and the record is sent only when FillTrackFields reports true.
  mgr_.StopAllTasks();
  TrackSetString(L"selectlang", lang_.LangCode(mgr_.run_config.SelectLang));
  if (mgr_.FillTrackFields()) SendTrackRecord();
  SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageExit);
}

void HeadlessSetup::Stop() {
  // The run is marked ended before the installer is cancelled, so Run's loop and any later
  // callback see ended_ and queue no further retry.
  End(1, SetupOutcome::kStopped);
  mgr_.CancelInstall();
}

bool HeadlessSetup::Ended() {
  std::lock_guard<std::mutex> lock(lock_);
  return ended_;
}

void HeadlessSetup::End(int closetype, SetupOutcome outcome) {
  std::lock_guard<std::mutex> lock(lock_);
  EndLocked(closetype, outcome);
}

void HeadlessSetup::EndLocked(int closetype, SetupOutcome outcome) {
  // Only the first end counts: later calls change neither closetype nor outcome, whatever they
  // pass.
  if (ended_) return;
  ended_ = true;
  closetype_ = closetype;
  outcome_ = outcome;
  wake_.notify_all();
}

void HeadlessSetup::Queue(int task_id, bool with_pair) {
  // Called with lock_ held. The id goes both to the queue that Run drains and to the manager's
  // retry record; the "retry" pair carries the running count, e.g. "3" on the third retry.
  retry_queue_.push_back(task_id);
  mgr_.AddRetry(task_id);
  ++retry_count_;
  if (with_pair) TrackAddPair(L"retry", std::to_wstring(retry_count_), false);
  wake_.notify_all();
}

void HeadlessSetup::Failed(int task_id, int code, bool download) {
  const char* what = download ? "OnFinished" : "OnInstall";
  // The task is looked up before lock_ is taken, so the manager is not called under it.
  std::optional<DownloadTaskEntry> entry = mgr_.Task(task_id);
  std::lock_guard<std::mutex> lock(lock_);
  if (ended_) return;
  // Counter trace: a failure at a count of 0 to 7 is queued with the pair, raising the count up to
  // 8. A failure at count 8 is queued once more without the pair, making the count 9. A failure at
  // count 9 ends the run with closetype 8.
  if (retry_count_ < kRetryLimit) {
    Queue(task_id, true);
    QLOG("[INFO] %d - headless setup %s, retry=[%d].", what, retry_count_);
    return;
  }
  // Reached only past the eighth retry: a failed installer of a non-forced entry is recorded on
  // its track record, neither queued nor counted, and this check comes before the last-retry case.
  if (!download && entry && !entry->forced) {
    // An optional package's installer: its code is recorded, the run goes on.
    TrackState& track = TrackState::Get();
    std::lock_guard<std::mutex> bind(track.bind_lock());
    track.BindRecordLocked(task_id).install_fail_code = code;
    return;
  }
  if (retry_count_ == kRetryLimit) {
    QLOG("[INFO] %d - headless setup %s, max retry.", what);
    QLOG("[INFO] %d - headless setup %s, last retry.", what);
    Queue(task_id, false);
    return;
  }
  QLOG("[WARN] %d - headless setup %s, last retry failed!", what);
  EndLocked(8, download ? SetupOutcome::kDownloadFailed : SetupOutcome::kInstallFailed);
}

void HeadlessSetup::OnFinished(int task_id, int result) {
  QLOG("[INFO] %d - headless setup OnFinished, task=[%d], result=[%d].", task_id, result);
  // A successful download wakes Run at once, so the install chain is tried without waiting out the
  // second.
  if (result == 0) {
    std::lock_guard<std::mutex> lock(lock_);
    woken_ = true;
    wake_.notify_all();
    return;
  }
  Failed(task_id, result, true);
}

void HeadlessSetup::OnInstall(int task_id, int code) {
  QLOG("[INFO] %d - headless setup OnInstall, task=[%d], code=[%d].", task_id, code);
  if (code == 0) return;
  Failed(task_id, code, false);
}

void HeadlessSetup::OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) {
  // Nothing is reported for an empty size or no tasks, which also keeps both divisions away from
  // zero.
  if (size <= 0 || tasks < 1) return;
  // Downloading fills at most 70 % of the whole.
  int percent = static_cast<int16_t>(static_cast<double>(started) / tasks * static_cast<double>(downloaded) * 100.0 *
                                     0.7 / static_cast<double>(size));
  // Example for the percent above: 2 of 4 tasks started and 50 of 100 bytes in gives 0.5 × 50 ×
  // 100 × 0.7 / 100 = 17.5, truncated to 17.
  TrackSetInt(L"downgrogress", percent);
  bool changed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // percent_ starts at -1, so the first report always counts as a change and reaches
    // on_progress; on_bytes gets every report.
    changed = percent != percent_;
    percent_ = percent;
  }
  if (changed && options_.on_progress) options_.on_progress(percent);
  if (options_.on_bytes) options_.on_bytes(percent, size, downloaded);
}
