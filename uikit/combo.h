// CComboUI: a closed box showing the selected item's text, whose items
// (CListLabelElementUI children) open in a drop-down pop-up window
// (CComboWnd) below it, or above it when there is no room below.
//
// Selection: a click on an item in the drop-down, the wheel over the closed
// box (with "scrollselect"), and the keys Up, Down, Page Up, Page Down,
// Home and End while the box has the focus (also while it is open; Return,
// Escape and F4 then close it, F4 opens it). Every change raises
// "itemselect" (wParam the new index, lParam the old one); opening raises
// "predropdown" and then "dropdown".
//
// The drop-down is as wide as the box (or the "dropboxsize" width) and as
// high as its items need plus the "dropboxinset" and 4, at most the
// "dropboxsize" height (150 by default); longer lists scroll with the
// wheel and follow the selection. It closes when an item is clicked, when
// the owner window is clicked elsewhere, moves, changes size or loses the
// activation, and on Return, Escape or F4. While it is open the items live
// in its window; they return to the box when it closes.
#pragma once

#include <string>

#include "uikit/attribute_text.h"
#include "uikit/container.h"
#include "uikit/list_element.h"
#include "uikit/paint_manager.h"
#include "uikit/window_wnd.h"

namespace UiKit {

class CComboUI;

// The drop-down's list: a vertical layout that shows the combo's items
// without owning them, scrolled so that the selected item is in view.
class CComboBodyUI : public CVerticalLayoutUI {
 public:
  ~CComboBodyUI() override;
  std::wstring_view GetClass() const override { return L"ComboBodyUI"; }
  // Shows the items (not yet attached to a manager); ReleaseItems gives them back.
  void TakeItems(CContainerUI* from);
  void ReleaseItems();
  int GetScrollPos() const { return scroll_; }
  int GetScrollRange() const { return std::max(0, content_ - view_); }
  void SetScrollPos(int y);
  void EnsureVisible(int index);

  void SetPos(UiRect rect, bool need_invalidate = true) override;
  void DoEvent(UiEvent& event) override;
  bool DoPaint(platform::gdi::DC& dc, const UiRect& paint, CControlUI* stop) override;
  CControlUI* FindControl(FindControlProc proc, void* data, uint32_t flags) override;

 private:
  int scroll_ = 0, content_ = 0, view_ = 0;
};

class CComboWnd : public CWindowWnd, public INotifyUI, public IMessageFilterUI {
 public:
  explicit CComboWnd(CComboUI* owner) : owner_(owner) {}
  // Creates and shows the drop-down; false when it could not.
  bool Open();
  // The combo goes away first: the items return at once, no more calls.
  void Detach();
  CComboBodyUI* GetBody() const { return body_; }
  CPaintManagerUI& GetManager() { return manager_; }

  void Notify(UiNotify& msg) override;
  // A filter on the owner window's messages: clicks elsewhere, moves,
  // size changes and the loss of activation close the drop-down.
  LRESULT MessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, bool& handled) override;

 protected:
  std::wstring_view GetWindowClassName() const override { return L"ComboWnd"; }
  LRESULT HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) override;
  void OnFinalMessage(HWND) override;

 private:
  // The screen rectangle by the drop box size rules.
  UiRect PlaceBelowOrAbove() const;
  void ReturnItems();

  CComboUI* owner_;
  CPaintManagerUI manager_;
  CComboBodyUI* body_ = nullptr;
  bool close_posted_ = false;
};

class CComboUI : public CContainerUI, public IListOwnerUI {
 public:
  CComboUI();
  ~CComboUI() override;

  std::wstring_view GetClass() const override { return L"ComboUI"; }
  void* GetInterface(std::wstring_view name) override;
  uint32_t GetControlFlags() const override;
  // Triggers the drop-down: "predropdown", then, when none is open, the
  // drop-down opens and "dropdown" follows.
  bool Activate() override;

  // The selected item's text (empty without a selection).
  std::wstring GetText() const override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
  void Move(UiSize offset, bool need_invalidate = true) override;

  // Items: CListElementUI children. Changing them closes an open drop-down.
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  bool RemoveAt(int index) override;
  void RemoveAll() override;

  // IListOwnerUI
  const ListInfo* GetListInfo() const override { return &info_; }
  int GetCurSel() const override { return cur_sel_; }
  bool SelectItem(int index, bool take_focus = false) override;
  CControlUI* GetOwnerControl() override { return this; }
  void DoEvent(UiEvent& event) override;
  // ChooseItem: as SelectItem.
  bool ChooseItem(int index, bool take_focus = false) { return SelectItem(index, take_focus); }

  ListInfo& ListInfoForChange() { return info_; }
  UiSize GetDropBoxSize() const { return drop_size_; }
  void SetDropBoxSize(UiSize size) { drop_size_ = size; }
  const UiRect& GetDropBoxInset() const { return drop_inset_; }
  const std::wstring& GetDropBoxAttributeList() const { return drop_attributes_; }
  bool IsScrollSelect() const { return scroll_select_; }
  // The open drop-down, or null.
  CComboWnd* GetDropDown() const { return drop_; }
  void CloseDropDown();

  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  CControlUI* FindControl(FindControlProc proc, void* data, uint32_t flags) override;
  bool DoPaint(platform::gdi::DC& dc, const UiRect& paint, CControlUI* stop) override;
  void PaintStatusImage(platform::gdi::DC& dc) override;
  void PaintText(platform::gdi::DC& dc) override;

 protected:
  void OnHiddenOrDisabled() override;

 private:
  friend class CComboWnd;
  static const AttributeRule<CComboUI> kAttributes[39];
  // Items from `from` on learn their index.
  void Reindex(int from);
  // The next item that can be selected from `start` in `step` direction, or -1.
  int FindSelectable(int start, int step) const;
  void OnDropDownClosed();

  int cur_sel_ = -1;
  uint32_t state_ = 0;
  ListInfo info_;
  uint32_t text_style_ = platform::gdi::DT_VCENTER | platform::gdi::DT_SINGLELINE;
  int font_ = -1;
  Color text_color_ = 0, disabled_text_color_ = 0;
  UiRect text_padding_;
  bool show_html_ = false, scroll_select_ = false;
  std::wstring normal_image_, hot_image_, pushed_image_, focused_image_, disabled_image_;
  std::wstring drop_attributes_;
  UiSize drop_size_{0, 150};
  UiRect drop_inset_;
  CComboWnd* drop_ = nullptr;
};

}  // namespace UiKit
