/*
 * Option and check-box controls: COptionUI adds a selected state on top of CButtonUI and registers
 * itself with the paint manager under its group name, so selecting one member silently deselects
 * its peers. Attributes are applied through a name table first, and anything unmatched goes to the
 * button. The paint overrides use the selected colours, images and font only while selected and
 * only when they are set; otherwise they fall back to the button's painting. CCheckBoxUI can
 * toggle itself on a mouse press.
 */
#include "uikit/option.h"

#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// Each entry maps an attribute name to a setter. Values are parsed here, so bad input is handled
// by ParseBool, ParseInt or ParseColor.
const AttributeRule<COptionUI> kOptionAttributes[] = {
    {L"group", [](COptionUI& c, std::wstring_view v) { c.SetGroup(v); }},
    {L"selected", [](COptionUI& c, std::wstring_view v) { c.Selected(ParseBool(v)); }},
    {L"selectedimage", [](COptionUI& c, std::wstring_view v) { c.SetSelectedImage(v); }},
    {L"selectedhotimage", [](COptionUI& c, std::wstring_view v) { c.SetSelectedHotImage(v); }},
    {L"selectedpushedimage", [](COptionUI& c, std::wstring_view v) { c.SetSelectedPushedImage(v); }},
    {L"selectedforeimage", [](COptionUI& c, std::wstring_view v) { c.SetSelectedForeImage(v); }},
    {L"selectedstateimage", [](COptionUI& c, std::wstring_view v) { c.SetSelectedStateImage(v); }},
    {L"selectedstatecount", [](COptionUI& c, std::wstring_view v) { c.SetSelectedStateCount(ParseInt(v)); }},
    {L"selectedbkcolor", [](COptionUI& c, std::wstring_view v) { c.SetSelectedBkColor(ParseColor(v)); }},
    {L"selectedtextcolor", [](COptionUI& c, std::wstring_view v) { c.SetSelectedTextColor(ParseColor(v)); }},
    {L"selectedfont", [](COptionUI& c, std::wstring_view v) { c.SetSelectedFont(ParseInt(v)); }},
};

}  // namespace

COptionUI::~COptionUI() {
  // Unregisters on destruction so the manager's group list never keeps a pointer to a destroyed
  // option.
  if (manager_ && !group_.empty()) manager_->RemoveOptionGroup(group_, this);
}

void* COptionUI::GetInterface(std::wstring_view name) {
  if (name == L"Option") return this;
  return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  // Leaves the old manager's group only when the manager actually changes. Registration below runs
  // after the base call because that call is what updates manager_.
  if (manager_ && manager_ != manager && !group_.empty()) manager_->RemoveOptionGroup(group_, this);
  CButtonUI::SetManager(manager, parent, init);
  if (manager_ && !group_.empty()) manager_->AddOptionGroup(group_, this);
}

void COptionUI::SetGroup(std::wstring_view group) {
  if (group_ == group) return;
  if (manager_ && !group_.empty()) manager_->RemoveOptionGroup(group_, this);
  group_ = group;
  if (manager_ && !group_.empty()) manager_->AddOptionGroup(group_, this);
  Selected(selected_, false);
}

void COptionUI::Selected(bool selected, bool notify) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected_) state_ |= UISTATE_SELECTED;
  else state_ &= ~UISTATE_SELECTED;
  if (manager_) {
    // Peers are deselected with notify false, so only this option sends selectchanged. Their
    // selected flag is cleared and they are invalidated.
    if (selected_ && !group_.empty()) {
      for (CControlUI* peer : manager_->GetOptionGroup(group_)) {
        if (peer != this) static_cast<COptionUI*>(peer)->Selected(false, false);
      }
    }
    if (notify) manager_->SendNotify(this, L"selectchanged", SelectChangedParam());
  }
  Invalidate();
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  // A grouped option only ever becomes selected on activation, so clicking it again keeps it
  // selected; an ungrouped one toggles.
  if (!group_.empty()) Selected(true);
  else Selected(!selected_);
  return true;
}

void COptionUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kOptionAttributes, *this, name, value)) return;
  CButtonUI::SetAttribute(name, value);
}

void COptionUI::PaintBkColor(gdi::DC& dc) {
  // A colour of 0 counts as unset, so the button's background is used instead.
  if (selected_ && selected_bk_color_) {
    FillColor(dc, item_, selected_bk_color_);
    return;
  }
  CButtonUI::PaintBkColor(dc);
}

void COptionUI::PaintStatusImage(gdi::DC& dc) {
  if (selected_) {
    uint32_t s = PaintState();
    const std::wstring* image = &selected_image_;
    // The pushed image wins over the hot one. If the chosen image is empty or fails to draw, the
    // plain selected image is tried next, and then the button's own images.
    if ((s & UISTATE_PUSHED) && !selected_pushed_image_.empty()) image = &selected_pushed_image_;
    else if ((s & UISTATE_HOT) && !selected_hot_image_.empty()) image = &selected_hot_image_;
    if (!image->empty() && DrawImage(dc, *image)) return;
    if (image != &selected_image_ && !selected_image_.empty() && DrawImage(dc, selected_image_)) return;
  }
  CButtonUI::PaintStatusImage(dc);
}

void COptionUI::PaintForeImage(gdi::DC& dc) {
  if (selected_ && !selected_fore_image_.empty()) {
    DrawImage(dc, selected_fore_image_);
    return;
  }
  CButtonUI::PaintForeImage(dc);
}

void COptionUI::PaintText(gdi::DC& dc) {
  // Zero colour and negative font mean unset. For example, with colour 0 and font 2, the text is
  // drawn in text_color_ with font 2.
  if (!selected_ || (!selected_text_color_ && selected_font_ < 0)) {
    CButtonUI::PaintText(dc);
    return;
  }
  std::wstring text = GetText();
  if (text.empty()) return;
  Color color = selected_text_color_ ? selected_text_color_ : text_color_;
  DrawLabelText(dc, text, CurrentTextColor(color), selected_font_ >= 0 ? selected_font_ : font_);
}

// ---- check box ----------------------------------------------------------------------------------

void* CCheckBoxUI::GetInterface(std::wstring_view name) {
  if (name == L"CheckBox") return this;
  return COptionUI::GetInterface(name);
}

void CCheckBoxUI::DoEvent(UiEvent& event) {
  // Press or double-click inside the item toggles the check and sends checkclick. Returning skips
  // COptionUI's event handling for this event.
  if (auto_check_ && IsEnabled() && IsMouseEnabled() &&
      (event.kind == UIEVENT_BUTTONDOWN || event.kind == UIEVENT_DBLCLICK) &&
      item_.Contains(event.mouse.x, event.mouse.y)) {
    Selected(!selected_);
    if (manager_) manager_->SendNotify(this, L"checkclick");
    Invalidate();
    return;
  }
  COptionUI::DoEvent(event);
}

void CCheckBoxUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // This name is compared case-sensitively, in this exact spelling, before the option's table is
  // consulted.
  if (name == L"EnableAutoCheck") {
    SetAutoCheck(ParseBool(value));
    return;
  }
  COptionUI::SetAttribute(name, value);
}

}  // namespace UiKit
