// The framework without a display: building, layout, hit-testing,
// notifications, timers and focus, on windows that are records only.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/text/text.h"
#include "tests/common/test_files.h"
#include "tests/uikit/test_window.h"
#include "uikit/resource_manager.h"
#include "uikit/attribute_text.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/dialog_builder.h"
#include "uikit/label.h"
#include "uikit/option.h"
#include "uikit/progress.h"

using namespace UiKit;
using uikit_test::TestWindow;

namespace {

using uikit_test::Only;
// Computed once during static initialization, before any test body runs; the first test asserts it
// so that a run with a live display fails there instead of opening real windows.
const bool kNoDisplay = uikit_test::WithoutDisplay();

// Font id -1 is refused; font 3, given no size, gets 12; font 4 becomes the default at 14 bold.
// Positions: "posn" with pos -20,10,0,40 ends at XY {0,10}, 20 wide (0 - -20) and 30 tall (40 -
// 10). "posd" has a zero-size pos, but the width and height attributes that follow set both to 24.
TEST(Builder, ResourcesDefaultsStylesAndUnknownElements) {
  ASSERT_TRUE(kNoDisplay);
  TestWindow w(LR"(<Window size="300,200" shadowsize="40" shadowdarkness="300" shadowcorner="1,-1,1,1">
    <Font id="-1" name="Nope" size="30"/>
    <Font id="3" name="Segoe UI"/>
    <Font id="4" name="Segoe UI" size="14" bold="true" default="true"/>
    <Default name="Button" value="textcolor=&quot;#FF112233&quot; bkcolor=&quot;#FF445566&quot;"/>
    <Style name="red" value="bkcolor=&quot;#FFFF0000&quot;"/>
    <Style name="loop" value="bkcolor=&quot;loop&quot;"/>
    <VerticalLayout name="root">
      <Button name="b1" textcolor="#FF000001"/>
      <Wibble name="unknown"><Button name="lost"/></Wibble>
      <Label name="styled" bkcolor="red"/>
      <Label name="looped" bkcolor="loop"/>
      <Label name="c1" bkcolor="#FF010203"/>
      <Label name="c2" bkcolor="FF010203"/>
      <Label name="c3" bkcolor="  0xFF010203"/>
      <Label name="cur" cursor="hand"/>
      <Label name="cur2" cursor="pointy"/>
      <Label name="posd" float="true" pos="608,4,0,0" width="24" height="24"/>
      <Label name="posn" float="true" pos="-20,10,0,40"/>
    </VerticalLayout>
  </Window>)");
  ASSERT_NE(w.Open(), 0u);
  CPaintManagerUI& m = w.GetManager();
  EXPECT_EQ(m.GetFontInfo(-1), nullptr);
  const FontRecord* f3 = m.GetFontInfo(3);
  ASSERT_NE(f3, nullptr);
  EXPECT_EQ(f3->face, L"Segoe UI");
  EXPECT_EQ(f3->size, 12);
  EXPECT_FALSE(f3->bold || f3->underline || f3->italic);
  EXPECT_EQ(m.GetDefaultFontInfo().size, 14);
  EXPECT_TRUE(m.GetDefaultFontInfo().bold);
  // The window takes the skin's size; out-of-range shadow values are refused.
  platform::RECT rc;
  platform::GetWindowRect(w.GetHWND(), &rc);
  EXPECT_EQ(rc.width(), 300);
  EXPECT_EQ(rc.height(), 200);
  // The shadow size of 40 is refused and stays 0; the darkness of 300 is refused, leaving 150.
  EXPECT_EQ(m.GetShadow()->GetSize(), 0);
  EXPECT_EQ(m.GetShadow()->GetDarkness(), 150);

  auto* b1 = static_cast<CButtonUI*>(w.Find(L"b1"));
  ASSERT_NE(b1, nullptr);
  EXPECT_EQ(b1->GetTextColor(), 0xFF000001u);  // own attribute wins over the default list
  EXPECT_EQ(b1->GetBkColor(), 0xFF445566u);    // the default list still applies
  EXPECT_EQ(w.Find(L"unknown"), nullptr);
  EXPECT_EQ(w.Find(L"lost"), nullptr);  // skipped with its children
  EXPECT_EQ(w.Find(L"styled")->GetBkColor(), 0xFFFF0000u);
  EXPECT_NE(w.Find(L"looped"), nullptr);  // a style naming itself ends, it does not recurse forever
  // A leading "#", bare hex digits, and leading spaces with "0x" all parse to the same colour.
  EXPECT_EQ(w.Find(L"c1")->GetBkColor(), 0xFF010203u);
  EXPECT_EQ(w.Find(L"c2")->GetBkColor(), 0xFF010203u);
  EXPECT_EQ(w.Find(L"c3")->GetBkColor(), 0xFF010203u);
  EXPECT_EQ(w.Find(L"cur")->GetCursor(), platform::IDC_HAND);
  // An unrecognised cursor name falls back to the arrow.
  EXPECT_EQ(w.Find(L"cur2")->GetCursor(), platform::IDC_ARROW);
  CControlUI* posd = w.Find(L"posd");
  EXPECT_EQ(posd->GetFixedXY(), (UiSize{608, 4}));
  EXPECT_EQ(posd->GetFixedWidth(), 24);
  EXPECT_EQ(posd->GetFixedHeight(), 24);
  CControlUI* posn = w.Find(L"posn");
  EXPECT_EQ(posn->GetFixedXY(), (UiSize{0, 10}));
  EXPECT_EQ(posn->GetFixedWidth(), 20);
  EXPECT_EQ(posn->GetFixedHeight(), 30);
  platform::DestroyWindow(w.GetHWND());
}

// Attribute order matters: wordbreak after valign top leaves the label multi-line, while the
// reverse order leaves it single-line. In "center right" the last word wins and clears centring.
// An attribute list may be split by commas or spaces, and "$" ends it.
TEST(Builder, LabelStylesAttributeListsAndIncludes) {
  CPaintManagerUI pm;  // attributes are applied only with a manager
  CDialogBuilder b;
  CControlUI* root = b.Create(LR"(<W><VerticalLayout>
      <Label name="a" valign="top" wordbreak="true"/>
      <Label name="b" wordbreak="true" valign="top"/>
      <Label name="c" align="center right"/>
      <Label name="d" innerstyle="text=&quot;hi&quot;,width=&quot;7&quot; height=&quot;8&quot;$x=&quot;1&quot;"/>
    </VerticalLayout></W>)", {}, nullptr, &pm);
  ASSERT_NE(root, nullptr);
  auto* c = static_cast<CContainerUI*>(root);
  auto style = [&](int i) { return static_cast<CLabelUI*>(c->GetItemAt(i))->GetTextStyle(); };
  EXPECT_FALSE(style(0) & platform::gdi::DT_SINGLELINE);  // multi-line in the end
  EXPECT_TRUE(style(1) & platform::gdi::DT_SINGLELINE);
  EXPECT_TRUE(style(2) & platform::gdi::DT_RIGHT);
  EXPECT_FALSE(style(2) & platform::gdi::DT_CENTER);
  EXPECT_EQ(c->GetItemAt(3)->GetText(), L"hi");
  EXPECT_EQ(c->GetItemAt(3)->GetFixedWidth(), 7);
  EXPECT_EQ(c->GetItemAt(3)->GetFixedHeight(), 8);
  EXPECT_EQ(c->GetItemAt(3)->GetCustomAttribute(L"x"), nullptr);  // "$" ended the list
  delete root;

  // A document that includes itself is skipped, not followed forever.
  qiv::test::ScratchDir dir("uikit-include");
  // The skin folder is global state, so it is reset before and after this part to keep it from
  // leaking into other tests.
  ResetResourceSettingsForTesting();
  SetSkinFolder(platform::Utf8ToWideString(dir.path().string() + "/"));
  ASSERT_TRUE(qiv::test::WriteAll(dir / "self.xml", "<W><HorizontalLayout name=\"h\"><Include source=\"self.xml\"/>"
                                                     "<Include source=\"part.xml\" count=\"3\"/></HorizontalLayout></W>"));
  ASSERT_TRUE(qiv::test::WriteAll(dir / "part.xml", "<P><Label name=\"p\"/></P>"));
  CDialogBuilder b2;
  CControlUI* top = b2.Create(L"self.xml", {}, nullptr, &pm);
  ASSERT_NE(top, nullptr);
  // The self-include adds nothing, and part.xml is built three times with one label each, giving
  // 3.
  EXPECT_EQ(static_cast<CContainerUI*>(top)->GetCount(), 3);
  delete top;
  ResetResourceSettingsForTesting();
}

TEST(Layout, FloatsLayoutsAndHitTesting) {
  TestWindow w(LR"(<Window size="640,440"><HorizontalLayout name="root">
      <VerticalLayout name="col" inset="10,10,10,10" childpadding="5">
        <Label name="fixed" height="50"/>
        <Label name="s1"/>
        <Label name="s2" padding="0,3,0,3"/>
        <Button name="under" float="true" pos="0,0,100,100"/>
        <Button name="over" float="true" pos="50,50,150,150"/>
        <Label name="right" float="true" pos="-40,0,-20,20"/>
        <Label name="centred" float="true" floatalign="center,bottom" width="40" height="10"/>
        <Label name="pct" float="0.5,0.5,0.5,0.5" pos="0,0,10,10"/>
      </VerticalLayout>
      <Label name="side" width="140"/>
    </HorizontalLayout></Window>)");
  ASSERT_NE(w.Open(), 0u);
  platform::UpdateWindow(w.GetHWND());  // lays out
  auto pos = [&](const wchar_t* n) { return w.Find(n)->GetPos(); };
  EXPECT_EQ(pos(L"col"), (UiRect{0, 0, 500, 440}));
  EXPECT_EQ(pos(L"side"), (UiRect{500, 0, 640, 440}));
  EXPECT_EQ(pos(L"fixed"), (UiRect{10, 10, 490, 60}));
  // 420 - 50 - 6 padding - 2 x 5 gaps = 354, shared by two; the last takes the rest.
  EXPECT_EQ(pos(L"s1"), (UiRect{10, 65, 490, 242}));
  EXPECT_EQ(pos(L"s2"), (UiRect{10, 250, 490, 427}));
  // A negative pos puts the 20 by 20 label flush against the column's right edge, at 480..500.
  EXPECT_EQ(pos(L"right"), (UiRect{480, 0, 500, 20}));
  EXPECT_EQ(pos(L"centred"), (UiRect{230, 430, 270, 440}));
  EXPECT_EQ(pos(L"pct"), (UiRect{250, 220, 260, 230}));
  CPaintManagerUI& m = w.GetManager();
  EXPECT_EQ(m.FindControl({75, 75}), w.Find(L"over"));  // added later: on top
  EXPECT_EQ(m.FindControl({25, 25}), w.Find(L"under"));
  EXPECT_EQ(m.FindControl({600, 5}), w.Find(L"side"));
  w.Find(L"over")->SetMouseEnabled(false);
  EXPECT_EQ(m.FindControl({75, 75}), w.Find(L"under"));
  // Once "over" is hidden, 120,120 is outside "under" (0..100), so the stretched label beneath is
  // hit.
  w.Find(L"over")->SetVisible(false);
  EXPECT_EQ(m.FindControl({120, 120}), w.Find(L"s1"));
  platform::DestroyWindow(w.GetHWND());
}

// A container that records the events it handles itself.
class Recorder : public CHorizontalLayoutUI {
 public:
  // Records the event kind before passing it to the base class, so normal handling still takes
  // place.
  void DoEvent(UiEvent& e) override {
    events.push_back(e.kind);
    CHorizontalLayoutUI::DoEvent(e);
  }
  std::vector<int> events;
};

// Builds a Recorder for the "Recorder" element and returns null for any other name.
class RecorderCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateCustomControl(std::wstring_view name) override {
    return name == L"Recorder" ? new Recorder : nullptr;
  }
};

TEST(Notifications, ClicksOptionsCheckBoxesAndDeferredDelivery) {
  RecorderCallback callback;
  TestWindow w(LR"(<Window size="400,300"><VerticalLayout>
      <Button name="btn" float="true" pos="0,0,50,20"/>
      <Option name="o1" group="g" float="true" pos="0,30,50,50"/>
      <Option name="o2" group="g" float="true" pos="60,30,110,50"/>
      <CheckBox name="cb" float="true" pos="0,60,20,80"/>
      <CheckBox name="auto" EnableAutoCheck="true" float="true" pos="30,60,50,80"/>
      <Recorder name="holder" float="true" pos="0,100,100,150">
        <Button name="off" enabled="false"/>
      </Recorder>
    </VerticalLayout></Window>)",
               &callback);
  ASSERT_NE(w.Open(), 0u);
  platform::UpdateWindow(w.GetHWND());
  // Pumping delivers the notification raised when the window opens; "seen" is cleared afterwards
  // so later checks count only their own events.
  w.Pump();
  EXPECT_EQ(Only(w.seen, L"windowinit"), std::vector<std::wstring>{L"windowinit::0"});
  w.seen.clear();

  w.Click(10, 10);
  EXPECT_EQ(Only(w.seen, L"click"), std::vector<std::wstring>{L"click:btn:0"});
  w.Click(10, 40);
  w.Click(70, 40);
  // Both options share group "g", so selecting o2 deselects o1.
  EXPECT_EQ(Only(w.seen, L"selectchanged"), (std::vector<std::wstring>{L"selectchanged:o1:0", L"selectchanged:o2:0"}));
  EXPECT_FALSE(static_cast<COptionUI*>(w.Find(L"o1"))->IsSelected());
  EXPECT_TRUE(static_cast<COptionUI*>(w.Find(L"o2"))->IsSelected());
  w.seen.clear();
  w.Click(10, 70);
  w.Click(10, 70);
  // Each click on a plain checkbox flips its check, and the third field goes 1 then 0.
  EXPECT_EQ(Only(w.seen, L"selectchanged"), (std::vector<std::wstring>{L"selectchanged:cb:1", L"selectchanged:cb:0"}));
  EXPECT_EQ(Only(w.seen, L"click").size(), 2u);
  w.seen.clear();
  w.Click(40, 70);  // auto-check toggles on button down, without "click"
  EXPECT_EQ(Only(w.seen, L"checkclick"), std::vector<std::wstring>{L"checkclick:auto:0"});
  EXPECT_TRUE(static_cast<CCheckBoxUI*>(w.Find(L"auto"))->GetCheck());
  EXPECT_TRUE(Only(w.seen, L"click").empty());

  // A disabled button hands its mouse events to its parent.
  auto* holder = static_cast<Recorder*>(w.Find(L"holder"));
  w.seen.clear();
  // Clicking the disabled "off" button must raise no click; the Recorder still sees both button
  // events.
  w.Click(10, 120);
  EXPECT_TRUE(Only(w.seen, L"click").empty());
  EXPECT_NE(std::find(holder->events.begin(), holder->events.end(), UIEVENT_BUTTONDOWN), holder->events.end());
  EXPECT_NE(std::find(holder->events.begin(), holder->events.end(), UIEVENT_BUTTONUP), holder->events.end());

  // Three deferred notifications: one WM_APP+1, all three in order, once.
  w.seen.clear();
  CPaintManagerUI& m = w.GetManager();
  // With the last argument true, the notification is queued rather than delivered at once.
  m.SendNotify(w.Find(L"btn"), L"d1", 0, 0, true);
  m.SendNotify(w.Find(L"btn"), L"d2", 0, 0, true);
  m.SendNotify(w.Find(L"btn"), L"d3", 0, 0, true);
  int posted = 0;
  platform::MSG msg;
  std::vector<platform::MSG> queue;
  // The queue is drained without dispatching, so the count shows that three deferred sends post a
  // single message and none has been delivered yet.
  while (platform::PeekMessage(&msg, true)) {
    if (msg.message == WM_APP_DEFERRED) ++posted;
    queue.push_back(msg);
  }
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(w.seen.empty());
  for (const auto& q : queue) platform::DispatchMessage(q);
  EXPECT_EQ(w.seen, (std::vector<std::wstring>{L"d1:btn:0", L"d2:btn:0", L"d3:btn:0"}));
  // A second deferred message, with the queue already empty, delivers nothing more.
  platform::DispatchMessage(platform::MSG{w.GetHWND(), WM_APP_DEFERRED, 0, 0, 0});
  EXPECT_EQ(w.seen.size(), 3u);
  platform::DestroyWindow(w.GetHWND());
}

TEST(Timers, OneEntryPerControlAndIdAndTheyFire) {
  TestWindow w(LR"(<Window size="100,100"><VerticalLayout><Label name="t"/></VerticalLayout></Window>)");
  ASSERT_NE(w.Open(), 0u);
  CPaintManagerUI& m = w.GetManager();
  CControlUI* t = w.Find(L"t");
  // Setting the same control and id twice keeps one entry; a different id on the same control adds
  // a second.
  ASSERT_TRUE(m.SetTimer(t, 1982, 1));
  ASSERT_TRUE(m.SetTimer(t, 1982, 1));
  EXPECT_EQ(m.TimerEntryCount(), 1u);
  ASSERT_TRUE(m.SetTimer(t, 7, 50000));
  EXPECT_EQ(m.TimerEntryCount(), 2u);
  // Wait for the 1 ms timer through the message loop itself.
  platform::MSG msg;
  // Uses the same order as the message loop: TranslateMessage gets first refusal, and only
  // untranslated messages are dispatched.
  while (Only(w.seen, L"timer").empty() && platform::GetMessage(&msg)) {
    if (!CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
  }
  EXPECT_EQ(Only(w.seen, L"timer").front(), L"timer:t:1982");
  EXPECT_TRUE(m.KillTimer(t, 1982));
  // Killing a timer that is no longer running reports false.
  EXPECT_FALSE(m.KillTimer(t, 1982));
  EXPECT_TRUE(m.SetTimer(t, 1982, 1));  // re-armed with its old window timer id
  EXPECT_EQ(m.TimerEntryCount(), 2u);
  // KillTimers removes every entry held for the control, including the 50 s timer that never
  // fired.
  m.KillTimers(t);
  EXPECT_EQ(m.TimerEntryCount(), 0u);
  platform::DestroyWindow(w.GetHWND());
}

// Only the class name and the tab-stop flag are its own; every other behaviour comes from
// CControlUI.
class WebkitStub : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"WkeWebkitUI"; }
  uint32_t GetControlFlags() const override { return UIFLAG_TABSTOP; }
};

class StubCallback : public IDialogBuilderCallback {
 public:
  CControlUI* CreateCustomControl(std::wstring_view name) override {
    return name == L"Webkit" ? new WebkitStub : nullptr;
  }
};

TEST(Focus, TabOrderShiftTabAndControlsThatKeepTab) {
  StubCallback callback;
  TestWindow w(LR"(<Window size="200,200"><VerticalLayout>
      <Button name="a" height="20"/><Label name="skip" height="20"/>
      <Button name="b" height="20"/><Button name="hidden" visible="false" height="20"/>
      <Button name="c" height="20"/><Webkit name="web" height="20"/>
    </VerticalLayout></Window>)",
               &callback);
  ASSERT_NE(w.Open(), 0u);
  CPaintManagerUI& m = w.GetManager();
  // Posts a Tab key-down, pumps it, and returns the name of the focused control, or an empty
  // string if none has focus.
  auto tab = [&] {
    w.PostMessage(platform::WM_KEYDOWN, platform::VK_TAB, 0);
    w.Pump();
    return m.GetFocus() ? m.GetFocus()->GetName() : L"";
  };
  EXPECT_EQ(tab(), L"a");
  EXPECT_EQ(tab(), L"b");
  // The label and the hidden button are passed over, because the label is not a tab stop and the
  // hidden button is invisible.
  EXPECT_EQ(tab(), L"c");
  EXPECT_EQ(tab(), L"web");
  EXPECT_EQ(tab(), L"web");  // the web control keeps Tab
  m.SetFocus(w.Find(L"b"));
  // Tab now moves backwards; the key state is reset afterwards so other tests do not see Shift
  // held down.
  platform::SetKeyStateForTesting(platform::VK_SHIFT, true);
  EXPECT_EQ(tab(), L"a");
  EXPECT_EQ(tab(), L"web");  // wraps backwards
  platform::SetKeyStateForTesting(platform::VK_SHIFT, false);
  // Moving focus off "b" must have sent it a killfocus notification.
  EXPECT_NE(std::find(w.seen.begin(), w.seen.end(), L"killfocus:b:0"), w.seen.end());
  platform::DestroyWindow(w.GetHWND());
}

TEST(Controls, ProgressAndButtonStateStrips) {
  // Used without a window or manager, only its geometry and value.
  CProgressUI p;
  p.SetPos({0, 0, 200, 10}, false);
  p.SetValue(3);
  // 3 of 100 across 200 px fills 6 px.
  EXPECT_EQ(p.FilledRect(), (UiRect{0, 0, 6, 10}));
  p.SetValue(101);
  // 101 is refused and the value stays 3.
  EXPECT_EQ(p.GetValue(), 3);
  p.SetHorizontal(false);
  EXPECT_EQ(p.FilledRect().top, 10);  // 3 % of 10 rounds down to nothing
}

}  // namespace
