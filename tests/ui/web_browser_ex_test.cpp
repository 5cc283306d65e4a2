// The main window's browsers against the test page server: the exact
// completion address, the show-content call, the bridge's replies to what a
// page sends, and pages that fail, hang or redirect forever.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/web/web_view.h"
#include "support/simple_log.h"
#include "testing/pages/page_server.h"
#include "tests/common/test_files.h"
#include "tests/common/test_run.h"
#include "tests/uikit/test_window.h"
#include "tests/uikit/x_screen.h"
#include "ui/select_skin.h"
#include "ui/web_browser_ex.h"
#include "uikit/resource_manager.h"

namespace {

using qiv::test::ReadAll;

// ---- the bridge's request handling (no display) ----------------------------------------

TEST(WebBridge, RequestsGetTheirReplies) {
  struct Case {
    const char* request;
    const char* reply;
    const char* opened;  // the address handed to the opener ("" : none)
  } cases[] = {
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https://a.test/p"})", kBridgeReplyOk,
       "https://a.test/p?_t=1700000000"},
      {R"({"url":"https://a.test/p?x=1","mode":"h5_to_app","action":"QV_APP_OPEN_BROWSER"})", kBridgeReplyOk,
       "https://a.test/p?x=1&_t=1700000000"},
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"app_no_resp","url":"https://a.test/"})", kBridgeReplyUnsupported, ""},
      {R"({"action" : "QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https://a.test/"})", kBridgeReplyUnsupported, ""},
      {R"({"mode":"h5_to_app","url":"https://a.test/"})", kBridgeReplyUnsupported, ""},
      {"", kBridgeReplyUnsupported, ""},
      {"\xff\xfe junk {{{", kBridgeReplyUnsupported, ""},
      // no address: the bare time parameter cannot be opened
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app"})", kBridgeReplyOpenFailed, "?_t=1700000000"},
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https://a.test/unclosed)", kBridgeReplyOpenFailed,
       "?_t=1700000000"},
      // an escaped quote ends the address
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https://a.test/a\"b"})", kBridgeReplyOk,
       "https://a.test/a\\?_t=1700000000"},
      {R"({"action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"mailto:x"})", kBridgeReplyOpenFailed,
       "mailto:x?_t=1700000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    std::vector<std::string> opened;
    auto open = [&](const std::string& url) {
      opened.push_back(url);
      return url.rfind("https://", 0) == 0 ? 42 : 2;  // the shell's convention
    };
    EXPECT_EQ(HandleBridgeRequest(c.request, open, 1700000000), c.reply);
    if (*c.opened) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], c.opened);
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
  // Without an opener nothing can be opened.
  EXPECT_EQ(HandleBridgeRequest(R"("action":"QV_APP_OPEN_BROWSER","mode":"h5_to_app","url":"https://a/")", {}, 0),
            kBridgeReplyOpenFailed);
}

TEST(WebBridge, ScriptLiteralsAndNames) {
  EXPECT_EQ(platform::web::ScriptStringLiteral("a\"b\\c\n</script>\x01\xE2\x80\xA8"),
            "\"a\\\"b\\\\c\\n\\u003C/script>\\u0001\\u2028\"");
  EXPECT_EQ(platform::web::ScriptStringLiteral("\xE6\x97\xA5"), "\"\xE6\x97\xA5\"");  // other text passes as is
  for (const char* ok : {"QVAppInvoke", "_f", "$x1"}) EXPECT_TRUE(platform::web::IsScriptIdentifier(ok)) << ok;
  for (const char* bad : {"", "1f", "a.b", "a(1)", "a b", "alert(1);//"}) {
    EXPECT_FALSE(platform::web::IsScriptIdentifier(bad)) << bad;
  }
}

// ---- the browsers in a window (display) ----------------------------------------------------

const wchar_t kSkin[] = LR"(<Window size="640,580"><VerticalLayout name="MainLayOut">
  <WebBrowserEx name="AdvertisingIE" float="true" pos="0,0,640,360" clsid="{8856F961-340A-11D0-A96B-00C04FD705A2}" delaycreate="false"/>
  <WebBrowserEx name="LicenseIE" float="true" pos="16,441,624,573" clsid="{8856F961-340A-11D0-A96B-00C04FD705A2}" delaycreate="false"/>
</VerticalLayout></Window>)";

struct Factory : UiKit::IDialogBuilderCallback {
  bool hold = false;  // as the main window does until its first frame
  UiKit::CControlUI* CreateCustomControl(std::wstring_view name) override {
    if (name != L"WebBrowserEx") return nullptr;
    auto* browser = new CWebBrowserExUI;
    if (hold) browser->HoldCreation();
    return browser;
  }
};

// The licence view's host, recording its completed documents.
struct LicenceHost : CWebBrowserEventHandlerEx {
  std::vector<std::wstring> completed;
  void DocumentComplete(UiKit::CWebBrowserUI*, const std::wstring& url) override { completed.push_back(url); }
};

// The banner's host, as the window is: records what the browser reports.
struct BannerHost : UiKit::CWebBrowserEventHandler {
  std::vector<std::wstring> completed;
  std::vector<std::pair<std::wstring, int>> errors;
  int menu_questions = 0;
  bool ShowContextMenu() override {
    ++menu_questions;
    return true;
  }
  void DocumentComplete(UiKit::CWebBrowserUI*, const std::wstring& url) override { completed.push_back(url); }
  void NavigateError(UiKit::CWebBrowserUI*, const std::wstring& url, int status) override {
    errors.emplace_back(url, status);
  }
  bool GetHostInfo(uint32_t* flags) override {
    *flags = kBannerHostFlags;
    return true;
  }
};

class BrowserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (log_path_) return;  // set up by an earlier suite of this fixture
    // Nothing of the engine's lands below $HOME; no accessibility bus.
    static qiv::test::ScratchDir* scratch = new qiv::test::ScratchDir("qiv-web");
    setenv("XDG_CACHE_HOME", (scratch->path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (scratch->path() / "data").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("TMPDIR", scratch->path().c_str(), 1);
    StartProgramLog(L"qvQIV.log");
    log_path_ = new std::string((scratch->path() / "qvQIV.log").string());
  }

  void SetUp() override {
    if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display";
    ASSERT_FALSE(platform::web::WebView::ExtensionFolder().empty());
    ASSERT_TRUE(server_.started());
    window_ = std::make_unique<uikit_test::TestWindow>(kSkin, &factory_);
    ASSERT_TRUE(window_->Open());
    platform::ShowWindow(window_->GetHWND(), platform::SW_SHOWNA);
    banner_ = static_cast<CWebBrowserExUI*>(window_->Find(L"AdvertisingIE"));
    licence_ = static_cast<CWebBrowserExUI*>(window_->Find(L"LicenseIE"));
    ASSERT_TRUE(banner_ && licence_);
    ASSERT_TRUE(banner_->HasBrowser());
    banner_->SetWebBrowserEventHandler(&host_);
    licence_->SetWebBrowserEventHandler(&licence_host_);
  }

  void TearDown() override {
    if (window_) platform::DestroyWindow(window_->GetHWND());
    window_.reset();
  }

  // Runs the message loop until `done` holds (the limit only guards a hang).
  bool LoopUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The timer wakes the loop to look again; a nested loop keeps it.
    if (loop_depth_++ == 0) platform::SetTimer(window_->GetHWND(), 4711, 20);
    bool ok = true;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) {
        ok = false;
        break;
      }
      platform::MSG msg;
      if (!platform::GetMessage(&msg)) break;
      if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
    }
    if (--loop_depth_ == 0) platform::KillTimer(window_->GetHWND(), 4711);
    return ok;
  }

  std::string Call(CWebBrowserExUI* browser, const wchar_t* function, const wchar_t* argument = L"") {
    bool finished = false;
    platform::web::CallResult result;
    browser->CallPageScript(function, argument, [&](const platform::web::CallResult& r) {
      result = r;
      finished = true;
    });
    EXPECT_TRUE(LoopUntil([&] { return finished; }));
    return result.ok && result.has_value ? result.value : "(no value)";
  }

  bool LogHas(const std::string& text) { return ReadAll(*log_path_).find(text) != std::string::npos; }

  static std::string* log_path_;
  int loop_depth_ = 0;
  qiv::testing::PageServer server_;
  Factory factory_;
  BannerHost host_;
  LicenceHost licence_host_;
  std::unique_ptr<uikit_test::TestWindow> window_;
  CWebBrowserExUI* banner_ = nullptr;
  CWebBrowserExUI* licence_ = nullptr;
};

std::string* BrowserTest::log_path_ = nullptr;

// ---- the engine's libraries come with the first browser, not with the program ----------

bool EngineMapped() {
  return ReadAll("/proc/self/maps").find("libwebkit2gtk-4.1") != std::string::npos;
}

TEST(WebEngine, TheProgramDoesNotLinkTheEngine) {
  qiv::test::RunResult r = qiv::test::RunProgram({"/usr/bin/readelf", "-dW", QIV_PROGRAM}, {"LC_ALL=C"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("[libgtk-3.so"), std::string::npos) << r.out;  // the listing names what it links
  EXPECT_EQ(r.out.find("libwebkit2gtk"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("libjavascriptcoregtk"), std::string::npos) << r.out;
}

class EngineLoadTest : public BrowserTest {
 protected:
  void SetUp() override {
    if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display";
  }
};

// A window whose browsers wait (as the main window's do until its first
// frame) has not loaded the engine; the first browser made loads it.
TEST_F(EngineLoadTest, TheFirstBrowserMadeLoadsTheEngine) {
  if (EngineMapped()) GTEST_SKIP() << "an earlier test of this process loaded the engine";
  Factory holding;
  holding.hold = true;
  window_ = std::make_unique<uikit_test::TestWindow>(kSkin, &holding);
  ASSERT_TRUE(window_->Open());
  platform::ShowWindow(window_->GetHWND(), platform::SW_SHOWNA);
  auto* banner = static_cast<CWebBrowserExUI*>(window_->Find(L"AdvertisingIE"));
  ASSERT_TRUE(banner);
  EXPECT_FALSE(EngineMapped());
  ASSERT_TRUE(banner->CreateHeld());
  EXPECT_TRUE(EngineMapped());
  EXPECT_EQ(platform::web::WebView::EngineError(), "");
  platform::DestroyWindow(window_->GetHWND());  // before the factory goes
  window_.reset();
}

// A held browser does not exist until CreateHeld; addresses given before
// are kept, and only the last one is opened once it exists.
TEST_F(BrowserTest, AHeldBrowserIsMadeOnRequestAndOpensTheLastAddressGiven) {
  Factory holding;
  holding.hold = true;
  BannerHost host;  // outlives the window
  auto held_window = std::make_unique<uikit_test::TestWindow>(kSkin, &holding);
  ASSERT_TRUE(held_window->Open());
  platform::ShowWindow(held_window->GetHWND(), platform::SW_SHOWNA);
  auto* banner = static_cast<CWebBrowserExUI*>(held_window->Find(L"AdvertisingIE"));
  ASSERT_TRUE(banner);
  EXPECT_TRUE(banner->IsHeld());
  EXPECT_FALSE(banner->HasBrowser());
  banner->SetWebBrowserEventHandler(&host);
  const std::wstring url = platform::Utf8ToWideString(server_.Url("/banner.html"));
  banner->Navigate2(L"about:blank");
  banner->Navigate2(url);
  EXPECT_FALSE(banner->HasBrowser());
  EXPECT_EQ(server_.Requests("/banner.html"), 0);

  ASSERT_TRUE(banner->CreateHeld());
  EXPECT_FALSE(banner->IsHeld());
  EXPECT_TRUE(banner->HasBrowser());
  ASSERT_TRUE(LoopUntil([&] { return !host.completed.empty(); }));
  EXPECT_EQ(host.completed, std::vector<std::wstring>{url});
  EXPECT_TRUE(banner->CreateHeld());  // once made, asking again changes nothing
  platform::DestroyWindow(held_window->GetHWND());
}

TEST_F(BrowserTest, CompletionCarriesTheExactAddressAndTheShowContentCallArrives) {
  const std::wstring url = platform::Utf8ToWideString(server_.Url("/banner.html?_t=1700000000"));
  banner_->Navigate2(url);
  ASSERT_TRUE(LoopUntil([&] { return !host_.completed.empty(); }));
  EXPECT_EQ(host_.completed.back(), url);
  EXPECT_TRUE(BannerDocumentComplete(url, host_.completed.back()));
  EXPECT_TRUE(LogHas("DocumentComplete: " + platform::WideToUtf8String(url)));

  bool returned = false, finished = false;
  NotifyHtmlRoll(banner_, [&](bool r) {
    returned = r;
    finished = true;
  });
  ASSERT_TRUE(LoopUntil([&] { return finished; }));
  EXPECT_TRUE(returned);
  EXPECT_TRUE(LogHas("notify_html_roll return success"));
  auto calls = nlohmann::json::parse(Call(banner_, L"Calls"));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].get<std::string>(), platform::WideToUtf8String(kShowContentMessage));

  // A page without the function: logged, no success.
  licence_->Navigate2(platform::Utf8ToWideString(server_.Url("/license.html#license")));
  ASSERT_TRUE(LoopUntil([&] { return !licence_host_.completed.empty(); }));
  finished = false;
  NotifyHtmlRoll(licence_, [&](bool r) {
    returned = r;
    finished = true;
  });
  ASSERT_TRUE(LoopUntil([&] { return finished; }));
  EXPECT_FALSE(returned);
}

TEST_F(BrowserTest, ARedirectedBannerIsNotTheBanner) {
  const std::wstring url = platform::Utf8ToWideString(server_.Url("/moved.html?_t=1"));
  banner_->Navigate2(url);
  ASSERT_TRUE(LoopUntil([&] { return !host_.completed.empty(); }));
  EXPECT_EQ(host_.completed.back(), platform::Utf8ToWideString(server_.Url("/banner.html")));
  EXPECT_FALSE(BannerDocumentComplete(url, host_.completed.back()));
}

// The engine reports a page under its own form of the address (the
// scheme in lower case, a blank escaped): the banner still counts as loaded.
TEST_F(BrowserTest, TheBannerCountsUnderTheEnginesFormOfItsAddress) {
  std::string url = server_.Url("/banner.html?_t=17 00");
  url.replace(0, 4, "HTTP");
  const std::wstring asked = platform::Utf8ToWideString(url);
  banner_->Navigate2(asked);
  ASSERT_TRUE(LoopUntil([&] { return !host_.completed.empty(); }));
  EXPECT_NE(host_.completed.back(), asked);  // the engine's form differs
  EXPECT_TRUE(BannerDocumentComplete(asked, host_.completed.back()))
      << platform::WideToUtf8String(host_.completed.back());
}

TEST_F(BrowserTest, BridgeAnswersWhatPagesSend) {
  std::vector<std::string> opened;
  CWebBrowserExUI::SetUrlOpener([&](const std::string& u) {
    opened.push_back(u);
    return 42;
  });
  licence_->Navigate2(platform::Utf8ToWideString(server_.Url("/bridge.html")));
  ASSERT_TRUE(LoopUntil([&] { return !licence_host_.completed.empty(); }));
  const std::string answers = Call(licence_, L"RunBridgeCases");
  CWebBrowserExUI::SetUrlOpener({});
  auto a = nlohmann::json::parse(answers);
  ASSERT_EQ(a.size(), 10u) << answers;
  EXPECT_EQ(a[0], "object");
  EXPECT_EQ(a[1], kBridgeReplyOk);
  EXPECT_EQ(a[2], kBridgeReplyUnsupported);   // another mode
  EXPECT_EQ(a[3], kBridgeReplyOk);            // no url: the opener said yes to "?_t=..."
  EXPECT_EQ(a[4], kBridgeReplyUnsupported);   // junk
  EXPECT_EQ(a[5], kBridgeReplyUnsupported);   // 4 MiB of junk
  EXPECT_EQ(a[6], kBridgeReplyOk);            // a 4 MiB address
  EXPECT_EQ(a[7], kBridgeReplyUnsupported);   // no argument
  EXPECT_EQ(a[8].get<std::string>().rfind("(threw)", 0), 0u) << a[8];  // QVClientLabel: member not found
  EXPECT_EQ(a[9], "500");                     // 500 junk calls in a loop, each answered
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[0].rfind("http://127.0.0.1/x?_t=", 0), 0u) << opened[0];
  EXPECT_EQ(opened[1].rfind("?_t=", 0), 0u);
  EXPECT_EQ(opened[2].size(), std::string("http://127.0.0.1/").size() + 4 * 1024 * 1024 + 14);
}

TEST_F(BrowserTest, FailingPagesEndWithTheirLogLine) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {{"/missing.html", 404}, {"/loop", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    host_.errors.clear();
    host_.completed.clear();
    const std::string url = server_.Url(c.path);
    banner_->Navigate2(platform::Utf8ToWideString(url));
    ASSERT_TRUE(LoopUntil([&] { return !host_.errors.empty(); }));
    EXPECT_EQ(host_.errors.back().second, c.status);
    EXPECT_TRUE(host_.completed.empty());  // the banner never counts as loaded
    EXPECT_TRUE(LogHas("WebBrowserEx NavigateError: "));
    EXPECT_TRUE(LogHas("status=[" + std::to_string(c.status) + "]."));
  }
}

TEST_F(BrowserTest, APageThatNeverAnswersDoesNotHoldTheWindow) {
  banner_->Navigate2(platform::Utf8ToWideString(server_.Url("/hang.html")));
  ASSERT_TRUE(LoopUntil([&] { return server_.Requests("/hang.html") > 0; }));
  EXPECT_TRUE(host_.completed.empty());
  EXPECT_EQ(server_.GivenUp("/hang.html"), 0);
  // The window closes with the load still waiting: the view goes with it
  // and its engine gives the page up (the server sees the connection
  // closed), without waiting for an answer that never comes.
  platform::DestroyWindow(window_->GetHWND());
  window_.reset();
  EXPECT_TRUE(qiv::test::WaitUntil([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return server_.GivenUp("/hang.html") > 0;
  }));
}

// A right click: the banner's host keeps the menu away, the licence view's
// host lets the engine show its own.
TEST_F(BrowserTest, ContextMenuOnlyOnTheLicenceView) {
  struct Case {
    CWebBrowserExUI* browser;
    bool menu;
  } cases[] = {{banner_, false}, {licence_, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.menu);
    c.browser->SetVisible(true);
    host_.completed.clear();
    licence_host_.completed.clear();
    c.browser->Navigate2(platform::Utf8ToWideString(server_.Url("/license.html")));
    ASSERT_TRUE(LoopUntil([&] { return !host_.completed.empty() || !licence_host_.completed.empty(); }));
    platform::RECT window_rect;
    ASSERT_TRUE(platform::GetWindowRect(window_->GetHWND(), &window_rect));
    const UiKit::UiRect at = c.browser->GetPos();
    uikit_test::SettleDisplay();
    auto menus = [] {
      int n = 0;
      GList* all = gtk_window_list_toplevels();
      for (GList* l = all; l; l = l->next) {
        if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_POPUP &&
            gtk_widget_get_visible(GTK_WIDGET(l->data))) {
          ++n;
        }
      }
      g_list_free(all);
      return n;
    };
    const int before = menus();
    const int asked = host_.menu_questions;
    uikit_test::ClickAt(window_rect.left + at.left + 40, window_rect.top + at.top + 40, 3);
    if (c.menu) {
      EXPECT_TRUE(LoopUntil([&] { return menus() > before; }, std::chrono::seconds(30)));
      EXPECT_EQ(host_.menu_questions, asked);
    } else {
      // The engine asks the host (the page's answer comes from its process).
      ASSERT_TRUE(LoopUntil([&] { return host_.menu_questions > asked; }, std::chrono::seconds(30)));
      EXPECT_EQ(menus(), before);
    }
  }
}

// The real skin from the program: a banner that fails leaves the placeholder
// picture where the banner would be.
TEST_F(BrowserTest, TheRealSkinShowsThePlaceholderWhenTheBannerFails) {
  UiKit::ResetResourceSettingsForTesting();
  UiKit::SetModuleInstance({QIV_PROGRAM, nullptr});
  SelectSkin();
  ASSERT_TRUE(UiKit::HasSkinZip());
  uikit_test::TestWindow window(L"skin.xml", &factory_);
  ASSERT_TRUE(window.Open());
  platform::ShowWindow(window.GetHWND(), platform::SW_SHOWNA);
  auto* banner = static_cast<CWebBrowserExUI*>(window.Find(L"AdvertisingIE"));
  auto* placeholder = window.Find(L"Lbl_IEDefault");
  ASSERT_TRUE(banner && placeholder && window.Find(L"Product_Logo"));
  ASSERT_TRUE(banner->HasBrowser());
  // As the download starts: the banner is hidden and the placeholder shows
  // until the banner loads.
  banner->SetVisible(false);
  EXPECT_FALSE(platform::IsWindowVisible(banner->GetHostWindow()));
  placeholder->SetAttribute(L"bkimage", L"ie_default.png");
  placeholder->SetVisible(true);
  banner->SetWebBrowserEventHandler(&host_);
  const std::wstring url = platform::Utf8ToWideString(server_.Url("/missing.html?_t=5"));
  banner->Navigate2(url);
  ASSERT_TRUE(LoopUntil([&] { return !host_.errors.empty(); }));
  EXPECT_TRUE(host_.completed.empty());
  EXPECT_FALSE(platform::IsWindowVisible(banner->GetHostWindow()));  // the banner stays hidden
  platform::InvalidateRect(window.GetHWND(), nullptr);
  platform::UpdateWindow(window.GetHWND());
  const auto* shown = platform::GetWindowBackBuffer(window.GetHWND());
  auto picture = UiKit::LoadSkinImage(L"ie_default.png", {}, 0);
  ASSERT_TRUE(shown && picture);
  for (auto [x, y] : {std::pair{320, 172}, std::pair{10, 10}, std::pair{600, 300}}) {
    EXPECT_EQ(shown->Pixel(x, y), picture->bitmap.Pixel(x, y)) << x << "," << y;
  }
  if (const char* dir = std::getenv("QIV_SCREENSHOT_DIR")) shown->WritePng(std::string(dir) + "/placeholder.png");
  platform::DestroyWindow(window.GetHWND());
  UiKit::ResetResourceSettingsForTesting();
}

}  // namespace
