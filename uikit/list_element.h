// List items and their owner: CListElementUI (an item that knows its owner
// and index, and is selected or hot) and CListLabelElementUI (an item that
// draws one text). The owner (a combo box) keeps the look shared by its
// items in a ListInfo: font, text style and padding, and colours and images
// per state.
#pragma once

#include <string>

#include "uikit/control.h"

namespace UiKit {

struct ListInfo {
  int font = -1;
  uint32_t text_style = platform::gdi::DT_VCENTER | platform::gdi::DT_SINGLELINE;
  UiRect text_padding;
  Color text_color = 0xFF000000, bk_color = 0;
  std::wstring bk_image;
  bool alternate_bk = false;
  Color selected_text_color = 0, selected_bk_color = 0xFFC1E3FF;
  std::wstring selected_image;
  Color hot_text_color = 0, hot_bk_color = 0xFFE9F5FF;
  std::wstring hot_image;
  Color disabled_text_color = 0xFFCCCCCC, disabled_bk_color = 0;
  std::wstring disabled_image;
  Color line_color = 0;
  bool show_html = false;
};

// What items need of their owner.
class IListOwnerUI {
 public:
  virtual ~IListOwnerUI() = default;
  virtual const ListInfo* GetListInfo() const = 0;
  virtual int GetCurSel() const = 0;
  // ChooseItem: false when nothing could be selected.
  virtual bool SelectItem(int index, bool take_focus = false) = 0;
  // The owner as a control (its manager draws the items' fonts and images).
  virtual CControlUI* GetOwnerControl() = 0;
  // Keys an item gets go to its owner.
  virtual void DoEvent(UiEvent& event) = 0;
};

class CListElementUI : public CControlUI {
 public:
  std::wstring_view GetClass() const override { return L"ListElementUI"; }
  void* GetInterface(std::wstring_view name) override;

  IListOwnerUI* GetOwner() const { return owner_; }
  void SetOwner(IListOwnerUI* owner) { owner_ = owner; }
  int GetIndex() const { return index_; }
  void SetIndex(int index) { index_ = index; }
  bool IsSelected() const { return selected_; }
  // Marks the item (the owner keeps the selection; see SelectItem).
  void Select(bool selected = true);
  bool IsHot() const { return hot_; }

  void SetEnabled(bool enabled = true) override;
  void DoEvent(UiEvent& event) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  // Background and image by state, then the line under the item.
  void PaintBkColor(platform::gdi::DC& dc) override;

 protected:
  // The manager whose fonts the item measures with: its own, or its owner's
  // before it is attached.
  CPaintManagerUI* FontManager() const;

  IListOwnerUI* owner_ = nullptr;
  int index_ = -1;
  bool selected_ = false, hot_ = false;
};

class CListLabelElementUI : public CListElementUI {
 public:
  std::wstring_view GetClass() const override { return L"ListLabelElementUI"; }
  void* GetInterface(std::wstring_view name) override;

  // Its fixed height, or the item font's height + the item text padding
  // top and bottom + 8.
  UiSize EstimateSize(UiSize available) override;
  void PaintText(platform::gdi::DC& dc) override;
};

}  // namespace UiKit
