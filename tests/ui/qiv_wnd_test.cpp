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

#include <signal.h>

#include "platform/paths/paths.h"
#include "platform/process/desktop_launcher.h"
#include "platform/shell/folder_chooser.h"
#include "platform/shell/message_box.h"
#include "platform/shell/status_icon.h"
#include "platform/text/text.h"
#include "platform/win/window.h"
#include "platform/win/window_directory.h"
#include "report/qiv_analytics.h"
#include "report/track_state.h"
#include "testing/analytics/analytics_server.h"
#include "testing/pages/page_server.h"
#include "testing/tls/test_tls.h"
#include "tests/app/setup/setup_fixture.h"
#include "tests/app/startup/log_capture.h"
#include "tests/common/test_files.h"
#include "tests/ui/fake_tray_host.h"
#include "tests/ui/fake_work_area.h"
#include "tests/ui/private_desktop.h"
#include "tests/ui/x_window_facts.h"
#include "tests/uikit/x_screen.h"
#include "ui/select_skin.h"
#include "uikit/combo.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "uikit/progress.h"
#include "uikit/markup_text.h"
#include "uikit/resource_manager.h"
#include "uikit/shadow.h"
#include "uikit/window_wnd.h"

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
    std::string doc = qiv::test::ReadAll(fs::path(QIV_SOURCE_DIR) / "app/lang.xml");
    ASSERT_TRUE(loadLangXMLFrom(lang_, L"Tessarin",
                                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(doc.data()), doc.size())));
    waker_ = platform::CreateWindowHandle([](platform::HWND, uint32_t, platform::WPARAM, platform::LPARAM) {
      return platform::LRESULT{0};
    });
    platform::SetTimer(waker_, 1, 20);
    LogCapture::Get().Take();
  }

  void TearDown() override {
    platform::SetMessageBoxObserverForTesting(nullptr);
    platform::SetFolderChooserObserverForTesting(nullptr);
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
    if (adjust_) adjust_(*mgr_);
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
    uikit_test::SettleDisplay();
    platform::POINT p = At(name, x);
    uikit_test::ClickAt(p.x, p.y);
    Drain();
  }
  // The display's pixels per unit of the window (GDK_SCALE).
  int Scale() {
    const gdi::Bitmap* back = platform::GetWindowBackBuffer(hwnd_);
    return back ? back->scale() : 1;
  }
  // The control's middle on the screen, in the screen's pixels (`x`: that
  // far from its left edge, in units).
  platform::POINT At(const wchar_t* name, int x = -1) {
    UiKit::CControlUI* c = wnd_->Find(name);
    EXPECT_TRUE(c) << platform::WideToUtf8String(name);
    if (!c) return {};
    platform::RECT w;
    platform::GetWindowRect(hwnd_, &w);
    const platform::RECT& r = c->GetPos();
    const int s = Scale();
    return {s * (w.left + (x >= 0 ? r.left + x : (r.left + r.right) / 2)), s * (w.top + (r.top + r.bottom) / 2)};
  }
  // A key with the pointer over the window (no window manager: the key
  // goes to the window under the pointer).
  void Key(const char* key, const char* modifier = nullptr) {
    platform::RECT w;
    platform::GetWindowRect(hwnd_, &w);
    uikit_test::MovePointer(Scale() * (w.left + 20), Scale() * (w.top + 330));
    uikit_test::PressKey(key, modifier);
    Drain();
  }
  bool PrepareDone() {
    return LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); });
  }
  // The log since the test began.
  const std::string& Log() {
    log_ += LogCapture::Get().Take();
    return log_;
  }
  size_t LogCount(const std::string& line) {
    size_t n = 0;
    for (size_t at = Log().find(line); at != std::string::npos; at = log_.find(line, at + 1)) ++n;
    return n;
  }
  std::vector<std::wstring> ComboItems() {
    auto* combo = static_cast<UiKit::CComboUI*>(wnd_->Find(L"CB_selectlang"));
    std::vector<std::wstring> items;
    for (int i = 0; i < combo->GetCount(); ++i) items.push_back(combo->GetItemAt(i)->GetText());
    return items;
  }
  // Closes the window without the exit sequence (between cases of one test).
  void Discard() {
    platform::DestroyWindow(hwnd_);
    hwnd_ = 0;
    wnd_ = nullptr;
    quit_ = false;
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

  // The window's pixels (the display's: 1280 x 880 for the home page at
  // scale 2); the controls named are painted over in grey (their content
  // changes from run to run).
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
      const int s = back->scale();
      const platform::RECT r{c->GetPos().left * s, c->GetPos().top * s, c->GetPos().right * s, c->GetPos().bottom * s};
      for (int y = std::max(0, r.top); y < std::min(copy.height(), r.bottom); ++y) {
        for (int x = std::max(0, r.left); x < std::min(copy.width(), r.right); ++x) copy.Row(y)[x] = 0xFF808080u;
      }
    }
    copy.MarkDirty();
    return copy;
  }

  // The share of the banner area that shows the placeholder picture on
  // the screen (a grid of points, each channel within 8): what the user
  // sees, web view included, not the window's own back buffer.
  double PlaceholderOnScreen() {
    uikit_test::SettleDisplay();
    platform::RECT w;
    platform::GetWindowRect(hwnd_, &w);
    const platform::RECT& area = wnd_->Find(L"Lbl_IEDefault")->GetPos();
    const gdi::Rect screen{w.left + area.left, w.top + area.top, w.left + area.right, w.top + area.bottom};
    const gdi::Bitmap shown = uikit_test::GrabBitmap(screen);
    auto picture = UiKit::LoadSkinImage(L"ie_default.png", {}, 0);
    EXPECT_TRUE(shown.width() > 0 && picture);
    if (shown.width() <= 0 || !picture) return 0;
    int same = 0, all = 0;
    for (int y = 4; y < std::min(shown.height(), picture->height); y += 16) {
      for (int x = 4; x < std::min(shown.width(), picture->width); x += 16) {
        const uint32_t a = shown.Pixel(x, y), b = picture->bitmap.Pixel(area.left + x, area.top + y);
        bool close = true;
        for (int shift : {0, 8, 16}) close = close && std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) <= 8;
        same += close;
        ++all;
      }
    }
    return all ? static_cast<double>(same) / all : 0;
  }

  std::string Record() {
    EXPECT_TRUE(platform_.WaitForTrackRecords(1));
    std::vector<std::string> r = platform_.TrackRecords();
    return r.empty() ? std::string() : r.back();
  }
  // The lines in this order in the log since the test began.
  void ExpectLogInOrder(const std::string& log, const std::vector<const char*>& lines) {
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
  std::function<void(QivMgr&)> adjust_;    // changes the orchestrator before the window opens
  std::string log_;
};

// Clicks the dialog's button of `response` with the real pointer (the
// dialog is on screen: called from its observer).
void ClickDialogButton(void* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  ASSERT_NE(button, nullptr) << response;
  GtkWidget* top = gtk_widget_get_toplevel(button);
  int x = 0, y = 0, ox = 0, oy = 0;
  gtk_widget_translate_coordinates(button, top, gtk_widget_get_allocated_width(button) / 2,
                                   gtk_widget_get_allocated_height(button) / 2, &x, &y);
  gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
  uikit_test::ClickAt(ox + x, oy + y);
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The whole normal run: home page, Install, progress, finished, Start Now.
TEST_F(QivWndTest, AWholeRunClickedThrough) {
  // A launcher left by an earlier run that ended early: this run removes it.
  const std::string launcher = fs::path(platform::OwnExecutablePath()).filename().string();
  ASSERT_TRUE(platform::CreateDesktopLauncher(launcher, "/bin/true", "/"));
  // A panel takes the bottom of the screen: the record still gives the screen's size.
  FakeWorkArea panel(40);
  ASSERT_TRUE(panel.ok());
  Open();
  ASSERT_TRUE(LoopUntil([&] { return !wnd_->Find(L"Edit_InstallFolder")->GetText().empty(); }));
  ASSERT_EQ(platform::GetWorkArea(hwnd_).height(), panel.screen_height() - 40);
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
  EXPECT_EQ(RecordField(record, "srceensize"),
            std::to_string(panel.screen_width()) + "*" + std::to_string(panel.screen_height()));
  ExpectLogInOrder(LogCapture::Get().Take(),
                   {" - OnClick install.", " - install path=[", " - QivWnd Download\r\n",
                    " - QivWnd Download, call qiv mgr.", " - QivWnd Download, create install thread.",
                    " - QivWnd Install success.", " - OnClick run.", " - QivWnd CloseQIV, page=[3]."});
}

// The home page on desktops with a window manager, each a display of the
// test's own: openbox alone, where nothing composites (there is no shadow
// window: its transparent pixels would show black over or around the
// page), and openbox with xcompmgr (the shadow shows around the window,
// directly below it, and lets pointer input through). Read from the screen.
TEST_F(QivWndTest, TheHomePageOnDesktopsWithAWindowManager) {
  const std::string kind = qiv::test::PrivateDesktopKind();
  if (kind.empty()) {
    for (auto k : {qiv::test::DesktopKind::kWindowManager, qiv::test::DesktopKind::kCompositing}) {
      qiv::test::PrivateDesktop desktop(k);
      ASSERT_TRUE(desktop.ok()) << desktop.error();
      EXPECT_EQ(desktop.Rerun("QivWndTest.TheHomePageOnDesktopsWithAWindowManager"), 0)
          << (k == qiv::test::DesktopKind::kCompositing ? "openbox and xcompmgr" : "openbox");
    }
    return;
  }
  const bool composited = kind == "composited";
  ASSERT_EQ(platform::IsCompositionEnabled(), composited);
  uikit_test::MovePointer(0, 0);  // nothing hot
  Open();
  ASSERT_TRUE(PrepareDone());
  ASSERT_TRUE(LoopUntil([&] { return Log().find(" - QivWnd page shown, page=[1].") != std::string::npos; }));
  Drain();
  platform::RECT w;
  platform::GetWindowRect(hwnd_, &w);
  const unsigned long main_x = qiv::test::XWindowTitled("Nodewise");
  ASSERT_NE(main_x, 0u);
  const platform::HWND shadow = wnd_->GetManager().GetShadow()->GetWindow();
  if (!composited) {
    EXPECT_EQ(shadow, 0u);
  } else {
    ASSERT_NE(shadow, 0u);
    EXPECT_TRUE(platform::IsWindowVisible(shadow));
    platform::RECT s;
    platform::GetWindowRect(shadow, &s);
    EXPECT_EQ(s, (platform::RECT{w.left - 6, w.top - 4, w.right + 6, w.bottom + 8}));  // size 6, offset 0,2
    const unsigned long shadow_x = qiv::test::XWindowAt(s, main_x);
    ASSERT_NE(shadow_x, 0u);
    EXPECT_EQ(qiv::test::XStackPosition(shadow_x) + 1, qiv::test::XStackPosition(main_x));
    EXPECT_TRUE(qiv::test::XTakesNoInput(shadow_x));
  }
  // The screen around the window: the white root, the page, and the shadow
  // where the screen is composited. A compositor paints the screen a moment
  // after the window has drawn: the screen is read until it shows the
  // reference (the limit is a safety net).
  const platform::RECT area{w.left - 12, w.top - 12, w.right + 12, w.bottom + 12};
  const std::string ref = composited ? "qiv_home_composited" : "qiv_home_openbox";
  const char* update = std::getenv("QIV_UPDATE_REFERENCES");
  gdi::Bitmap shot;
  qiv::test::WaitUntil(
      [&] {
        Drain();
        shot = uikit_test::GrabBitmap(area);
        return (update && std::string(update) == "1") || uikit_test::CompareWithReference(shot, ref).matches;
      },
      std::chrono::seconds(20));
  uikit_test::ExpectMatchesReference(shot, ref);
}

// The taskbar, the dock and the window switcher show the program's icon:
// the window's "_NET_WM_ICON" holds the pixels of its "ICON" 101 resource
// (app/qiv.png).
TEST_F(QivWndTest, TheWindowCarriesTheProgramsIcon) {
  Open();
  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(QIV_SOURCE_DIR "/app/qiv.png", &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  const int width = gdk_pixbuf_get_width(png), height = gdk_pixbuf_get_height(png);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  std::vector<uint32_t> expected;
  const guchar* pixels = gdk_pixbuf_get_pixels(png);
  for (int y = 0; y < height; ++y) {
    const guchar* p = pixels + static_cast<size_t>(y) * static_cast<size_t>(gdk_pixbuf_get_rowstride(png));
    for (int x = 0; x < width; ++x, p += 4) {
      expected.push_back(static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                         static_cast<uint32_t>(p[1]) << 8 | p[2]);
    }
  }
  g_object_unref(png);
  const std::vector<qiv::test::XIcon> icons = qiv::test::XWindowIcons(qiv::test::XWindowTitled("Nodewise"));
  ASSERT_FALSE(icons.empty());
  EXPECT_EQ(icons[0].width, width);
  EXPECT_EQ(icons[0].height, height);
  EXPECT_TRUE(icons[0].argb == expected);
}

// At the display's scale factor 2 (GDK_SCALE=2, as GNOME sets on most
// HiDPI screens) each page keeps its layout in units and is painted with
// twice the pixels: 1280 x 880 for the home page, text and lines sharp,
// pictures enlarged smoothly, colours as at scale 1. Clicked through with
// real pointer input at the screen's pixels; each page read from the
// screen and from the window against its reference.
TEST_F(QivWndTest, EachPageAtScaleTwo) {
  const char* scale = std::getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2") {
    EXPECT_EQ(qiv::test::RerunTestWith("QivWndTest.EachPageAtScaleTwo", {"GDK_SCALE=2"}), 0);
    return;
  }
  qiv::testing::CdnRule slow;  // the progress page stays long enough for its picture
  slow.rate = 256 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  uikit_test::MovePointer(0, 0);  // nothing hot
  Open();
  ASSERT_TRUE(PrepareDone());
  ASSERT_EQ(Scale(), 2);
  platform::RECT w;
  platform::GetWindowRect(hwnd_, &w);
  EXPECT_EQ(w.width(), 640);
  EXPECT_EQ(w.height(), 440);
  // What the screen shows is what the window painted, pixel for pixel.
  auto on_screen = [&] {
    uikit_test::SettleDisplay();
    platform::RECT r;
    platform::GetWindowRect(hwnd_, &r);
    return uikit_test::GrabBitmap({2 * r.left, 2 * r.top, 2 * r.right, 2 * r.bottom});
  };
  const gdi::Bitmap home = Shot();
  EXPECT_EQ(home.width(), 1280);
  EXPECT_EQ(home.height(), 880);
  uikit_test::ExpectMatchesReference(home, "qiv_home_scale2");
  uikit_test::ExpectMatchesReference(on_screen(), "qiv_home_scale2");

  Click(L"Btn_Modify");
  EXPECT_EQ(wnd_->window_height(), 536);
  uikit_test::ExpectMatchesReference(Shot({L"Edit_InstallFolder"}), "qiv_home_extended_scale2");
  Click(L"Btn_DownIcon");
  EXPECT_EQ(wnd_->window_height(), 440);

  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }, std::chrono::seconds(20)));
  ASSERT_TRUE(LoopUntil([&] { return wnd_->Find(L"Lbl_IEDefault")->IsVisible(); }));
  uikit_test::ExpectMatchesReference(Shot({L"Progress_Install", L"Lbl_ProgressTip"}), "qiv_progress_scale2");

  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  uikit_test::ExpectMatchesReference(Shot({L"Lbl_offlineInstaller"}), "qiv_finished_scale2");
  Click(L"Btn_Run");
  ASSERT_TRUE(WaitForQuit());
  EXPECT_EQ(RecordField(Record(), "closetype"), "0");
}

// A folder too long for the finished page's line: the line keeps its
// start and the folder's end, with an ellipsis between (never cut at both
// ends). The folder's name is the same on every run, so the picture is too.
TEST_F(QivWndTest, TheFinishedPageShowsTheEndOfALongFolder) {
  const fs::path top = "/tmp/qiv-test-offline-installers-kept-in-a-folder-with-a-long-name";
  const fs::path folder = top / "Tessarin Nodewise/downloads of version 5.1/";
  fs::remove_all(top);
  fs::create_directories(folder);
  adjust_ = [&](QivMgr& mgr) { mgr.config_folder = platform::Utf8ToWideString(folder.string()); };
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  uikit_test::ExpectMatchesReference(Shot(), "qiv_finished_long_folder");
  platform::PostMessage(hwnd_, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  ASSERT_TRUE(WaitForQuit());
  fs::remove_all(top);
}

// The comparison with a reference picture fails when a label is missing or
// has moved: the "Install" label, the last part of the agreement line, and
// "Customize Install" two pixels aside, each on the home page.
TEST_F(QivWndTest, AMissingOrMovedLabelFailsTheComparison) {
  Open();
  ASSERT_TRUE(PrepareDone());
  ASSERT_TRUE(uikit_test::CompareWithReference(Shot(), "qiv_home").matches);
  struct Change {
    const wchar_t* name;
    std::function<void(UiKit::CControlUI*)> apply;
  } changes[] = {
      {L"Btn_Install", [](UiKit::CControlUI* c) { c->SetText(L""); }},
      {L"Btn_License", [](UiKit::CControlUI* c) { c->SetVisible(false); }},
      {L"Btn_Modify", [](UiKit::CControlUI* c) { c->SetPos(c->GetPos().Offset(2, 0)); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(platform::WideToUtf8String(change.name));
    UiKit::CControlUI* c = wnd_->Find(change.name);
    ASSERT_NE(c, nullptr);
    const std::wstring text = c->GetText();
    const platform::RECT pos = c->GetPos();
    change.apply(c);
    const uikit_test::ReferenceComparison compared = uikit_test::CompareWithReference(Shot(), "qiv_home");
    EXPECT_FALSE(compared.matches) << compared.differing << " pixels differ, " << compared.worst_tile
                                   << " in the worst tile";
    c->SetText(text);
    c->SetVisible(true);
    c->SetPos(pos);
    EXPECT_TRUE(uikit_test::CompareWithReference(Shot(), "qiv_home").matches);
  }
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

// With a dependent for the fork instance and the companion product not yet
// installed, the extension area opens at 568 with the companion line
// (checked); once the companion is installed it opens at 536 without it.
TEST_F(QivWndTest, TheCompanionLineMakesTheExtensionArea568High) {
  Package vtr;
  vtr.file = "vantor_setup.exe";
  vtr.version = "7.0.0.1";
  MakePackage(vtr);
  spec_.dependents = {qiv::test::Dep(10819, "Vantor", "vtr.bin", PackageUrl(vtr.file), "true", "1")};
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "companion installed" : "companion missing");
    adjust_ = [installed](QivMgr& mgr) { mgr.probes.companion_installed = [installed] { return installed; }; };
    Open();
    ASSERT_TRUE(PrepareDone());
    const int height = installed ? 536 : 568;
    Click(L"Btn_Modify");
    EXPECT_EQ(wnd_->window_height(), height);
    EXPECT_EQ(wnd_->extension_view(), 1);
    platform::RECT client;
    platform::GetClientRect(hwnd_, &client);
    EXPECT_EQ(client.height(), height);
    EXPECT_EQ(wnd_->Find(L"Lbl_Bottom")->GetPos().top, height - 1);
    auto* line = static_cast<UiKit::CCheckBoxUI*>(wnd_->Find(L"Cbx_ExtInstall"));
    EXPECT_EQ(line->IsVisible(), !installed);
    if (!installed) {
      // The brand replaces the maker's name in the text.
      EXPECT_EQ(platform::WideToUtf8String(line->GetText()),
                "{f 1}{c #434549}Agree to install Tessarin Vantor{/c}{/f}");
      EXPECT_TRUE(line->IsSelected());
      EXPECT_EQ(LogCount(" - show ext install."), 1u);
      uikit_test::ExpectMatchesReference(Shot({L"Edit_InstallFolder"}), "qiv_home_companion");
    }
    Click(L"Btn_DownIcon");
    EXPECT_EQ(wnd_->window_height(), 440);
    EXPECT_FALSE(line->IsVisible());
    Discard();
  }
}

// The product's language list keeps the combo items it names, in the
// skin's order; names of languages we do not have are left out (logged),
// also as the first name. Choosing an item by mouse or by keys changes the
// installer language and "selectlang", never the window's texts.
TEST_F(QivWndTest, TheLanguageListAndTheLanguageChoice) {
  struct Case {
    const char* list;
    std::vector<std::wstring> items;
    const wchar_t* current;
    std::vector<const char*> lines;  // in this order
  } cases[] = {
      {"Klingon,Svenska,Deutsch", {L"Deutsch", L"Svenska"}, L"Svenska",
       {" - FilterLanglist unknown: Klingon", " - FilterLanglist rm: 13", " - FilterLanglist rm: 0",
        " - FilterLanglist set: 0", " - FilterLanglist select: 1"}},
      {"Klingon, Elvish", {}, L"English", {" - FilterLanglist unknown: Elvish", " - FilterLanglist select: 0"}},
      {"English, Klingon ,,Deutsch,Svenska", {L"English", L"Deutsch", L"Svenska"}, L"English",
       {" - FilterLanglist unknown: Klingon", " - FilterLanglist rm: 13", " - FilterLanglist rm: 2",
        " - FilterLanglist select: 0"}},
  };
  const std::string extra = spec_.extra;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    lang_.set_current(L"English");
    spec_.extra = extra + "<Languages>" + c.list + "</Languages>";
    log_.clear();
    LogCapture::Get().Take();
    Open();
    ASSERT_TRUE(PrepareDone());
    const std::vector<std::wstring> items = c.items.empty() ? LangTable::LanguageNames() : c.items;
    EXPECT_EQ(ComboItems(), items);
    EXPECT_EQ(lang_.current(), c.current);
    EXPECT_EQ(mgr_->run_config.SelectLang, c.current);
    auto* combo = static_cast<UiKit::CComboUI*>(wnd_->Find(L"CB_selectlang"));
    EXPECT_EQ(combo->GetText(), c.current);
    ExpectLogInOrder(Log(), c.lines);
    if (c.items.empty()) {
      EXPECT_EQ(LogCount(" - FilterLanglist rm: "), 0u);
    }
    if (&c != &cases[2]) Discard();
  }

  // The mouse: open the list, click "Svenska".
  const std::wstring install_text = wnd_->Find(L"Btn_Install")->GetText();
  Click(L"Btn_Modify");
  auto* combo = static_cast<UiKit::CComboUI*>(wnd_->Find(L"CB_selectlang"));
  Click(L"CB_selectlang");
  UiKit::CComboWnd* drop = combo->GetDropDown();
  ASSERT_NE(drop, nullptr);
  const platform::RECT& item = combo->GetItemAt(2)->GetPos();
  platform::POINT p{40, (item.top + item.bottom) / 2};
  platform::ClientToScreen(drop->GetHWND(), &p);
  uikit_test::ClickAt(p.x, p.y);
  Drain();
  EXPECT_EQ(combo->GetDropDown(), nullptr);
  EXPECT_EQ(mgr_->run_config.SelectLang, L"Svenska");
  EXPECT_EQ(lang_.current(), L"Svenska");
  // The keys: the box keeps the focus; Up goes to "Deutsch".
  platform::POINT box = At(L"CB_selectlang");
  uikit_test::MovePointer(box.x, box.y);
  uikit_test::PressKey("Up");
  Drain();
  EXPECT_EQ(mgr_->run_config.SelectLang, L"Deutsch");
  EXPECT_EQ(lang_.current(), L"Deutsch");
  // The window's texts stay as they were.
  EXPECT_EQ(wnd_->Find(L"Btn_Install")->GetText(), install_text);
  EXPECT_EQ(platform::WideToUtf8String(wnd_->Find(L"Lbl_selectlang")->GetText()), "Please Select a language:");

  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  Click(L"Btn_Run");
  ASSERT_TRUE(WaitForQuit());
  ASSERT_EQ(installers_->Installs(main_.file).size(), 1u);
  EXPECT_EQ(installers_->Installs(main_.file)[0].Value("/LANG="), "DEU");
  EXPECT_EQ(RecordField(Record(), "selectlang"), "DEU");
}

// The window is dragged by its background (the product picture above it
// counts as background) and not by a button; the agreement texts sit side
// by side, none over another. Return and Escape do nothing, though Space
// still presses the button that has the focus.
TEST_F(QivWndTest, DraggedByItsBackgroundAndDeafToReturnAndEscape) {
  Open();
  ASSERT_TRUE(PrepareDone());
  UiKit::CControlUI* parts[] = {wnd_->Find(L"Lbl_Check"), wnd_->Find(L"Btn_Privacy"), wnd_->Find(L"Btn_License")};
  for (int i = 0; i < 3; ++i) {
    const platform::RECT& r = parts[i]->GetPos();
    const UiKit::UiRect text = UiKit::LayoutMarkupText(parts[i]->GetManager(), {0, 0, 9999, 9999}, parts[i]->GetText(),
                                                        0, static_cast<UiKit::CLabelUI*>(parts[i])->GetFont(),
                                                        platform::gdi::DT_SINGLELINE | platform::gdi::DT_CALCRECT)
                                   .extent;
    EXPECT_GE(r.width(), text.width()) << i;
    if (i > 0) {
      EXPECT_LE(parts[i - 1]->GetPos().right, r.left) << i;
    }
    EXPECT_GE(r.left, 0);
    EXPECT_LE(r.right, 640);
  }

  struct Drag {
    const wchar_t* from;
    int x;  // from the control's left edge (-1: its middle)
    int dx, dy;
    bool moves;
  } drags[] = {
      {L"Product_Logo", 100, 40, 25, true},  // the picture (it takes no mouse input)
      {L"Product_Logo", 600, -30, -20, true},
      {L"Btn_Install", -1, -200, 0, false},  // pressed, left before the release: no click either
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(platform::WideToUtf8String(d.from) + " " + std::to_string(d.x));
    platform::RECT before, after;
    platform::GetWindowRect(hwnd_, &before);
    platform::POINT from = At(d.from, d.x);
    uikit_test::DragPointer(from.x, from.y, from.x + d.dx, from.y + d.dy);
    Drain();
    platform::GetWindowRect(hwnd_, &after);
    EXPECT_EQ(after.left - before.left, d.moves ? d.dx : 0);
    EXPECT_EQ(after.top - before.top, d.moves ? d.dy : 0);
    EXPECT_EQ(after.width(), 640);
    EXPECT_EQ(wnd_->page(), QivPage::kHome);
  }

  // "Btn_Install" has the focus now (pressed, not clicked).
  for (const char* key : {"Return", "Escape"}) Key(key);
  EXPECT_EQ(wnd_->page(), QivPage::kHome);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_FALSE(quit_);
  Key("space");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }, std::chrono::seconds(20)));

  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  Click(L"Btn_Run");
  ASSERT_TRUE(WaitForQuit());
  EXPECT_EQ(RecordField(Record(), "closetype"), "0");
}

// No answer from the platform server: there is no banner address, the
// banner counts as failed at once, and the progress page shows the
// placeholder picture where the banner would be, on the screen.
TEST_F(QivWndTest, WithoutTheServersAnswerThePlaceholderIsOnTheScreen) {
  spec_.main_url = PackageUrl(main_.file);
  platform_.Stop();
  qiv::testing::CdnRule slow;  // the progress page stays a while
  slow.rate = 64 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  Open();
  ASSERT_TRUE(PrepareDone());
  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return Log().find(" - QivWnd Download, banner url=[].") != std::string::npos; }));
  Drain();
  ASSERT_EQ(wnd_->page(), QivPage::kProgress);
  EXPECT_FALSE(wnd_->Find(L"AdvertisingIE")->IsVisible());
  EXPECT_TRUE(wnd_->Find(L"Lbl_IEDefault")->IsVisible());
  EXPECT_GE(PlaceholderOnScreen(), 0.95);
}

// The bar during a download follows the bytes the CDN has sent, as the
// partial file's resume record counts them (every 100 ms: never more than
// what arrived): at each step the bar's value is the download's 70 % share
// of what had arrived, and the tip says that number.
TEST_F(QivWndTest, TheBarAndItsTipFollowTheBytesDownloaded) {
  main_.pad = 4 << 20;
  MakePackage(main_);
  SetRuntime(PackageUrl(main_.file));
  qiv::testing::CdnRule slow;  // about 96 KiB/s over six connections: 40 s or more
  slow.rate = 16 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  const fs::path partial = sysroot() / "var/lib/Tessarin" / (main_.file + ".~P2S");
  const int64_t size = static_cast<int64_t>(fs::file_size(fs::path(cdn_.root()) / "pkg" / main_.file));
  // The bytes the resume record counts as downloaded: N records of (start,
  // length, downloaded), 64-bit little-endian each, then N in 32 bits.
  auto kept = [&] {
    const std::string bytes = qiv::test::ReadAll(partial);
    auto le = [&](size_t at, int width) {
      uint64_t v = 0;
      for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
      return static_cast<int64_t>(v);
    };
    if (bytes.size() < 4) return int64_t{0};
    const int64_t n = le(bytes.size() - 4, 4);
    if (n <= 0 || n > 64 || bytes.size() < static_cast<size_t>(4 + 24 * n)) return int64_t{0};
    const size_t table = bytes.size() - 4 - 24 * static_cast<size_t>(n);
    int64_t done = 0;
    for (int64_t i = 0; i < n; ++i) done += le(table + 24 * i + 16, 8);
    return done;
  };
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }));
  auto* bar = static_cast<UiKit::CProgressUI*>(wnd_->Find(L"Progress_Install"));
  ASSERT_TRUE(bar);
  int steps = 0;
  while (steps < 3) {
    const int before = bar->GetValue();
    const int64_t first = kept();
    ASSERT_TRUE(LoopUntil([&] { return bar->GetValue() != before || wnd_->page() != QivPage::kProgress; }));
    if (wnd_->page() != QivPage::kProgress) break;
    const int value = bar->GetValue();
    const int64_t last = kept();
    ++steps;
    SCOPED_TRACE(value);
    EXPECT_GE(value, static_cast<int>(first * 70 / size));
    EXPECT_LE(value, static_cast<int>(last * 70 / size) + 1);
    EXPECT_EQ(platform::WideToUtf8String(wnd_->Find(L"Lbl_ProgressTip")->GetText()),
              "Installing, please wait (" + std::to_string(value) + "% finished.)");
  }
  EXPECT_EQ(steps, 3);
}

// 0x8064 starts the preparation once however often it comes; 0x8067 starts
// it and the download; the banner, once loaded, gets the show-content call
// (0x8068) and takes the placeholder's place. Alt+F4 during the progress
// hides the window without a tray icon while the run goes on, the finished
// page brings it back, and the system close there ends the run.
TEST_F(QivWndTest, RestartBannerAndAltF4) {
  qiv::testing::PageServer pages;
  ASSERT_TRUE(pages.started());
  SetRuntime(PackageUrl(main_.file), "<banner_url>" + pages.Url("/banner.html") + "</banner_url>");
  qiv::testing::CdnRule slow;
  slow.rate = 128 << 10;  // several seconds over six connections
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  Open();
  platform::PostMessage(hwnd_, kMsgStartPrepare, 0, 0);
  platform::PostMessage(hwnd_, kMsgStartPrepare, 0, 0);
  ASSERT_TRUE(PrepareDone());
  EXPECT_EQ(wnd_->page(), QivPage::kHome);
  platform::PostMessage(hwnd_, kMsgRestart, 0, 0);
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kProgress; }, std::chrono::seconds(20)));
  ASSERT_TRUE(LoopUntil([&] { return Log().find(" - notify_html_roll return success") != std::string::npos; }))
      << Log();
  EXPECT_EQ(wnd_->page(), QivPage::kProgress);
  EXPECT_TRUE(wnd_->Find(L"AdvertisingIE")->IsVisible());
  EXPECT_FALSE(wnd_->Find(L"Lbl_IEDefault")->IsVisible());
  EXPECT_LT(PlaceholderOnScreen(), 0.5);  // the banner page is on the screen
  EXPECT_EQ(LogCount(" - PrepareDown\r\n"), 1u);
  EXPECT_EQ(LogCount(" - QivWnd Download\r\n"), 1u);

  Key("F4", "Alt_L");
  ASSERT_TRUE(LoopUntil([&] { return !platform::IsWindowVisible(hwnd_); }, std::chrono::seconds(10)));
  EXPECT_FALSE(wnd_->tray_shown());
  EXPECT_FALSE(wnd_->stopping());
  EXPECT_EQ(wnd_->page(), QivPage::kProgress);
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  EXPECT_TRUE(platform::IsWindowVisible(hwnd_));
  Drain();
  EXPECT_FALSE(wnd_->tray_shown());
  // There the system close ends the run. (Posted as a window manager sends
  // it: a window shown again without one may sit elsewhere on the screen
  // than it says, so real input could miss it.)
  platform::PostMessage(hwnd_, platform::WM_SYSCOMMAND, platform::SC_CLOSE, 0);
  ASSERT_TRUE(WaitForQuit());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(Log().find(" - QivWnd CloseQIV, page=[3]."), std::string::npos);
  // No one pressed Install: the run was never reported.
  EXPECT_TRUE(platform_.TrackRecords().empty());
}

// An optional dependent whose installer keeps failing: its first failure
// is retried, and a retried package must install. So it is asked about at
// the eighth failure like the product (the installer box, whose answer
// does not matter), and the failure after that ends the run with the
// web-download box; its code is never merely recorded.
TEST_F(QivWndTest, ARetriedOptionalInstallerThatKeepsFailingEndsTheRun) {
  Package helper;
  helper.file = "helper_setup.exe";
  helper.version = "1.0.0.1";
  MakePackage(helper);
  ASSERT_TRUE(installers_->Configure(helper.file, "exit=3\n"));
  spec_.dependents = {qiv::test::Dep(20001, "Helper", "helper.bin", PackageUrl(helper.file), "false")};
  qiv::testing::CdnRule slow;  // the product is still downloading when the helper has failed ten times
  slow.rate = 16 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  answers_ = {platform::IDRETRY, platform::IDCANCEL};
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] { return quit_; }, std::chrono::seconds(180)));
  EXPECT_EQ(installers_->Installs(helper.file).size(), 10u);
  EXPECT_TRUE(installers_->Installs(main_.file).empty());
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Nodewise install failed, please retry.");
  EXPECT_EQ(boxes_[1].caption, "Information");
  EXPECT_EQ(LogCount(" - QivWnd OnInstall, retry=["), 8u);
  EXPECT_EQ(LogCount(" - QivWnd OnInstall, max retry."), 1u);
  EXPECT_EQ(LogCount(" - QivWnd OnInstall, last retry failed!"), 1u);
  {
    TrackState& track = TrackState::Get();
    std::lock_guard<std::mutex> lock(track.bind_lock());
    EXPECT_EQ(track.BindRecordLocked(20001).install_fail_code, 0);
  }
  EXPECT_EQ(RecordField(Record(), "closetype"), "8");
}

// Failures decided as they come, with the count they find: at the eighth
// turn an optional package's installer failure (not retried before) only
// records its code; two downloads failing together are both asked about
// and both retried, though the first Retry raises the count; the failure
// after those offers the web download.
TEST_F(QivWndTest, FailuresAtTheEighthTurnAreDecidedAsTheyCome) {
  spec_.dependents = {qiv::test::Dep(20001, "Helper", "helper.bin", PackageUrl("helper_setup.exe"), "false")};
  Open();
  ASSERT_TRUE(PrepareDone());
  for (int i = 0; i < 8; ++i) wnd_->OnFinished(4711, 5);
  Drain();
  ASSERT_EQ(wnd_->retry_count(), 8);
  EXPECT_TRUE(boxes_.empty());

  wnd_->OnInstall(20001, 3);
  Drain();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(wnd_->retry_count(), 8);
  {
    TrackState& track = TrackState::Get();
    std::lock_guard<std::mutex> lock(track.bind_lock());
    EXPECT_EQ(track.BindRecordLocked(20001).install_fail_code, 3);
  }

  answers_ = {platform::IDRETRY, platform::IDRETRY, platform::IDCANCEL};
  wnd_->OnFinished(4711, 5);
  wnd_->OnFinished(4711, 11);
  ASSERT_TRUE(LoopUntil([&] { return boxes_.size() >= 2; }, std::chrono::seconds(20)));
  Drain();
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Network error, please check and retry.");
  EXPECT_EQ(boxes_[1].text, "File download or verify failed, please download the setup file again!");
  for (const Box& b : boxes_) EXPECT_EQ(b.caption, "Warning");
  EXPECT_EQ(wnd_->retry_count(), 10);
  EXPECT_EQ(LogCount(" - QivWnd OnFinished, last retry.\r\n"), 2u);
  EXPECT_FALSE(quit_);

  wnd_->OnFinished(4711, 5);
  ASSERT_TRUE(WaitForQuit());
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[2].caption, "Information");
  EXPECT_EQ(LogCount(" - QivWnd OnFinished, last retry failed!"), 1u);
}

// The window's real dialogs: the folder chooser, answered by a click on
// Select and on Cancel, and the close question, answered by a click on
// Cancel and then on OK.
TEST_F(QivWndTest, TheRealFolderChooserAndMessageBoxAnsweredByClicks) {
  const QivWndDesktop real = QivWndDesktop::System();
  desktop_.message_box = real.message_box;
  desktop_.browse_folder = real.browse_folder;
  Open();
  ASSERT_TRUE(PrepareDone());
  Click(L"Btn_Modify");
  const fs::path picked = root() / "picked";
  fs::create_directories(picked);
  auto* edit = wnd_->Find(L"Edit_InstallFolder");
  struct Choice {
    int response;
    std::string shown;  // the folder text afterwards
  } choices[] = {{GTK_RESPONSE_CANCEL, picked.string()}, {GTK_RESPONSE_ACCEPT, picked.string() + "/"}};
  for (const Choice& c : choices) {
    SCOPED_TRACE(c.response);
    edit->SetText(platform::Utf8ToWideString(picked.string()));
    std::string title;
    platform::SetFolderChooserObserverForTesting([&](void* dialog) {
      title = gtk_window_get_title(GTK_WINDOW(dialog));
      ClickDialogButton(dialog, c.response);
    });
    Click(L"Btn_SelectFolder", 310);
    platform::SetFolderChooserObserverForTesting(nullptr);
    EXPECT_EQ(title, "Please select the save path.");
    EXPECT_EQ(platform::WideToUtf8String(edit->GetText()), c.shown);
  }
  EXPECT_EQ(platform::WideToUtf8String(mgr_->run_config.InstallPath), picked.string() + "/");

  std::vector<std::string> texts;
  std::deque<int> answers = {platform::IDCANCEL, platform::IDOK};
  platform::SetMessageBoxObserverForTesting([&](void* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    texts.push_back(std::string(gtk_window_get_title(GTK_WINDOW(dialog))) + ": " + (text ? text : ""));
    g_free(text);
    ClickDialogButton(dialog, answers.front());
    answers.pop_front();
  });
  Click(L"Caption_Close");
  Drain();
  EXPECT_FALSE(quit_);
  Click(L"Caption_Close");
  ASSERT_TRUE(WaitForQuit());
  EXPECT_TRUE(answers.empty());
  const std::string question =
      "Information: Are you sure to cancel the process? If so, the installation will be stopped.";
  EXPECT_EQ(texts, (std::vector<std::string>{question, question}));
  ExpectLogInOrder(Log(), {" - OnClick slect folder.", " - OnClick close, tipmsg1 btn cancel.",
                           " - QivWnd CloseQIV, page=[1]."});
}

// Install folders a user may type, checked as root (a read-only mount and a
// full one in a mount namespace of the test's own): under a read-only
// mount, or with a double quote, the path error; with blanks and what a
// shell or a command line treats specially, used exactly as typed; on a
// full disk the installer fails until the run ends with the web-download
// box.
TEST_F(QivWndTest, InstallFoldersAUserMayType) {
  if (!qiv::testing::InMountNamespace()) {
    const fs::path base = root() / "mnt";
    fs::create_directories(base / "ro");
    fs::create_directories(base / "full");
    setenv("QIV_WND_TEST_MOUNTS", base.c_str(), 1);
    const std::string b = "'" + base.string() + "'";
    const int status = qiv::testing::RerunCurrentTest(
        "mount -t tmpfs -o ro,size=64k tmpfs " + b + "/ro && mount -t tmpfs -o size=64k,nr_inodes=16 tmpfs " + b +
        "/full && { dd if=/dev/zero of=" + b + "/full/fill bs=4k 2>/dev/null; i=0; while [ $i -lt 64 ] && touch " + b +
        "/full/f$i 2>/dev/null; do i=$((i+1)); done; true; }");
    unsetenv("QIV_WND_TEST_MOUNTS");
    ASSERT_EQ(status, 0);
    return;
  }
  const fs::path base = std::getenv("QIV_WND_TEST_MOUNTS");
  ASSERT_NE(::mkdir((base / "full/more").c_str(), 0755), 0) << "the disk is not full";
  Open();
  ASSERT_TRUE(PrepareDone());
  auto* edit = wnd_->Find(L"Edit_InstallFolder");
  for (const fs::path& bad : {base / "ro/sub", root() / "say \"hi\""}) {
    SCOPED_TRACE(bad.string());
    boxes_.clear();
    edit->SetText(platform::Utf8ToWideString(bad.string()));
    Click(L"Btn_Install");
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, "Invalid path, please re-select.");
    Drain();
    EXPECT_EQ(wnd_->page(), QivPage::kHome);
    EXPECT_FALSE(fs::exists(bad));
  }
  boxes_.clear();
  const fs::path odd = root() / "it's; a&b `x` $HOME %PATH% (1) #2 \\ Ünï";
  edit->SetText(platform::Utf8ToWideString(odd.string()));
  Click(L"Btn_Install");
  ASSERT_TRUE(LoopUntil([&] { return wnd_->page() == QivPage::kFinished; }));
  ASSERT_EQ(installers_->Installs(main_.file).size(), 1u);
  EXPECT_EQ(installers_->Installs(main_.file)[0].Value("/DIR="), (odd / "Tessarin/Nodewise/").string());
  EXPECT_TRUE(fs::exists(odd / "Tessarin/Nodewise/Nodewise.bin"));
  Click(L"Caption_Close");  // the question is answered OK
  ASSERT_TRUE(WaitForQuit());
  EXPECT_EQ(boxes_.size(), 1u);

  // A full disk.
  Discard();
  TrackState::Get().ResetForTesting();
  const size_t records = platform_.TrackRecords().size();
  boxes_.clear();
  answers_ = {platform::IDRETRY, platform::IDCANCEL};
  Open();
  ASSERT_TRUE(PrepareDone());
  wnd_->Find(L"Edit_InstallFolder")->SetText(platform::Utf8ToWideString((base / "full").string()));
  Click(L"Btn_Install");
  ASSERT_TRUE(WaitForQuit());
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(boxes_[0].text, "Nodewise install failed, please retry.");
  EXPECT_EQ(boxes_[0].type, platform::MB_RETRYCANCEL | platform::MB_ICONWARNING);
  EXPECT_EQ(boxes_[1].text.rfind("Due to possible network issues", 0), 0u);
  EXPECT_EQ(installers_->Installs(main_.file).size(), 1u + 10u);  // the first run and ten on the full disk
  ASSERT_TRUE(platform_.WaitForTrackRecords(records + 1));
  EXPECT_EQ(RecordField(platform_.TrackRecords().back(), "closetype"), "8");
}

// The window closed (a stop signal) while the download thread waits for a
// banner that never answers, the install thread for an installer that
// never ends, and the engine still downloads the product: the run ends with
// "closetype" 2, the installer is stopped and the workers are gone.
TEST_F(QivWndTest, ClosedWhileEveryWorkerIsBusy) {
  qiv::testing::PageServer pages;
  ASSERT_TRUE(pages.started());
  Package engine;
  engine.file = "engine_setup.exe";
  engine.version = "2.0.0.1";
  MakePackage(engine);
  ASSERT_TRUE(installers_->Configure(engine.file, "hang=1\n"));
  spec_.dependents = {qiv::test::Dep(20002, "Engine", "engine.bin", PackageUrl(engine.file))};
  SetRuntime(PackageUrl(main_.file), "<banner_url>" + pages.Url("/hang.html") + "</banner_url>");
  qiv::testing::CdnRule slow;
  slow.rate = 16 << 10;
  ASSERT_TRUE(cdn_.SetRule("*", "/pkg/" + main_.file, slow));
  Open(false, L"1");
  ASSERT_TRUE(LoopUntil([&] {
    return installers_->Installs(engine.file).size() == 1 && pages.Requests("/hang.html") > 0 &&
           Log().find(" - QivWnd Download, banner url=[") != std::string::npos;
  }));
  const int installer = installers_->Installs(engine.file)[0].pid;
  ASSERT_TRUE(qiv::test::WaitUntil([&] { return ::kill(installer, 0) == 0; }));
  const int busy = ThreadCount();
  platform::PostMessage(hwnd_, platform::WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitForQuit());
  // The installer was stopped (and reaped); the download and install
  // threads, the product's task thread and its six connections ended.
  EXPECT_NE(::kill(installer, 0), 0);
  EXPECT_TRUE(qiv::test::WaitUntil([&] { return ThreadCount() <= busy - 9; })) << busy << " " << ThreadCount();
  const std::string record = Record();
  EXPECT_EQ(RecordField(record, "closetype"), "2");
  ExpectLogInOrder(Log(), {" - QivWnd close request, page=[2].", " - QivWnd CloseQIV, page=[2]."});
}

}  // namespace
