// CWindowWnd: a window object around a platform window. The window's
// procedure calls HandleMessage; after WM_NCDESTROY the handle is cleared
// and OnFinalMessage runs (a window that owns itself deletes itself there).
#pragma once

#include <string>
#include <string_view>

#include "uikit/ui_base.h"

namespace UiKit {

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return hwnd_; }

  // Creates the window with this object as its procedure. 0 on failure.
  HWND Create(HWND owner, std::wstring_view title, uint32_t style, uint32_t ex_style, int x = 0, int y = 0,
              int cx = 0, int cy = 0);
  // Shows (activating or not) or hides the window.
  void ShowWindow(bool show = true, bool take_focus = true);
  // Posts WM_CLOSE with `result` as wParam.
  void Close(uint32_t result = 1);
  // Centres on the owner, or on the work area; kept inside the work area.
  void CenterWindow();
  // Resizes so that the client area is cx x cy (-1 keeps a side).
  void ResizeClient(int cx = -1, int cy = -1);
  // The window icon from the module's "ICON" resource.
  bool SetIcon(uint32_t resource_id);
  LRESULT SendMessage(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);
  bool PostMessage(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);

 protected:
  virtual std::wstring_view GetWindowClassName() const = 0;
  virtual std::wstring_view GetSuperClassName() const { return {}; }
  virtual uint32_t GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam);
  virtual void OnFinalMessage(HWND) {}
  // The procedure that routes a window's messages to this object, for
  // windows made by other means than Create (native controls).
  platform::WndProc WindowProcedure();

  HWND hwnd_ = 0;

 private:
  LRESULT WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);
};

}  // namespace UiKit
