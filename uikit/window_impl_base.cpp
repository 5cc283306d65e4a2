/*
 * Gives skinned windows their shared behaviour: WindowImplBase builds the control tree from a skin
 * when the window is created and draws no frame of its own. It answers hit tests from the
 * manager's size box and caption rectangle, and handles the title-bar buttons. HandleMessage
 * routes each listed message to a virtual handler; anything left unhandled passes to
 * HandleCustomMessage, then the paint manager, then CWindowWnd. The manager reports notifications
 * through Notify, which hands them to the CNotifyPump table that the constructor seeds with a
 * click handler.
 */
#include "uikit/window_impl_base.h"

#include <cstdlib>

#include "platform/shell/message_box.h"
#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/dialog_builder.h"
#include "uikit/ui_log.h"

namespace UiKit {

using namespace platform;

// ---- notify pump -------------------------------------------------------------------------------

void CNotifyPump::AddNotifyHandler(std::wstring_view type, Handler handler, std::wstring_view virtual_wnd) {
  // Entries keep insertion order, and NotifyPump takes the earliest unnamed entry as the fallback,
  // so a later unnamed handler for the same type never runs.
  entries_.push_back(Entry{std::wstring(type), std::wstring(virtual_wnd), std::move(handler)});
}

// A named entry matching msg.virtual_wnd wins at once; otherwise the first unnamed entry of the
// type runs. Example: with entries (click, "") then (click, "page"), a click from "page" reaches
// the second, and a click with an empty or unknown virtual window reaches the first.
bool CNotifyPump::NotifyPump(UiNotify& msg) {
  const Entry* fallback = nullptr;
  for (const Entry& e : entries_) {
    if (e.type != msg.type) continue;
    if (e.virtual_wnd == msg.virtual_wnd && !e.virtual_wnd.empty()) {
      e.handler(msg);
      return true;
    }
    if (e.virtual_wnd.empty() && !fallback) fallback = &e;
  }
  if (!fallback) return false;
  // Copying matters because a handler that adds an entry can grow entries_ and move its elements,
  // which would leave `fallback` dangling.
  Handler h = fallback->handler;  // the table may change while it runs
  h(msg);
  return true;
}

// ---- the window base ---------------------------------------------------------------------------------

WindowImplBase::WindowImplBase() {
  // Registered first, this unnamed entry is the click fallback for every derived window.
  AddNotifyHandler(L"click", [this](UiNotify& msg) { OnClick(msg); });
}

WindowImplBase::~WindowImplBase() {
  // The manager is a member that is destroyed after this body; taking this window out of its lists
  // stops the manager from calling into a half-destroyed object.
  manager_.RemovePreMessageFilter(this);
  manager_.RemoveNotifier(this);
}

void WindowImplBase::Notify(UiNotify& msg) { NotifyPump(msg); }

LRESULT WindowImplBase::MessageHandler(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

void WindowImplBase::OnClick(UiNotify& msg) {
  if (!msg.sender) return;
  const std::wstring& name = msg.sender->GetName();
  // Close posts WM_CLOSE, so the window shuts down after this notification returns; the other
  // buttons go through OnSysCommand, which also swaps maxbtn and restorebtn.
  if (name == L"closebtn") Close(1);
  else if (name == L"minbtn") SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn") SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn") SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
}

LRESULT WindowImplBase::HandleCustomMessage(uint32_t, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

bool WindowImplBase::IsPassiveControl(CControlUI* control) {
  static const wchar_t* kPassive[] = {L"controlui",         L"textui",         L"labelui",
                                      L"containerui",       L"horizontallayoutui", L"verticallayoutui",
                                      L"tablayoutui",       L"childlayoutui",  L"dialoglayoutui",
                                      L"progresscontainerui"};
  // Every class along the parent chain, compared in lower case, must be in the list, and a null
  // control passes. Example: a label inside a vertical layout is passive, while any button on the
  // chain makes the result false.
  for (CControlUI* c = control; c; c = c->GetParent()) {
    std::wstring cls = ToLower(c->GetClass());
    bool passive = false;
    for (const wchar_t* p : kPassive) passive = passive || cls == p;
    if (!passive) return false;
  }
  return true;
}

LRESULT WindowImplBase::OnCreate(WPARAM, LPARAM, bool& handled) {
  OpenFrameworkLog();
  UILOG("[INFO] %d - OnCreate 1");
  SetWindowStyle(hwnd_, (GetWindowStyle(hwnd_) & 0xFF3FFFFF) | 0x06000000);
  // The manager gets the window and this filter before the builder, which is handed the manager,
  // creates any control.
  manager_.Init(hwnd_, ManagerName());
  manager_.AddPreMessageFilter(this);
  CDialogBuilder builder;
  CControlUI* root = nullptr;
  if (SkinResourceType().empty()) {
    UILOG("[INFO] %d - OnCreate 3");
    root = builder.Create(SkinFileName(), {}, this, &manager_);
  } else {
    UILOG("[INFO] %d - OnCreate 2");
    root = builder.Create(SkinFileName(), SkinResourceType(), this, &manager_);
  }
  // Without a skin the window cannot work. The message names the file; when no display can show
  // the box, the message goes to the log instead, and the process then exits with status 1.
  if (!root) {
    std::string text = "加载资源文件失败：" + WideToUtf8String(SkinFileName());
    bool shown = false;
    platform::MessageBox(hwnd_, text, "UiKit", MB_OK | MB_ICONERROR, &shown);
    if (!shown) UILOG("[WARN] %d - no display for the message box [UiKit]: %s", WideToAnsi(Utf8ToWideString(text)).c_str());
    std::exit(1);
  }
  // Notifications start only after the root is attached, and OnWindowReady runs last, so derived
  // windows can look up controls there.
  manager_.AttachRoot(root);
  manager_.AddNotifier(this);
  OnWindowReady();
  handled = true;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnSize(WPARAM wParam, LPARAM, bool& handled) {
  // The rounded region depends on the window size, so it is set again on each resize except a
  // minimise.
  if (wParam != SIZE_MINIMIZED) {
    UiSize round = manager_.GetRoundCorner();
    if (round.cx > 0 && round.cy > 0) SetWindowRoundShape(hwnd_, round.cx, round.cy);
  }
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnSetFocus(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnKillFocus(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnClose(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnGetMinMaxInfo(WPARAM, LPARAM lParam, bool& handled) {
  auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
  RECT work = GetWorkArea(hwnd_);
  // Maximising fills the work area rather than the whole screen. The manager's maximum and minimum
  // track sizes apply only when positive; otherwise the work area or the system default stays.
  info->max_position = {work.left, work.top};
  info->max_size = {work.width(), work.height()};
  UiSize max = manager_.GetMaxInfo(), min = manager_.GetMinInfo();
  info->max_track_size = {max.cx > 0 ? max.cx : work.width(), max.cy > 0 ? max.cy : work.height()};
  if (min.cx > 0) info->min_track_size.x = min.cx;
  if (min.cy > 0) info->min_track_size.y = min.cy;
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnNcCalcSize(WPARAM, LPARAM, bool& handled) {
  // Handling the message with 0 makes the client area the whole window, so the window has no
  // system frame.
  handled = true;
  return 0;
}

LRESULT WindowImplBase::OnNcHitTest(WPARAM, LPARAM lParam, bool& handled) {
  handled = true;
  POINT pt = PointFromLParam(lParam);
  ScreenToClient(hwnd_, &pt);
  RECT client;
  GetClientRect(hwnd_, &client);
  // While the window is not maximised, the size-box borders give resize hits, with corners checked
  // before edges. Example: a 400x300 client with a 4-pixel box maps (2,2) to HTTOPLEFT and
  // (200,298) to HTBOTTOM.
  if (!IsZoomed(hwnd_)) {
    const UiRect& box = manager_.GetSizeBox();
    if (pt.y < client.top + box.top) {
      if (pt.x < client.left + box.left) return HTTOPLEFT;
      if (pt.x > client.right - box.right) return HTTOPRIGHT;
      return HTTOP;
    }
    if (pt.y > client.bottom - box.bottom) {
      if (pt.x < client.left + box.left) return HTBOTTOMLEFT;
      if (pt.x > client.right - box.right) return HTBOTTOMRIGHT;
      return HTBOTTOM;
    }
    if (pt.x < client.left + box.left) return HTLEFT;
    if (pt.x > client.right - box.right) return HTRIGHT;
  }
  const UiRect& caption = manager_.GetCaptionRect();
  // A caption bottom of -1 stretches the caption to the bottom. Only passive controls there drag
  // the window, so buttons inside the caption still get clicks.
  if (pt.x >= client.left + caption.left && pt.x < client.right - caption.right && pt.y >= caption.top &&
      (caption.bottom == -1 || pt.y < caption.bottom)) {
    CControlUI* control = manager_.FindControl(pt);
    if (control && IsPassiveControl(control)) return HTCAPTION;
  }
  return HTCLIENT;
}

LRESULT WindowImplBase::OnNcPaint(WPARAM, LPARAM, bool& handled) {
  handled = true;
  return 0;
}

LRESULT WindowImplBase::OnNcActivate(WPARAM wParam, LPARAM, bool& handled) {
  // While the window is minimised the default handling runs; otherwise no nonclient frame is
  // drawn, and deactivation (wParam 0) is answered 1 so that it goes ahead.
  if (IsIconic(hwnd_)) {
    handled = false;
    return 0;
  }
  handled = true;
  return wParam == 0 ? 1 : 0;
}

LRESULT WindowImplBase::OnKeyDown(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnChar(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnSysCommand(WPARAM wParam, LPARAM lParam, bool& handled) {
  handled = true;
  // The low four bits of the command are masked off; close goes through WM_CLOSE so that OnClose
  // and every other close path see it.
  if ((wParam & 0xFFF0) == SC_CLOSE) return SendMessage(WM_CLOSE, 0, 0);
  bool zoomed = IsZoomed(hwnd_);
  LRESULT result = DefWindowProc(hwnd_, WM_SYSCOMMAND, wParam, lParam);
  // Only a change of maximised state swaps which of maxbtn and restorebtn is visible.
  if (zoomed != IsZoomed(hwnd_)) {
    if (CControlUI* max = manager_.FindControlByName(L"maxbtn")) max->SetVisible(!IsZoomed(hwnd_));
    if (CControlUI* restore = manager_.FindControlByName(L"restorebtn")) restore->SetVisible(IsZoomed(hwnd_));
  }
  return result;
}

LRESULT WindowImplBase::OnMouseMove(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnLButtonDown(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnLButtonUp(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnMouseWheel(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnMouseHover(WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // Listed messages start as handled, and their handlers clear the flag to pass them on; unlisted
  // messages go straight to the fallbacks.
  bool handled = true;
  switch (message) {
    case WM_CREATE: result = OnCreate(wParam, lParam, handled); break;
    case WM_DESTROY: result = OnDestroy(wParam, lParam, handled); break;
    case WM_SIZE: result = OnSize(wParam, lParam, handled); break;
    case WM_SETFOCUS: result = OnSetFocus(wParam, lParam, handled); break;
    case WM_KILLFOCUS: result = OnKillFocus(wParam, lParam, handled); break;
    case WM_CLOSE: result = OnClose(wParam, lParam, handled); break;
    case WM_GETMINMAXINFO: result = OnGetMinMaxInfo(wParam, lParam, handled); break;
    case WM_NCCALCSIZE: result = OnNcCalcSize(wParam, lParam, handled); break;
    case WM_NCHITTEST: result = OnNcHitTest(wParam, lParam, handled); break;
    case WM_NCPAINT: result = OnNcPaint(wParam, lParam, handled); break;
    case WM_NCACTIVATE: result = OnNcActivate(wParam, lParam, handled); break;
    case WM_KEYDOWN: result = OnKeyDown(wParam, lParam, handled); break;
    case WM_CHAR: result = OnChar(wParam, lParam, handled); break;
    case WM_SYSCOMMAND: result = OnSysCommand(wParam, lParam, handled); break;
    case WM_MOUSEMOVE: result = OnMouseMove(wParam, lParam, handled); break;
    case WM_LBUTTONDOWN: result = OnLButtonDown(wParam, lParam, handled); break;
    case WM_LBUTTONUP: result = OnLButtonUp(wParam, lParam, handled); break;
    case WM_MOUSEWHEEL: result = OnMouseWheel(wParam, lParam, handled); break;
    case WM_MOUSEHOVER: result = OnMouseHover(wParam, lParam, handled); break;
    default: handled = false; break;
  }
  if (handled) return result;
  result = HandleCustomMessage(message, wParam, lParam, handled);
  if (handled) return result;
  if (manager_.MessageHandler(message, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

}  // namespace UiKit
