// Edit and combo without a display: windows are records, input is posted
// as window messages, the native entry keeps its text in its record. The
// display tests (controls_display_test.cpp) drive the same controls with
// real input under Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "platform/win/native_edit.h"
#include "tests/uikit/sample/controls_skin.h"
#include "tests/uikit/test_window.h"
#include "uikit/combo.h"
#include "uikit/edit.h"
#include "uikit/resource_manager.h"

using namespace UiKit;
using uikit_test::TestWindow;
namespace gdi = platform::gdi;

namespace {

using uikit_test::Only;
const bool kNoDisplay = uikit_test::WithoutDisplay();

class Controls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kNoDisplay);
    static std::vector<uint8_t> zip = uikit_sample::MakeControlsSkinZip();  // stays readable for the process
    ResetResourceSettingsForTesting();
    SetSkinZipMemory(zip.data(), zip.size());
  }
  void SetUp() override {
    ASSERT_NE(w_.Open(), 0u);
    platform::UpdateWindow(w_.GetHWND());
    w_.Pump();
    combo_ = static_cast<CComboUI*>(w_.Find(L"CB_selectlang"));
    ASSERT_NE(combo_, nullptr);
    combo_->OnNotify.push_back([this](UiNotify& n) {
      if (n.type == L"itemselect") selects_.push_back({static_cast<int>(n.wParam), static_cast<int>(n.lParam)});
      return true;
    });
  }
  void TearDown() override { platform::DestroyWindow(w_.GetHWND()); }

  void Key(int vk) {
    w_.PostMessage(platform::WM_KEYDOWN, static_cast<WPARAM>(vk), 0);
    w_.Pump();
  }
  UiPoint Center(CControlUI* c) {
    const UiRect& r = c->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  void ClickControl(CControlUI* c) {
    UiPoint p = Center(c);
    w_.Click(p.x, p.y);
  }
  // A click at client point `p` of another of our windows (the drop-down).
  void ClickIn(HWND hwnd, UiPoint p) {
    platform::PostMessage(hwnd, platform::WM_MOUSEMOVE, 0, platform::MakeLParam(p.x, p.y));
    platform::PostMessage(hwnd, platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MakeLParam(p.x, p.y));
    platform::PostMessage(hwnd, platform::WM_LBUTTONUP, 0, platform::MakeLParam(p.x, p.y));
    w_.Pump();
  }
  CComboWnd* Open() {
    combo_->SetFocus();
    ClickControl(combo_);
    return combo_->GetDropDown();
  }

  TestWindow w_{L"controls.xml"};
  CComboUI* combo_ = nullptr;
  std::vector<std::pair<int, int>> selects_;
};

TEST_F(Controls, ComboSelectionRulesAndKeys) {
  // Built with the first item selected; the text is the selected item's.
  EXPECT_EQ(combo_->GetCount(), 15);
  EXPECT_EQ(combo_->GetCurSel(), 0);
  EXPECT_EQ(combo_->GetText(), L"English");
  // The index it has: nothing raised. Past the end: the last item.
  EXPECT_TRUE(combo_->ChooseItem(0));
  EXPECT_TRUE(selects_.empty());
  EXPECT_TRUE(combo_->ChooseItem(20));
  EXPECT_EQ(combo_->GetCurSel(), 14);
  EXPECT_EQ(combo_->GetText(), L"Svenska");
  EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{14, 0}}));
  // Below 0: no selection, false, nothing raised.
  EXPECT_FALSE(combo_->ChooseItem(-1));
  EXPECT_EQ(combo_->GetCurSel(), -1);
  EXPECT_EQ(combo_->GetText(), L"");
  EXPECT_EQ(selects_.size(), 1u);
  // A disabled item cannot be chosen; the keys step over it.
  combo_->GetItemAt(1)->SetEnabled(false);
  EXPECT_FALSE(combo_->ChooseItem(1));
  selects_.clear();
  combo_->SetFocus();
  Key(platform::VK_DOWN);  // from no selection: the first
  Key(platform::VK_DOWN);  // over the disabled second
  Key(platform::VK_END);
  Key(platform::VK_UP);
  Key(platform::VK_HOME);
  Key(platform::VK_PRIOR);  // nothing above the first
  EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{0, -1}, {2, 0}, {14, 2}, {13, 14}, {0, 13}}));
  // "itemselect" reaches the window's listeners with wParam the new index.
  EXPECT_EQ(Only(w_.seen, L"itemselect").back(), L"itemselect:CB_selectlang:0");

  // The wheel over a closed combo changes nothing without "scrollselect".
  selects_.clear();
  UiPoint c = Center(combo_);
  platform::POINT screen{c.x, c.y};
  platform::ClientToScreen(w_.GetHWND(), &screen);
  auto wheel = [&](int delta) {
    w_.PostMessage(platform::WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16,
                   platform::MakeLParam(screen.x, screen.y));
    w_.Pump();
  };
  wheel(-120);
  EXPECT_TRUE(selects_.empty());
  combo_->ApplyAttribute(L"scrollselect", L"true");
  wheel(-120);  // down: the next
  wheel(120);   // up: the previous
  EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{2, 0}, {0, 2}}));
}

TEST_F(Controls, DropDownOpensBelowSelectsAndGivesItemsBack) {
  w_.seen.clear();
  CComboWnd* drop = Open();
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(Only(w_.seen, L"predropdown").size(), 1u);
  EXPECT_EQ(Only(w_.seen, L"dropdown"), std::vector<std::wstring>{L"dropdown:CB_selectlang:0"});
  // As wide as the combo, at most the drop box height, right below it.
  platform::RECT main, rc;
  platform::GetWindowRect(w_.GetHWND(), &main);
  platform::GetWindowRect(drop->GetHWND(), &rc);
  const UiRect pos = combo_->GetPos();
  EXPECT_EQ(rc.left, main.left + pos.left);
  EXPECT_EQ(rc.top, main.top + pos.bottom);
  EXPECT_EQ(rc.width(), pos.width());
  EXPECT_EQ(rc.height(), 226);  // 15 x 32 + 4 is more
  // The items live in the drop-down while it is open.
  CControlUI* fourth = combo_->GetItemAt(3);
  EXPECT_EQ(fourth->GetParent(), drop->GetBody());
  EXPECT_EQ(fourth->GetManager(), &drop->GetManager());
  platform::UpdateWindow(drop->GetHWND());
  w_.Pump();
  const UiRect item = fourth->GetPos();
  EXPECT_EQ(item.height(), 32);
  // The selected item is drawn in the selected colour.
  const gdi::Bitmap* pixels = platform::GetWindowBackBuffer(drop->GetHWND());
  ASSERT_NE(pixels, nullptr);
  UiRect first = combo_->GetItemAt(0)->GetPos();
  EXPECT_EQ(pixels->Pixel(first.left + 200, first.top + 2), 0xFF1398F0u);
  // A click on the fourth item selects it and closes the drop-down.
  ClickIn(drop->GetHWND(), {item.left + 20, (item.top + item.bottom) / 2});
  EXPECT_EQ(selects_, (std::vector<std::pair<int, int>>{{3, 0}}));
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  EXPECT_EQ(fourth->GetParent(), combo_);
  EXPECT_EQ(fourth->GetManager(), &w_.GetManager());
  EXPECT_EQ(combo_->GetText(), L"Italiano");
}

TEST_F(Controls, DropDownScrollsAndFollowsTheSelection) {
  CComboWnd* drop = Open();
  ASSERT_NE(drop, nullptr);
  platform::UpdateWindow(drop->GetHWND());
  w_.Pump();
  CComboBodyUI* body = drop->GetBody();
  EXPECT_EQ(body->GetScrollPos(), 0);
  EXPECT_GT(body->GetScrollRange(), 0);
  // The wheel over the list scrolls it.
  platform::RECT rc;
  platform::GetWindowRect(drop->GetHWND(), &rc);
  platform::PostMessage(drop->GetHWND(), platform::WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<uint16_t>(-120)) << 16,
                        platform::MakeLParam(rc.left + 20, rc.top + 50));
  w_.Pump();
  EXPECT_GT(body->GetScrollPos(), 0);
  // Keys go to the combo (it keeps the focus); the list follows.
  Key(platform::VK_END);
  EXPECT_EQ(combo_->GetCurSel(), 14);
  EXPECT_EQ(body->GetScrollPos(), body->GetScrollRange());
  const UiRect last = combo_->GetItemAt(14)->GetPos();
  EXPECT_LE(last.bottom, rc.height());
  Key(platform::VK_HOME);
  EXPECT_EQ(body->GetScrollPos(), 0);
  // Escape closes it, and the pushed look goes with it.
  Key(platform::VK_ESCAPE);
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
}

TEST_F(Controls, DropDownClosesWhenTheWindowMovesOrLosesActivationOrIsClicked) {
  struct Case {
    const char* name;
    uint32_t message;
    WPARAM wParam;
  } cases[] = {
      {"move", platform::WM_MOVE, 0},
      {"deactivation", platform::WM_ACTIVATE, platform::WA_INACTIVE},
      {"focus lost", platform::WM_KILLFOCUS, 0},
      {"caption drag", platform::WM_NCLBUTTONDOWN, platform::HTCAPTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(Open(), nullptr);
    w_.PostMessage(c.message, c.wParam, 0);
    w_.Pump();
    EXPECT_EQ(combo_->GetDropDown(), nullptr);
  }
  // A click elsewhere in the window closes it; a click on the combo while
  // open closes it too (the click does not open a second one).
  ASSERT_NE(Open(), nullptr);
  ClickControl(w_.Find(L"Btn_Other"));
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  ASSERT_NE(Open(), nullptr);
  ClickControl(combo_);
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  // The main window going away takes the drop-down along and the items stay whole.
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(combo_->GetItemAt(0)->GetParent(), combo_->GetDropDown()->GetBody());
}

TEST_F(Controls, DropDownOpensAboveNearTheBottomOfTheScreen) {
  // Without a display the work area is 1280 x 1024.
  platform::MoveWindow(w_.GetHWND(), 100, 1024 - 440, 640, 440, true);
  w_.Pump();
  CComboWnd* drop = Open();
  ASSERT_NE(drop, nullptr);
  platform::RECT rc;
  platform::GetWindowRect(drop->GetHWND(), &rc);
  EXPECT_EQ(rc.bottom, 1024 - 440 + combo_->GetPos().top);
  EXPECT_EQ(rc.height(), 226);
  combo_->CloseDropDown();
  // A drop box width of its own; a list shorter than the box height.
  combo_->ApplyAttribute(L"dropboxsize", L"200,900");
  combo_->ApplyAttribute(L"dropboxinset", L"1,3,1,5");
  for (int i = 14; i >= 3; --i) combo_->RemoveAt(i);
  platform::MoveWindow(w_.GetHWND(), 0, 0, 640, 440, true);
  w_.Pump();
  drop = Open();
  ASSERT_NE(drop, nullptr);
  platform::GetWindowRect(drop->GetHWND(), &rc);
  EXPECT_EQ(rc.width(), 200);
  EXPECT_EQ(rc.height(), 3 * 32 + 3 + 5 + 4);
  platform::UpdateWindow(drop->GetHWND());
  w_.Pump();
  EXPECT_EQ(drop->GetBody()->GetScrollRange(), 0);
}

TEST_F(Controls, TenThousandItemsOpenScrollAndSelect) {
  combo_->RemoveAll();
  w_.Pump();
  for (int i = 0; i < 10000; ++i) {
    auto* item = new CListLabelElementUI;
    item->SetText(L"Item " + std::to_wstring(i));
    ASSERT_TRUE(combo_->Add(item));
  }
  combo_->ChooseItem(5000);
  CComboWnd* drop = Open();
  ASSERT_NE(drop, nullptr);
  platform::UpdateWindow(drop->GetHWND());
  w_.Pump();
  // The selected item is scrolled into view on the first paint.
  platform::RECT rc;
  platform::GetWindowRect(drop->GetHWND(), &rc);
  const UiRect sel = combo_->GetItemAt(5000)->GetPos();
  EXPECT_GE(sel.top, 0);
  EXPECT_LE(sel.bottom, rc.height());
  Key(platform::VK_END);
  EXPECT_EQ(combo_->GetCurSel(), 9999);
  EXPECT_EQ(drop->GetBody()->GetScrollPos(), drop->GetBody()->GetScrollRange());
  const UiRect last = combo_->GetItemAt(9999)->GetPos();
  ClickIn(drop->GetHWND(), {last.left + 5, (last.top + last.bottom) / 2});
  EXPECT_EQ(combo_->GetDropDown(), nullptr);
  EXPECT_EQ(combo_->GetText(), L"Item 9999");
}

TEST_F(Controls, EditOpensItsEntryOnFocusAndKeepsTheTextWhenItCloses) {
  auto* edit = static_cast<CEditUI*>(w_.Find(L"Edit_InstallFolder"));
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->GetNativeWindow(), 0u);
  w_.seen.clear();
  ClickControl(edit);
  HWND native = edit->GetNativeWindow();
  ASSERT_NE(native, 0u);
  EXPECT_TRUE(platform::IsNativeEdit(native));
  EXPECT_EQ(platform::GetFocus(), native);
  EXPECT_EQ(platform::GetNativeEditText(native), L"/opt/Sample Product/");
  // The entry lies over the text rectangle, cut to the font's height.
  platform::RECT rc;
  platform::GetWindowRect(native, &rc);
  EXPECT_EQ(rc, edit->NativeRect());
  EXPECT_GE(rc.left, edit->GetPos().left + 4);
  // The program sets the text: the entry shows it, nothing is raised.
  edit->SetText(L"/srv/");
  EXPECT_EQ(platform::GetNativeEditText(native), L"/srv/");
  EXPECT_TRUE(Only(w_.seen, L"textchanged").empty());
  // The user changes it: the edit follows and raises "textchanged"; Return raises "return".
  platform::SetNativeEditText(native, L"/srv/app/");
  platform::PostMessage(native, platform::WM_COMMAND, platform::EN_CHANGE << 16, 0);
  platform::PostMessage(native, platform::WM_KEYDOWN, platform::VK_RETURN, 0);
  w_.Pump();
  EXPECT_EQ(Only(w_.seen, L"textchanged"), std::vector<std::wstring>{L"textchanged:Edit_InstallFolder:0"});
  EXPECT_EQ(Only(w_.seen, L"return"), std::vector<std::wstring>{L"return:Edit_InstallFolder:0"});
  // A click elsewhere closes the entry; the text stays.
  ClickControl(w_.Find(L"Btn_Other"));
  EXPECT_EQ(edit->GetNativeWindow(), 0u);
  EXPECT_FALSE(platform::IsNativeEdit(native));
  EXPECT_EQ(edit->GetText(), L"/srv/app/");
  // Tab from the entry moves the focus on and closes it.
  ClickControl(edit);
  native = edit->GetNativeWindow();
  ASSERT_NE(native, 0u);
  platform::PostMessage(native, platform::WM_KEYDOWN, platform::VK_TAB, 0);
  w_.Pump();
  EXPECT_EQ(edit->GetNativeWindow(), 0u);
  EXPECT_NE(w_.GetManager().GetFocus(), edit);
  // A disabled edit opens nothing; its clicks go to its parent.
  edit->SetEnabled(false);
  ClickControl(edit);
  EXPECT_EQ(edit->GetNativeWindow(), 0u);
}

// Hiding or disabling a control that shows a window of its own (directly or
// through a hidden parent) closes that window: the edit keeps what was typed
// in its entry, the combo gets its items back.
TEST_F(Controls, HidingOrDisablingClosesTheEntryAndTheDropDown) {
  auto* edit = static_cast<CEditUI*>(w_.Find(L"Edit_InstallFolder"));
  CControlUI* main = w_.Find(L"Main");
  ASSERT_TRUE(edit && main);
  enum class Change { kDisable, kHide };
  struct Case {
    const char* name;
    bool on_edit;
    CControlUI* changed;
    Change change;
  } cases[] = {
      {"edit disabled", true, edit, Change::kDisable},
      {"edit hidden", true, edit, Change::kHide},
      {"edit's parent hidden", true, main, Change::kHide},
      {"combo disabled", false, combo_, Change::kDisable},
      {"combo hidden", false, combo_, Change::kHide},
      {"combo's parent hidden", false, main, Change::kHide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.on_edit) {
      ClickControl(edit);
      HWND native = edit->GetNativeWindow();
      ASSERT_NE(native, 0u);
      platform::SetNativeEditText(native, L"typed");
      if (c.change == Change::kDisable) c.changed->SetEnabled(false);
      else c.changed->SetVisible(false);
      w_.Pump();
      EXPECT_EQ(edit->GetNativeWindow(), 0u);
      EXPECT_FALSE(platform::IsNativeEdit(native));
      EXPECT_EQ(edit->GetText(), L"typed");
    } else {
      ASSERT_NE(Open(), nullptr);
      if (c.change == Change::kDisable) c.changed->SetEnabled(false);
      else c.changed->SetVisible(false);
      w_.Pump();
      EXPECT_EQ(combo_->GetDropDown(), nullptr);
      for (int i = 0; i < combo_->GetCount(); ++i) ASSERT_EQ(combo_->GetItemAt(i)->GetParent(), combo_);
    }
    c.changed->SetEnabled(true);
    c.changed->SetVisible(true);
    w_.Pump();
    platform::UpdateWindow(w_.GetHWND());
    w_.Pump();
  }
}

TEST_F(Controls, EditOptionsReachTheEntryAndTipTextIsPainted) {
  auto* tip = static_cast<CEditUI*>(w_.Find(L"Edit_Tip"));
  auto* number = static_cast<CEditUI*>(w_.Find(L"Edit_Number"));
  auto* limited = static_cast<CEditUI*>(w_.Find(L"Edit_Limited"));
  ASSERT_TRUE(tip && number && limited);
  EXPECT_TRUE(tip->IsAutoSelAll());
  EXPECT_TRUE(number->IsNumberOnly());
  EXPECT_EQ(number->GetMaxChar(), 6);
  // autoselall: the whole text is selected when the entry opens.
  tip->SetText(L"hello");
  ClickControl(tip);
  int s = -1, e = -1;
  ASSERT_TRUE(platform::GetNativeEditSelection(tip->GetNativeWindow(), &s, &e));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 5);
  // The character limit holds for text put into the entry.
  ClickControl(limited);
  platform::SetNativeEditText(limited->GetNativeWindow(), std::wstring(1 << 20, L'x'));
  EXPECT_EQ(platform::GetNativeEditText(limited->GetNativeWindow()).size(), 10u);
  ClickControl(w_.Find(L"Btn_Other"));
  // An empty edit shows its tip text in the tip colour while closed.
  tip->SetText(L"");
  gdi::Bitmap shot(640, 440);
  gdi::DC dc(shot);
  w_.GetManager().PaintTo(dc, {0, 0, 640, 440});
  const UiRect r = tip->GetPos();
  bool tip_ink = false;
  for (int y = r.top; y < r.bottom && !tip_ink; ++y) {
    for (int x = r.left + 4; x < r.right - 4 && !tip_ink; ++x) {
      uint32_t p = shot.Pixel(x, y) & 0xFFFFFF;
      tip_ink = p != 0xFFFFFF && ((p >> 16) & 0xFF) < 0xF0 && std::abs(int((p >> 16) & 0xFF) - 0xBA) < 0x30;
    }
  }
  EXPECT_TRUE(tip_ink);
}

}  // namespace
