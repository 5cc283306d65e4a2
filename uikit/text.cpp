/*
 * Handles mouse input for a label whose painted markup holds links. It uses links_ and
 * MarkupLinkAt to find the link under the pointer, tracks the hovered and pressed link, and raises
 * a "link" notification when a click is completed.
 */
#include "uikit/text.h"

#include "uikit/paint_manager.h"

namespace UiKit {

CTextUI::CTextUI() { show_html_ = true; }

void* CTextUI::GetInterface(std::wstring_view name) {
  if (name == L"Text") return this;
  return CLabelUI::GetInterface(name);
}

// The cursor flag is requested only while the control is enabled and has at least one link.
uint32_t CTextUI::GetControlFlags() const { return IsEnabled() && !links_.empty() ? UIFLAG_SETCURSOR : 0; }

std::wstring CTextUI::GetLinkText(int index) const {
  if (index < 0 || index >= static_cast<int>(links_.size())) return {};
  return links_[static_cast<size_t>(index)].text;
}

void CTextUI::DoEvent(UiEvent& event) {
  // Mouse events that a disabled control cannot take go to the parent, or to the label when there
  // is no parent.
  if ((!IsMouseEnabled() || !IsEnabled()) && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CLabelUI::DoEvent(event);
    return;
  }
  const int at = MarkupLinkAt(links_, event.mouse);
  switch (event.kind) {
    case UIEVENT_SETCURSOR:
      platform::SetCursor(at >= 0 ? platform::IDC_HAND : cursor_);
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      pressed_link_ = at;
      return;
    case UIEVENT_BUTTONUP: {
      const int pressed = pressed_link_;
      pressed_link_ = -1;
      // A click counts when press and release land on links with the same text, even if their
      // indices differ; wParam carries the index of the link under the release.
      if (pressed >= 0 && at >= 0 && GetLinkText(at) == GetLinkText(pressed) && manager_) {
        manager_->SendNotify(this, L"link", static_cast<WPARAM>(at));
      }
      return;
    }
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_MOUSEENTER:
    case UIEVENT_MOUSELEAVE: {
      // MOUSELEAVE forces no hover; the control repaints only when the hovered link changes.
      const int now = event.kind == UIEVENT_MOUSELEAVE ? -1 : at;
      // The hover colour follows the link under the pointer.
      if (now != hover_link_) {
        hover_link_ = now;
        Invalidate();
      }
      return;
    }
    default: break;
  }
  CLabelUI::DoEvent(event);
}

}  // namespace UiKit
