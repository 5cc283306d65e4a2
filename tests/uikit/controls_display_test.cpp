// Edit and combo in a real window under Xvfb, driven by synthetic input
// through the X server (XTEST), checked by notifications, values and
// screenshots against the reference images in tests/uikit/reference
// (scripts/regen-ui-references writes them).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/native_edit.h"
#include "platform/win/window.h"
#include "tests/uikit/sample/controls_skin.h"
#include "tests/uikit/test_window.h"
#include "tests/uikit/x_screen.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/resource_manager.h"

using namespace UiKit;
using uikit_test::TestWindow;
namespace gdi = platform::gdi;
namespace x = uikit_test;

namespace {

using uikit_test::Only;
class OnDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::vector<uint8_t> zip = uikit_sample::MakeControlsSkinZip();  // stays readable for the process
    SetSkinZipMemory(zip.data(), zip.size());
  }
  void SetUp() override {
    if (!platform::DisplayAvailable()) GTEST_SKIP() << "needs a display (ctest label display, under Xvfb)";
    x::DisableCaretBlinking();
    ASSERT_NE(w_.Open(), 0u);
    platform::MoveWindow(w_.GetHWND(), 100, 100, 640, 440, true);
    w_.ShowWindow(true);
    // The first paint comes when the server has mapped and exposed the window.
    ASSERT_TRUE(DriveUntil([&] { return !Only(w_.seen, L"windowinit").empty(); }));
    // The server reports the window's place after it maps it.
    ASSERT_TRUE(DriveUntil([&] { return WindowRect() == gdi::Rect{100, 100, 740, 540}; }));
    for (int i = 0; i < 5; ++i) Drive();
    combo_ = static_cast<CComboUI*>(w_.Find(L"CB_selectlang"));
    ASSERT_NE(combo_, nullptr);
    combo_->OnNotify.push_back([this](UiNotify& n) {
      if (n.type == L"itemselect") selects_.push_back({static_cast<int>(n.wParam), static_cast<int>(n.lParam)});
      return true;
    });
    w_.seen.clear();
  }
  void TearDown() override {
    if (w_.GetHWND()) platform::DestroyWindow(w_.GetHWND());
    Drive();
  }

  // GTK events become window messages and the messages are handled, until
  // both are quiet.
  void Drive() {
    for (int round = 0; round < 8; ++round) {
      x::SettleDisplay();
      platform::MSG msg;
      if (!platform::PeekMessage(&msg, false)) break;
      w_.Pump();
    }
  }
  // Drives until `done` holds; false when it never did (a bounded number of rounds).
  template <class F>
  bool DriveUntil(F done) {
    for (int i = 0; i < 500 && !done(); ++i) Drive();
    return done();
  }
  // A control's centre (or a point inside it) on the screen.
  platform::POINT OnScreen(HWND hwnd, int x, int y) {
    platform::POINT p{x, y};
    platform::ClientToScreen(hwnd, &p);
    return p;
  }
  void Click(CControlUI* c, int dx = -1) {
    const UiRect& r = c->GetPos();
    platform::POINT p = OnScreen(w_.GetHWND(), dx < 0 ? (r.left + r.right) / 2 : r.left + dx, (r.top + r.bottom) / 2);
    x::ClickAt(p.x, p.y);
    Drive();
  }
  void Key(const char* key, const char* modifier = nullptr) {
    x::PressKey(key, modifier);
    Drive();
  }
  void Type(const std::string& text) {
    x::TypeText(text);
    Drive();
  }
  gdi::Bitmap Shot(const gdi::Rect& screen) {
    platform::InvalidateRect(w_.GetHWND(), nullptr);
    Drive();
    return x::GrabBitmap(screen);
  }
  gdi::Rect WindowRect() {
    platform::RECT rc;
    platform::GetWindowRect(w_.GetHWND(), &rc);
    return rc;
  }

  TestWindow w_{L"controls.xml"};
  CComboUI* combo_ = nullptr;
  std::vector<std::pair<int, int>> selects_;
};

TEST_F(OnDisplay, EditTypesReturnsTabsAndKeepsItsText) {
  x::ExpectMatchesReference(Shot(WindowRect()), "controls_home");
  auto* edit = static_cast<CEditUI*>(w_.Find(L"Edit_InstallFolder"));
  auto* tip = static_cast<CEditUI*>(w_.Find(L"Edit_Tip"));
  ASSERT_TRUE(edit && tip);
  // A click into the edit opens the entry with the caret where the click was.
  Click(edit, 8);
  HWND native = edit->GetNativeWindow();
  ASSERT_NE(native, 0u);
  int s = -1, e = -1;
  ASSERT_TRUE(platform::GetNativeEditSelection(native, &s, &e));
  EXPECT_EQ(s, e);
  EXPECT_LE(s, 1);
  // Typing: one "textchanged" per change, the edit's text follows.
  Key("End");
  w_.seen.clear();
  Type("abc");
  EXPECT_EQ(edit->GetText(), L"/opt/Sample Product/abc");
  EXPECT_EQ(Only(w_.seen, L"textchanged").size(), 3u);
  Key("BackSpace");
  EXPECT_EQ(edit->GetText(), L"/opt/Sample Product/ab");
  EXPECT_EQ(Only(w_.seen, L"textchanged").size(), 4u);
  x::ExpectMatchesReference(Shot(WindowRect()), "controls_edit_open");
  Key("Return");
  EXPECT_EQ(Only(w_.seen, L"return"), std::vector<std::wstring>{L"return:Edit_InstallFolder:0"});
  // Tab moves on: this entry closes with its text kept, the next edit's opens.
  Key("Tab");
  EXPECT_EQ(edit->GetNativeWindow(), 0u);
  EXPECT_EQ(edit->GetText(), L"/opt/Sample Product/ab");
  EXPECT_EQ(w_.GetManager().GetFocus(), tip);
  ASSERT_NE(tip->GetNativeWindow(), 0u);
  Type("Zed 9");
  EXPECT_EQ(tip->GetText(), L"Zed 9");
  // Shift+Tab goes back.
  Key("Tab", "Shift_L");
  EXPECT_EQ(w_.GetManager().GetFocus(), edit);
  EXPECT_EQ(tip->GetText(), L"Zed 9");
}

TEST_F(OnDisplay, EditOptionsLimitsPasteAndReadOnly) {
  auto* number = static_cast<CEditUI*>(w_.Find(L"Edit_Number"));
  auto* limited = static_cast<CEditUI*>(w_.Find(L"Edit_Limited"));
  auto* password = static_cast<CEditUI*>(w_.Find(L"Edit_Password"));
  auto* readonly = static_cast<CEditUI*>(w_.Find(L"Edit_ReadOnly"));
  ASSERT_TRUE(number && limited && password && readonly);
  // Digits only, at most six.
  Click(number);
  Type("12ab34567x");
  EXPECT_EQ(number->GetText(), L"123456");
  // A paste of 1 MB into a ten-character edit: ten characters.
  Click(limited);
  x::SetClipboardText(std::string(1 << 20, 'p'));
  w_.seen.clear();
  Key("v", "Control_L");
  DriveUntil([&] { return !limited->GetText().empty(); });  // the paste arrives through the X server
  EXPECT_EQ(limited->GetText(), std::wstring(10, L'p'));
  EXPECT_FALSE(Only(w_.seen, L"textchanged").empty());
  // Password mode: the text is kept, the entry and the closed edit show dots.
  Click(password);
  Key("End");
  Type("42");
  EXPECT_EQ(password->GetText(), L"secret42");
  x::ExpectMatchesReference(Shot(WindowRect()), "controls_edit_password");
  // Read-only: typing changes nothing and raises nothing.
  Click(readonly);
  ASSERT_NE(readonly->GetNativeWindow(), 0u);
  w_.seen.clear();
  Type("zzz");
  EXPECT_EQ(readonly->GetText(), L"read only text");
  EXPECT_TRUE(Only(w_.seen, L"textchanged").empty());
}

TEST_F(OnDisplay, ComboByMouseWheelAndKeys) {
  // The mouse: a click opens the list below the box.
  Click(combo_);
  CComboWnd* drop = combo_->GetDropDown();
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(Only(w_.seen, L"predropdown").size(), 1u);
  EXPECT_EQ(Only(w_.seen, L"dropdown").size(), 1u);
  platform::RECT list;
  platform::GetWindowRect(drop->GetHWND(), &list);
  const gdi::Rect box = combo_->GetPos().Offset(WindowRect().left, WindowRect().top);
  EXPECT_EQ(list.top, box.bottom);
  EXPECT_EQ(list.left, box.left);
  // Hover over the third item, then a shot of the window with its list.
  CControlUI* third = combo_->GetItemAt(2);
  platform::POINT p = OnScreen(drop->GetHWND(), 40, (third->GetPos().top + third->GetPos().bottom) / 2);
  x::MovePointer(p.x, p.y);
  Drive();
  gdi::Rect both = WindowRect().Union(list);
  x::ExpectMatchesReference(Shot(both), "controls_combo_open");
  // The wheel scrolls the list; a click on an item selects it and closes the list.
  x::WheelAt(p.x, p.y, true);
  Drive();
  ASSERT_NE(combo_->GetDropDown(), nullptr);
  EXPECT_GT(drop->GetBody()->GetScrollPos(), 0);
  CControlUI* under = w_.GetManager().GetHover();
  (void)under;
  const int before = combo_->GetCurSel();
  x::ClickAt(p.x, p.y);
  Drive();
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  ASSERT_EQ(selects_.size(), 1u);
  EXPECT_EQ(selects_[0].second, before);
  EXPECT_GT(selects_[0].first, 2);  // scrolled: a later item lay under the pointer
  // The keys: the box keeps the focus; Down selects the next, F4 opens,
  // Home goes to the first, Return closes.
  selects_.clear();
  const int now = combo_->GetCurSel();
  Key("Down");
  EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{now + 1, now}}));
  Key("F4");
  ASSERT_NE(combo_->GetDropDown(), nullptr);
  Key("Home");
  EXPECT_EQ(combo_->GetCurSel(), 0);
  Key("Return");
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  EXPECT_EQ(combo_->GetText(), L"English");
}

TEST_F(OnDisplay, ComboListClosesWhenTheWindowMovesOrLosesFocusAndOpensAboveNearTheBottom) {
  Click(combo_);
  ASSERT_NE(combo_->GetDropDown(), nullptr);
  platform::MoveWindow(w_.GetHWND(), 120, 100, 640, 440, true);
  Drive();
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  // Another window of the program takes the focus.
  Click(combo_);
  ASSERT_NE(combo_->GetDropDown(), nullptr);
  TestWindow other(LR"(<Window size="200,100"><Label bkcolor="#FF888888"/></Window>)");
  ASSERT_NE(other.Open(), 0u);
  platform::MoveWindow(other.GetHWND(), 900, 100, 200, 100, true);
  other.ShowWindow(true);
  Drive();
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  platform::DestroyWindow(other.GetHWND());
  Drive();
  // Near the bottom of the screen the list opens above the box.
  const gdi::Rect work = platform::GetWorkArea(w_.GetHWND());
  platform::MoveWindow(w_.GetHWND(), 100, work.bottom - 440, 640, 440, true);
  w_.ShowWindow(true);
  Drive();
  Click(combo_);
  CComboWnd* drop = combo_->GetDropDown();
  ASSERT_NE(drop, nullptr);
  platform::RECT list;
  platform::GetWindowRect(drop->GetHWND(), &list);
  EXPECT_EQ(list.bottom, combo_->GetPos().top + WindowRect().top);
  x::ExpectMatchesReference(Shot(WindowRect().Union(list)), "controls_combo_above");
}

}  // namespace
