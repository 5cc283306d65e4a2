// QivWnd: the setup's one window. Built from "skin.xml" of the skin package,
// it shows three pages (home, progress, finished), lets the user choose the
// install folder and the installer language, runs the orchestrator (QivMgr)
// on its worker threads, paces the progress bar, keeps a tray icon while it
// is hidden, asks the user at the eighth failure, retries failed tasks, and
// ends the process through one exit sequence (CloseQIV) that sends the
// tracking record.
//
// Heights: 440 on every page; the home page grows to 536 (extension area:
// folder and language rows), 568 (the same with the companion line) or 576
// (licence or privacy view). The width never changes.
//
// Messages the window posts to itself:
//   0x8064 start PrepareThread (once)     0x8065 progress page, start Download
//   0x8066 install finished               0x8067 restart: 0x8064, then 0x8065
//   0x8068 the banner's show-content call 0x81BC exit: CloseQIV, then quit
//   0x87C0 the tray icon's callback (wParam 101)
// and, privately, 0x8100 (work handed over by other threads), 0x8101
// (posted at the first WM_PAINT: the banner and licence browsers are made
// then, so the first frame does not wait for the web engine; a hidden
// fork-mode window makes them at once) and 0x8102 (after a page's first
// paint while shown: the display is synced, then "QivWnd page shown,
// page=[n]." is logged, so whoever watches the log from outside, a window
// driver taking pictures, knows the page is on the screen).
// WM_COMMAND 520 is the tray menu's Exit; WM_COPYDATA (an installer's UTF-16
// text, through the window directory) goes to TrackAddEvent; WM_CLOSE (a
// stop signal) ends the run as the system close command outside the
// progress page does ("closetype" 2), on any page.
//
// Threads. Everything that touches a control, a timer, the tray icon or a
// message box runs on the window's thread. The worker threads (PrepareThread,
// Download, Install) and QivMgr's callbacks (OnFinished, OnDownProgress on
// the engine's threads, OnInstall on Install) hand such work to the window's
// thread as closures behind one private message, in the order they were
// handed over; they never wait for the window's thread, so CloseQIV can join
// them. The retry queue and count change only under retry_lock_; the stop
// flag, page and percents are atomics read anywhere.
//
// Lifetime: created with new; after WM_NCDESTROY the object deletes itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/qiv_mgr.h"
#include "platform/shell/status_icon.h"
#include "platform/sync/sync.h"
#include "app/lang_table.h"
#include "ui/setup_rules.h"
#include "ui/web_browser_ex.h"
#include "uikit/window_impl_base.h"

namespace UiKit {
class CButtonUI;
class CCheckBoxUI;
class CComboUI;
class CEditUI;
class CProgressUI;
}  // namespace UiKit

// The window's own messages.
constexpr uint32_t kMsgStartPrepare = 0x8064;
constexpr uint32_t kMsgStartDownload = 0x8065;
constexpr uint32_t kMsgInstallFinished = 0x8066;
constexpr uint32_t kMsgRestart = 0x8067;
constexpr uint32_t kMsgBannerScript = 0x8068;
constexpr uint32_t kMsgExit = 0x81BC;
constexpr uint32_t kMsgTrayIcon = 0x87C0;
constexpr uint32_t kMsgUiWork = 0x8100;  // work handed to the window's thread
constexpr uint32_t kMsgCreateBrowsers = 0x8101;  // after the first frame: make the browsers
constexpr uint32_t kMsgPageShown = 0x8102;  // a page's first paint is on the screen (wParam: the page)
constexpr uint32_t kTrayIconId = 101;
constexpr uint32_t kTrayMenuExit = 520;
// Timers: the progress bar's (on "Progress_Install") and the licence view's
// first page (on "LicenseIE").
constexpr uint32_t kTimerProgress = 1982;
constexpr uint32_t kTimerLicense = 1988;

enum class QivPage : int { kNone = 0, kHome = 1, kProgress = 2, kFinished = 3 };

// How the window reaches the desktop (message boxes, the folder chooser,
// starting the product, opening pages); tests replace single entries.
struct QivWndDesktop {
  // A modal box (UTF-8 texts, the Windows button and icon flags): the answer.
  std::function<int(uint32_t owner, const std::string& text, const std::string& caption, uint32_t type)>
      message_box;
  // The folder chooser: the chosen folder ("/" at the end), or empty.
  std::function<std::string(uint32_t owner, const std::string& title, const std::string& initial)> browse_folder;
  // Whether the product is installed (ProductID, ProductBrand).
  std::function<bool(const std::wstring& product_id, const std::wstring& brand)> product_installed;
  // Whether a window still exists and is of class "QIV" (the fork
  // instance's host window).
  std::function<bool(uint32_t hwnd)> host_window_is_qiv;
  // The real desktop.
  static QivWndDesktop System();
};

class QivWnd : public UiKit::WindowImplBase, public UiKit::CWebBrowserEventHandler, public QivNotifyHandler {
 public:
  QivWnd(QivMgr& mgr, LangTable& lang, QivWndDesktop desktop = QivWndDesktop::System());
  ~QivWnd() override;

  // Creates the window (hidden) with the product name as its title. `created`
  // runs with the handle inside WM_CREATE, before the window is published
  // in the window directory (the stop-signal window is set there).
  platform::HWND CreateMain(std::function<void(platform::HWND)> created = {});

  // ---- state, for the program and its tests -------------------------------------
  QivPage page() const { return page_.load(); }
  int window_height() const { return height_; }
  int extension_view() const { return ext_view_; }
  bool tray_shown() const { return tray_.IsShown(); }
  bool stopping() const { return stop_.load(); }
  int retry_count();
  const ProgressPacer& pacer() const { return pacer_; }
  UiKit::CControlUI* Find(std::wstring_view name) { return manager_.FindControlByName(name); }
  // Handles the messages waiting for this thread (tests without a loop).
  static void PumpMessages();

  // ---- QivNotifyHandler (QivMgr's threads) ----------------------------------------
  void OnFinished(int task_id, int result) override;
  void OnDownProgress(int64_t size, int64_t downloaded, int tasks, int started) override;
  void OnInstall(int task_id, int code) override;

  // ---- CWebBrowserEventHandler (the banner) ---------------------------------------
  void DocumentComplete(UiKit::CWebBrowserUI* browser, const std::wstring& url) override;
  bool GetHostInfo(uint32_t* flags) override {
    *flags = kBannerHostFlags;
    return true;
  }

 protected:
  std::wstring_view GetWindowClassName() const override { return L"QIV"; }
  std::wstring SkinFileName() override { return L"skin.xml"; }
  UiKit::CControlUI* CreateCustomControl(std::wstring_view name) override;
  void OnWindowReady() override;
  void Notify(UiKit::UiNotify& msg) override;
  void OnClick(UiKit::UiNotify& msg) override;
  platform::LRESULT OnCreate(platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT OnNcHitTest(platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT OnMouseWheel(platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT OnSysCommand(platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT OnClose(platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT HandleCustomMessage(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  platform::LRESULT HandleMessage(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam) override;
  platform::LRESULT MessageHandler(uint32_t message, platform::WPARAM wParam, platform::LPARAM lParam, bool& handled) override;
  void OnFinalMessage(platform::HWND) override;

 private:
  // ---- the window (qiv_wnd.cpp) ----------------------------------------------------
  void FindControls();
  void UpdateTexts();
  void LayOutAgreement();
  void ShowHomePage();
  void ShowProgressPage();
  void ShowFinishedPage();
  void ShowPageCommon(QivPage page);
  void ShowExtendAera(int view);
  void PlaceBottomStrip(int height);
  void ResizeTo(int height);
  std::wstring CompanionText();
  // The orchestrator's answers once PrepareDown has built the task list
  // and the window's thread has taken it (false before: the list is being
  // built on the preparation thread).
  bool ForkDependents() const;
  bool ForkCompanion() const;
  void FilterLanglist(const std::wstring& list);
  void CreateBrowsers();
  void OnInstallClick();
  void OnCloseClick();
  void OnSelectFolder();
  void OnMinimal();
  void OnRun();
  void OnTrayIcon(platform::LPARAM mouse);
  void OnTrayExit();
  void RestoreFromTray();
  void AddTrayIcon(const std::wstring& balloon);
  void RemoveTrayIcon();
  void SetTrayTip(const std::wstring& tip);
  void SetCloseType(int closetype);
  void PostExit();
  bool ProductInstalled();
  void StartAnalytics();
  int ShowMessage(uint32_t buttons, const std::wstring& text, const char* caption, uint32_t icon, int popup_kind);
  void OnCopyData(platform::LPARAM lParam);

  // ---- the setup work (qiv_wnd_setup.cpp) ------------------------------------------
  void StartPrepare();
  void StartDownload();
  void PrepareThread();
  void PrepareDone();
  void Download();
  void Install();
  void OnProgressTimer();
  void OnInstallFinished();
  void CloseQIV();
  // A failure's turn (any thread): retried silently below 8, else handed to
  // the window's thread with the step decided as it came.
  void Failed(int task_id, int code, bool download);
  void FailurePrompt(int task_id, int code, bool download, FailureStep step);
  void QueueRetry(int task_id, bool with_pair);  // retry_lock_ held
  void ShowActivatedCentred();
  // Lets every worker see a stop: the install loop and both waits of Download.
  void WakeWorkers();
  void JoinWorkers();
  // Runs `fn` on the window's thread, after what was handed over before.
  void OnUi(std::function<void()> fn);
  void RunUiWork();

  QivMgr& mgr_;
  LangTable& lang_;
  QivWndDesktop desktop_;
  std::function<void(platform::HWND)> created_;
  const bool fork_;
  int32_t product_number_ = 0;
  std::wstring product_brand_, product_name_;
  CWebBrowserEventHandlerEx license_handler_;

  // Controls of the skin.
  UiKit::CButtonUI *caption_close_ = nullptr, *caption_minimal_ = nullptr, *btn_install_ = nullptr,
                   *btn_run_ = nullptr, *btn_privacy_ = nullptr, *btn_license_ = nullptr, *btn_modify_ = nullptr,
                   *btn_right_icon_ = nullptr, *btn_down_icon_ = nullptr, *btn_select_folder_ = nullptr,
                   *btn_minimal_ = nullptr;
  UiKit::CControlUI *product_logo_ = nullptr, *divide_horizontal_ = nullptr, *lbl_ie_default_ = nullptr,
                    *lbl_check_ = nullptr, *lbl_check_warn_ = nullptr, *lbl_install_folder_ = nullptr,
                    *lbl_license_ie_line_ = nullptr, *lbl_progress_tip_ = nullptr, *lbl_line1_ = nullptr,
                    *lbl_line2_ = nullptr, *lbl_selectlang_ = nullptr, *lbl_bottom_ = nullptr,
                    *ext_layout_ = nullptr, *mid_layout_ = nullptr;
  UiKit::CCheckBoxUI *cbx_ext_install_ = nullptr, *checkbox_license_ = nullptr;
  CWebBrowserExUI *advertising_ie_ = nullptr, *license_ie_ = nullptr;
  UiKit::CEditUI *edit_install_folder_ = nullptr, *lbl_offline_installer_ = nullptr;
  UiKit::CProgressUI* progress_install_ = nullptr;
  UiKit::CComboUI* cb_selectlang_ = nullptr;

  // Window state (the window's thread).
  int width_ = 640;
  int height_ = 440;
  int ext_view_ = 0;
  std::atomic<QivPage> page_{QivPage::kNone};
  bool page_unannounced_ = false;  // the page changed; its first shown paint logs it
  std::atomic<bool> stop_{false};
  bool closed_ = false;  // CloseQIV ran
  bool exit_posted_ = false;  // the exit message is on its way (window's thread)
  bool painted_ = false;  // the first WM_PAINT came
  std::atomic<bool> banner_loaded_{false}, banner_failed_{false};
  std::atomic<bool> tray_exit_{false};
  std::atomic<bool> message_box_open_{false};
  platform::StatusIcon tray_;
  std::vector<uint8_t> tray_icon_;
  std::wstring fmt_progress_tip_, fmt_tray_tip1_, fmt_tray_tip2_, fmt_tray_tip3_;
  ProgressPacer pacer_;
  bool progress_timer_on_ = false;

  // Retries, shared by download and install failures.
  std::mutex retry_lock_;
  int retry_count_ = 0;
  std::vector<int> retry_queue_;

  // Worker threads (platform::Thread: each runs the crash handler's start
  // hook first). download_started_ belongs to the window's thread.
  platform::Thread prepare_thread_, download_thread_, install_thread_;
  bool download_started_ = false;
  std::atomic<bool> prepare_started_{false}, prepare_done_{false}, install_started_{false};
  // The window's thread has taken PrepareDown's results (set as PrepareDone
  // begins, so the companion line it shows is already known there;
  // prepare_done_, which lets Download go on, only as it ends).
  bool prepared_ = false;
  std::atomic<bool> ext_agreed_{false};
  platform::Event wake_{true, false};  // stop or a queued retry: the install loop looks again
  // What the download thread waits on: PrepareDown's results taken
  // (prepare_done_), then the banner settled (banner_loaded_). Never reset;
  // a stop sets both (WakeWorkers).
  platform::Event prepared_event_{true, false}, banner_event_{true, false};

  // Work handed to the window's thread.
  std::mutex ui_lock_;
  std::deque<std::function<void()>> ui_work_;
};

// The program's window: creates QivWnd, centres and shows it (hidden in fork
// mode), runs the message loop until the window posts its quit, then
// destroys it. `created` as for CreateMain. The exit code of the loop, or -1
// (logged) when the window cannot be made, or when it is to be shown and
// there is no display to show it on.
int RunQivWindow(QivMgr& mgr, LangTable& lang, std::function<void(platform::HWND)> created);
