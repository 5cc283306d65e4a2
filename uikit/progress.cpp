/*
 * Implements the progress control, a label whose foreground paints only the part that matches the
 * value. Attribute text reaches the setters through the table below, and each setter invalidates
 * the control so the next paint uses the new values. When painting, FilledRect normalises the
 * range and cuts the filled part out of the control's rectangle. PaintForeColor fills that part,
 * and PaintForeImage draws the fore image limited to it.
 */
#include "uikit/progress.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// SetAttribute tries these names before the label's own. They are applied in skin order, so
// value='150' ahead of max='200' is dropped while max is still the default 100.
const AttributeRule<CProgressUI> kProgressAttributes[] = {
    {L"hor", [](CProgressUI& c, std::wstring_view v) { c.SetHorizontal(ParseBool(v)); }},
    {L"min", [](CProgressUI& c, std::wstring_view v) { c.SetMinValue(ParseInt(v)); }},
    {L"max", [](CProgressUI& c, std::wstring_view v) { c.SetMaxValue(ParseInt(v)); }},
    {L"value", [](CProgressUI& c, std::wstring_view v) { c.SetValue(ParseInt(v)); }},
    {L"isstretchfore", [](CProgressUI& c, std::wstring_view v) { c.SetStretchForeImage(ParseBool(v)); }},
};

}  // namespace

CProgressUI::CProgressUI() {
  text_style_ = gdi::DT_SINGLELINE | gdi::DT_CENTER;
  fixed_.cy = 12;
}

void* CProgressUI::GetInterface(std::wstring_view name) {
  if (name == L"Progress") return this;
  return CLabelUI::GetInterface(name);
}

void CProgressUI::SetHorizontal(bool on) {
  horizontal_ = on;
  Invalidate();
}

void CProgressUI::SetMinValue(int v) {
  min_value_ = v;
  Invalidate();
}

void CProgressUI::SetMaxValue(int v) {
  max_value_ = v;
  Invalidate();
}

void CProgressUI::SetValue(int v) {
  if (v == value_ || v < min_value_ || v > max_value_) return;
  value_ = v;
  if (show_percent_ && max_value_ > min_value_) {
    wchar_t buf[32];
    // The text is the position within the range, rounded: min 0, max 200, value 50 gives "25%".
    std::swprintf(buf, 32, L"%.0f%%", (value_ - min_value_) * 100.0 / (max_value_ - min_value_));
    text_ = buf;
  }
  Invalidate();
}

void CProgressUI::SetStretchForeImage(bool on) {
  stretch_fore_ = on;
  Invalidate();
}

void CProgressUI::Normalize() {
  // An empty or inverted range becomes one unit wide, so FilledRect never divides by zero. A value
  // left outside a changed range is pulled back into it.
  if (max_value_ <= min_value_) max_value_ = min_value_ + 1;
  value_ = std::clamp(value_, min_value_, max_value_);
}

UiRect CProgressUI::FilledRect() const {
  const_cast<CProgressUI*>(this)->Normalize();
  double fraction = static_cast<double>(value_ - min_value_) / (max_value_ - min_value_);
  UiRect rc = item_;
  // Example: width 200 and value 30 in 0..100 give right = left + 60. The vertical fill keeps the
  // bottom and moves the top up.
  if (horizontal_) rc.right = rc.left + static_cast<int>(item_.width() * fraction);
  else rc.top = rc.bottom - static_cast<int>(item_.height() * fraction);
  return rc;
}

void CProgressUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kProgressAttributes, *this, name, value)) return;
  CLabelUI::SetAttribute(name, value);
}

void CProgressUI::PaintForeColor(gdi::DC& dc) { FillColor(dc, FilledRect(), fore_color_); }

void CProgressUI::PaintForeImage(gdi::DC& dc) {
  if (fore_image_.empty()) return;
  // The image modifier takes rectangles relative to the control, hence the offset. At the minimum
  // value the part is empty and nothing is drawn.
  UiRect part = FilledRect().Offset(-item_.left, -item_.top);
  if (part.IsEmpty()) return;
  wchar_t modifier[128];
  // Stretched, the whole image is squeezed into the filled part. Otherwise the same rectangle is
  // used as the source, so the image is revealed as the value grows, without scaling.
  if (stretch_fore_) {
    std::swprintf(modifier, 128, L"dest='%d,%d,%d,%d'", part.left, part.top, part.right, part.bottom);
  } else {
    std::swprintf(modifier, 128, L"dest='%d,%d,%d,%d' source='%d,%d,%d,%d'", part.left, part.top, part.right,
                  part.bottom, part.left, part.top, part.right, part.bottom);
  }
  DrawImage(dc, fore_image_, modifier);
}

}  // namespace UiKit
