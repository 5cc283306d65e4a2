/*
 * Implements a label that reacts to mouse and keyboard as a push button and draws itself according
 * to its state. DoEvent keeps the hot, pushed, captured and focused bits in state_, and PaintState
 * combines them with the current enabled and focus state for painting. The paint methods pick a
 * background colour, status image, fore image, text colour and font for the first matching state,
 * falling back to the label's painting. Activate, reached by a click released inside the button or
 * by Space or Return, sends "click". SetAttribute looks skin names up in a table and passes
 * unknown names to CLabelUI.
 */
#include "uikit/button.h"

#include <cwchar>

#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"
#include "uikit/resource_manager.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// SetAttribute matches names here exactly; names not in the table go to CLabelUI. Numeric and
// colour values go through ParseInt and ParseColor, so unreadable text sets 0.
const AttributeRule<CButtonUI> kButtonAttributes[] = {
    {L"normalimage", [](CButtonUI& c, std::wstring_view v) { c.SetNormalImage(v); }},
    {L"hotimage", [](CButtonUI& c, std::wstring_view v) { c.SetHotImage(v); }},
    {L"pushedimage", [](CButtonUI& c, std::wstring_view v) { c.SetPushedImage(v); }},
    {L"focusedimage", [](CButtonUI& c, std::wstring_view v) { c.SetFocusedImage(v); }},
    {L"disabledimage", [](CButtonUI& c, std::wstring_view v) { c.SetDisabledImage(v); }},
    {L"hotforeimage", [](CButtonUI& c, std::wstring_view v) { c.SetHotForeImage(v); }},
    {L"stateimage", [](CButtonUI& c, std::wstring_view v) { c.SetStateImage(v); }},
    {L"statecount", [](CButtonUI& c, std::wstring_view v) { c.SetStateCount(ParseInt(v)); }},
    {L"bindtabindex", [](CButtonUI& c, std::wstring_view v) { c.BindTabIndex(ParseInt(v)); }},
    {L"bindtablayoutname", [](CButtonUI& c, std::wstring_view v) { c.BindTabLayoutName(v); }},
    {L"hotbkcolor", [](CButtonUI& c, std::wstring_view v) { c.SetHotBkColor(ParseColor(v)); }},
    {L"pushedbkcolor", [](CButtonUI& c, std::wstring_view v) { c.SetPushedBkColor(ParseColor(v)); }},
    {L"disabledbkcolor", [](CButtonUI& c, std::wstring_view v) { c.SetDisabledBkColor(ParseColor(v)); }},
    {L"hottextcolor", [](CButtonUI& c, std::wstring_view v) { c.SetHotTextColor(ParseColor(v)); }},
    {L"pushedtextcolor", [](CButtonUI& c, std::wstring_view v) { c.SetPushedTextColor(ParseColor(v)); }},
    {L"focusedtextcolor", [](CButtonUI& c, std::wstring_view v) { c.SetFocusedTextColor(ParseColor(v)); }},
    {L"hotfont", [](CButtonUI& c, std::wstring_view v) { c.SetHotFont(ParseInt(v)); }},
    {L"pushedfont", [](CButtonUI& c, std::wstring_view v) { c.SetPushedFont(ParseInt(v)); }},
    // The focused-state font attribute is spelled this way in skins.
    {L"focuedfont", [](CButtonUI& c, std::wstring_view v) { c.SetFocusedFont(ParseInt(v)); }},
};

}  // namespace

void* CButtonUI::GetInterface(std::wstring_view name) {
  if (name == L"Button") return this;
  return CLabelUI::GetInterface(name);
}

// Only a button that is both enabled and keyboard-enabled takes part in the tab order.
uint32_t CButtonUI::GetControlFlags() const { return (IsKeyboardEnabled() && IsEnabled()) ? UIFLAG_TABSTOP : 0; }

bool CButtonUI::Activate() {
  // When the label's Activate refuses, no click is sent; without a manager the button activates
  // without notifying.
  if (!CLabelUI::Activate()) return false;
  if (manager_) manager_->SendNotify(this, L"click");
  // Tab layouts are not among this framework's controls yet; a bound page
  // index is kept for them (bind_tab_index_, bind_tab_layout_).
  return true;
}

void CButtonUI::SetEnabled(bool enabled) {
  CLabelUI::SetEnabled(enabled);
  // Disabling clears every state bit, so a button disabled while hovered or pressed is not shown
  // pressed again when re-enabled.
  if (!IsEnabled()) state_ = 0;
}

void CButtonUI::SetNormalImage(std::wstring_view image) {
  normal_image_ = image;
  Invalidate();
}
void CButtonUI::SetHotImage(std::wstring_view image) {
  hot_image_ = image;
  Invalidate();
}
void CButtonUI::SetPushedImage(std::wstring_view image) {
  pushed_image_ = image;
  Invalidate();
}
void CButtonUI::SetFocusedImage(std::wstring_view image) {
  focused_image_ = image;
  Invalidate();
}
void CButtonUI::SetDisabledImage(std::wstring_view image) {
  disabled_image_ = image;
  Invalidate();
}
void CButtonUI::SetHotForeImage(std::wstring_view image) {
  hot_fore_image_ = image;
  Invalidate();
}
void CButtonUI::SetStateImage(std::wstring_view image) {
  state_image_ = image;
  Invalidate();
}
void CButtonUI::SetStateCount(int count) {
  state_count_ = count;
  Invalidate();
}

void CButtonUI::DoEvent(UiEvent& event) {
  // Mouse events on a button that ignores the mouse or is disabled go to the parent, so a
  // container underneath still receives them.
  if ((!IsMouseEnabled() || !IsEnabled()) && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CLabelUI::DoEvent(event);
    return;
  }
  switch (event.kind) {
    case UIEVENT_SETFOCUS:
      state_ |= UISTATE_FOCUSED;
      focused_ = true;
      Invalidate();
      return;
    case UIEVENT_KILLFOCUS:
      state_ &= ~UISTATE_FOCUSED;
      focused_ = false;
      Invalidate();
      return;
    case UIEVENT_KEYDOWN:
      // Space or Return activates directly, without passing through a pushed state.
      if (IsKeyboardEnabled() && (event.key == platform::VK_SPACE || event.key == platform::VK_RETURN)) {
        Activate();
        return;
      }
      break;
    case UIEVENT_MOUSEMOVE:
      // While captured, the pushed bit follows whether the pointer is over the button: dragging
      // out removes the pressed look and dragging back restores it. The button repaints only when
      // the bits change.
      if (state_ & UISTATE_CAPTURED) {
        uint32_t before = state_;
        if (item_.Contains(event.mouse.x, event.mouse.y)) state_ |= UISTATE_PUSHED;
        else state_ &= ~UISTATE_PUSHED;
        if (before != state_) Invalidate();
      }
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        // Hover is taken only when enabled; the mouseenter, mouseleave and buttondown
        // notifications go out only when rich_event_ is set.
        state_ |= UISTATE_HOT;
        Invalidate();
        if (rich_event_ && manager_) manager_->SendNotify(this, L"mouseenter");
      }
      return;
    case UIEVENT_MOUSELEAVE:
      state_ &= ~UISTATE_HOT;
      Invalidate();
      if (rich_event_ && manager_) manager_->SendNotify(this, L"mouseleave");
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      // A double click is handled as a press; capture starts only when the point is inside and the
      // button is enabled.
      if (item_.Contains(event.mouse.x, event.mouse.y) && IsEnabled()) {
        state_ |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Invalidate();
        if (rich_event_ && manager_) manager_->SendNotify(this, L"buttondown");
      }
      return;
    case UIEVENT_BUTTONUP:
      // Release always clears pushed and captured, but activates only when released inside, so a
      // press dragged away cancels the click.
      if (state_ & UISTATE_CAPTURED) {
        bool inside = item_.Contains(event.mouse.x, event.mouse.y);
        state_ &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
        Invalidate();
        if (inside) Activate();
      }
      return;
    case UIEVENT_CONTEXTMENU:
      if (IsContextMenuUsed() && manager_) {
        // The point travels in the notification's two parameters: x as the WPARAM and y as the
        // last argument.
        manager_->SendNotify(this, L"menu", static_cast<WPARAM>(event.mouse.x), event.mouse.y);
      }
      return;
    default: break;
  }
  CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kButtonAttributes, *this, name, value)) return;
  CLabelUI::SetAttribute(name, value);
}

uint32_t CButtonUI::PaintState() const {
  uint32_t s = state_;
  // The focused and disabled bits are recomputed from the control's current state rather than
  // taken from state_.
  if (IsFocused()) s |= UISTATE_FOCUSED;
  else s &= ~UISTATE_FOCUSED;
  if (!IsEnabled()) s |= UISTATE_DISABLED;
  else s &= ~UISTATE_DISABLED;
  if (manager_ && manager_->GetPaintWindow() && !platform::IsWindowEnabled(manager_->GetPaintWindow())) {
    s &= UISTATE_DISABLED;
  }
  return s;
}

void CButtonUI::MakeStateImages() {
  // Images are cut from the strip only once: once normal_image_ is set this returns early, and an
  // explicit normalimage prevents it altogether.
  if (state_image_.empty() || state_count_ <= 0 || !normal_image_.empty() || !manager_) return;
  ImageSpec spec;
  ParseImageSpec(state_image_, {}, nullptr, &spec);
  const ImageRecord* image = manager_->GetOrLoadImage(spec.name, spec.restype, spec.mask);
  if (!image) return;
  // The strip is split into equal cells: a 400-pixel image with statecount 4 gives 100-pixel
  // cells, and index 2 takes source 200,0,300,height for the pushed image.
  const int strip = image->width / state_count_;
  auto make = [&](int index) {
    wchar_t buf[512];
    std::swprintf(buf, 512, L"res='%ls' restype='%ls' dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", spec.name.c_str(),
                  spec.restype.c_str(), 0, 0, item_.width(), item_.height(), strip * index, 0, strip * (index + 1),
                  image->height);
    return std::wstring(buf);
  };
  normal_image_ = make(0);
  if (state_count_ > 1) hot_image_ = make(1);
  // Cells are normal, hot, pushed and disabled in that order; with only two cells, pushed reuses
  // the hot cell.
  if (state_count_ == 2) pushed_image_ = make(1);
  if (state_count_ > 2) pushed_image_ = make(2);
  if (state_count_ > 3) disabled_image_ = make(3);
}

void CButtonUI::PaintBkColor(gdi::DC& dc) {
  uint32_t s = PaintState();
  Color c = 0;
  // Disabled comes before pushed, which comes before hot; a zero colour means unset and falls
  // through, ending at the label's background.
  if ((s & UISTATE_DISABLED) && disabled_bk_color_) c = disabled_bk_color_;
  else if ((s & UISTATE_PUSHED) && pushed_bk_color_) c = pushed_bk_color_;
  else if ((s & UISTATE_HOT) && hot_bk_color_) c = hot_bk_color_;
  if (c) {
    FillColor(dc, item_, c);
    return;
  }
  CLabelUI::PaintBkColor(dc);
}

void CButtonUI::PaintStatusImage(gdi::DC& dc) {
  MakeStateImages();
  uint32_t s = PaintState();
  const std::wstring* image = nullptr;
  if (s & UISTATE_DISABLED) image = &disabled_image_;
  else if (s & UISTATE_PUSHED) image = &pushed_image_;
  else if (s & UISTATE_HOT) image = &hot_image_;
  else if (s & UISTATE_FOCUSED) image = &focused_image_;
  // If the chosen state image is empty or fails to draw, the normal image is drawn instead.
  if (image && !image->empty() && DrawImage(dc, *image)) return;
  if (!normal_image_.empty()) DrawImage(dc, normal_image_);
}

void CButtonUI::PaintForeImage(gdi::DC& dc) {
  // The hot fore image replaces the label's fore image only while the button is hot.
  if ((PaintState() & UISTATE_HOT) && !hot_fore_image_.empty()) {
    DrawImage(dc, hot_fore_image_);
    return;
  }
  CLabelUI::PaintForeImage(dc);
}

void CButtonUI::PaintText(gdi::DC& dc) {
  std::wstring text = GetText();
  if (text.empty()) return;
  uint32_t s = PaintState();
  Color color = text_color_;
  int font = font_;
  // Colour and font are chosen independently in the same state order; a font index below 0 means
  // unset.
  if ((s & UISTATE_PUSHED) && pushed_text_color_) color = pushed_text_color_;
  else if ((s & UISTATE_HOT) && hot_text_color_) color = hot_text_color_;
  else if ((s & UISTATE_FOCUSED) && focused_text_color_) color = focused_text_color_;
  if ((s & UISTATE_PUSHED) && pushed_font_ >= 0) font = pushed_font_;
  else if ((s & UISTATE_HOT) && hot_font_ >= 0) font = hot_font_;
  else if ((s & UISTATE_FOCUSED) && focused_font_ >= 0) font = focused_font_;
  DrawLabelText(dc, text, CurrentTextColor(color), font);
}

}  // namespace UiKit
