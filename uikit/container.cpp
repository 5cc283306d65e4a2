/*
 * Provides the base container and the line layout shared by the vertical and horizontal layouts. A
 * container owns the child pointers in items_: removal hands a child to its manager's ReapControl,
 * or deletes it when there is no manager, and the destructor deletes all that remain. Visibility
 * and manager changes are passed down to the children. Children are placed inside the scaled
 * inset, either stacked over the whole inner rect or, for floating ones, by SetFloatPos. Paint
 * walks the children in list order, FindControl can walk them either way, and LayOutLine measures
 * the children before placing them one after another along the main axis.
 */
#include "uikit/container.h"

#include <algorithm>

#include "uikit/attribute_text.h"
#include "uikit/paint_manager.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// Only these three attributes use the table; the rest are matched by name in SetAttribute.
const AttributeRule<CContainerUI> kContainerAttributes[] = {
    {L"inset", [](CContainerUI& c, std::wstring_view v) { c.SetInset(ParseRect(v)); }},
    {L"mousechild", [](CContainerUI& c, std::wstring_view v) { c.SetMouseChildEnabled(ParseBool(v)); }},
    {L"childpadding", [](CContainerUI& c, std::wstring_view v) { c.SetChildPadding(ParseInt(v)); }},
};

// A `hi` below `lo` counts as `lo`: Clamp(50, 10, 0) gives 10, and Clamp(5, 10, 100) gives 10.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

}  // namespace

// The container owns its children, so deleting it deletes all of them.
CContainerUI::~CContainerUI() {
  for (CControlUI* c : items_) delete c;
  items_.clear();
}

void* CContainerUI::GetInterface(std::wstring_view name) {
  if (name == L"Container") return static_cast<CContainerUI*>(this);
  if (name == L"IContainer") return static_cast<IContainerUI*>(this);
  return CControlUI::GetInterface(name);
}

// Returns null for any index out of range, including -1; several callers pass an unset selection
// straight in.
CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

// An absent control gives -1, which makes RemoveAt return false.
int CContainerUI::GetItemIndex(CControlUI* control) const {
  auto it = std::find(items_.begin(), items_.end(), control);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Valid indices run from 0 to the count, where the count means append. With a manager the child is
// initialised through InitControls; without one it only learns its parent. A child added to a
// hidden container is hidden through its inherited visibility.
bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > GetCount()) return false;
  if (manager_) manager_->InitControls(control, this);
  else control->SetManager(nullptr, this, false);
  if (IsVisible()) NeedUpdate();
  items_.insert(items_.begin() + index, control);
  if (!IsVisible()) control->SetInternVisible(false);
  return true;
}

bool CContainerUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

// The child leaves the list before it is reaped or deleted.
bool CContainerUI::RemoveAt(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c) return false;
  items_.erase(items_.begin() + index);
  NeedUpdate();
  if (manager_) manager_->ReapControl(c);
  else delete c;
  return true;
}

// items_ is swapped empty first, so while the old children are reaped or deleted the container
// already has none.
void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(items_);
  for (CControlUI* c : items) {
    if (manager_) manager_->ReapControl(c);
    else delete c;
  }
  NeedUpdate();
}

void CContainerUI::SetInset(const UiRect& inset) {
  inset_ = inset;
  NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding) {
  // A negative padding counts as 0.
  child_padding_ = std::max(0, padding);
  NeedUpdate();
}

// Nothing happens when the value is unchanged. Otherwise each child's inherited visibility follows
// this container's resulting visibility.
void CContainerUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  CControlUI::SetVisible(visible);
  for (CControlUI* c : items_) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : items_) c->SetInternVisible(IsVisible());
}

// The children get the manager first, with this container as their parent, then the container
// itself.
void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  for (CControlUI* c : items_) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

// The item rect shrinks by the inset, scaled when there is a manager, and may collapse to zero
// size but never inverts. Example: a 20-wide rect with left and right insets of 15 gives left 15
// and right 5, so right is set to 15.
UiRect CContainerUI::InnerRect() const {
  int l = inset_.left, t = inset_.top, r = inset_.right, b = inset_.bottom;
  if (manager_) {
    l = manager_->Scale(l);
    t = manager_->Scale(t);
    r = manager_->Scale(r);
    b = manager_->Scale(b);
  }
  UiRect rc{item_.left + l, item_.top + t, item_.right - r, item_.bottom - b};
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// A plain container puts every visible, non-floating child over the whole inner rect, one on top
// of another; floating children go through SetFloatPos.
void CContainerUI::SetPos(UiRect rect, bool need_invalidate) {
  CControlUI::SetPos(rect, need_invalidate);
  UiRect inner = InnerRect();
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = items_[static_cast<size_t>(i)];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) SetFloatPos(i);
    else c->SetPos(inner, false);
  }
}

// Hidden children are not moved and keep their old positions until the next SetPos.
void CContainerUI::Move(UiSize offset, bool need_invalidate) {
  CControlUI::Move(offset, need_invalidate);
  for (CControlUI* c : items_) {
    if (c->IsVisible()) c->Move(offset, false);
  }
}

// With align flags, a child's offset comes from its fixed XY unless centred or right- or
// bottom-aligned; width 200, w 50 and centre give x 75. Without flags, each edge is a base plus
// the parent's size times a percent plus the offset, and right and bottom also add the fixed size.
// Example: pw 200, left and right percent 0.5, cx 10 and w 40 give left base+110 and right
// base+150. A negative offset measures from the right or bottom edge.
void CContainerUI::SetFloatPos(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c || !c->IsFloat()) return;
  const UiRect& parent = item_;
  const int pw = parent.width(), ph = parent.height();
  int w = c->GetFixedWidth(), h = c->GetFixedHeight();
  UiSize xy = c->GetFixedXY();
  if (manager_) {
    w = manager_->Scale(w);
    h = manager_->Scale(h);
    xy = {manager_->Scale(xy.cx), manager_->Scale(xy.cy)};
  }
  uint32_t align = c->GetFloatAlign();
  UiRect rc;
  if (align != 0) {
    int x = xy.cx, y = xy.cy;
    if (align & FLOAT_ALIGN_CENTER) x = (pw - w) / 2;
    else if (align & FLOAT_ALIGN_RIGHT) x = pw - w;
    if (align & FLOAT_ALIGN_VCENTER) y = (ph - h) / 2;
    else if (align & FLOAT_ALIGN_BOTTOM) y = ph - h;
    rc = {parent.left + x, parent.top + y, parent.left + x + w, parent.top + y + h};
  } else {
    const FloatPercent& p = c->GetFloatPercent();
    int base_x = xy.cx >= 0 ? parent.left : parent.right;
    int base_y = xy.cy >= 0 ? parent.top : parent.bottom;
    rc.left = base_x + static_cast<int>(pw * p.left) + xy.cx;
    rc.top = base_y + static_cast<int>(ph * p.top) + xy.cy;
    rc.right = base_x + static_cast<int>(pw * p.right) + xy.cx + w;
    rc.bottom = base_y + static_cast<int>(ph * p.bottom) + xy.cy + h;
  }
  c->SetPos(rc, false);
}

void CContainerUI::DoEvent(UiEvent& event) {
  // Mouse events go to the parent while the mouse is disabled. Focus events only update focused_
  // and stop there.
  if (!IsMouseEnabled() && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CControlUI::DoEvent(event);
    return;
  }
  if (event.kind == UIEVENT_SETFOCUS || event.kind == UIEVENT_KILLFOCUS) {
    focused_ = event.kind == UIEVENT_SETFOCUS;
    return;
  }
  CControlUI::DoEvent(event);
}

// The area to paint is limited to the container's rect. Children are painted in list order:
// non-floating ones clipped to the inner rect, floating ones to the whole area. Reaching `stop`,
// or a child reporting it, returns false so that all enclosing paints stop as well.
bool CContainerUI::DoPaint(gdi::DC& dc, const UiRect& paint, CControlUI* stop) {
  UiRect area = paint.Intersect(item_);
  if (area.IsEmpty()) return true;
  if (!CControlUI::DoPaint(dc, area, stop)) return false;
  if (items_.empty()) return true;
  UiRect inner = InnerRect();
  UiRect inner_paint = area.Intersect(inner);
  for (CControlUI* c : items_) {
    if (c == stop) return false;
    if (!c->IsVisible()) continue;
    const UiRect& clip = c->IsFloat() ? area : inner_paint;
    if (clip.IsEmpty() || !c->GetPos().Intersects(clip)) continue;
    dc.PushClip(clip);
    bool go_on = c->Paint(dc, clip, stop);
    dc.PopClip();
    if (!go_on) return false;
  }
  return true;
}

void CContainerUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kContainerAttributes, *this, name, value)) return;
  if (name == L"vscrollbar") {
    vscrollbar_ = ParseBool(value);
  } else if (name == L"hscrollbar") {
    hscrollbar_ = ParseBool(value);
  } else if (name == L"vscrollbarstyle" || name == L"hscrollbarstyle") {
    // Scroll bars are not used by the skins of this program; their style is kept.
    AddCustomAttribute(name, value);
  } else if (name == L"childalign") {
    // ContainsText matches parts of the value, so "center" is checked before "right"; for the
    // vertical setting "vcenter" comes before "bottom". Any other value means left or top.
    child_align_ = ContainsText(value, L"center") ? FLOAT_ALIGN_CENTER
                   : ContainsText(value, L"right") ? FLOAT_ALIGN_RIGHT
                                                    : 0;
    NeedUpdate();
  } else if (name == L"childvalign") {
    child_valign_ = ContainsText(value, L"vcenter") ? FLOAT_ALIGN_VCENTER
                    : ContainsText(value, L"bottom") ? FLOAT_ALIGN_BOTTOM
                                                      : 0;
    NeedUpdate();
  } else if (name == L"scrollstepsize") {
    scroll_step_ = ParseInt(value);
  } else {
    CControlUI::SetAttribute(name, value);
  }
}

// Hidden or disabled containers are skipped when the flags ask for it, and hit tests outside the
// rect return null. With mouse children turned off the container answers for every point inside
// it. UIFIND_ME_FIRST tries the container before its children. UIFIND_UPDATETEST skips the whole
// subtree once the container matches. UIFIND_TOP_FIRST walks back to front, the reverse of paint
// order, so the child painted last is found first.
CControlUI* CContainerUI::FindControl(FindControlProc proc, void* data, uint32_t flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if ((flags & UIFIND_HITTEST)) {
    auto* pt = static_cast<UiPoint*>(data);
    if (!item_.Contains(pt->x, pt->y)) return nullptr;
    if (!mouse_child_) {
      // Children do not take the mouse: the container answers for them.
      return IsMouseEnabled() ? proc(this, data) : nullptr;
    }
  }
  CControlUI* result = nullptr;
  if ((flags & UIFIND_ME_FIRST)) {
    if (!(flags & UIFIND_HITTEST) || IsMouseEnabled()) result = proc(this, data);
    if (result) return result;
  }
  if ((flags & UIFIND_UPDATETEST) && proc(this, data)) return nullptr;  // skip the whole subtree
  if (flags & UIFIND_TOP_FIRST) {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
      if ((result = (*it)->FindControl(proc, data, flags))) return result;
    }
  } else {
    for (CControlUI* c : items_) {
      if ((result = c->FindControl(proc, data, flags))) return result;
    }
  }
  if (!(flags & UIFIND_ME_FIRST) && (!(flags & UIFIND_HITTEST) || IsMouseEnabled())) result = proc(this, data);
  return result;
}

// ---- vertical layout --------------------------------------------------------------------------

void* CVerticalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"VerticalLayout") return this;
  return CContainerUI::GetInterface(name);
}

// Bypasses CContainerUI::SetPos, which would stack the children, and places them in a column with
// LayOutLine; the horizontal layout does the same in a row.
void CVerticalLayoutUI::SetPos(UiRect rect, bool need_invalidate) {
  CControlUI::SetPos(rect, need_invalidate);
  LayOutLine(true);
}

// ---- horizontal layout ------------------------------------------------------------------------

void* CHorizontalLayoutUI::GetInterface(std::wstring_view name) {
  if (name == L"HorizontalLayout") return this;
  return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(UiRect rect, bool need_invalidate) {
  CControlUI::SetPos(rect, need_invalidate);
  LayOutLine(false);
}

// ---- the line layout both layouts share -----------------------------------------------------

void CContainerUI::LayOutLine(bool vertical) {
  // "Main" is the axis children follow one another on, "cross" the other.
  const UiRect rc = InnerRect();
  // The inner size is what each child's EstimateSize is asked against; the estimate is scaled
  // afterwards.
  const UiSize available{rc.width(), rc.height()};
  auto S = [this](int v) { return manager_ ? manager_->Scale(v) : v; };
  auto main_of = [vertical](UiSize s) { return vertical ? s.cy : s.cx; };
  auto cross_of = [vertical](UiSize s) { return vertical ? s.cx : s.cy; };
  auto min_main = [&](CControlUI* c) { return S(vertical ? c->GetMinHeight() : c->GetMinWidth()); };
  auto max_main = [&](CControlUI* c) { return S(vertical ? c->GetMaxHeight() : c->GetMaxWidth()); };
  auto min_cross = [&](CControlUI* c) { return S(vertical ? c->GetMinWidth() : c->GetMinHeight()); };
  auto max_cross = [&](CControlUI* c) { return S(vertical ? c->GetMaxWidth() : c->GetMaxHeight()); };
  // Padding before and after along the main axis, then before and after across.
  auto pads = [&](CControlUI* c) {
    // The rect is reused as four numbers in the order the layout needs, not as edges.
    const UiRect& p = c->GetPadding();
    return vertical ? UiRect{S(p.top), S(p.bottom), S(p.left), S(p.right)}
                    : UiRect{S(p.left), S(p.right), S(p.top), S(p.bottom)};
  };
  const int main_start = vertical ? rc.top : rc.left;
  const int cross_start = vertical ? rc.left : rc.top;
  const int cross_end = vertical ? rc.right : rc.bottom;
  const int main_room = main_of(available), cross_room = cross_of(available);
  // Block placement along the main axis, child placement across it.
  const uint32_t block_align = vertical ? child_valign_ : child_align_;
  const uint32_t cross_align = vertical ? child_align_ : child_valign_;
  const uint32_t middle = vertical ? FLOAT_ALIGN_VCENTER : FLOAT_ALIGN_CENTER;
  const uint32_t end_side = vertical ? FLOAT_ALIGN_BOTTOM : FLOAT_ALIGN_RIGHT;
  const uint32_t cross_middle = vertical ? FLOAT_ALIGN_CENTER : FLOAT_ALIGN_VCENTER;
  const uint32_t cross_end_side = vertical ? FLOAT_ALIGN_RIGHT : FLOAT_ALIGN_BOTTOM;

  // First pass: visible, non-floating children whose estimate along the main axis is 0 stretch.
  // The others add their scaled size, clamped to their min and max, and every such child adds its
  // before and after padding. The total is kept in 64 bits.
  int adjustables = 0, visible = 0;
  int64_t fixed_total = 0;  // many large children must not overflow
  for (CControlUI* c : items_) {
    if (!c->IsVisible() || c->IsFloat()) continue;
    ++visible;
    int size = main_of(c->EstimateSize(available));
    if (size == 0) ++adjustables;
    else fixed_total += Clamp(S(size), min_main(c), max_main(c));
    UiRect p = pads(c);
    fixed_total += p.left + p.top;
  }
  // Child padding goes only between children, so n children add n-1 gaps.
  if (visible > 1) fixed_total += int64_t{visible - 1} * S(child_padding_);

  // What is left, kept between 0 and the room, is shared evenly among stretching children.
  // Example: room 300, fixed 120 and 2 stretchers give remaining 180 and expand 90.
  const int remaining = static_cast<int>(std::clamp<int64_t>(main_room - fixed_total, 0, main_room));
  const int expand = adjustables > 0 ? remaining / adjustables : 0;
  int64_t pos = main_start;
  // Block alignment applies only when nothing stretches. An overflow makes spare negative, with a
  // floor of -1,000,000. Example: room 300 and fixed 200 shift the start by 50 for middle or 100
  // for the end side.
  if (adjustables == 0) {
    int64_t spare = std::max<int64_t>(main_room - fixed_total, -1000000);
    if (block_align == middle) pos += spare / 2;
    else if (block_align == end_side) pos += spare;
  }
  int adjusted = 0;
  // Second pass places the children. The position is capped at 1,000,000,000 so that the cast to
  // int stays in range.
  for (int i = 0; i < GetCount(); ++i) {
    CControlUI* c = items_[static_cast<size_t>(i)];
    if (!c->IsVisible()) continue;
    if (c->IsFloat()) {
      SetFloatPos(i);
      continue;
    }
    UiRect p = pads(c);  // left/top: main before/after; right/bottom: cross before/after
    pos = std::min<int64_t>(pos + p.left, 1000000000);
    UiSize sz = c->EstimateSize(available);
    int along;
    // Example: remaining 181 with 2 stretchers and expand 90 gives 90, then 91 for the last.
    if (main_of(sz) == 0) {
      ++adjusted;
      // The last stretching child takes what rounding leaves.
      along = adjusted == adjustables ? remaining - expand * (adjustables - 1) : expand;
    } else {
      along = S(main_of(sz));
    }
    // Clamping happens after the share is chosen, and space that a min or max takes or gives is
    // not shared out again.
    along = Clamp(along, min_main(c), max_main(c));
    // The cross room is the inner size less both cross paddings; a child whose estimate across is
    // 0 fills it.
    int room = cross_room - p.right - p.bottom;
    int across = cross_of(sz) == 0 ? room : S(cross_of(sz));
    across = Clamp(across, min_cross(c), max_cross(c));
    int at = cross_start + p.right;
    // Example: room 100, across 40 and no padding put a centred child 30 in from the cross start;
    // the end side puts it 60 in.
    if (cross_align == cross_middle) at = cross_start + p.right + (room - across) / 2;
    else if (cross_align == cross_end_side) at = cross_end - p.bottom - across;
    const int m = static_cast<int>(pos);
    c->SetPos(vertical ? UiRect{at, m, at + across, m + along} : UiRect{m, at, m + along, at + across}, false);
    // The next child starts after this one's size, its after-padding and the child padding.
    pos = std::min<int64_t>(pos + along + p.top + S(child_padding_), 1000000000);
  }
}

}  // namespace UiKit
