// CEditUI: a text field. While it has the focus a native entry (CEditWnd,
// platform/win/native_edit.h) lies over it and takes the keyboard; the rest
// of the time the control paints its status image and its text itself
// (the tip text in the tip colour while empty, the password character for
// every character in password mode).
//
// The native entry opens when the edit takes the focus and closes when it
// loses it; its text changes are copied into the edit as they happen
// ("textchanged"), Return raises "return", Tab moves the focus on, and the
// text stays in the edit when the entry closes.
//
// The entry is a child of the edit's window also when that window is
// layered: the window composes its native children over its own pixels,
// so no separate pop-up in screen coordinates is needed there.
#pragma once

#include "uikit/label.h"
#include "uikit/window_wnd.h"

namespace platform {
struct NativeEditOptions;
}

namespace UiKit {

class CEditUI;

// The native entry of an edit; it deletes itself when its window goes.
class CEditWnd : public CWindowWnd {
 public:
  explicit CEditWnd(CEditUI* owner) : owner_(owner) {}
  bool Open(const UiRect& rect, const platform::NativeEditOptions& options, std::wstring_view text);
  // The edit goes away first: no more calls into it.
  void Detach() { owner_ = nullptr; }

 protected:
  std::wstring_view GetWindowClassName() const override { return L"Edit"; }
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND) override;

 private:
  CEditUI* owner_;
};

class CEditUI : public CLabelUI {
 public:
  CEditUI();
  ~CEditUI() override;

  std::wstring_view GetClass() const override { return L"EditUI"; }
  void* GetInterface(std::wstring_view name) override;
  uint32_t GetControlFlags() const override;

  // While the native entry is open its text is the edit's text.
  std::wstring GetText() const override;
  // Also updates an open native entry.
  void SetText(std::wstring_view text) override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
  void Move(UiSize offset, bool need_invalidate = true) override;

  bool IsReadOnly() const { return read_only_; }
  void SetReadOnly(bool on);
  bool IsNumberOnly() const { return number_only_; }
  void SetNumberOnly(bool on);
  bool IsAutoSelAll() const { return auto_sel_all_; }
  void SetAutoSelAll(bool on) { auto_sel_all_ = on; }
  bool IsPasswordMode() const { return password_; }
  void SetPasswordMode(bool on);
  wchar_t GetPasswordChar() const { return password_char_; }
  void SetPasswordChar(wchar_t c);
  int GetMaxChar() const { return max_char_; }
  void SetMaxChar(int max);
  const std::wstring& GetTipValue() const { return tip_value_; }
  void SetTipValue(std::wstring_view text);
  void SetTipValueColor(Color c);
  void SetNativeEditTextColor(Color c) { native_text_color_ = c; }
  void SetNativeEditBkColor(Color c) { native_bk_color_ = c; }
  void SetNormalImage(std::wstring_view image);
  void SetHotImage(std::wstring_view image);
  void SetFocusedImage(std::wstring_view image);
  void SetDisabledImage(std::wstring_view image);

  // The native entry's window while it is open, else 0.
  HWND GetNativeWindow() const;
  // Where the native entry lies: the text rectangle, cut to the font's
  // height and to every ancestor (empty when one is hidden).
  UiRect NativeRect() const;

  UiSize EstimateSize(UiSize available) override;
  void DoEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void PaintStatusImage(platform::gdi::DC& dc) override;
  void PaintText(platform::gdi::DC& dc) override;

 protected:
  void OnHiddenOrDisabled() override;

 private:
  friend class CEditWnd;
  void OpenNative();
  void CloseNative();
  void UpdateNative();
  platform::NativeEditOptions NativeOptions() const;
  // From the native entry: its text changed / it is going.
  void OnNativeChanged(std::wstring text);
  void OnNativeClosed(std::wstring text);

  CEditWnd* native_ = nullptr;
  uint32_t state_ = 0;
  int max_char_ = 255;
  bool read_only_ = false, number_only_ = false, auto_sel_all_ = false, password_ = false;
  wchar_t password_char_ = L'*';
  std::wstring tip_value_;
  Color tip_color_ = 0xFFBAC0C5;
  Color native_text_color_ = 0, native_bk_color_ = 0;
  std::wstring normal_image_, hot_image_, focused_image_, disabled_image_;
};

}  // namespace UiKit
