// The native entry's record without a display: what the framework relies
// on when no screen is there (text, limit, selection, messages, lifetime).
// Typing into the GTK entry is tested under Xvfb with the edit control
// (tests/uikit/controls_display_test.cpp).
#include "platform/win/native_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using namespace platform;

const bool kNoDisplay = [] {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return true;
}();

TEST(NativeEdit, RecordKeepsTextLimitSelectionAndGoesWithItsWindow) {
  ASSERT_TRUE(kNoDisplay);
  HWND owner = CreateWindowEx(0, L"Owner", L"", WS_POPUP, 0, 0, 200, 100, 0,
                              [](HWND h, uint32_t m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); });
  ASSERT_NE(owner, 0u);
  std::vector<uint32_t> seen;
  NativeEditOptions o;
  o.max_chars = 5;
  HWND edit = CreateNativeEdit(owner, {10, 10, 110, 30}, o, L"abcdefgh", [&](HWND h, uint32_t m, WPARAM w, LPARAM l) {
    seen.push_back(m);
    return DefWindowProc(h, m, w, l);
  });
  ASSERT_NE(edit, 0u);
  EXPECT_TRUE(IsNativeEdit(edit));
  EXPECT_EQ(GetWindowOwner(edit), owner);
  EXPECT_TRUE(GetWindowStyle(edit) & WS_CHILD);
  RECT rc;
  GetWindowRect(edit, &rc);
  EXPECT_EQ(rc, (RECT{10, 10, 110, 30}));  // the owner's client coordinates
  // The limit holds for the first text and for later ones; the caret ends up at the end.
  EXPECT_EQ(GetNativeEditText(edit), L"abcde");
  SetNativeEditText(edit, L"0123456789");
  EXPECT_EQ(GetNativeEditText(edit), L"01234");
  int s = -1, e = -1;
  ASSERT_TRUE(GetNativeEditSelection(edit, &s, &e));
  EXPECT_EQ(s, 5);
  EXPECT_EQ(e, 5);
  SetNativeEditSelection(edit, 0, -1);
  ASSERT_TRUE(GetNativeEditSelection(edit, &s, &e));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(e, 5);
  SetNativeEditSelection(edit, 9, 2);  // reversed and past the end
  ASSERT_TRUE(GetNativeEditSelection(edit, &s, &e));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 5);
  // The program's text raises no EN_CHANGE.
  MSG msg;
  bool changed = false;
  while (PeekMessage(&msg, true)) changed = changed || (msg.message == WM_COMMAND);
  EXPECT_FALSE(changed);
  // Focus goes to the entry and away as for any window.
  SetFocus(edit);
  SetFocus(owner);
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_SETFOCUS), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), WM_KILLFOCUS), seen.end());
  // The owner takes its entry along; nothing is left of it.
  DestroyWindow(owner);
  EXPECT_FALSE(IsNativeEdit(edit));
  EXPECT_FALSE(IsOwnWindow(edit));
  EXPECT_EQ(GetNativeEditText(edit), L"");
  EXPECT_EQ(CreateNativeEdit(owner, {0, 0, 10, 10}, o, L"", nullptr), 0u);  // no owner, no entry
}

}  // namespace
