/*
 * Implements the base control that every container and layout builds on. Attribute text is parsed
 * through the rule table and a few named fallbacks, and any value that names a manager style is
 * expanded, with the nesting depth capped. Geometry setters record the new value and then ask the
 * parent to lay out again. Invalidation is clipped by every ancestor before it reaches the
 * manager. Events pass through the delegates, then DoEvent, then bubble to the parent, and
 * painting draws its layers in a fixed order inside an optional rounded clip.
 */
#include "uikit/control.h"

#include <algorithm>
#include <cstdlib>

#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// How deep styles may refer to styles before the chain is cut.
constexpr int kMaxStyleDepth = 8;

// The match is exact and case-sensitive. An unknown word returns the caller's current id, so an
// unrecognised "cursor" value leaves the cursor as it was.
int CursorFromWord(std::wstring_view word, int current) {
  static const struct {
    std::wstring_view word;
    int id;
  } kCursors[] = {{L"arrow", 32512},    {L"ibeam", 32513},    {L"wait", 32514},   {L"cross", 32515},
                  {L"uparrow", 32516},  {L"size", 32640},     {L"icon", 32641},   {L"sizenwse", 32642},
                  {L"sizenesw", 32643}, {L"sizewe", 32644},   {L"sizens", 32645}, {L"sizeall", 32646},
                  {L"no", 32648},       {L"hand", 32649}};
  for (const auto& c : kCursors) {
    if (c.word == word) return c.id;
  }
  return current;
}

// The attributes every control understands.
const AttributeRule<CControlUI> kControlAttributes[] = {
    {L"innerstyle", [](CControlUI& c, std::wstring_view v) { c.ApplyAttributeText(v); }},
    {L"pos",
     [](CControlUI& c, std::wstring_view v) {
       // The fixed position takes left and top unless they are negative, in which case it takes
       // right and bottom; sizes are absolute differences. For example, "10,20,110,70" gives xy
       // (10,20), width 100 and height 50, while "-30,5,-10,25" gives x -10 and width 20.
       UiRect r = ParseRect(v);
       c.SetFixedXY({r.left >= 0 ? r.left : r.right, r.top >= 0 ? r.top : r.bottom});
       c.SetFixedWidth(std::abs(r.right - r.left));
       c.SetFixedHeight(std::abs(r.bottom - r.top));
     }},
    {L"float",
     [](CControlUI& c, std::wstring_view v) {
       // A value with no comma is a plain on/off switch for floating and leaves the float
       // fractions untouched.
       if (v.find(L',') == std::wstring_view::npos) {
         c.SetFloat(ParseBool(v));
         return;
       }
       // Four fractions of the parent's size.
       std::wstring text(v);
       // Fields that are never reached keep FloatPercent's defaults, because parsing stops at the
       // first text that is not a number. For example, "0.1,0.2" sets only left and top.
       FloatPercent p;
       double* out[] = {&p.left, &p.top, &p.right, &p.bottom};
       const wchar_t* s = text.c_str();
       for (double* d : out) {
         wchar_t* end = nullptr;
         *d = std::wcstod(s, &end);
         if (end == s) break;
         // This skips exactly one separator character after each number. At the end of the string
         // it stays on the terminator, so the next wcstod parses nothing and the loop breaks.
         s = *end ? end + 1 : end;
       }
       c.SetFloatPercent(p);
       c.SetFloat(true);
     }},
    {L"floatalign",
     [](CControlUI& c, std::wstring_view v) {
       // The value starts from the current alignment, so words adjust it rather than replace it.
       // Words are split on commas or spaces, unknown words are ignored, and within each axis a
       // later word wins. For example, "center right,vcenter" ends as RIGHT|VCENTER, while "null"
       // clears every bit.
       uint32_t align = c.GetFloatAlign();
       size_t p = 0;
       while (p < v.size()) {
         while (p < v.size() && (v[p] == L',' || v[p] == L' ')) ++p;
         size_t start = p;
         while (p < v.size() && v[p] != L',' && v[p] != L' ') ++p;
         std::wstring_view word = v.substr(start, p - start);
         if (word == L"null") align = 0;
         else if (word == L"left") align &= ~(FLOAT_ALIGN_CENTER | FLOAT_ALIGN_RIGHT);
         else if (word == L"center") align = (align & ~FLOAT_ALIGN_RIGHT) | FLOAT_ALIGN_CENTER;
         else if (word == L"right") align = (align & ~FLOAT_ALIGN_CENTER) | FLOAT_ALIGN_RIGHT;
         else if (word == L"top") align &= ~(FLOAT_ALIGN_VCENTER | FLOAT_ALIGN_BOTTOM);
         else if (word == L"vcenter") align = (align & ~FLOAT_ALIGN_BOTTOM) | FLOAT_ALIGN_VCENTER;
         else if (word == L"bottom") align = (align & ~FLOAT_ALIGN_VCENTER) | FLOAT_ALIGN_BOTTOM;
       }
       c.SetFloatAlign(align);
     }},
    {L"padding", [](CControlUI& c, std::wstring_view v) { c.SetPadding(ParseRect(v)); }},
    {L"gradient", [](CControlUI& c, std::wstring_view v) { c.SetGradientVertical(!EqualsNoCase(v, L"hor")); }},
    {L"bkcolor", [](CControlUI& c, std::wstring_view v) { c.SetBkColor(ParseColor(v)); }},
    {L"bkcolor1", [](CControlUI& c, std::wstring_view v) { c.SetBkColor(ParseColor(v)); }},
    {L"bkcolor2", [](CControlUI& c, std::wstring_view v) { c.SetBkColor2(ParseColor(v)); }},
    {L"bkcolor3", [](CControlUI& c, std::wstring_view v) { c.SetBkColor3(ParseColor(v)); }},
    {L"forecolor", [](CControlUI& c, std::wstring_view v) { c.SetForeColor(ParseColor(v)); }},
    {L"bordercolor", [](CControlUI& c, std::wstring_view v) { c.SetBorderColor(ParseColor(v)); }},
    {L"focusbordercolor", [](CControlUI& c, std::wstring_view v) { c.SetFocusBorderColor(ParseColor(v)); }},
    {L"colorhsl", [](CControlUI&, std::wstring_view) {}},
    {L"bordersize",
     [](CControlUI& c, std::wstring_view v) {
       // With four numbers each side gets its own width.
       int n[4];
       if (ParseNumberList(v, n, 4) >= 4) {
         c.SetBorderSizes({n[0], n[1], n[2], n[3]});
       } else {
         // With fewer than four numbers the per-side sizes are cleared, so PaintBorder falls back
         // to the single uniform size taken from the first number.
         c.SetBorderSizes({});
         c.SetBorderSize(n[0]);
       }
     }},
    {L"borderstyle", [](CControlUI&, std::wstring_view) {}},
    {L"borderround", [](CControlUI& c, std::wstring_view v) { c.SetBorderRound(ParseSize(v)); }},
    {L"bkimage", [](CControlUI& c, std::wstring_view v) { c.SetBkImage(v); }},
    {L"foreimage", [](CControlUI& c, std::wstring_view v) { c.SetForeImage(v); }},
    {L"width", [](CControlUI& c, std::wstring_view v) { c.SetFixedWidth(ParseInt(v)); }},
    {L"height", [](CControlUI& c, std::wstring_view v) { c.SetFixedHeight(ParseInt(v)); }},
    {L"minwidth", [](CControlUI& c, std::wstring_view v) { c.SetMinWidth(ParseInt(v)); }},
    {L"minheight", [](CControlUI& c, std::wstring_view v) { c.SetMinHeight(ParseInt(v)); }},
    {L"maxwidth", [](CControlUI& c, std::wstring_view v) { c.SetMaxWidth(ParseInt(v)); }},
    {L"maxheight", [](CControlUI& c, std::wstring_view v) { c.SetMaxHeight(ParseInt(v)); }},
    {L"name", [](CControlUI& c, std::wstring_view v) { c.SetName(v); }},
    {L"richevent", [](CControlUI& c, std::wstring_view v) { c.SetRichEvent(ParseBool(v)); }},
    {L"text", [](CControlUI& c, std::wstring_view v) { c.SetText(v); }},
    {L"tooltip", [](CControlUI& c, std::wstring_view v) { c.SetToolTip(v); }},
    {L"userdata", [](CControlUI& c, std::wstring_view v) { c.SetUserData(v); }},
    {L"enabled", [](CControlUI& c, std::wstring_view v) { c.SetEnabled(ParseBool(v)); }},
    {L"mouse", [](CControlUI& c, std::wstring_view v) { c.SetMouseEnabled(ParseBool(v)); }},
    {L"keyboard", [](CControlUI& c, std::wstring_view v) { c.SetKeyboardEnabled(ParseBool(v)); }},
    {L"visible", [](CControlUI& c, std::wstring_view v) { c.SetVisible(ParseBool(v)); }},
    {L"shortcut", [](CControlUI& c, std::wstring_view v) { c.SetShortcut(v.empty() ? 0 : v[0]); }},
    {L"menu", [](CControlUI& c, std::wstring_view v) { c.SetContextMenuUsed(ParseBool(v)); }},
    {L"cursor", [](CControlUI& c, std::wstring_view v) { c.SetCursor(CursorFromWord(v, c.GetCursor())); }},
    {L"virtualwnd", [](CControlUI& c, std::wstring_view v) { c.SetVirtualWnd(v); }},
};

}  // namespace

CControlUI::CControlUI() = default;

// The manager is told to drop this pointer before the object goes away.
CControlUI::~CControlUI() {
  if (manager_) manager_->ForgetControl(this);
}

void CControlUI::SetName(std::wstring_view name) {
  // The manager is notified only when the name actually changes.
  if (name_ == name) return;
  name_ = name;
  if (manager_) manager_->RenameControl(this);
}

void* CControlUI::GetInterface(std::wstring_view name) {
  if (name == L"Control") return this;
  return nullptr;
}

bool CControlUI::Activate() { return IsVisible() && IsEnabled(); }

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  manager_ = manager;
  parent_ = parent;
  // Init runs only when init is requested and there is a parent; a control given no parent is
  // attached but not initialised here.
  if (init && parent_) Init();
}

std::wstring CControlUI::GetText() const { return text_; }

void CControlUI::SetText(std::wstring_view text) {
  if (text_ == text) return;
  text_ = text;
  Invalidate();
}

void CControlUI::SetPos(UiRect rect, bool need_invalidate) {
  // An inverted rectangle collapses to zero size instead of being rejected. For example,
  // {50,10,40,5} becomes {50,10,50,10}.
  if (rect.right < rect.left) rect.right = rect.left;
  if (rect.bottom < rect.top) rect.bottom = rect.top;
  // An unchanged rectangle only clears the pending-update flag and causes no repaint.
  if (rect == item_) {
    update_needed_ = false;
    return;
  }
  UiRect old = item_;
  item_ = rect;
  if (need_invalidate && manager_) {
    // Both the old and the new area are invalidated so that pixels the control vacated are
    // redrawn.
    manager_->Invalidate(old);
    Invalidate();
  }
  update_needed_ = false;
}

UiRect CControlUI::GetRelativePos() const {
  // Relative to the parent's top-left corner; a control without a parent returns its absolute
  // rectangle.
  if (!parent_) return item_;
  const UiRect& p = parent_->GetPos();
  return item_.Offset(-p.left, -p.top);
}

// Unlike SetPos, this neither clamps the rectangle nor clears update_needed_.
void CControlUI::Move(UiSize offset, bool need_invalidate) {
  UiRect old = item_;
  item_ = item_.Offset(offset.cx, offset.cy);
  if (need_invalidate && manager_) {
    manager_->Invalidate(old);
    Invalidate();
  }
}

void CControlUI::SetPadding(const UiRect& padding) {
  padding_ = padding;
  NeedParentUpdate();
}

void CControlUI::SetFixedXY(UiSize xy) {
  fixed_xy_ = xy;
  NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx) {
  // Negative values are ignored and the previous limit is kept; the other size setters below
  // follow the same rule.
  if (cx < 0) return;
  fixed_.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy) {
  if (cy < 0) return;
  fixed_.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx) {
  if (cx < 0) return;
  min_.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetMaxWidth(int cx) {
  if (cx < 0) return;
  max_.cx = cx;
  NeedParentUpdate();
}

void CControlUI::SetMinHeight(int cy) {
  if (cy < 0) return;
  min_.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetMaxHeight(int cy) {
  if (cy < 0) return;
  max_.cy = cy;
  NeedParentUpdate();
}

void CControlUI::SetFloatPercent(const FloatPercent& p) {
  float_percent_ = p;
  NeedParentUpdate();
}

void CControlUI::SetFloatAlign(uint32_t align) {
  float_align_ = align;
  NeedParentUpdate();
}

UiSize CControlUI::EstimateSize(UiSize) { return fixed_; }

void CControlUI::SetToolTip(std::wstring_view text) {
  std::wstring t(text);
  // Every "<n>" becomes a newline, and each pass searches again from the start of the string.
  for (size_t at; (at = t.find(L"<n>")) != std::wstring::npos;) t.replace(at, 3, L"\n");
  tooltip_ = t;
}

void CControlUI::SetVisible(bool visible) {
  // The early return means the focus and layout side effects run only on a real change.
  if (visible_ == visible) return;
  bool was = IsVisible();
  visible_ = visible;
  // The control's own focus flag is dropped on any visibility change, and the manager's focus is
  // released only when hiding.
  if (focused_) focused_ = false;
  if (!visible && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  // The parent relays out only when the effective IsVisible() result flips, not merely when the
  // visible_ flag changes.
  if (IsVisible() != was) NeedParentUpdate();
  if (!IsVisible()) OnHiddenOrDisabled();
}

// This has no early return and never asks the parent to update; it only handles focus and the
// hidden notification.
void CControlUI::SetInternVisible(bool visible) {
  intern_visible_ = visible;
  if (!visible && manager_ && manager_->GetFocus() == this) manager_->SetFocus(nullptr);
  if (!IsVisible()) OnHiddenOrDisabled();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
  if (!enabled_) OnHiddenOrDisabled();
}

void CControlUI::SetFocus() {
  if (manager_) manager_->SetFocus(this);
}

void CControlUI::SetFloat(bool on) {
  if (float_ == on) return;
  float_ = on;
  NeedParentUpdate();
}

CControlUI* CControlUI::FindControl(FindControlProc proc, void* data, uint32_t flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  // With UIFIND_HITTEST, data must point to a UiPoint. A control that has mouse input disabled
  // never matches a hit test.
  if ((flags & UIFIND_HITTEST) &&
      (!mouse_enabled_ || !item_.Contains(static_cast<UiPoint*>(data)->x, static_cast<UiPoint*>(data)->y))) {
    return nullptr;
  }
  return proc(this, data);
}

void CControlUI::Invalidate() {
  if (!IsVisible() || !manager_) return;
  // The visible part: cut by every ancestor.
  UiRect r = item_;
  for (CControlUI* p = parent_; p; p = p->GetParent()) {
    r = r.Intersect(p->GetPos());
    // Once any ancestor hides the control completely, nothing is invalidated.
    if (r.IsEmpty()) return;
  }
  manager_->Invalidate(r);
}

void CControlUI::NeedUpdate() {
  // Hidden controls are never marked for update.
  if (!IsVisible()) return;
  update_needed_ = true;
  Invalidate();
  if (manager_) manager_->NeedUpdate();
}

// A change to padding, size or float settings affects the parent's layout, so the parent is
// marked. A control without a parent marks itself instead.
void CControlUI::NeedParentUpdate() {
  if (parent_) {
    parent_->NeedUpdate();
    parent_->Invalidate();
  } else {
    NeedUpdate();
  }
  if (manager_) manager_->NeedUpdate();
}

void CControlUI::Init() { DoInit(); }

void CControlUI::Event(UiEvent& event) {
  // Delegates run in order. The first one that returns false stops both the rest of the chain and
  // DoEvent.
  for (auto& delegate : OnEvent) {
    if (!delegate(event)) return;
  }
  DoEvent(event);
}

// Each kind handled here returns at once. Every other kind bubbles to the parent's DoEvent,
// skipping the parent's delegates.
void CControlUI::DoEvent(UiEvent& event) {
  if (event.kind == UIEVENT_SETCURSOR) {
    platform::SetCursor(cursor_);
    return;
  }
  if (event.kind == UIEVENT_SETFOCUS) {
    focused_ = true;
    Invalidate();
    return;
  }
  if (event.kind == UIEVENT_KILLFOCUS) {
    focused_ = false;
    Invalidate();
    return;
  }
  if (event.kind == UIEVENT_TIMER) {
    if (manager_) manager_->SendNotify(this, L"timer", event.wParam, event.lParam);
    return;
  }
  // Without the context-menu flag, the event falls through and bubbles to the parent.
  if (event.kind == UIEVENT_CONTEXTMENU && IsContextMenuUsed()) {
    // The notification carries the mouse x in WPARAM and the mouse y in LPARAM.
    if (manager_) manager_->SendNotify(this, L"menu", static_cast<WPARAM>(event.mouse.x), event.mouse.y);
    return;
  }
  if (parent_) parent_->DoEvent(event);
}

void CControlUI::ApplyAttribute(std::wstring_view name, std::wstring_view value) {
  if (manager_) {
    // A value that names a style is replaced by that style's whole attribute list, and the
    // attribute name is then ignored.
    if (const std::wstring* style = manager_->GetStyle(value)) {
      // The depth counter caps nested expansion at kMaxStyleDepth; past that limit the attribute
      // is silently dropped.
      if (style_depth_ >= kMaxStyleDepth) return;  // a style that names itself
      ++style_depth_;
      ApplyAttributeText(*style);
      --style_depth_;
      return;
    }
  }
  SetAttribute(name, value);
}

void CControlUI::ApplyAttributeText(std::wstring_view list) {
  if (manager_) {
    // The whole list can itself be a style name, which is expanded under the same depth cap.
    if (const std::wstring* style = manager_->GetStyle(list)) {
      if (style_depth_ >= kMaxStyleDepth) return;
      ++style_depth_;
      ApplyAttributeText(*style);
      --style_depth_;
      return;
    }
  }
  // Each name/value pair goes back through ApplyAttribute, so individual values can also name
  // styles.
  ForEachAttributeInList(list, [this](std::wstring_view n, std::wstring_view v) { ApplyAttribute(n, v); });
}

void CControlUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Lookup order is the rule table, then the side border sizes, then the drag, drop and
  // resourcetext flags; anything left over is stored as a custom attribute.
  if (ApplyFromTable(kControlAttributes, *this, name, value)) return;
  if (name == L"leftbordersize" || name == L"topbordersize" || name == L"rightbordersize" ||
      name == L"bottombordersize") {
    int v = ParseInt(value);
    // Only the named side changes; the other three keep their current per-side values.
    UiRect s = border_sides_;
    // The first letter is enough to tell the four accepted names apart.
    if (name[0] == L'l') s.left = v;
    else if (name[0] == L't') s.top = v;
    else if (name[0] == L'r') s.right = v;
    else s.bottom = v;
    SetBorderSizes(s);
    return;
  }
  if (name == L"drag") {
    drag_ = ParseBool(value);
    return;
  }
  if (name == L"drop") {
    drop_ = ParseBool(value);
    return;
  }
  if (name == L"resourcetext") {
    resource_text_ = ParseBool(value);
    return;
  }
  AddCustomAttribute(name, value);
}

const std::wstring* CControlUI::GetCustomAttribute(std::wstring_view name) const {
  auto it = custom_attributes_.find(name);
  return it == custom_attributes_.end() ? nullptr : &it->second;
}

void CControlUI::AddCustomAttribute(std::wstring_view name, std::wstring_view value) {
  // Attributes with an empty name or an empty value are not stored.
  if (name.empty() || value.empty()) return;
  custom_attributes_.emplace(std::wstring(name), std::wstring(value));
}

// ---- painting ------------------------------------------------------------------------------

bool CControlUI::Paint(gdi::DC& dc, const UiRect& paint, CControlUI* stop) {
  // Reaching the stop control ends painting, and false reports that to the caller.
  if (stop == this) return false;
  return DoPaint(dc, paint, stop);
}

bool CControlUI::DoPaint(gdi::DC& dc, const UiRect& paint, CControlUI*) {
  // paint_ is kept because DrawImage clips images to it.
  paint_ = paint.Intersect(item_);
  if (paint_.IsEmpty()) return true;
  const bool round = border_round_.cx > 0 || border_round_.cy > 0;
  // The rounded clip is pushed before the layers and popped after them. The layer order is fixed,
  // so borders and text draw over both backgrounds.
  if (round && manager_) {
    dc.PushRoundClip(item_, manager_->Scale(border_round_.cx), manager_->Scale(border_round_.cy));
  }
  PaintBkColor(dc);
  PaintBkImage(dc);
  PaintStatusImage(dc);
  PaintForeColor(dc);
  PaintForeImage(dc);
  PaintText(dc);
  PaintBorder(dc);
  if (round && manager_) dc.PopClip();
  return true;
}

void CControlUI::PaintBkColor(gdi::DC& dc) {
  // A colour of zero means none. No second colour gives a solid fill, and no third colour gives a
  // single gradient.
  if (bk_color_ == 0) return;
  if (bk_color2_ == 0) {
    FillColor(dc, item_, bk_color_);
    return;
  }
  if (bk_color3_ == 0) {
    FillGradient(dc, item_, bk_color_, bk_color2_, gradient_vertical_);
    return;
  }
  // Three colours: two halves.
  UiRect first = item_, second = item_;
  // The split uses integer halves. For example, a vertical item from top 0 to bottom 101 splits at
  // 50, into 0–50 and 50–101.
  if (gradient_vertical_) first.bottom = second.top = item_.top + item_.height() / 2;
  else first.right = second.left = item_.left + item_.width() / 2;
  FillGradient(dc, first, bk_color_, bk_color2_, gradient_vertical_);
  FillGradient(dc, second, bk_color2_, bk_color3_, gradient_vertical_);
}

void CControlUI::PaintBkImage(gdi::DC& dc) {
  if (!bk_image_.empty()) DrawImage(dc, bk_image_);
}

void CControlUI::PaintStatusImage(gdi::DC&) {}

void CControlUI::PaintForeColor(gdi::DC& dc) { FillColor(dc, item_, fore_color_); }

void CControlUI::PaintForeImage(gdi::DC& dc) {
  if (!fore_image_.empty()) DrawImage(dc, fore_image_);
}

void CControlUI::PaintText(gdi::DC&) {}

void CControlUI::PaintBorder(gdi::DC& dc) {
  // The focus border colour applies only while the control is focused and that colour is nonzero.
  Color color = (focused_ && focus_border_color_) ? focus_border_color_ : border_color_;
  if (color == 0 || !manager_) return;
  // Any nonzero side switches to per-side bands, which ignore both border_size_ and the rounded
  // corners; the bands overlap at the corners.
  const bool sides = border_sides_.left || border_sides_.top || border_sides_.right || border_sides_.bottom;
  if (sides) {
    auto band = [&](UiRect r) { FillColor(dc, r, color); };
    int l = manager_->Scale(border_sides_.left), t = manager_->Scale(border_sides_.top),
        r = manager_->Scale(border_sides_.right), b = manager_->Scale(border_sides_.bottom);
    if (t > 0) band({item_.left, item_.top, item_.right, item_.top + t});
    if (b > 0) band({item_.left, item_.bottom - b, item_.right, item_.bottom});
    if (l > 0) band({item_.left, item_.top, item_.left + l, item_.bottom});
    if (r > 0) band({item_.right - r, item_.top, item_.right, item_.bottom});
    return;
  }
  // The uniform width is scaled by the manager, and a scaled width of zero or less draws nothing.
  int size = manager_->Scale(border_size_);
  if (size <= 0) return;
  if (border_round_.cx > 0 || border_round_.cy > 0) {
    DrawRoundFrame(dc, item_, manager_->Scale(border_round_.cx), manager_->Scale(border_round_.cy), size, color);
  } else {
    DrawFrame(dc, item_, size, color);
  }
}

bool CControlUI::DrawImage(gdi::DC& dc, std::wstring_view image, std::wstring_view modifier) {
  // The image is placed in item_ and clipped to paint_, so this is meaningful only during DoPaint,
  // after paint_ has been set.
  return DrawImageText(dc, manager_, item_, paint_, image, modifier);
}

void CControlUI::SetBkColor(Color c) {
  bk_color_ = c;
  Invalidate();
}
void CControlUI::SetBkColor2(Color c) {
  bk_color2_ = c;
  Invalidate();
}
void CControlUI::SetBkColor3(Color c) {
  bk_color3_ = c;
  Invalidate();
}
void CControlUI::SetGradientVertical(bool vertical) {
  gradient_vertical_ = vertical;
  Invalidate();
}
void CControlUI::SetForeColor(Color c) {
  fore_color_ = c;
  Invalidate();
}
void CControlUI::SetBorderColor(Color c) {
  border_color_ = c;
  Invalidate();
}
void CControlUI::SetFocusBorderColor(Color c) {
  focus_border_color_ = c;
  Invalidate();
}
void CControlUI::SetBorderSize(int size) {
  // Negative sizes are stored as zero, which turns the uniform border off.
  border_size_ = std::max(0, size);
  Invalidate();
}
void CControlUI::SetBorderSizes(const UiRect& sides) {
  border_sides_ = sides;
  Invalidate();
}
void CControlUI::SetBorderRound(UiSize round) {
  border_round_ = round;
  Invalidate();
}
void CControlUI::SetBkImage(std::wstring_view image) {
  bk_image_ = image;
  Invalidate();
}
void CControlUI::SetForeImage(std::wstring_view image) {
  fore_image_ = image;
  Invalidate();
}

}  // namespace UiKit
