// QivWnd: the setup work. PrepareThread asks the platform server and builds
// the task list; Download starts the downloads, the install thread and the
// banner; Install installs each kind once the kinds before it are settled
// and hands queued retries to the orchestrator. Failures are retried
// silently seven times in all (downloads and installers share the count);
// the eighth asks the user, the one after ends the run with the
// web-download page. Every end goes through the exit message and CloseQIV.
#include <unistd.h>


#include "app/env_probes.h"
#include "app/process_launch.h"
#include "app/run_config.h"
#include "app/track_record.h"
#include "platform/paths/paths.h"
#include "platform/process/desktop_launcher.h"
#include "platform/shell/message_box.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "support/simple_log.h"
#include "ui/qiv_wnd.h"
#include "uikit/edit.h"
#include "uikit/option.h"
#include "uikit/progress.h"

using namespace platform;

namespace {


// The desktop launcher's name: the program's own file name.
std::string LauncherName() {
  std::string exe = OwnExecutablePath();
  size_t slash = exe.rfind('/');
  return slash == std::string::npos ? exe : exe.substr(slash + 1);
}

}  // namespace

// ---- handing work to the window's thread --------------------------------------------------

void QivWnd::OnUi(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(ui_lock_);
    ui_work_.push_back(std::move(fn));
  }
  PostMessage(kMsgUiWork);
}

void QivWnd::RunUiWork() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(ui_lock_);
      if (ui_work_.empty()) return;
      fn = std::move(ui_work_.front());
      ui_work_.pop_front();
    }
    if (!closed_) fn();
  }
}

int QivWnd::retry_count() {
  std::lock_guard<std::mutex> lock(retry_lock_);
  return retry_count_;
}

// ---- threads ----------------------------------------------------------------------------------

void QivWnd::StartPrepare() {
  if (prepare_started_.exchange(true)) return;
  prepare_thread_.Start([this] { PrepareThread(); });
}

void QivWnd::StartDownload() {
  if (stop_ || download_started_) return;
  SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageBeginDownload);
  ShowProgressPage();
  // The extra install's answer, read on this thread; Download uses it.
  ext_agreed_ = cbx_ext_install_ && cbx_ext_install_->IsSelected();
  download_started_ = true;
  download_thread_.Start([this] { Download(); });
}

void QivWnd::PrepareThread() {
  mgr_.PrepareDown();
  OnUi([this] { PrepareDone(); });
}

// On the window's thread once PrepareDown has returned: the effective
// values go to the window, then Download may go on.
void QivWnd::PrepareDone() {
  prepared_ = true;
  if (!stop_) {
    if (license_ie_ && !mgr_.license_url.empty()) license_ie_->Navigate2(mgr_.license_url);
    RunConfig& rc = mgr_.run_config;
    if (rc.InstallPath.empty()) rc.InstallPath = mgr_.install_root;
    if (edit_install_folder_ && page_ == QivPage::kHome) edit_install_folder_->SetText(rc.InstallPath);
    FilterLanglist(mgr_.languages);
    if (ForkDependents()) {
      QLOG("[INFO] %d - show ext install.");
      std::wstring companion = CompanionText();
      if (!companion.empty() && cbx_ext_install_) {
        cbx_ext_install_->SetText(companion);
        if (page_ == QivPage::kHome && height_ != 440) cbx_ext_install_->SetVisible(true);
        if (height_ == 536) ShowExtendAera(1);
      }
    }
  }
  prepare_done_ = true;
  prepared_event_.Set();
}

void QivWnd::Download() {
  QLOG("[INFO] %d - QivWnd Download");
  TrackSetString(L"preinstalled", ProductInstalled() ? L"1" : L"0");
  OnUi([this] {
    if (lbl_ie_default_) lbl_ie_default_->SetVisible(true);
  });
  while (!prepare_done_) {
    if (stop_) {
      QLOG("[WARN] %d - QivWnd Download, stop.");
      return;
    }
    prepared_event_.Wait();
  }
  if (stop_) {
    QLOG("[WARN] %d - QivWnd Download, stop.");
    return;
  }
  QLOG("[INFO] %d - QivWnd Download, call qiv mgr.");
  if (mgr_.HasForkDependents()) mgr_.run_config.AgreeExtInstall = ext_agreed_ ? L"1" : L"";
  mgr_.BuildInstallPara(lang_.LangCode(lang_.current()));
  for (TaskKind kind : kAllKinds) mgr_.StartDownTask(kind);
  WriteRunConfig(mgr_);
  OnUi([this] {
    if (progress_install_) {
      manager_.SetTimer(progress_install_, kTimerProgress, 1000);
      progress_timer_on_ = true;
    }
  });
  if (!install_started_.exchange(true)) {
    QLOG("[INFO] %d - QivWnd Download, create install thread.");
    install_thread_.Start([this] { Install(); });
  }
  // The banner. The embedded engine speaks every TLS version it trusts on
  // its own; there is no per-user protocol switch to widen before opening
  // the address (and so nothing to put back afterwards).
  const std::wstring banner = mgr_.banner_url;
  QLOG("[INFO] %d - QivWnd Download, banner url=[%s].", platform::WideToAnsi(banner).c_str());
  if (!banner.empty()) {
    OnUi([this, banner] {
      if (advertising_ie_) advertising_ie_->Navigate2(banner);
    });
  } else {
    banner_failed_ = true;
    banner_loaded_ = true;
    banner_event_.Set();
  }
  while (!banner_loaded_) {
    if (stop_) return;
    banner_event_.Wait();
  }
  if (stop_) return;
  OnUi([this] {
    if (page_ != QivPage::kProgress) return;
    if (banner_failed_) {
      if (lbl_ie_default_) lbl_ie_default_->SetVisible(true);
    } else {
      PostMessage(kMsgBannerScript);
      if (advertising_ie_) advertising_ie_->SetVisible(true);
      if (lbl_ie_default_) lbl_ie_default_->SetVisible(false);
    }
  });
}

void QivWnd::Install() {
  while (!stop_) {
    if (mgr_.InstallTask(TaskKind::kDotNet) && mgr_.InstallTask(TaskKind::kDependent) &&
        mgr_.InstallTask(TaskKind::kProduct)) {
      QLOG("[INFO] %d - QivWnd Install success.");
      if (!fork_ && !mgr_.run_config_path.empty()) ::unlink(WideToUtf8String(mgr_.run_config_path).c_str());
      PostMessage(kMsgInstallFinished);
      break;
    }
    std::vector<int> retries;
    {
      std::lock_guard<std::mutex> lock(retry_lock_);
      retries.swap(retry_queue_);
    }
    for (int id : retries) {
      if (stop_) break;
      QLOG("[WARN] %d - QivWnd Install, retry down task, task_id=[%d]", id);
      mgr_.RetryDownTask(id);
    }
    wake_.Wait(1000);
    if (!stop_) wake_.Reset();
  }
  OnUi([this] {
    if (progress_install_) manager_.KillTimer(progress_install_, kTimerProgress);
    progress_timer_on_ = false;
  });
}

void QivWnd::WakeWorkers() {
  wake_.Set();
  prepared_event_.Set();
  banner_event_.Set();
}

void QivWnd::JoinWorkers() {
  for (platform::Thread* t : {&prepare_thread_, &download_thread_, &install_thread_}) t->Join();
}

// ---- progress -----------------------------------------------------------------------------------

void QivWnd::OnProgressTimer() {
  const int value = pacer_.Tick(prepare_done_ ? mgr_.install_time : 240, message_box_open_);
  if (progress_install_) progress_install_->SetValue(value);
  if (lbl_progress_tip_) lbl_progress_tip_->SetText(FormatLangText(fmt_progress_tip_, {int64_t{value}, L"%"}));
  if (tray_.IsShown()) SetTrayTip(FormatLangText(fmt_tray_tip2_, {product_name_, int64_t{pacer_.shown()}, L"%"}));
}

void QivWnd::OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) {
  std::optional<int16_t> percent = DownloadPercent(size, downloaded, tasks, started);
  if (!percent) return;
  pacer_.SetDownloadPercent(*percent);
  TrackSetInt(L"downgrogress", *percent);
}

// ---- failures -----------------------------------------------------------------------------------

void QivWnd::QueueRetry(int task_id, bool with_pair) {
  retry_queue_.push_back(task_id);
  mgr_.AddRetry(task_id);
  ++retry_count_;
  if (with_pair) TrackAddPair(L"retry", std::to_wstring(retry_count_), false);
  wake_.Set();
}

void QivWnd::OnFinished(int task_id, int result) {
  QLOG("[INFO] %d - QivWnd OnFinished, result=[%d].", result);
  if (result == 0) return;
  Failed(task_id, result, true);
}

void QivWnd::OnInstall(int task_id, int code) {
  QLOG("[INFO] %d - QivWnd OnInstall, code=[%d].", code);
  if (code == 0) return;
  Failed(task_id, code, false);
}

void QivWnd::Failed(int task_id, int code, bool download) {
  std::optional<DownloadTaskEntry> entry = mgr_.Task(task_id);
  const bool optional_install = !download && entry && !entry->forced;
  FailureStep step;
  {
    std::lock_guard<std::mutex> lock(retry_lock_);
    if (stop_) return;
    // The step is decided with the count this failure finds. Two failures
    // at the eighth turn (tasks that fail together) both find 8: each is
    // asked about and each Retry queues its task, however the first answer
    // changes the count meanwhile.
    step = NextFailureStep(retry_count_, tray_exit_, optional_install);
    switch (step) {
      case FailureStep::kRetry:
        QueueRetry(task_id, true);
        QLOG(download ? "[INFO] %d - QivWnd OnFinished, retry=[%d]." : "[INFO] %d - QivWnd OnInstall, retry=[%d].",
             retry_count_);
        return;
      case FailureStep::kRecordOnly: {
        TrackState& track = TrackState::Get();
        std::lock_guard<std::mutex> bind(track.bind_lock());
        track.BindRecordLocked(task_id).install_fail_code = code;
        return;
      }
      default: break;
    }
  }
  // The user is asked on the window's thread.
  OnUi([this, task_id, code, download, step] {
    if (stop_ || exit_posted_) return;  // an earlier answer ended the run
    FailurePrompt(task_id, code, download, step);
  });
}

void QivWnd::ShowActivatedCentred() {
  platform::ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
  CenterWindow();
  SetForegroundWindow(hwnd_);
}

void QivWnd::FailurePrompt(int task_id, int code, bool download, FailureStep step) {
  // Exit chosen in the tray since the failure came: the run ends instead.
  if (tray_exit_) step = FailureStep::kTrayExit;
  const char* what = download ? "OnFinished" : "OnInstall";
  if (step == FailureStep::kTrayExit) {
    QLOG("[INFO] %d - QivWnd %s, tray exit.", what);
    SetCloseType(1);
    PostExit();
    return;
  }
  if (!fork_) {
    RemoveTrayIcon();
    ShowActivatedCentred();
  }
  if (step == FailureStep::kMaxRetry) {
    QLOG("[INFO] %d - QivWnd %s, max retry.", what);
    int answer = IDRETRY;
    if (!fork_) {
      const std::wstring text = download ? GetTipMsg(lang_, product_name_, code)
                                         : FormatLangText(lang_.LangText(L"errmsg_install"), {product_name_});
      answer = ShowMessage(MB_RETRYCANCEL, text, "Warning", MB_ICONWARNING, 1);
      if (stop_) return;
    }
    if (!download || answer == IDRETRY) {
      QLOG("[INFO] %d - QivWnd %s, last retry.", what);
      std::lock_guard<std::mutex> lock(retry_lock_);
      QueueRetry(task_id, false);
    } else if (answer == IDCANCEL) {
      QLOG("[INFO] %d - QivWnd OnFinished, cancel retry.");
      SetCloseType(6);
      PostExit();
    }
    return;
  }
  QLOG("[WARN] %d - QivWnd %s, last retry failed!", what);
  if (!fork_) {
    int answer = ShowMessage(MB_OKCANCEL, lang_.LangText(L"tipmsg_webdown"), "Information", MB_ICONINFORMATION, 1);
    ShowWindow(false);
    if (answer == IDOK) {
      QLOG("[INFO] %d - QivWnd %s, open web download.", what);
      OpenWebDownload(mgr_);
    }
  }
  SetCloseType(8);
  PostExit();
}

// ---- the end ------------------------------------------------------------------------------------

void QivWnd::OnInstallFinished() {
  if (stop_) return;
  if (!fork_) {
    ShowFinishedPage();
    RemoveTrayIcon();
    ShowActivatedCentred();
    return;
  }
  if (ForkCompanion()) {
    const uint32_t host = mgr_.host.hwnd;
    const bool host_runs = host != 0 && desktop_.host_window_is_qiv && desktop_.host_window_is_qiv(host);
    if (!host_runs) StartCompanion();
  }
  SetCloseType(0);
  PostExit();
}

void QivWnd::CloseQIV() {
  QLOG("[INFO] %d - QivWnd CloseQIV, page=[%d].", static_cast<int>(page_.load()));
  closed_ = true;
  stop_ = true;
  WakeWorkers();
  if (progress_timer_on_ && progress_install_) manager_.KillTimer(progress_install_, kTimerProgress);
  const std::string launcher = LauncherName();
  if (page_ == QivPage::kFinished) {
    DeleteDesktopLauncher(launcher);
  } else if (!fork_ && !launcher.empty()) {
    const std::string exe = OwnExecutablePath();
    const std::string folder = exe.substr(0, exe.rfind('/') + 1);
    if (!CreateDesktopLauncher(launcher, exe, folder)) QLOG("[WARN] %d - QivWnd CloseQIV, shortcut failed.");
  }
  // The workers end first (none starts a download or an installer once the
  // stop flag is set and the running installer is stopped); then no
  // download calls back any more.
  mgr_.CancelInstall();
  JoinWorkers();
  mgr_.StopAllTasks();
  TrackSetString(L"selectlang", lang_.LangCode(mgr_.run_config.SelectLang));
  if (mgr_.FillTrackFields()) SendTrackRecord();
  SendAnalyticsEvent(kEventPageStatus, kKeyPageStatus, kPageExit);
}

// ---- the banner ---------------------------------------------------------------------------------

void QivWnd::DocumentComplete(UiKit::CWebBrowserUI* browser, const std::wstring& url) {
  if (browser != advertising_ie_ || banner_loaded_) return;
  // The banner's address is set once Download has read it (after PrepareDown).
  if (prepare_done_ && BannerDocumentComplete(mgr_.banner_url, url)) {
    banner_loaded_ = true;
    banner_event_.Set();
  }
}
