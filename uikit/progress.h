// CProgressUI: a label with a filled part for a value between min and max;
// the fill grows from the left (horizontal) or from the bottom.
#pragma once

#include "uikit/label.h"

namespace UiKit {

class CProgressUI : public CLabelUI {
 public:
  CProgressUI();

  std::wstring_view GetClass() const override { return L"ProgressUI"; }
  void* GetInterface(std::wstring_view name) override;

  bool IsHorizontal() const { return horizontal_; }
  void SetHorizontal(bool on);
  int GetMinValue() const { return min_value_; }
  void SetMinValue(int v);
  int GetMaxValue() const { return max_value_; }
  void SetMaxValue(int v);
  int GetValue() const { return value_; }
  // Ignored when outside [min, max] or equal to the current value.
  void SetValue(int v);
  void SetStretchForeImage(bool on);
  // Replaces the text with "<percent>%" after each value change (off by default).
  void SetShowPercentText(bool on) { show_percent_ = on; }

  // The filled part, in window coordinates.
  UiRect FilledRect() const;

  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintForeColor(platform::gdi::DC& dc) override;
  void PaintForeImage(platform::gdi::DC& dc) override;

 private:
  void Normalize();

  bool horizontal_ = true, stretch_fore_ = true, show_percent_ = false;
  int min_value_ = 0, max_value_ = 100, value_ = 0;
};

}  // namespace UiKit
