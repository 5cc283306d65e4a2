/*
 * Implements the label control: SetAttribute looks names up in a table of setters, EstimateSize
 * measures the text when auto sizing is on, and PaintText draws the text within the text padding,
 * as plain text or as markup. Each setter stores its value and then either repaints (Invalidate)
 * or, for the two auto-size flags, asks the parent to lay out again, because those flags change
 * the size the label reports. With showhtml on, measuring and drawing both go through the markup
 * layout, so they follow the same wrapping rules. The text colour comes from CurrentTextColor,
 * which falls back to the manager's defaults.
 */
#include "uikit/label.h"

#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// Sets or clears one bit and keeps the others; for example style 0x24 with flag 0x8000 gives
// 0x8024 when on and 0x24 when off.
uint32_t WithFlag(uint32_t style, uint32_t flag, bool on) { return on ? style | flag : style & ~flag; }

// SetAttribute tries this table first. The align and valign entries start from the current style,
// so they change only the alignment bits.
const AttributeRule<CLabelUI> kLabelAttributes[] = {
    {L"align", [](CLabelUI& c, std::wstring_view v) { c.SetTextStyle(TextStyleWithAlign(c.GetTextStyle(), v)); }},
    {L"valign", [](CLabelUI& c, std::wstring_view v) { c.SetTextStyle(TextStyleWithVAlign(c.GetTextStyle(), v)); }},
    {L"endellipsis",
     [](CLabelUI& c, std::wstring_view v) {
       c.SetTextStyle(WithFlag(c.GetTextStyle(), gdi::DT_END_ELLIPSIS, ParseBool(v)));
     }},
    {L"wordbreak",
     [](CLabelUI& c, std::wstring_view v) {
       uint32_t s = c.GetTextStyle();
       // Word break and single line are switched as a pair, so after this attribute the style has
       // exactly one of the two.
       if (ParseBool(v)) s = (s & ~gdi::DT_SINGLELINE) | gdi::DT_WORDBREAK;
       else s = (s & ~gdi::DT_WORDBREAK) | gdi::DT_SINGLELINE;
       c.SetTextStyle(s);
     }},
    {L"noprefix",
     [](CLabelUI& c, std::wstring_view v) { c.SetTextStyle(WithFlag(c.GetTextStyle(), gdi::DT_NOPREFIX, ParseBool(v))); }},
    {L"font", [](CLabelUI& c, std::wstring_view v) { c.SetFont(ParseInt(v)); }},
    {L"textcolor", [](CLabelUI& c, std::wstring_view v) { c.SetTextColor(ParseColor(v)); }},
    {L"disabledtextcolor", [](CLabelUI& c, std::wstring_view v) { c.SetDisabledTextColor(ParseColor(v)); }},
    {L"textpadding", [](CLabelUI& c, std::wstring_view v) { c.SetTextPadding(ParseRect(v)); }},
    {L"showhtml", [](CLabelUI& c, std::wstring_view v) { c.SetShowHtml(ParseBool(v)); }},
    {L"autocalcwidth", [](CLabelUI& c, std::wstring_view v) { c.SetAutoCalcWidth(ParseBool(v)); }},
    {L"autocalcheight", [](CLabelUI& c, std::wstring_view v) { c.SetAutoCalcHeight(ParseBool(v)); }},
};

}  // namespace

// Before any attributes are set, text is one line, vertically centred, and left aligned because no
// horizontal flag is set.
CLabelUI::CLabelUI() : text_style_(gdi::DT_VCENTER | gdi::DT_SINGLELINE) {}

void* CLabelUI::GetInterface(std::wstring_view name) {
  if (name == L"Label") return this;
  return CControlUI::GetInterface(name);
}

void CLabelUI::SetTextStyle(uint32_t style) {
  text_style_ = style;
  Invalidate();
}

void CLabelUI::SetFont(int id) {
  font_ = id;
  Invalidate();
}

void CLabelUI::SetTextColor(Color c) {
  text_color_ = c;
  Invalidate();
}

void CLabelUI::SetDisabledTextColor(Color c) {
  disabled_text_color_ = c;
  Invalidate();
}

void CLabelUI::SetTextPadding(const UiRect& padding) {
  text_padding_ = padding;
  Invalidate();
}

void CLabelUI::SetShowHtml(bool on) {
  show_html_ = on;
  Invalidate();
}

void CLabelUI::SetAutoCalcWidth(bool on) {
  auto_calc_width_ = on;
  NeedParentUpdate();
}

void CLabelUI::SetAutoCalcHeight(bool on) {
  auto_calc_height_ = on;
  NeedParentUpdate();
}

UiSize CLabelUI::EstimateSize(UiSize available) {
  UiSize size = fixed_;
  // Without auto sizing, or before the label has a manager (no fonts to measure with), the fixed
  // size is returned unchanged.
  if ((!auto_calc_width_ && !auto_calc_height_) || !manager_) return size;
  const UiRect pad = text_padding_;
  // The width limit for measuring is 9999 when the width is the value being computed. Otherwise it
  // is the fixed width, or the available width when there is none, minus the horizontal padding.
  // For example, fixed 0, available 200 and padding 4 + 4 give 192.
  int width = auto_calc_width_ ? 9999 : (fixed_.cx > 0 ? fixed_.cx : available.cx) - pad.left - pad.right;
  UiRect measured;
  if (show_html_) {
    // The ellipsis flag is removed so the full text is measured rather than a shortened one.
    // DT_CALCRECT makes the layout return its extent without aligning it.
    measured = LayoutMarkupText(manager_, {0, 0, std::max(0, width), 9999}, GetText(), 0, font_,
                                (text_style_ & ~gdi::DT_END_ELLIPSIS) | gdi::DT_CALCRECT)
                   .extent;
  } else {
    measured = gdi::MeasureText(platform::WideToUtf8String(GetText()), {0, 0, std::max(0, width), 9999},
                                manager_->GetFont(font_), text_style_ & ~gdi::DT_END_ELLIPSIS);
  }
  // Padding is added back so the result is the outer size. Only the dimensions being calculated
  // replace the fixed ones.
  if (auto_calc_width_) size.cx = measured.width() + pad.left + pad.right;
  if (auto_calc_height_) size.cy = measured.height() + pad.top + pad.bottom;
  return size;
}

void CLabelUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kLabelAttributes, *this, name, value)) return;
  CControlUI::SetAttribute(name, value);
}

Color CLabelUI::CurrentTextColor(Color enabled_color) const {
  // A colour of 0 means unset. When enabled: the given colour, else the manager's font colour,
  // else opaque black. When disabled: the label's disabled colour, else the manager's disabled
  // colour, else a fixed grey.
  if (IsEnabled()) return enabled_color ? enabled_color : (manager_ ? manager_->GetDefaultFontColor() : 0xFF000000);
  if (disabled_text_color_) return disabled_text_color_;
  return manager_ ? manager_->GetDefaultDisabledColor() : 0xFFA7A6AA;
}

UiRect CLabelUI::TextRect() const {
  // Without a manager there is nothing to scale by, so the whole item rectangle is used and the
  // padding is ignored.
  if (!manager_) return item_;
  // Each side of the padding is scaled through the manager before it is taken off the item
  // rectangle.
  return {item_.left + manager_->Scale(text_padding_.left), item_.top + manager_->Scale(text_padding_.top),
          item_.right - manager_->Scale(text_padding_.right), item_.bottom - manager_->Scale(text_padding_.bottom)};
}

void CLabelUI::DrawLabelText(gdi::DC& dc, std::wstring_view text, Color color, int font) {
  if (text.empty() || !manager_) return;
  UiRect rc = TextRect();
  if (show_html_) {
    // Links take the window's link colour unless the control has a text colour of its own.
    Color markup_color = (IsEnabled() && text_color_ == 0 && color == CurrentTextColor(0)) ? 0 : color;
    // links_ is both input and output here: the last paint's rectangles let the layout find the
    // link under the mouse and draw it in the hover colour, and the new rectangles (at most
    // kMaxLinks) replace them.
    DrawMarkupText(dc, manager_, &rc, text, markup_color, &links_, kMaxLinks, font, text_style_);
    return;
  }
  DrawPlainText(dc, manager_, &rc, text, color, font, text_style_);
}

void CLabelUI::PaintText(gdi::DC& dc) {
  // With empty text nothing is drawn and links_ keeps its rectangles from the previous paint.
  std::wstring text = GetText();
  if (text.empty()) return;
  DrawLabelText(dc, text, CurrentTextColor(text_color_), font_);
}

}  // namespace UiKit
