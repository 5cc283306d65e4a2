/*
 * Implements an edit control that paints its own text while idle and, when focused, opens a native
 * single-line edit window over its text area. CEditWnd reports text changes, Return and Tab back
 * to its owner and closes itself once it loses the focus. When it is destroyed, it passes the
 * final text back through OnNativeClosed. The control and the window point at each other. The
 * control clears native_ and calls Detach before it destroys the window, and the window clears
 * owner_ before its last callback. Option setters push changed options into an open window through
 * UpdateNative.
 */
#include "uikit/edit.h"

#include "platform/text/text.h"
#include "platform/win/native_edit.h"
#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// SetAttribute tries these names first and passes any other name to CLabelUI. For passwordchar, an
// empty value gives '*' and a longer one keeps only its first character, so "#x" gives '#'.
const AttributeRule<CEditUI> kEditAttributes[] = {
    {L"readonly", [](CEditUI& c, std::wstring_view v) { c.SetReadOnly(ParseBool(v)); }},
    {L"numberonly", [](CEditUI& c, std::wstring_view v) { c.SetNumberOnly(ParseBool(v)); }},
    // Compared as written: only "true" turns it on.
    {L"autoselall", [](CEditUI& c, std::wstring_view v) { c.SetAutoSelAll(v == L"true"); }},
    {L"password", [](CEditUI& c, std::wstring_view v) { c.SetPasswordMode(ParseBool(v)); }},
    {L"passwordchar", [](CEditUI& c, std::wstring_view v) { c.SetPasswordChar(v.empty() ? L'*' : v[0]); }},
    {L"maxchar", [](CEditUI& c, std::wstring_view v) { c.SetMaxChar(ParseInt(v)); }},
    {L"normalimage", [](CEditUI& c, std::wstring_view v) { c.SetNormalImage(v); }},
    {L"hotimage", [](CEditUI& c, std::wstring_view v) { c.SetHotImage(v); }},
    {L"focusedimage", [](CEditUI& c, std::wstring_view v) { c.SetFocusedImage(v); }},
    {L"disabledimage", [](CEditUI& c, std::wstring_view v) { c.SetDisabledImage(v); }},
    {L"tipvalue", [](CEditUI& c, std::wstring_view v) { c.SetTipValue(v); }},
    {L"tipvaluecolor", [](CEditUI& c, std::wstring_view v) { c.SetTipValueColor(ParseColor(v)); }},
    {L"nativetextcolor", [](CEditUI& c, std::wstring_view v) { c.SetNativeEditTextColor(ParseColor(v)); }},
    {L"nativebkcolor", [](CEditUI& c, std::wstring_view v) { c.SetNativeEditBkColor(ParseColor(v)); }},
};

}  // namespace

// ---- the native entry ----------------------------------------------------------------------

bool CEditWnd::Open(const UiRect& rect, const platform::NativeEditOptions& options, std::wstring_view text) {
  // The native entry needs an owner whose manager already has a paint window, because it is
  // created as a child of that window.
  CPaintManagerUI* manager = owner_ ? owner_->GetManager() : nullptr;
  if (!manager || !manager->GetPaintWindow()) return false;
  // A nonzero window handle means the entry was created.
  return platform::CreateNativeEdit(manager->GetPaintWindow(), rect, options, text, WindowProcedure()) != 0;
}

LRESULT CEditWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  using namespace platform;
  switch (message) {
    case WM_COMMAND:
      // The high word of wParam holds the notification code; on EN_CHANGE the window's current
      // text is copied to the owner.
      if ((wParam >> 16) == EN_CHANGE && owner_) owner_->OnNativeChanged(GetNativeEditText(hwnd_));
      return 0;
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_RETURN) && owner_ && owner_->GetManager()) {
        owner_->GetManager()->SendNotify(owner_, L"return");
        return 0;
      }
      if (wParam == static_cast<WPARAM>(VK_TAB) && owner_ && owner_->GetManager()) {
        // Reached only when the loop did not pre-translate it.
        owner_->GetManager()->SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return 0;
      }
      return 0;
    case WM_KILLFOCUS:
      // Posting instead of destroying here delays the close until after the focus change, so
      // WM_CLOSE can still see whether the focus came back.
      PostMessage(WM_CLOSE);
      return 0;
    case WM_CLOSE:
      // The focus came back before the close arrived (a click on the edit's
      // own margin): the entry stays.
      if (GetFocus() == hwnd_) return 0;
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (owner_) {
        CEditUI* owner = owner_;
        // owner_ is cleared before the callback, so any later message finds no owner; the text is
        // read while the window still exists.
        owner_ = nullptr;
        owner->OnNativeClosed(GetNativeEditText(hwnd_));
      }
      return 0;
    default: break;
  }
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// The window object deletes itself after its window's final message, so nobody may delete it once
// Open has succeeded.
void CEditWnd::OnFinalMessage(HWND) { delete this; }

// ---- the edit ----------------------------------------------------------------------------------

CEditUI::CEditUI() {
  // The default padding is 4, 3, 4, 3 and the background is opaque white.
  text_padding_ = {4, 3, 4, 3};
  bk_color_ = 0xFFFFFFFF;
}

CEditUI::~CEditUI() {
  // native_ is cleared and the window detached before destroying it; the window object then
  // deletes itself in OnFinalMessage.
  if (native_) {
    CEditWnd* w = native_;
    native_ = nullptr;
    w->Detach();
    if (HWND h = w->GetHWND()) platform::DestroyWindow(h);  // the window deletes its object
  }
}

void* CEditUI::GetInterface(std::wstring_view name) {
  if (name == L"Edit") return this;
  return CLabelUI::GetInterface(name);
}

uint32_t CEditUI::GetControlFlags() const {
  // The edit is a tab stop only while it is both enabled and keyboard-enabled.
  return UIFLAG_SETCURSOR | ((IsEnabled() && IsKeyboardEnabled()) ? UIFLAG_TABSTOP : 0);
}

HWND CEditUI::GetNativeWindow() const { return native_ ? native_->GetHWND() : 0; }

std::wstring CEditUI::GetText() const {
  // While the native entry is open, its text is the current one, and text_ may lag behind it.
  if (HWND h = GetNativeWindow()) return platform::GetNativeEditText(h);
  return text_;
}

void CEditUI::SetText(std::wstring_view text) {
  // The native text is set even when text_ is unchanged, because the entry's text may differ from
  // text_.
  if (HWND h = GetNativeWindow()) platform::SetNativeEditText(h, text);
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CEditUI::OnNativeChanged(std::wstring text) {
  text_ = std::move(text);
  if (manager_) {
    // Only a layered window is invalidated on each change; textchanged is sent either way.
    if (manager_->IsLayered()) Invalidate();
    manager_->SendNotify(this, L"textchanged");
  }
}

void CEditUI::OnNativeClosed(std::wstring text) {
  native_ = nullptr;
  text_ = std::move(text);
  Invalidate();
}

void CEditUI::OnHiddenOrDisabled() {
  // Disabling clears every state bit, including hot and focused; hiding leaves state_ as it is.
  if (!IsEnabled()) state_ = 0;
  CloseNative();
}

void CEditUI::SetPos(UiRect rect, bool need_invalidate) {
  CLabelUI::SetPos(rect, need_invalidate);
  if (HWND h = GetNativeWindow()) {
    // The open entry is moved to follow the new layout.
    UiRect rc = NativeRect();
    platform::MoveWindow(h, rc.left, rc.top, rc.width(), rc.height(), true);
  }
}

void CEditUI::Move(UiSize offset, bool need_invalidate) {
  CLabelUI::Move(offset, need_invalidate);
  if (HWND h = GetNativeWindow()) {
    UiRect rc = NativeRect();
    platform::MoveWindow(h, rc.left, rc.top, rc.width(), rc.height(), true);
  }
}

void CEditUI::SetReadOnly(bool on) {
  read_only_ = on;
  if (HWND h = GetNativeWindow()) platform::SetNativeEditReadOnly(h, on);
  Invalidate();
}

void CEditUI::SetNumberOnly(bool on) {
  number_only_ = on;
  UpdateNative();
}

void CEditUI::SetPasswordMode(bool on) {
  password_ = on;
  UpdateNative();
  Invalidate();
}

void CEditUI::SetPasswordChar(wchar_t c) {
  password_char_ = c;
  UpdateNative();
  Invalidate();
}

void CEditUI::SetMaxChar(int max) {
  max_char_ = max;
  UpdateNative();
}

void CEditUI::SetTipValue(std::wstring_view text) {
  tip_value_ = text;
  Invalidate();
}

void CEditUI::SetTipValueColor(Color c) {
  tip_color_ = c;
  Invalidate();
}

void CEditUI::SetNormalImage(std::wstring_view image) {
  normal_image_ = image;
  Invalidate();
}
void CEditUI::SetHotImage(std::wstring_view image) {
  hot_image_ = image;
  Invalidate();
}
void CEditUI::SetFocusedImage(std::wstring_view image) {
  focused_image_ = image;
  Invalidate();
}
void CEditUI::SetDisabledImage(std::wstring_view image) {
  disabled_image_ = image;
  Invalidate();
}

UiRect CEditUI::NativeRect() const {
  // The text rectangle is narrowed to one line of the font, centred; a 30-pixel-high rectangle
  // with a 16-pixel font gets top += 7 and height 16.
  UiRect rc = TextRect();
  if (manager_) {
    const int font_h = manager_->GetFont(font_).metrics().height;
    if (font_h < rc.height()) {
      rc.top += (rc.height() - font_h) / 2;
      rc.bottom = rc.top + font_h;
    }
  }
  // The result is clipped by each ancestor, and it is empty if any ancestor is hidden or the clip
  // leaves nothing.
  for (CControlUI* p = parent_; p; p = p->GetParent()) {
    if (!p->IsVisible()) return {};
    rc = rc.Intersect(p->GetPos());
    if (rc.IsEmpty()) return {};
  }
  return rc;
}

platform::NativeEditOptions CEditUI::NativeOptions() const {
  platform::NativeEditOptions o;
  if (manager_) {
    const FontRecord* f = manager_->GetFontInfo(font_);
    if (!f) f = &manager_->GetDefaultFontInfo();
    o.font_face = platform::WideToUtf8String(f->face);
    o.font_px = f->font->size();
    o.bold = f->bold;
    o.italic = f->italic;
    o.underline = f->underline;
  }
  // A colour of 0 counts as unset: the text falls back to the current text colour and the
  // background to opaque white.
  o.text_color = native_text_color_ ? native_text_color_ : CurrentTextColor(text_color_);
  o.background = native_bk_color_ ? native_bk_color_ : 0xFFFFFFFF;
  // Centre is checked before right, so a style with both flags gives 1.
  o.align = (text_style_ & gdi::DT_CENTER) ? 1 : (text_style_ & gdi::DT_RIGHT) ? 2 : 0;
  o.password = password_;
  o.password_char = password_char_;
  o.number_only = number_only_;
  o.read_only = read_only_;
  o.enabled = IsEnabled();
  o.max_chars = max_char_;
  return o;
}

void CEditUI::UpdateNative() {
  if (HWND h = GetNativeWindow()) platform::SetNativeEditOptions(h, NativeOptions());
}

void CEditUI::OpenNative() {
  // Nothing opens while the entry is already open, without a paint window, or while the edit is
  // hidden or disabled.
  if (native_ || !manager_ || !manager_->GetPaintWindow() || !IsVisible() || !IsEnabled()) return;
  const UiRect rc = NativeRect();
  if (rc.IsEmpty()) return;
  auto* w = new CEditWnd(this);
  if (!w->Open(rc, NativeOptions(), text_)) {
    // Open failed, so no window exists that could delete the object.
    delete w;
    return;
  }
  native_ = w;
  const HWND h = w->GetHWND();
  // The entry is shown without activating the top window, then takes the keyboard focus.
  platform::ShowWindow(h, platform::SW_SHOWNOACTIVATE);
  platform::SetFocus(h);
  if (auto_sel_all_) platform::SetNativeEditSelection(h, 0, -1);
  else platform::SetNativeEditSelection(h, -1, -1);
  Invalidate();
}

void CEditUI::CloseNative() {
  if (!native_) return;
  CEditWnd* w = native_;
  // The text is read before native_ is cleared, because GetText only reads the entry while native_
  // is set.
  text_ = GetText();
  native_ = nullptr;
  w->Detach();
  if (HWND h = w->GetHWND()) platform::DestroyWindow(h);
  Invalidate();
}

UiSize CEditUI::EstimateSize(UiSize available) {
  UiSize size = CLabelUI::EstimateSize(available);
  // Without a fixed height, the height is one font line plus 6, so a 16-pixel font gives 22.
  if (fixed_.cy == 0 && manager_) size.cy = manager_->GetFont(font_).metrics().height + 6;
  return size;
}

void CEditUI::DoEvent(UiEvent& event) {
  // Mouse events reaching a mouse-disabled or disabled edit are passed to the parent's DoEvent, or
  // to the label's handling when there is no parent.
  if ((!IsMouseEnabled() || !IsEnabled()) && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CLabelUI::DoEvent(event);
    return;
  }
  switch (event.kind) {
    case UIEVENT_SETCURSOR:
      if (IsEnabled()) {
        platform::SetCursor(platform::IDC_IBEAM);
        return;
      }
      break;
    case UIEVENT_WINDOWSIZE:
      if (HWND h = GetNativeWindow()) {
        UiRect rc = NativeRect();
        platform::MoveWindow(h, rc.left, rc.top, rc.width(), rc.height(), true);
      }
      return;
    case UIEVENT_SCROLLWHEEL:
      // The wheel is swallowed while the native entry is open.
      if (native_) return;
      break;
    case UIEVENT_SETFOCUS:
      if (IsEnabled()) {
        focused_ = true;
        state_ |= UISTATE_FOCUSED;
        OpenNative();
        Invalidate();
      }
      return;
    case UIEVENT_KILLFOCUS:
      focused_ = false;
      state_ &= ~UISTATE_FOCUSED;
      Invalidate();
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      if (!IsEnabled()) break;
      if (manager_) manager_->ReleaseCapture();
      // A click on an already focused edit without an entry opens one, and selects all of its text
      // when the click lies inside the edit.
      if (IsFocused() && !native_) {
        OpenNative();
        if (HWND h = GetNativeWindow(); h && item_.Contains(event.mouse.x, event.mouse.y)) {
          platform::SetNativeEditSelection(h, 0, -1);
        }
      } else if (HWND h = GetNativeWindow()) {
        // Unless auto-select-all is set, the caret is placed at the click, converted to the
        // entry's own coordinates.
        if (!auto_sel_all_) {
          // The click goes on to the entry: the caret where it was.
          UiRect rc = NativeRect();
          platform::SetNativeEditSelection(h, 0, 0);
          platform::SetNativeEditCaretAt(h, {event.mouse.x - rc.left, event.mouse.y - rc.top});
        }
        platform::SetFocus(h);
      }
      return;
    }
    case UIEVENT_MOUSEENTER:
      // The edit turns hot only when the pointer is inside it and it is enabled.
      if (item_.Contains(event.mouse.x, event.mouse.y) && IsEnabled()) {
        state_ |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      state_ &= ~UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_BUTTONUP:
    // These events are swallowed and do not reach the label.
    case UIEVENT_CONTEXTMENU: return;
    default: break;
  }
  CLabelUI::DoEvent(event);
}

void CEditUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kEditAttributes, *this, name, value)) return;
  CLabelUI::SetAttribute(name, value);
}

void CEditUI::PaintStatusImage(gdi::DC& dc) {
  const std::wstring* image = nullptr;
  // The disabled image comes first, then the focused image, then the hot one; the normal image is
  // drawn when the chosen one is empty or fails to draw.
  if (!IsEnabled()) image = &disabled_image_;
  else if (IsFocused()) image = &focused_image_;
  else if (state_ & UISTATE_HOT) image = &hot_image_;
  if (image && !image->empty() && DrawImage(dc, *image)) return;
  if (!normal_image_.empty()) DrawImage(dc, normal_image_);
}

void CEditUI::PaintText(gdi::DC& dc) {
  // Nothing is painted while the native entry is open, since it shows the text itself.
  if (native_ || !manager_) return;  // the native entry shows the text
  // The text is drawn on one line, without prefix handling and without word breaks.
  const uint32_t style = (text_style_ | gdi::DT_SINGLELINE | gdi::DT_NOPREFIX) & ~gdi::DT_WORDBREAK;
  UiRect rc = TextRect();
  if (text_.empty()) {
    // When the text is empty, the tip is drawn in its own colour instead.
    if (!tip_value_.empty()) DrawPlainText(dc, manager_, &rc, tip_value_, tip_color_, font_, style);
    return;
  }
  // The mask has one character per UTF-16 unit of text_, so "abc" shows as "***" with the default
  // character.
  std::wstring shown = password_ ? std::wstring(text_.size(), password_char_) : text_;
  DrawPlainText(dc, manager_, &rc, shown, CurrentTextColor(text_color_), font_, style);
}

}  // namespace UiKit
