// CPaintManagerUI: the runtime of one skinned window.
//
// It is the one owner of the window's control tree and of the state around
// it: focus, the control under the mouse (hover), the control holding the
// mouse (capture), the control that took the last key down, and the
// controls' timers. It turns window messages into UiEvents for controls,
// lays the tree out and paints it, and delivers named notifications
// (UiNotify) to listeners, at once or deferred through WM_APP+1. It also
// keeps the window's fonts, images, default attribute lists, styles and
// window settings; process-wide shared tables sit beside the window's own.
//
// Everything here runs on the window's UI thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/gdi/gdi.h"
#include "uikit/control.h"
#include "uikit/render.h"
#include "uikit/resource_manager.h"
#include "uikit/shadow.h"
#include "uikit/string_map.h"
#include "uikit/ui_base.h"

namespace UiKit {

struct FontRecord {
  std::unique_ptr<platform::gdi::Font> font;
  std::wstring face;
  int size = 12;
  bool bold = false, underline = false, italic = false;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // Binds the manager to its window: drops the window's own fonts, images,
  // default lists, styles and window attributes and joins the list of
  // managers that PumpMessages asks.
  void Init(HWND hwnd, std::wstring_view name = {});
  HWND GetPaintWindow() const { return hwnd_; }
  const std::wstring& GetName() const { return name_; }

  // ---- window settings (the Window element's attributes) ----
  UiSize GetInitSize() const { return init_size_; }
  // Scaled by the DPI; the window is resized at once unless a root is attached.
  void SetInitSize(int cx, int cy);
  const UiRect& GetSizeBox() const { return size_box_; }
  void SetSizeBox(const UiRect& r) { size_box_ = r; }
  const UiRect& GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const UiRect& r) { caption_ = r; }
  UiSize GetRoundCorner() const { return round_corner_; }
  void SetRoundCorner(int cx, int cy) { round_corner_ = {cx, cy}; }
  UiSize GetMinInfo() const { return min_info_; }
  void SetMinInfo(int cx, int cy) { min_info_ = {cx, cy}; }
  UiSize GetMaxInfo() const { return max_info_; }
  void SetMaxInfo(int cx, int cy) { max_info_ = {cx, cy}; }
  bool IsShowUpdateRect() const { return show_dirty_; }
  void SetShowUpdateRect(bool on) { show_dirty_ = on; }
  uint8_t GetOpacity() const { return opacity_; }
  void SetOpacity(uint8_t alpha);
  bool IsLayered() const { return layered_; }
  void SetLayered(bool on);
  uint8_t GetLayeredOpacity() const { return layered_opacity_; }
  void SetLayeredOpacity(uint8_t alpha) { layered_opacity_ = alpha; }
  const std::wstring& GetLayeredImage() const { return layered_image_; }
  void SetLayeredImage(std::wstring_view image);
  bool IsNoActivate() const { return no_activate_; }
  void SetNoActivate(bool on) { no_activate_ = on; }
  bool IsUseGdiplusText() const { return gdiplus_text_; }
  void SetUseGdiplusText(bool on) { gdiplus_text_ = on; }
  int GetGdiplusTextRenderingHint() const { return text_rendering_hint_; }
  void SetGdiplusTextRenderingHint(int hint) { text_rendering_hint_ = hint; }
  uint32_t GetHoverTime() const { return hover_time_; }
  void SetHoverTime(uint32_t ms) { hover_time_ = ms; }
  CShadowUI* GetShadow() { return &shadow_; }

  Color GetDefaultDisabledColor() const { return disabled_color_; }
  void SetDefaultDisabledColor(Color c) { disabled_color_ = c; }
  Color GetDefaultFontColor() const { return font_color_; }
  void SetDefaultFontColor(Color c) { font_color_ = c; }
  Color GetDefaultLinkFontColor() const { return link_color_; }
  void SetDefaultLinkFontColor(Color c) { link_color_ = c; }
  Color GetDefaultLinkHoverFontColor() const { return link_hover_color_; }
  void SetDefaultLinkHoverFontColor(Color c) { link_hover_color_ = c; }
  Color GetDefaultSelectedBkColor() const { return selected_color_; }
  void SetDefaultSelectedBkColor(Color c) { selected_color_ = c; }

  // ---- DPI ----
  int GetDpiScale() const { return dpi_scale_; }
  void SetDpiScale(int percent) { dpi_scale_ = percent > 0 && percent <= 1000 ? percent : 100; }
  int Scale(int v) const { return dpi_scale_ == 100 ? v : static_cast<int>(int64_t{v} * dpi_scale_ / 100); }

  // ---- the tree ----
  // Takes ownership of `root` (the old root is deleted at the next WM_APP+1),
  // clears focus, hover, capture and key target, and initialises the tree.
  bool AttachRoot(CControlUI* root);
  CControlUI* GetRoot() const { return root_; }
  // Attaches a subtree to this manager (names registered, Init called).
  void InitControls(CControlUI* control, CControlUI* parent = nullptr);
  // Detaches a removed subtree and deletes it at the next WM_APP+1 (at once
  // without a window).
  void ReapControl(CControlUI* control);
  // Called by a control that goes away: no reference to it stays here.
  void ForgetControl(CControlUI* control);
  // Called by a control whose name changed.
  void RenameControl(CControlUI* control);
  CControlUI* FindControl(UiPoint pt) const;
  CControlUI* FindControlByName(std::wstring_view name);
  void NeedUpdate() { update_needed_ = true; }
  bool IsUpdateNeeded() const { return update_needed_; }
  void Invalidate(const UiRect& rect);

  // ---- focus and mouse ----
  CControlUI* GetFocus() const { return focus_; }
  void SetFocus(CControlUI* control, bool focus_window = true);
  // Moves the focus to the next (or previous) tab stop.
  bool SetNextTabControl(bool forward = true);
  CControlUI* GetHover() const { return hover_; }
  CControlUI* GetCaptureControl() const { return event_click_; }
  void SetCapture();
  void ReleaseCapture();
  bool IsCaptured() const { return captured_; }
  UiPoint GetMousePos() const { return last_mouse_; }

  // ---- timers ----
  // A second start for the same control and id changes nothing (a stopped
  // one is re-armed with its old window timer id).
  bool SetTimer(CControlUI* control, uint32_t id, uint32_t elapse_ms);
  bool KillTimer(CControlUI* control, uint32_t id);
  // Removes every timer of the control (a control going away).
  void KillTimers(CControlUI* control);
  size_t TimerEntryCount() const { return timers_.size(); }

  // ---- notifications ----
  bool AddNotifier(INotifyUI* listener);
  bool RemoveNotifier(INotifyUI* listener);
  // RaiseNotify: at once (sender's delegates, then listeners in order) or
  // deferred (queued; WM_APP+1 posted once until it is handled).
  void SendNotify(CControlUI* sender, std::wstring_view type, WPARAM wParam = 0, LPARAM lParam = 0,
                  bool deferred = false);
  void SendNotify(UiNotify& msg, bool deferred = false);
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);

  // ---- fonts ----
  // RegisterFont: under `id` in the window's table (or the shared one); an
  // earlier font of that id is replaced.
  void AddFont(int id, std::wstring_view face, int size, bool bold, bool underline, bool italic, bool shared = false);
  void SetDefaultFont(std::wstring_view face, int size, bool bold, bool underline, bool italic, bool shared = false);
  // By id: own table, shared table, else the default font (also for id < 0).
  const platform::gdi::Font& GetFont(int id);
  const FontRecord* GetFontInfo(int id) const;
  const FontRecord& GetDefaultFontInfo() const;
  // The id of a registered font with these properties; -1 when none.
  int FindFont(std::wstring_view face, int size, bool bold, bool underline, bool italic) const;
  // Import: a font file's bytes made available to this process's text.
  bool AddFontFile(std::wstring_view file_name);
  // A font for markup texts: the registered font with these properties, else
  // one made for markup. Markup fonts stay valid until the manager goes (a
  // font an open tag uses is never destroyed under it); the latest made one
  // also answers to id 30000 while no font is registered there. Null once
  // kMaxMarkupFonts are made.
  const FontRecord* GetMarkupFont(std::wstring_view face, int size, bool bold, bool underline, bool italic);
  static constexpr int kMarkupFontId = 30000;
  static constexpr size_t kMaxMarkupFonts = 256;

  // ---- images ----
  const ImageRecord* RegisterImage(std::wstring_view name, std::wstring_view restype = {}, Color mask = 0,
                                   bool shared = false);
  const ImageRecord* FindImage(std::wstring_view name) const;
  const ImageRecord* GetOrLoadImage(std::wstring_view name, std::wstring_view restype = {}, Color mask = 0);
  void SetResourcesShared(bool on) { all_shared_ = on; }
  // Fonts, images, styles and default lists not found here are looked up in
  // `parent` (a pop-up window drawing with its owner's skin).
  void SetResourceParent(CPaintManagerUI* parent) { resource_parent_ = parent; }
  CPaintManagerUI* GetResourceParent() const { return resource_parent_; }
  // The parsed image text (cached for the manager's life); null for "".
  const ImageSpec* GetImageSpec(std::wstring_view image_text, std::wstring_view modifier = {});

  // ---- default attribute lists and styles ----
  void AddDefaultAttributeList(std::wstring_view element, std::wstring_view list, bool shared = false);
  const std::wstring* GetDefaultAttributeList(std::wstring_view element);
  void AddStyle(std::wstring_view name, std::wstring_view list, bool shared = false);
  const std::wstring* GetStyle(std::wstring_view name);
  void AddWindowCustomAttribute(std::wstring_view name, std::wstring_view value);
  const std::wstring* GetWindowCustomAttribute(std::wstring_view name) const;

  // ---- option groups ----
  void AddOptionGroup(std::wstring_view group, CControlUI* option);
  void RemoveOptionGroup(std::wstring_view group, CControlUI* option);
  std::vector<CControlUI*> GetOptionGroup(std::wstring_view group) const;

  // ---- messages ----
  // Pre-translation for the message loop (filters, Tab, Alt keys).
  bool PreMessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // HandleWindowMessage: true when the message was handled (result set).
  bool MessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  // Paints the whole tree into `dc` (WM_PRINTCLIENT, screenshots, benchmarks).
  void PaintTo(platform::gdi::DC& dc, const UiRect& area);

  // True the first time a key is seen (at most 1000 keys): for log lines
  // that would otherwise repeat at every paint.
  bool FirstTime(std::wstring_view key);

  // The message loop: messages go through pre-translation first.
  static void MessageLoop();
  static bool TranslateMessage(const platform::MSG& msg);
  static void SetDisplayLostLogging();

 private:
  void SendEvent(CControlUI* control, int kind, UiPoint pt, WPARAM wParam = 0, LPARAM lParam = 0,
                 uint16_t key = 0);
  void HandleMouseMove(UiPoint pt, WPARAM wParam);
  void DeliverDeferred();
  // The sender's delegates, then every listener in registration order.
  void Deliver(UiNotify& msg);
  void LayoutIfNeeded();
  void ForgetSubtree(CControlUI* control);

  HWND hwnd_ = 0;
  std::wstring name_;
  CControlUI* root_ = nullptr;
  CControlUI* focus_ = nullptr;
  CControlUI* hover_ = nullptr;
  CControlUI* event_click_ = nullptr;
  CControlUI* event_key_ = nullptr;
  UiPoint last_mouse_{-1, -1};
  bool update_needed_ = false, first_layout_ = true, size_changed_ = false, mouse_tracking_ = false,
       async_posted_ = false, captured_ = false;

  UiSize init_size_, min_info_, max_info_;
  UiRect size_box_, caption_;
  UiSize round_corner_;
  uint8_t opacity_ = 255, layered_opacity_ = 255;
  bool layered_ = false, no_activate_ = false, show_dirty_ = false, gdiplus_text_ = false;
  std::wstring layered_image_;
  int text_rendering_hint_ = 0;
  uint32_t hover_time_ = 400;
  int dpi_scale_ = 100;
  Color disabled_color_, font_color_, link_color_, link_hover_color_, selected_color_;

  std::vector<INotifyUI*> notifiers_;
  std::vector<IMessageFilterUI*> pre_filters_, filters_;
  struct Timer {
    CControlUI* control;
    uint32_t id;
    uint32_t window_id;
    uint32_t elapse;
    bool killed;
  };
  std::vector<Timer> timers_;
  uint32_t last_timer_id_ = 0;
  std::vector<CControlUI*> reaped_;
  std::vector<UiNotify> deferred_;

  CStdStringPtrMap<CControlUI*> names_;
  CStdStringPtrMap<std::wstring> default_lists_, styles_;
  std::map<std::wstring, std::wstring, std::less<>> window_attributes_;
  std::map<std::wstring, std::vector<CControlUI*>, std::less<>> option_groups_;
  std::map<int, FontRecord> fonts_;
  std::unique_ptr<FontRecord> default_font_;
  std::map<std::wstring, std::unique_ptr<ImageRecord>, std::less<>> images_;
  std::unordered_map<std::wstring, std::unique_ptr<ImageSpec>> image_specs_;
  bool all_shared_ = false;
  CPaintManagerUI* resource_parent_ = nullptr;
  std::map<std::tuple<std::wstring, int, bool, bool, bool>, std::unique_ptr<FontRecord>> markup_fonts_;
  const FontRecord* last_markup_font_ = nullptr;
  std::set<std::wstring, std::less<>> first_times_;

  CShadowUI shadow_;
};

}  // namespace UiKit
