/*
 * Implements list items. The base item turns mouse presses into selection requests on its owner,
 * keeps a hot flag while the mouse is over it, and paints its background by state from the owner's
 * ListInfo. The label item sizes and draws one text with the owner's font, padding and colours.
 * The owner (IListOwnerUI) holds the selection and the shared look, and items read ListInfo again
 * at each paint and measure. Without an owner, an item paints only the common control background
 * and no item text.
 */
#include "uikit/list_element.h"

#include "uikit/attribute_text.h"
#include "uikit/markup_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// Alternate rows: the row colour a little darker (white rows get a light grey).
Color Alternate(Color c) {
  // A colour with zero alpha, including the unset value 0, becomes a fixed light grey.
  if ((c >> 24) == 0) return 0xFFF7F7F7;
  // Each colour channel is cut to 96% and alpha is kept; for example 0xFF808080 gives 128 * 96 /
  // 100 = 122, so 0xFF7A7A7A.
  auto dim = [](uint32_t v) { return v * 96 / 100; };
  return (c & 0xFF000000u) | dim((c >> 16) & 0xFF) << 16 | dim((c >> 8) & 0xFF) << 8 | dim(c & 0xFF);
}

}  // namespace

// ---- CListElementUI -------------------------------------------------------------------------

void* CListElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListItem") return this;
  return CControlUI::GetInterface(name);
}

void CListElementUI::Select(bool selected) {
  // When the state is unchanged there is no repaint.
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
}

void CListElementUI::SetEnabled(bool enabled) {
  CControlUI::SetEnabled(enabled);
  // Disabling clears the hot flag, so an item enabled again does not look hot until the mouse
  // enters it again.
  if (!IsEnabled()) hot_ = false;
}

CPaintManagerUI* CListElementUI::FontManager() const {
  // Before the item is attached to a manager, the owner control's manager is used, so EstimateSize
  // can measure fonts early.
  if (manager_) return manager_;
  CControlUI* owner = owner_ ? owner_->GetOwnerControl() : nullptr;
  return owner ? owner->GetManager() : nullptr;
}

void CListElementUI::DoEvent(UiEvent& event) {
  // When the item does not take the mouse, mouse events go to the parent, or to the base handling
  // when there is no parent.
  if (!IsMouseEnabled() && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CControlUI::DoEvent(event);
    return;
  }
  switch (event.kind) {
    case UIEVENT_BUTTONDOWN:
      if (IsEnabled() && owner_) {
        // With Control held, a selected item asks for index -1 (no selection) and an unselected
        // one asks for itself. Both requests ask the owner to take the focus.
        if (event.key_state & platform::MK_CONTROL) {
          // With Control held the item toggles.
          owner_->SelectItem(selected_ ? -1 : index_, true);
        } else {
          owner_->SelectItem(index_, true);
        }
        // The extra "buttondown" notification is sent only when rich events are on.
        if (rich_event_ && manager_) manager_->SendNotify(this, L"buttondown");
      }
      return;
    case UIEVENT_BUTTONUP:
      // "itemclick" is sent on every enabled button-up, whether or not the press changed the
      // selection.
      if (IsEnabled() && manager_) manager_->SendNotify(this, L"itemclick");
      return;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        hot_ = true;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      if (hot_) {
        hot_ = false;
        Invalidate();
      }
      return;
    // Mouse moves stop here and do not reach the base handling.
    case UIEVENT_MOUSEMOVE: return;
    case UIEVENT_KEYDOWN:
      // Keys go to the owner, which moves the selection.
      if (owner_) owner_->DoEvent(event);
      return;
    default: break;
  }
  CControlUI::DoEvent(event);
}

void CListElementUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"selected") {
    // Only a true value has an effect, and it selects the item through the owner. The owner and
    // index must already be set when this attribute is applied, or it is ignored.
    if (ParseBool(value) && owner_) owner_->SelectItem(index_);
    return;
  }
  // Geometry, names and the like are the common attributes; the rest (an
  // item text padding, say: items take the owner's) is kept aside.
  CControlUI::SetAttribute(name, value);
}

void CListElementUI::PaintBkColor(gdi::DC& dc) {
  CControlUI::PaintBkColor(dc);
  const ListInfo* info = owner_ ? owner_->GetListInfo() : nullptr;
  if (!info) return;
  Color bk;
  const std::wstring* image;
  // The state is chosen in this order: disabled, then selected, then hot, then normal. Only normal
  // rows alternate, and only at odd indexes.
  if (!IsEnabled()) {
    bk = info->disabled_bk_color;
    image = &info->disabled_image;
  } else if (selected_) {
    bk = info->selected_bk_color;
    image = &info->selected_image;
  } else if (hot_) {
    bk = info->hot_bk_color;
    image = &info->hot_image;
  } else {
    bk = info->bk_color;
    image = &info->bk_image;
    if (info->alternate_bk && (index_ % 2) == 1) bk = Alternate(bk);
  }
  // The state colour is filled over the control's own background, and then the state image is
  // drawn on top.
  FillColor(dc, item_, bk);
  if (!image->empty()) DrawImage(dc, *image);
  // The separator line is the item's bottom pixel row, inside its rectangle.
  if (info->line_color) FillColor(dc, {item_.left, item_.bottom - 1, item_.right, item_.bottom}, info->line_color);
}

// ---- CListLabelElementUI ----------------------------------------------------------------------

void* CListLabelElementUI::GetInterface(std::wstring_view name) {
  if (name == L"ListLabelElement") return this;
  return CListElementUI::GetInterface(name);
}

UiSize CListLabelElementUI::EstimateSize(UiSize available) {
  // Width is the fixed width or all the available width. A fixed height is returned as it is.
  UiSize size{fixed_.cx > 0 ? fixed_.cx : available.cx, fixed_.cy};
  if (size.cy > 0) return size;
  CPaintManagerUI* m = FontManager();
  const ListInfo* info = owner_ ? owner_->GetListInfo() : nullptr;
  if (!m || !info) return size;
  // Example: a font 16 high with text padding 2 and 2 gives 16 + 2 + 2 + 8 = 28. The padding is
  // not scaled here, although it is scaled when painting.
  size.cy = m->GetFont(info->font).metrics().height + info->text_padding.top + info->text_padding.bottom + 8;
  return size;
}

void CListLabelElementUI::PaintText(gdi::DC& dc) {
  const ListInfo* info = owner_ ? owner_->GetListInfo() : nullptr;
  if (!info || !manager_ || text_.empty()) return;
  Color color = info->text_color;
  // Later assignments win, so the order is disabled over selected over hot over normal. The hot
  // and selected colours count only when they are non-zero; the disabled colour always applies.
  if (hot_ && info->hot_text_color) color = info->hot_text_color;
  if (selected_ && info->selected_text_color) color = info->selected_text_color;
  if (!IsEnabled()) color = info->disabled_text_color;
  const UiRect& p = info->text_padding;
  UiRect rc{item_.left + manager_->Scale(p.left), item_.top + manager_->Scale(p.top),
            item_.right - manager_->Scale(p.right), item_.bottom - manager_->Scale(p.bottom)};
  if (info->show_html) {
    // Markup is drawn without a link list, so item links are not recorded and never take the hover
    // colour.
    DrawMarkupText(dc, manager_, &rc, text_, color, nullptr, 0, info->font, info->text_style);
  } else {
    DrawPlainText(dc, manager_, &rc, text_, color, info->font, info->text_style);
  }
}

}  // namespace UiKit
