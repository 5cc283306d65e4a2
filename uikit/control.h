// CControlUI: the base of every control.
//
// A control keeps its own state (name, text, rectangle, sizes, colours,
// border, images, flags), applies its attributes from its class's attribute
// table (attribute_text.h), paints itself in fixed steps, and reacts to
// UiEvents. A new control derives from CControlUI (or one of its
// subclasses) and, in one class, adds:
//   - GetClass() and GetInterface() answers,
//   - its attribute table and SetAttribute(), which tries the table and
//     passes other names to its base,
//   - the painting steps it changes (PaintStatusImage, PaintText, ...),
//   - DoEvent() for the events it handles, passing the rest to its base,
// and registers a constructor in the control factory.
//
// The control tree belongs to the paint manager (paint_manager.h): a
// container owns and deletes its children, the manager owns the root.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"
#include "uikit/ui_base.h"

namespace UiKit {

// Relative float position: four fractions of the parent's size.
struct FloatPercent {
  double left = 0, top = 0, right = 0, bottom = 0;
};

using FindControlProc = CControlUI* (*)(CControlUI* control, void* data);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // ---- identity ----
  const std::wstring& GetName() const { return name_; }
  virtual void SetName(std::wstring_view name);
  virtual std::wstring_view GetClass() const { return L"ControlUI"; }
  // The object viewed as the named interface ("Control", "Label", "Button",
  // "Option", "CheckBox", "Progress", "Container", "IContainer", ...), or null.
  virtual void* GetInterface(std::wstring_view name);
  virtual uint32_t GetControlFlags() const { return 0; }
  // The trigger (click, toggle); false when the control is hidden or disabled.
  virtual bool Activate();

  // ---- place in the tree ----
  CPaintManagerUI* GetManager() const { return manager_; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  CControlUI* GetParent() const { return parent_; }

  // ---- text ----
  virtual std::wstring GetText() const;
  virtual void SetText(std::wstring_view text);
  bool IsRichEvent() const { return rich_event_; }
  void SetRichEvent(bool on) { rich_event_ = on; }
  bool IsResourceText() const { return resource_text_; }

  // ---- position and size ----
  const UiRect& GetPos() const { return item_; }
  // Lays the control out at `rect` (containers place their children).
  virtual void SetPos(UiRect rect, bool need_invalidate = true);
  UiRect GetRelativePos() const;  // relative to the parent
  virtual UiRect GetClientPos() const { return item_; }
  virtual void Move(UiSize offset, bool need_invalidate = true);
  int GetWidth() const { return item_.width(); }
  int GetHeight() const { return item_.height(); }
  const UiRect& GetPadding() const { return padding_; }
  void SetPadding(const UiRect& padding);
  UiSize GetFixedXY() const { return fixed_xy_; }
  void SetFixedXY(UiSize xy);
  int GetFixedWidth() const { return fixed_.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return fixed_.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return min_.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return max_.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return min_.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return max_.cy; }
  void SetMaxHeight(int cy);
  const FloatPercent& GetFloatPercent() const { return float_percent_; }
  void SetFloatPercent(const FloatPercent& p);
  uint32_t GetFloatAlign() const { return float_align_; }
  void SetFloatAlign(uint32_t align);
  // The control's preferred size: its fixed width and height (0: not fixed).
  virtual UiSize EstimateSize(UiSize available);

  // ---- tooltip, cursor, shortcut, menu, user data ----
  std::wstring GetToolTip() const { return tooltip_; }
  void SetToolTip(std::wstring_view text);  // "<n>" becomes a line break
  int GetToolTipWidth() const { return tooltip_width_; }
  void SetToolTipWidth(int width) { tooltip_width_ = width; }
  int GetCursor() const { return cursor_; }
  void SetCursor(int cursor_id) { cursor_ = cursor_id; }
  wchar_t GetShortcut() const { return shortcut_; }
  void SetShortcut(wchar_t ch) { shortcut_ = ch; }
  bool IsContextMenuUsed() const { return menu_used_; }
  void SetContextMenuUsed(bool on) { menu_used_ = on; }
  const std::wstring& GetUserData() const { return user_data_; }
  void SetUserData(std::wstring_view text) { user_data_ = text; }
  const std::wstring& GetVirtualWnd() const { return virtual_wnd_; }
  void SetVirtualWnd(std::wstring_view name) { virtual_wnd_ = name; }

  // ---- state ----
  // Visible itself and not hidden by a hidden parent.
  virtual bool IsVisible() const { return visible_ && intern_visible_; }
  virtual void SetVisible(bool visible = true);
  // A container hiding its children calls this; it keeps their own flag.
  virtual void SetInternVisible(bool visible = true);
  virtual bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled = true);
  bool IsMouseEnabled() const { return mouse_enabled_; }
  virtual void SetMouseEnabled(bool enabled = true) { mouse_enabled_ = enabled; }
  bool IsKeyboardEnabled() const { return keyboard_enabled_; }
  virtual void SetKeyboardEnabled(bool enabled = true) { keyboard_enabled_ = enabled; }
  bool IsFocused() const { return focused_; }
  // Asks the manager to move the keyboard focus here.
  virtual void SetFocus();
  bool IsFloat() const { return float_; }
  void SetFloat(bool on = true);

  // ---- search ----
  virtual CControlUI* FindControl(FindControlProc proc, void* data, uint32_t flags);

  // ---- repaint and layout requests ----
  void Invalidate();
  bool IsUpdateNeeded() const { return update_needed_; }
  void NeedUpdate();
  void NeedParentUpdate();

  // ---- events ----
  // Called once when the tree is handed to a manager.
  virtual void Init();
  virtual void DoInit() {}
  // The event entry: the OnEvent delegates may swallow it, then DoEvent.
  void Event(UiEvent& event);
  // The control's own handling. A disabled control hands mouse events to
  // its parent.
  virtual void DoEvent(UiEvent& event);

  // ---- attributes ----
  // A value (or whole list text) equal to a registered style's name applies
  // that style instead; otherwise SetAttribute.
  void ApplyAttribute(std::wstring_view name, std::wstring_view value);
  void ApplyAttributeText(std::wstring_view list);
  // The class's own names, then the base class's.
  virtual void SetAttribute(std::wstring_view name, std::wstring_view value);
  // Unknown attributes are kept: the first value of a name wins.
  const std::wstring* GetCustomAttribute(std::wstring_view name) const;
  void AddCustomAttribute(std::wstring_view name, std::wstring_view value);

  // ---- painting ----
  // Paints the control where it meets `paint`; false ends the paint early
  // (when `stop` was reached).
  virtual bool Paint(platform::gdi::DC& dc, const UiRect& paint, CControlUI* stop = nullptr);
  virtual bool DoPaint(platform::gdi::DC& dc, const UiRect& paint, CControlUI* stop);
  virtual void PaintBkColor(platform::gdi::DC& dc);
  virtual void PaintBkImage(platform::gdi::DC& dc);
  virtual void PaintStatusImage(platform::gdi::DC& dc);
  virtual void PaintForeColor(platform::gdi::DC& dc);
  virtual void PaintForeImage(platform::gdi::DC& dc);
  virtual void PaintText(platform::gdi::DC& dc);
  virtual void PaintBorder(platform::gdi::DC& dc);
  virtual void DoPostPaint(platform::gdi::DC&, const UiRect&) {}
  // Draws an image text over the control (false: nothing loaded).
  bool DrawImage(platform::gdi::DC& dc, std::wstring_view image, std::wstring_view modifier = {});

  // ---- colours, border, images ----
  Color GetBkColor() const { return bk_color_; }
  void SetBkColor(Color c);
  void SetBkColor2(Color c);
  void SetBkColor3(Color c);
  void SetGradientVertical(bool vertical);
  void SetForeColor(Color c);
  Color GetBorderColor() const { return border_color_; }
  void SetBorderColor(Color c);
  void SetFocusBorderColor(Color c);
  int GetBorderSize() const { return border_size_; }
  void SetBorderSize(int size);
  void SetBorderSizes(const UiRect& sides);
  void SetBorderRound(UiSize round);
  const std::wstring& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::wstring_view image);
  const std::wstring& GetForeImage() const { return fore_image_; }
  void SetForeImage(std::wstring_view image);

  // Notification and event delegates; a delegate answering false stops the
  // ones after it (and, for events, the control's own handling).
  std::vector<std::function<bool(UiNotify&)>> OnNotify;
  std::vector<std::function<bool(UiEvent&)>> OnEvent;

 protected:
  // Called when the control has just been hidden or disabled: a control
  // that shows a window of its own (an edit's entry, a combo's list)
  // closes it here.
  virtual void OnHiddenOrDisabled() {}

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;
  std::wstring name_, text_, tooltip_, user_data_, virtual_wnd_;
  UiRect item_;   // as laid out
  UiRect paint_;  // the part being painted
  UiRect padding_;
  UiSize fixed_xy_, fixed_;
  UiSize min_{0, 0}, max_{9999, 9999};
  FloatPercent float_percent_;
  uint32_t float_align_ = 0;
  bool update_needed_ = true, menu_used_ = false, visible_ = true, intern_visible_ = true, enabled_ = true,
       mouse_enabled_ = true, keyboard_enabled_ = true, focused_ = false, float_ = false, rich_event_ = false,
       resource_text_ = false, drag_ = false, drop_ = false, color_hsl_ = false;
  Color bk_color_ = 0, bk_color2_ = 0, bk_color3_ = 0, fore_color_ = 0, border_color_ = 0, focus_border_color_ = 0;
  bool gradient_vertical_ = true;
  int border_size_ = 0, border_style_ = 0;
  UiRect border_sides_;  // per-side widths; win over the uniform width when any is set
  UiSize border_round_;
  std::wstring bk_image_, fore_image_;
  int cursor_ = platform::IDC_ARROW;
  wchar_t shortcut_ = 0;
  int tooltip_width_ = 300;
  std::map<std::wstring, std::wstring, std::less<>> custom_attributes_;
  int style_depth_ = 0;  // guards styles that name themselves
};

}  // namespace UiKit
