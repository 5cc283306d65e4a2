// CLabelUI: a control that draws its text (single line, vertically centred
// and left aligned unless its attributes say otherwise).
#pragma once

#include <vector>

#include "uikit/control.h"
#include "uikit/markup_text.h"

namespace UiKit {

class CLabelUI : public CControlUI {
 public:
  CLabelUI();

  std::wstring_view GetClass() const override { return L"LabelUI"; }
  void* GetInterface(std::wstring_view name) override;

  uint32_t GetTextStyle() const { return text_style_; }
  void SetTextStyle(uint32_t style);
  int GetFont() const { return font_; }
  void SetFont(int id);
  Color GetTextColor() const { return text_color_; }
  void SetTextColor(Color c);
  Color GetDisabledTextColor() const { return disabled_text_color_; }
  void SetDisabledTextColor(Color c);
  const UiRect& GetTextPadding() const { return text_padding_; }
  void SetTextPadding(const UiRect& padding);
  bool IsShowHtml() const { return show_html_; }
  void SetShowHtml(bool on);
  void SetAutoCalcWidth(bool on);
  void SetAutoCalcHeight(bool on);
  // The links of the markup text as last painted.
  const std::vector<MarkupLink>& GetLinks() const { return links_; }
  static constexpr size_t kMaxLinks = 64;

  UiSize EstimateSize(UiSize available) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintText(platform::gdi::DC& dc) override;

 protected:
  // The colour text is drawn in now: the enabled or disabled colour, or the
  // manager's defaults for either when unset.
  Color CurrentTextColor(Color enabled_color) const;
  // Draws `text` within the text padding, as markup with "showhtml".
  void DrawLabelText(platform::gdi::DC& dc, std::wstring_view text, Color color, int font);
  UiRect TextRect() const;

  uint32_t text_style_;
  int font_ = -1;
  Color text_color_ = 0, disabled_text_color_ = 0;
  UiRect text_padding_;
  bool show_html_ = false, auto_calc_width_ = false, auto_calc_height_ = false;
  std::vector<MarkupLink> links_;
};

}  // namespace UiKit
