// Containers: CContainerUI (children over its whole inner rectangle, float
// children placed by the float rule) and the vertical and horizontal
// layouts. A container owns its children: removing one deletes it (through
// the manager's deferred deletion while events are being handled).
#pragma once

#include <vector>

#include "uikit/control.h"

namespace UiKit {

class CContainerUI : public CControlUI, public IContainerUI {
 public:
  CContainerUI() = default;
  ~CContainerUI() override;

  std::wstring_view GetClass() const override { return L"ContainerUI"; }
  void* GetInterface(std::wstring_view name) override;

  // IContainerUI
  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;
  int GetCount() const override { return static_cast<int>(items_.size()); }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  bool RemoveAt(int index) override;
  void RemoveAll() override;

  const UiRect& GetInset() const { return inset_; }
  void SetInset(const UiRect& inset);
  int GetChildPadding() const { return child_padding_; }
  void SetChildPadding(int padding);
  uint32_t GetChildAlign() const { return child_align_; }
  uint32_t GetChildVAlign() const { return child_valign_; }
  bool IsMouseChildEnabled() const { return mouse_child_; }
  void SetMouseChildEnabled(bool on) { mouse_child_ = on; }

  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
  void Move(UiSize offset, bool need_invalidate = true) override;
  void DoEvent(UiEvent& event) override;
  bool DoPaint(platform::gdi::DC& dc, const UiRect& paint, CControlUI* stop) override;
  void SetAttribute(std::wstring_view name, std::wstring_view value) override;
  CControlUI* FindControl(FindControlProc proc, void* data, uint32_t flags) override;

 protected:
  // The rectangle children are laid out in: the item less the inset.
  UiRect InnerRect() const;
  // Places a floating child by its float alignment or float position.
  void SetFloatPos(int index);
  // The vertical (or horizontal) layout: fixed children take their size,
  // the others share what is left equally, the last taking what rounding
  // leaves; child padding between them; alignment as a block along the line
  // (no stretching child) and per child across it.
  void LayOutLine(bool vertical);

  std::vector<CControlUI*> items_;
  UiRect inset_;
  int child_padding_ = 0;
  uint32_t child_align_ = 0;   // FLOAT_ALIGN_CENTER / FLOAT_ALIGN_RIGHT, horizontal placement
  uint32_t child_valign_ = 0;  // FLOAT_ALIGN_VCENTER / FLOAT_ALIGN_BOTTOM, vertical placement
  bool mouse_child_ = true;
  bool vscrollbar_ = false, hscrollbar_ = false;
  int scroll_step_ = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"VerticalLayoutUI"; }
  void* GetInterface(std::wstring_view name) override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::wstring_view GetClass() const override { return L"HorizontalLayoutUI"; }
  void* GetInterface(std::wstring_view name) override;
  void SetPos(UiRect rect, bool need_invalidate = true) override;
};

}  // namespace UiKit
