/*
 * Binds a window object to a platform window through a procedure that captures this object, so
 * every message reaches HandleMessage. WindowProc keeps hwnd_ valid from WM_NCCREATE until
 * WM_NCDESTROY, then calls OnFinalMessage. The destructor detaches the procedure before it
 * destroys a window that is still alive.
 */
#include "uikit/window_wnd.h"

#include <algorithm>

#include "uikit/resource_manager.h"

namespace UiKit {

using namespace platform;

CWindowWnd::~CWindowWnd() {
  // A window whose object goes first must not call into it again.
  if (hwnd_ && IsOwnWindow(hwnd_)) {
    HWND h = hwnd_;
    // Clearing the handle and swapping in the default procedure first keeps the messages from
    // DestroyWindow from reaching this object while it is being destroyed.
    hwnd_ = 0;
    SetWindowProc(h, [](HWND w, uint32_t m, WPARAM wp, LPARAM lp) { return DefWindowProc(w, m, wp, lp); });
    DestroyWindow(h);
  }
}

HWND CWindowWnd::Create(HWND owner, std::wstring_view title, uint32_t style, uint32_t ex_style, int x, int y,
                        int cx, int cy) {
  return CreateWindowEx(ex_style, GetWindowClassName(), title, style, x, y, cx, cy, owner,
                        [this](HWND h, uint32_t m, WPARAM w, LPARAM l) { return WindowProc(h, m, w, l); });
}

platform::WndProc CWindowWnd::WindowProcedure() {
  return [this](HWND h, uint32_t m, WPARAM w, LPARAM l) { return WindowProc(h, m, w, l); };
}

LRESULT CWindowWnd::WindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // The handle is set on the first message, so handlers, OnCreate included, can use hwnd_ before
  // CreateWindowEx returns.
  if (message == WM_NCCREATE) hwnd_ = hwnd;
  if (message == WM_NCDESTROY) {
    LRESULT result = HandleMessage(message, wParam, lParam);
    // The handle is cleared before OnFinalMessage, and only the local result is used afterwards,
    // because the object may already be gone.
    hwnd_ = 0;
    OnFinalMessage(hwnd);  // may delete this object
    return result;
  }
  return HandleMessage(message, wParam, lParam);
}

LRESULT CWindowWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd_, message, wParam, lParam);
}

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  platform::ShowWindow(hwnd_, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void CWindowWnd::Close(uint32_t result) { platform::PostMessage(hwnd_, WM_CLOSE, result, 0); }

void CWindowWnd::CenterWindow() {
  RECT rc;
  if (!GetWindowRect(hwnd_, &rc)) return;
  RECT work = GetWorkArea(hwnd_);
  RECT center = work;
  HWND owner = GetWindowOwner(hwnd_);
  if (owner && IsWindowVisible(owner) && !IsIconic(owner)) GetWindowRect(owner, &center);
  int w = rc.width(), h = rc.height();
  // Example: a 400x300 window on a 1920x1040 work area with no visible owner goes to (760, 370).
  // Clamping keeps the window inside the work area when its owner lies near an edge.
  int x = (center.left + center.right) / 2 - w / 2;
  int y = (center.top + center.bottom) / 2 - h / 2;
  x = std::max(work.left, std::min(x, work.right - w));
  y = std::max(work.top, std::min(y, work.bottom - h));
  MoveWindow(hwnd_, x, y, w, h, false);
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc;
  if (!GetWindowRect(hwnd_, &rc)) return;
  // Our windows have no frame: the client area is the window.
  MoveWindow(hwnd_, rc.left, rc.top, cx < 0 ? rc.width() : cx, cy < 0 ? rc.height() : cy, true);
}

bool CWindowWnd::SetIcon(uint32_t resource_id) {
  auto bytes = LoadModuleResource(L"ICON", resource_id);
  return bytes && SetWindowIcon(hwnd_, *bytes);
}

LRESULT CWindowWnd::SendMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return platform::SendMessage(hwnd_, message, wParam, lParam);
}

bool CWindowWnd::PostMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  return platform::PostMessage(hwnd_, message, wParam, lParam);
}

}  // namespace UiKit
