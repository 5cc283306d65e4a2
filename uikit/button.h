// CButtonUI: a label that reacts to the mouse and keyboard, with images,
// colours and fonts per state, and raises "click".
#pragma once

#include "uikit/label.h"

namespace UiKit {

class CButtonUI : public CLabelUI {
 public:
  std::wstring_view GetClass() const override { return L"ButtonUI"; }
  void* GetInterface(std::wstring_view name) override;
  uint32_t GetControlFlags() const override;
  bool Activate() override;
  void SetEnabled(bool enabled = true) override;

  uint32_t GetButtonState() const { return state_; }

  const std::wstring& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::wstring_view image);
  void SetHotImage(std::wstring_view image);
  void SetPushedImage(std::wstring_view image);
  void SetFocusedImage(std::wstring_view image);
  void SetDisabledImage(std::wstring_view image);
  void SetHotForeImage(std::wstring_view image);
  // One image holding `count` state strips side by side.
  void SetStateImage(std::wstring_view image);
  void SetStateCount(int count);
  void SetHotBkColor(Color c) { hot_bk_color_ = c; }
  void SetPushedBkColor(Color c) { pushed_bk_color_ = c; }
  void SetDisabledBkColor(Color c) { disabled_bk_color_ = c; }
  void SetHotTextColor(Color c) { hot_text_color_ = c; }
  void SetPushedTextColor(Color c) { pushed_text_color_ = c; }
  void SetFocusedTextColor(Color c) { focused_text_color_ = c; }
  void SetHotFont(int id) { hot_font_ = id; }
  void SetPushedFont(int id) { pushed_font_ = id; }
  void SetFocusedFont(int id) { focused_font_ = id; }
  void BindTabIndex(int index) { bind_tab_index_ = index; }
  void BindTabLayoutName(std::wstring_view name) { bind_tab_layout_ = name; }

  void DoEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintBkColor(platform::gdi::DC& dc) override;
  void PaintStatusImage(platform::gdi::DC& dc) override;
  void PaintForeImage(platform::gdi::DC& dc) override;
  void PaintText(platform::gdi::DC& dc) override;

 protected:
  // The state as painted: everything but "disabled" is cleared while the
  // owning window is disabled.
  uint32_t PaintState() const;
  // Builds the status images from the state strip image once its size is known.
  void MakeStateImages();

  uint32_t state_ = 0;
  std::wstring normal_image_, hot_image_, pushed_image_, focused_image_, disabled_image_, hot_fore_image_;
  std::wstring state_image_;
  int state_count_ = 0;
  Color hot_bk_color_ = 0, pushed_bk_color_ = 0, disabled_bk_color_ = 0;
  Color hot_text_color_ = 0, pushed_text_color_ = 0, focused_text_color_ = 0;
  int hot_font_ = -1, pushed_font_ = -1, focused_font_ = -1;
  int bind_tab_index_ = -1;
  std::wstring bind_tab_layout_;
};

}  // namespace UiKit
