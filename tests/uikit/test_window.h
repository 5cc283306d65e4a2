// A skinned window for tests, built from skin text in memory, with a
// recorder of the notifications it receives. Without a display (the tests
// that include this unset DISPLAY) its window is a record only: messages are
// posted and pumped by hand, paints go to the window's back buffer.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "uikit/window_impl_base.h"

namespace uikit_test {

// Makes the program run without a display (windows are records only);
// call it before anything asks for the display. Always true.
inline bool WithoutDisplay() {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  return true;
}

// The recorded notifications that begin with `prefix`.
inline std::vector<std::wstring> Only(const std::vector<std::wstring>& seen, std::wstring_view prefix) {
  std::vector<std::wstring> out;
  for (const auto& s : seen) {
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  }
  return out;
}

class TestWindow : public UiKit::WindowImplBase {
 public:
  explicit TestWindow(std::wstring skin, UiKit::IDialogBuilderCallback* callback = nullptr)
      : skin_(std::move(skin)), callback_(callback) {}

  // Creates the window (hidden) at 0,0 and lets the skin size it.
  platform::HWND Open() { return Create(0, L"test", platform::WS_POPUP, 0, 0, 0, 500, 400); }

  void Notify(UiKit::UiNotify& msg) override {
    seen.push_back(msg.type + L":" + (msg.sender ? msg.sender->GetName() : L"") + L":" + std::to_wstring(msg.wParam));
    WindowImplBase::Notify(msg);
  }
  UiKit::CControlUI* CreateCustomControl(std::wstring_view name) override {
    return callback_ ? callback_->CreateCustomControl(name) : nullptr;
  }
  UiKit::CControlUI* Find(std::wstring_view name) { return manager_.FindControlByName(name); }

  // Handles every message waiting in the queue, as the message loop would.
  void Pump() {
    platform::MSG msg;
    while (platform::PeekMessage(&msg, true)) {
      if (!UiKit::CPaintManagerUI::TranslateMessage(msg)) platform::DispatchMessage(msg);
    }
  }
  void Click(int x, int y) {
    PostMessage(platform::WM_MOUSEMOVE, 0, platform::MakeLParam(x, y));
    PostMessage(platform::WM_LBUTTONDOWN, platform::MK_LBUTTON, platform::MakeLParam(x, y));
    PostMessage(platform::WM_LBUTTONUP, 0, platform::MakeLParam(x, y));
    Pump();
  }

  std::vector<std::wstring> seen;

 protected:
  std::wstring_view GetWindowClassName() const override { return L"UiKitTest"; }
  std::wstring SkinFileName() override { return skin_; }

 private:
  std::wstring skin_;
  UiKit::IDialogBuilderCallback* callback_;
};

}  // namespace uikit_test
