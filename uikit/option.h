// COptionUI: a button with a selected state, alone (toggles) or in a named
// group (selecting one deselects the others); CCheckBoxUI: an option that
// can toggle on button down ("EnableAutoCheck") and reports its new state.
#pragma once

#include "uikit/button.h"

namespace UiKit {

class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;

  std::wstring_view GetClass() const override { return L"OptionUI"; }
  void* GetInterface(std::wstring_view name) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  bool Activate() override;

  const std::wstring& GetGroup() const { return group_; }
  void SetGroup(std::wstring_view group);
  bool IsSelected() const { return selected_; }
  // Changes the selection; "selectchanged" is raised when `notify` is on.
  // Nothing happens when the state is unchanged.
  virtual void Selected(bool selected, bool notify = true);

  void SetSelectedImage(std::wstring_view image) { selected_image_ = image; }
  void SetSelectedHotImage(std::wstring_view image) { selected_hot_image_ = image; }
  void SetSelectedPushedImage(std::wstring_view image) { selected_pushed_image_ = image; }
  void SetSelectedForeImage(std::wstring_view image) { selected_fore_image_ = image; }
  void SetSelectedStateImage(std::wstring_view image) { selected_state_image_ = image; }
  void SetSelectedStateCount(int count) { selected_state_count_ = count; }
  void SetSelectedBkColor(Color c) { selected_bk_color_ = c; }
  void SetSelectedTextColor(Color c) { selected_text_color_ = c; }
  void SetSelectedFont(int id) { selected_font_ = id; }

  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintBkColor(platform::gdi::DC& dc) override;
  void PaintStatusImage(platform::gdi::DC& dc) override;
  void PaintForeImage(platform::gdi::DC& dc) override;
  void PaintText(platform::gdi::DC& dc) override;

 protected:
  // The wParam of "selectchanged": 0 for an option.
  virtual WPARAM SelectChangedParam() const { return 0; }

  std::wstring group_;
  bool selected_ = false;
  std::wstring selected_image_, selected_hot_image_, selected_pushed_image_, selected_fore_image_;
  std::wstring selected_state_image_;
  int selected_state_count_ = 0;
  Color selected_bk_color_ = 0, selected_text_color_ = 0;
  int selected_font_ = -1;
};

class CCheckBoxUI : public COptionUI {
 public:
  std::wstring_view GetClass() const override { return L"CheckBoxUI"; }
  void* GetInterface(std::wstring_view name) override;

  bool IsAutoCheck() const { return auto_check_; }
  void SetAutoCheck(bool on) { auto_check_ = on; }
  bool GetCheck() const { return IsSelected(); }
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }

  void DoEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;

 protected:
  WPARAM SelectChangedParam() const override { return selected_ ? 1 : 0; }

  bool auto_check_ = false;
};

}  // namespace UiKit
