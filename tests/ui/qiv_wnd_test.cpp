// The main window under Xvfb, in this process, against the test CDN, the
// test platform server and real installers (copies of the test installer):
// clicked through with real pointer events (XTEST), checked by the files
// the run leaves, the tracking record the server receives, the log, and
// pictures of each page against the references in tests/uikit/reference.
//
// Message boxes are answered by the test (the window's desktop hooks), so a
// run never waits for a person.
#include "ui/qiv_wnd.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>

#include "platform/paths/paths.h"
#include "platform/process/desktop_launcher.h"
#include "platform/shell/message_box.h"
#include "platform/shell/status_icon.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "testing/analytics/analytics_server.h"
#include "testing/tls/test_tls.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_files.h"
#include "tests/ui/fake_tray_host.h"
#include "tests/uikit/x_screen.h"
#include "ui/select_skin.h"
#include "uikit/resource_manager.h"

namespace fs = std::filesystem;
using qiv::test::Package;
using qiv::test::RecordField;
namespace gdi = platform::gdi;

namespace {

struct Box {
  std::string text, caption;
  uint32_t type = 0;
};

class QivWndTest : public qiv::test::SetupMachine {
 protected:
  void SetUp() override {
    SetupMachine::SetUp();
    if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    fs::create_directories(root() / "run");
    setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (root() / "home/Desktop").c_str(), 1);
    UiKit::ResetResourceSettingsForTesting();
    UiKit::SetModuleInstance({QIV_PROGRAM, nullptr});
    SelectSkin();
    main_.file = "Nodewise_setup.exe";
    main_.version = "5.1.0.2";
    MakePackage(main_);
    ASSERT_TRUE(installers_->Configure(main_.file, "exe=Nodewise.bin\nexe_target=" +
                                                       qiv::testing::TestInstallerPath() + "\n"));
    ASSERT_TRUE(installers_->Configure("Nodewise.bin", "role=product\n"));
    spec_.server_host = platform_.Root();
    spec_.main_url = PackageUrl("local_copy_of_main.exe");
    spec_.startup_product = "4711";
    spec_.extra = "<FoldBottom>0</FoldBottom>";
    SetRuntime(PackageUrl(main_.file));
    desktop_.message_box = [this](uint32_t, const std::string& text, const std::string& caption, uint32_t type) {
      boxes_.push_back({text, caption, type});
      if (answers_.empty()) return platform::DefaultAnswer(type);
      int a = answers_.front();
      answers_.pop_front();
      return a;
    };
    desktop_.browse_folder = [this](uint32_t, const std::string&, const std::string&) { return folder_choice_; };
    desktop_.product_installed = [](const std::wstring&, const std::wstring&) { return false; };
    desktop_.host_window_is_qiv = [](uint32_t) { return false; };
    std::string doc = qiv::test::ReadAll(fs::path(QIV_SOURCE_DIR) / "ui/lang.xml");
    ASSERT_TRUE(loadLangXMLFrom(lang_, L"Tessarin",
                                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(doc.data()), doc.size())));
    waker_ = platform::CreateWindowHandle([](platform::HWND, uint32_t, platform::WPARAM, platform::LPARAM) {
      return platform::LRESULT{0};
    });
    platform::SetTimer(waker_, 1, 20);
    LogCapture::Get().Take();
  }

  void TearDown() override {
    if (hwnd_ && !quit_) {
      platform::PostMessage(hwnd_, kMsgExit, 0, 0);
      LoopUntil([] { return false; }, std::chrono::seconds(30));
    }
    if (hwnd_) platform::DestroyWindow(hwnd_);  // the window deletes itself
    if (waker_) platform::DestroyWindowHandle(waker_);
    mgr_.reset();
    UiKit::ResetResourceSettingsForTesting();
    SetupMachine::TearDown();
  }

  void SetRuntime(const std::string& main_url, const std::string& more = "") {
    platform_.SetRuntimeXml(qiv::testing::RuntimeXml("<version>5.1.0.2</version><download_url>" + main_url +
                                                     "</download_url><md5>" + main_.md5 + "</md5>" + more));
  }

  // The orchestrator for `spec_` and the window on it, shown (hidden in fork mode).
  void Open(bool fork = false, const std::wstring& status = L"0") {
    mgr_ = std::make_unique<QivMgr>();
    mgr_->server_limits.attempts = 1;
    ASSERT_TRUE(Load(*mgr_, spec_));
    mgr_->fork = fork;
    mgr_->run_config.Status = status;
    if (product_name_) mgr_->product.ProductName = product_name_;
    wnd_ = new QivWnd(*mgr_, lang_, desktop_);
    hwnd_ = wnd_->CreateMain();
    ASSERT_NE(hwnd_, 0u);
    if (!fork) {
      wnd_->CenterWindow();
      wnd_->ShowWindow(true);
    }
    uikit_test::SettleDisplay();
  }

  // Runs the window's loop until `done`, the quit message or the time limit.
  bool LoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (quit_ || std::chrono::steady_clock::now() > end) return done();
      platform::MSG msg;
      if (!platform::GetMessage(&msg)) {
        quit_ = true;
        return done();
      }
      if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
    }
    return true;
  }
  bool WaitForQuit() { return LoopUntil([this] { return quit_; }); }

  // A real click in the middle of the control (`x`: that far from its left edge).
  void Click(const wchar_t* name, int x = -1) {
    UiKit::CControlUI* c = wnd_->Find(name);
    ASSERT_TRUE(c && c->IsVisible()) << platform::WideToUtf8String(name);
    platform::RECT w;
    platform::GetWindowRect(hwnd_, &w);
    const platform::RECT& r = c->GetPos();
    uikit_test::SettleDisplay();
    uikit_test::ClickAt(w.left + (x >= 0 ? r.left + x : (r.left + r.right) / 2), w.top + (r.top + r.bottom) / 2);
    Drain();
  }
  // Handles what the display and the queue hold now.
  void Drain() {
    for (int i = 0; i < 3 && !quit_; ++i) {
      uikit_test::SettleDisplay();
      platform::MSG msg;
      while (!quit_ && platform::PeekMessage(&msg, true)) {
        if (msg.message == platform::WM_QUIT) {
          quit_ = true;
          break;
        }
        if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
      }
    }
  }

  // The window's pixels; the controls named are painted over in grey
  // (their content changes from run to run).
  gdi::Bitmap Shot(std::initializer_list<const wchar_t*> masked = {}) {
    platform::InvalidateRect(hwnd_, nullptr);
    platform::UpdateWindow(hwnd_);
    const gdi::Bitmap* back = platform::GetWindowBackBuffer(hwnd_);
    EXPECT_TRUE(back);
    if (!back) return gdi::Bitmap(1, 1);
    gdi::Bitmap copy(back->width(), back->height());
    for (int y = 0; y < back->height(); ++y) {
      for (int x = 0; x < back->width(); ++x) copy.Row(y)[x] = back->Pixel(x, y);
    }
    for (const wchar_t* name : masked) {
      UiKit::CControlUI* c = wnd_->Find(name);
      if (!c) continue;
      const platform::RECT& r = c->GetPos();
      for (int y = std::max(0, r.top); y < std::min(copy.height(), r.bottom); ++y) {
        for (int x = std::max(0, r.left); x < std::min(copy.width(), r.right); ++x) copy.Row(y)[x] = 0xFF808080u;
      }
    }
    copy.MarkDirty();
    return copy;
  }

  std::string Record() {
    EXPECT_TRUE(platform_.WaitForTrackRecords(1));
    std::vector<std::string> r = platform_.TrackRecords();
    return r.empty() ? std::string() : r.back();
  }
  // The lines in this order in the log since the test began.
  void ExpectLogInOrder(const std::string& log, std::initializer_list<const char*> lines) {
    size_t pos = 0;
    for (const char* line : lines) {
      size_t at = log.find(line, pos);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
      pos = at;
    }
  }
  fs::path RunConfigFile() const { return sysroot() / "var/lib/Tessarin/QIV_DOWNTASK_4711.xml"; }
  size_t Started(const std::string& name) {
    size_t n = 0;
    for (const auto& r : installers_->Runs()) n += r.kind == "started" && r.name == name;
    return n;
  }

  Package main_;
  qiv::test::ProductSpec spec_;
  std::unique_ptr<QivMgr> mgr_;
  LangTable lang_{1033, 1033};
  QivWndDesktop desktop_;
  std::vector<Box> boxes_;
  std::deque<int> answers_;
  std::string folder_choice_;
  QivWnd* wnd_ = nullptr;
  platform::HWND hwnd_ = 0, waker_ = 0;
  bool quit_ = false;
  const wchar_t* product_name_ = nullptr;  // instead of the product XML's
};

// The whole normal run: home page, Install, progress, finished, Start Now.
TEST_F(QivWndTest, AWholeRunClickedThrough) {
  // A launcher left by an earlier run that ended early: this run removes it.
  const std::string launcher = fs::path(platform::OwnExecutablePath()).filename().string();
  ASSERT_TRUE(platform::CreateDesktopLauncher(launcher, "/bin/true", "/"));
  Open();
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); }));
  EXPECT_EQ(wnd_->page(), QivPage::kHome);
  EXPECT_EQ(wnd_->window_height(), 440);
  EXPECT_EQ(platform::FindWindow(L"QIV", L"Nodewise"), hwnd_);  // published for a second instance
  uikit_test::ExpectMatchesReference(Shot(), "qiv_home");

  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }));
  // Without a banner address the placeholder shows where the banner would be.
  ASSERT_TRUE(LoopUntil([&] { return wnd_->Find(L"Lbl_IEDefault")->IsVisible(); }));
  EXPECT_FALSE(wnd_->Find(L"Caption_Close")->IsVisible());
  uikit_test::ExpectMatchesReference(Shot({L"Progress_Install", L"Lbl_ProgressTip"}), "qiv_progress");

  // An installer's event through the window directory, as installers send them.
  std::u16string event = uR"({"evt":"inst","event":"copy","time":"12","data":"files"})";
  platform::LRESULT answer = 0;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    platform::SendCopyData(hwnd_, 0, 1, event.c_str(), static_cast<uint32_t>((event.size() + 1) * 2), 10000, &answer);
    sent = true;
  });
  LoopUntil([&] { return sent.load(); }, std::chrono::seconds(20));
  sender.join();
  EXPECT_EQ(answer, 1);

  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  EXPECT_TRUE(platform::IsWindowVisible(hwnd_));
  EXPECT_GE(wnd_->pacer().maximum(), 0);
  uikit_test::ExpectMatchesReference(Shot({L"Lbl_offlineInstaller"}), "qiv_finished");
  EXPECT_NE(platform::WideToUtf8String(wnd_->Find(L"Lbl_offlineInstaller")->GetText())
                .find((sysroot() / "var/lib/Tessarin/").string()),
            std::string::npos);

  Click(L"Btn_Run");
  ASSERT_TRUE(WaitForQuit());
  EXPECT_TRUE(boxes_.empty());

  // The product ran for the user, the run configuration is gone, and so is the launcher.
  EXPECT_TRUE(qiv::test::WaitUntil([&] { return Started("Nodewise.bin") == 1; }));
  EXPECT_TRUE(fs::exists(sysroot() / "opt/Tessarin/Nodewise/Nodewise.bin"));
  EXPECT_FALSE(fs::exists(RunConfigFile()));
  EXPECT_FALSE(fs::exists(platform::DesktopLauncherPath(launcher)));
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "closetype"), "0");
  EXPECT_EQ(RecordField(record, "downstate"), "1000");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  EXPECT_EQ(RecordField(record, "isjoinexp"), "1");
  EXPECT_EQ(RecordField(record, "selectlang"), "ENG");
  EXPECT_EQ(RecordField(record, "prodstartcode"), "42");
  EXPECT_EQ(RecordField(record, "remark2"), "{\"inst\":\"copy,12,files\"}");
  ExpectLogInOrder(LogCapture::Get().Take(),
                   {" - OnClick install.", " - install path=[", " - QivWnd Download\r\n",
                    " - QivWnd Download, call qiv mgr.", " - QivWnd Download, create install thread.",
                    " - QivWnd Install success.", " - OnClick run.", " - QivWnd CloseQIV, page=[3]."});
}

// The home page: the extension area, the licence and privacy views, the
// folder chooser and the folder checks, then the close question.
TEST_F(QivWndTest, HomePageAreasFolderChecksAndClose) {
  Open();
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); }));
  struct Step {
    const wchar_t* click;
    int height, view;
  } steps[] = {
      {L"Btn_Modify", 536, 1},  {L"Btn_DownIcon", 440, 0}, {L"Btn_License", 576, 2},
      {L"Btn_Privacy", 576, 3}, {L"Btn_Privacy", 440, 0},  {L"Btn_RightIcon", 536, 1},
  };
  for (const Step& s : steps) {
    Click(s.click);
    EXPECT_EQ(wnd_->window_height(), s.height) << platform::WideToUtf8String(s.click);
    EXPECT_EQ(wnd_->extension_view(), s.view) << platform::WideToUtf8String(s.click);
    platform::RECT client;
    platform::GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.height(), s.height);
    EXPECT_EQ(client.width(), 640);
    const platform::RECT& bottom = wnd_->Find(L"Lbl_Bottom")->GetPos();
    EXPECT_EQ(bottom.top, s.height - 1);
  }
  EXPECT_TRUE(wnd_->Find(L"Edit_InstallFolder")->IsVisible());
  uikit_test::ExpectMatchesReference(Shot({L"Edit_InstallFolder"}), "qiv_home_extended");

  // The folder chooser's answer becomes the folder, with its trailing "/".
  folder_choice_ = (root() / "chosen").string();
  Click(L"Btn_SelectFolder", 310);  // its icon, right of the edit that lies over it
  EXPECT_EQ(platform::WideToUtf8String(wnd_->Find(L"Edit_InstallFolder")->GetText()), folder_choice_ + "/");
  EXPECT_EQ(platform::WideToUtf8String(mgr_->run_config.InstallPath), folder_choice_ + "/");

  // A relative folder and one that cannot be made: the error box, and the run does not start.
  fs::create_directories(root() / "ro");
  fs::permissions(root() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root_user = geteuid() == 0;
  for (std::string bad : {std::string("relative/folder"), (root() / "ro/sub").string()}) {
    if (root_user && bad.find("/ro/") != std::string::npos) continue;  // root may write anywhere
    boxes_.clear();
    wnd_->Find(L"Edit_InstallFolder")->SetText(platform::Utf8ToWideString("  " + bad + " "));
    Click(L"Btn_Install");
    ASSERT_EQ(boxes_.size(), 1u) << bad;
    EXPECT_EQ(boxes_[0].caption, "Error");
    EXPECT_EQ(boxes_[0].text, "Invalid path, please re-select.");
    EXPECT_EQ(boxes_[0].type, platform::MB_OK | platform::MB_ICONERROR);
    Drain();
    EXPECT_EQ(wnd_->page(), QivPage::kHome);
  }
  // A folder with missing parents is made.
  const fs::path deep = root() / "a b/c$d/e";
  wnd_->Find(L"Edit_InstallFolder")->SetText(platform::Utf8ToWideString(deep.string()));
  boxes_.clear();
  answers_ = {platform::IDCANCEL};  // the close question after it
  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(platform::WideToUtf8String(mgr_->run_config.InstallPath), deep.string() + "/");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  EXPECT_TRUE(fs::exists(deep / "Tessarin/Nodewise/Nodewise.bin"));

  // Close on the finished page asks first; Cancel keeps the window.
  Click(L"Caption_Close");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "Nodewise installed successfully. Are you sure to close the Checkup feature?");
  EXPECT_EQ(boxes_[0].type, platform::MB_OKCANCEL | platform::MB_ICONINFORMATION);
  Drain();
  EXPECT_FALSE(quit_);
  Click(L"Caption_Close");  // OK this time
  ASSERT_TRUE(WaitForQuit());
  EXPECT_EQ(RecordField(Record(), "closetype"), "4");
}

// Closing on the home page: the question, then the launcher on the desktop.
TEST_F(QivWndTest, ClosingOnTheHomePageLeavesALauncher) {
  Open();
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); }));
  answers_ = {platform::IDCANCEL, platform::IDOK};
  Click(L"Caption_Close");
  Drain();
  EXPECT_FALSE(quit_);
  Click(L"Caption_Close");
  ASSERT_TRUE(WaitForQuit());
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[1].text, "Are you sure to cancel the process? If so, the installation will be stopped.");
  const std::string launcher =
      platform::DesktopLauncherPath(fs::path(platform::OwnExecutablePath()).filename().string());
  std::string text = qiv::test::ReadAll(launcher);
  EXPECT_NE(text.find("Exec=\"" + platform::OwnExecutablePath() + "\""), std::string::npos) << text;
  EXPECT_EQ(fs::status(launcher).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  ExpectLogInOrder(LogCapture::Get().Take(), {" - OnClick close, page=[1].", " - OnClick close, tipmsg1 btn cancel.",
                                              " - OnClick close, page=[1].", " - QivWnd CloseQIV, page=[1]."});
  // Nothing was downloaded: there is no record to send.
  EXPECT_TRUE(platform_.TrackRecords().empty());
}

// An interrupted run (Status 1) starts downloading at once.
TEST_F(QivWndTest, AResumedRunDownloadsAtOnce) {
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }));
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  platform::PostMessage(hwnd_, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);  // Alt+F4
  ASSERT_TRUE(WaitForQuit());
  std::string record = Record();
  EXPECT_EQ(RecordField(record, "resumedown"), "1");
  EXPECT_EQ(RecordField(record, "closetype"), "2");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
}

// The eighth failure asks; Retry tries once more and the next failure offers
// the web download; Cancel ends the run at once.
TEST_F(QivWndTest, TheEighthFailureAsksTheUser) {
  struct Case {
    std::deque<int> answers;
    size_t boxes;
    const char* closetype;
  } cases[] = {
      {{platform::IDRETRY, platform::IDCANCEL}, 2, "8"},
      {{platform::IDCANCEL}, 1, "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closetype);
    TrackState::Get().ResetForTesting();
    const size_t records = platform_.TrackRecords().size();
    SetRuntime(PackageUrl("missing_setup.exe"));
    boxes_.clear();
    answers_ = c.answers;
    quit_ = false;
    Open(false, L"1");
    ASSERT_TRUE(WaitForQuit());
    ASSERT_EQ(boxes_.size(), c.boxes);
    EXPECT_EQ(boxes_[0].caption, "Warning");
    EXPECT_EQ(boxes_[0].type, platform::MB_RETRYCANCEL | platform::MB_ICONWARNING);
    EXPECT_EQ(boxes_[0].text, "Network error, please check and retry.");  // the CDN's 404
    if (c.boxes == 2) {
      EXPECT_EQ(boxes_[1].caption, "Information");
      EXPECT_EQ(boxes_[1].type, platform::MB_OKCANCEL | platform::MB_ICONINFORMATION);
      EXPECT_EQ(boxes_[1].text.rfind("Due to possible network issues", 0), 0u);
      EXPECT_EQ(wnd_->retry_count(), 9);
    } else {
      EXPECT_EQ(wnd_->retry_count(), 8);
    }
    ASSERT_TRUE(platform_.WaitForTrackRecords(records + 1));
    std::string record = platform_.TrackRecords().back();
    EXPECT_EQ(RecordField(record, "closetype"), c.closetype);
    const std::string remark = RecordField(record, "remark1");
    EXPECT_NE(remark.find("{\"retry\":8}"), std::string::npos) << remark;
    EXPECT_EQ(remark.find("{\"retry\":9}"), std::string::npos) << remark;
    std::string log = LogCapture::Get().Take();
    EXPECT_NE(log.find(" - QivWnd OnFinished, retry=[8]."), std::string::npos);
    EXPECT_NE(log.find(" - QivWnd OnFinished, max retry."), std::string::npos);
    platform::DestroyWindow(hwnd_);
    hwnd_ = 0;
  }
}

// Hide during the download puts the window in the tray; Exit in the tray
// menu then leaves it hidden while the run goes on, and the finished page
// brings it back. (A tray host is simulated by owning the tray selection.)
TEST_F(QivWndTest, TrayExitDuringProgressLetsTheRunFinish) {
  FakeTrayHost tray;
  ASSERT_TRUE(tray.ok());
  ASSERT_TRUE(platform::TrayHostAvailable());
  main_.pad = 4 << 20;  // ten seconds or more at the rate below, over six connections
  MakePackage(main_);
  SetRuntime(PackageUrl(main_.file));
  qiv::testing::CdnRule slow;
  slow.rate = 64 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }));
  Click(L"Btn_Minimal");
  EXPECT_TRUE(wnd_->tray_shown());
  EXPECT_FALSE(platform::IsWindowVisible(hwnd_));
  // A left click on the icon restores the window and takes the icon away.
  platform::PostMessage(hwnd_, kMsgTrayIcon, kTrayIconId, platform::WM_LBUTTONUP);
  ASSERT_TRUE(LoopUntil([&] { return platform::IsWindowVisible(hwnd_); }, std::chrono::seconds(10)));
  EXPECT_FALSE(wnd_->tray_shown());
  ASSERT_EQ(wnd_->page(), QivPage::kProgress);
  // Again, as window messages: a window shown again without a window
  // manager may sit elsewhere on the screen than it says.
  const platform::RECT& hide = wnd_->Find(L"Btn_Minimal")->GetPos();
  const platform::LPARAM at = platform::MakeLParam((hide.left + hide.right) / 2, (hide.top + hide.bottom) / 2);
  platform::PostMessage(hwnd_, platform::WM_MOUSEMOVE, 0, at);
  platform::PostMessage(hwnd_, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, at);
  platform::PostMessage(hwnd_, platform::WM_LBUTTONUP, 0, at);
  Drain();
  ASSERT_TRUE(wnd_->tray_shown());
  // A right click opens the menu; its one item is Exit.
  std::string label;
  platform::SetPopupMenuObserverForTesting([&](void* menu) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    label = gtk_menu_item_get_label(GTK_MENU_ITEM(items->data));
    gtk_menu_item_activate(GTK_MENU_ITEM(items->data));
    g_list_free(items);
  });
  platform::PostMessage(hwnd_, kMsgTrayIcon, kTrayIconId, platform::WM_RBUTTONUP);
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->tray_shown(); }, std::chrono::seconds(10)));
  platform::SetPopupMenuObserverForTesting({});
  EXPECT_EQ(label, "Exit");
  EXPECT_FALSE(platform::IsWindowVisible(hwnd_));
  EXPECT_EQ(wnd_->page(), QivPage::kProgress);
  EXPECT_FALSE(wnd_->stopping());
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  EXPECT_TRUE(platform::IsWindowVisible(hwnd_));
  EXPECT_FALSE(quit_);
  std::string log = LogCapture::Get().Take();
  EXPECT_NE(log.find(" - HandleCustomMessage wparam=[520]."), std::string::npos);
  EXPECT_NE(log.find(" - HandleCustomMessage exit, page=[2]."), std::string::npos);
}

// Fork mode: no window shown, the download of the dependents marked for the
// fork instance starts at once, no question, the companion product is started
// (the parent's window is gone), and the process ends after the install.
TEST_F(QivWndTest, AForkRunStaysHiddenInstallsItsDependentAndStartsTheCompanion) {
  Package vtr;
  vtr.file = "vantor_setup.exe";
  vtr.version = "7.0.0.1";
  MakePackage(vtr);
  ASSERT_TRUE(installers_->Configure(vtr.file, "exe=vtr.bin\nexe_target=" + qiv::testing::TestInstallerPath() +
                                                   "\ncompanion=1\ndir=" +
                                                   (sysroot() / "opt/Quorvane/Vantor").string() + "\n"));
  ASSERT_TRUE(installers_->Configure("vtr.bin", "role=product\n"));
  spec_.dependents = {qiv::test::Dep(10819, "Vantor", "vtr.bin", PackageUrl(vtr.file), "true", "1")};
  Open(true);
  ASSERT_TRUE(WaitForQuit());
  EXPECT_FALSE(platform::IsWindowVisible(hwnd_));
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(installers_->Installs(vtr.file).size(), 1u);
  EXPECT_TRUE(installers_->Installs(main_.file).empty());  // the main product is the normal instance's
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return Started("vtr.bin") == 1; }));
  std::string record = Record();
  EXPECT_NE(record.find("product_id=\"10819\""), std::string::npos) << record;
  EXPECT_EQ(RecordField(record, "closetype"), "0");
  EXPECT_EQ(RecordField(record, "isjoinexp"), "1");
  EXPECT_EQ(RecordField(record, "installstate"), "2000");
  // The fork instance leaves no launcher.
  EXPECT_FALSE(fs::exists(platform::DesktopLauncherPath(fs::path(platform::OwnExecutablePath()).filename().string())));
}

// A product that carries the maker's mark reports the user's run: analytics
// starts at the install button, then the download's start, the installer's
// steps, the question at the close button and the exit after the record.
TEST_F(QivWndTest, AReelixProductReportsThePagesAndTheQuestion) {
  qiv::testing::TrustedTestCa ca;
  ASSERT_TRUE(ca.ok());
  setenv("SSL_CERT_FILE", ca.path().c_str(), 1);
  qiv::testing::AnalyticsTestServer analytics;
  ASSERT_TRUE(analytics.Start("127.0.0.1"));
  const std::string at = "127.0.0.1:" + std::to_string(analytics.port());
  spec_.extra += "<AnalyticsServer>" + at + "</AnalyticsServer><ProdWebServer>" + at + "</ProdWebServer>";
  ResetAnalyticsForTesting();
  product_name_ = L"Reelix Nodewise";
  Open();
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); }));
  EXPECT_FALSE(AnalyticsRunning());  // not before the user chose to install
  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  Click(L"Caption_Close");  // the question is answered OK
  ASSERT_TRUE(WaitForQuit());
  std::vector<std::string> events;
  for (const std::string& r : analytics.AcceptedRecords()) {
    nlohmann::json j = nlohmann::json::parse(r);
    const nlohmann::json& p = j.at("properties");
    EXPECT_EQ(p.value("pid", 0), 4711) << r;
    EXPECT_EQ(p.value("pver", ""), "5.1.0.2") << r;
    if (j.at("event") == "downloader_startup") events.push_back("startup");
    else if (j.at("event") == "downloader_tips_popup") events.push_back("tips:" + p.value("window_name", "?"));
    else events.push_back(p.value("page_status", "?"));
  }
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "begin_download", "finish_download", "begin_install",
                                              "install_finish", "tips:information", "exit"}));
  ResetAnalyticsForTesting();
  analytics.Stop();
  unsetenv("SSL_CERT_FILE");
}

}  // namespace
