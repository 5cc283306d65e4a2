/*
 * Implements the combo box, the pop-up window that shows its list and the scrolling list body
 * inside that window. Activate creates a CComboWnd and opens it. On WM_CREATE the window gives its
 * own paint manager a CComboBodyUI, which borrows the combo's item pointers without owning them.
 * Clicks, moves, size changes or loss of activation in the owner window post WM_CLOSE through a
 * message filter. WM_DESTROY then hands the items back and calls OnDropDownClosed, and
 * OnFinalMessage deletes the window object. When the combo closes the pop-up itself (CloseDropDown
 * or its destructor), Detach clears owner_ first, so the destroy path makes no call back. The
 * attribute table below has 39 entries, the size declared for kAttributes.
 */
#include "uikit/combo.h"

#include <algorithm>

#include "uikit/attribute_text.h"
#include "uikit/markup_text.h"
#include "uikit/render.h"

namespace UiKit {

namespace gdi = platform::gdi;

namespace {

// GetInterface(L"ListItem") does the lookup, so the result is null both for a null control and for
// one that does not answer to that name; AddAt relies on this to reject other controls.
CListElementUI* AsItem(CControlUI* c) {
  return c ? static_cast<CListElementUI*>(c->GetInterface(L"ListItem")) : nullptr;
}

// Sets or clears the bits of `flag` and leaves the rest as they were; for example style 0x4 with
// flag 0x1 gives 0x5 when on and 0x4 when off.
uint32_t WithFlag(uint32_t style, uint32_t flag, bool on) { return on ? style | flag : style & ~flag; }

}  // namespace

// The combo's own attributes; the rest are the container's.
const AttributeRule<CComboUI> CComboUI::kAttributes[] = {
    {L"align", [](CComboUI& c, std::wstring_view v) { c.text_style_ = TextStyleWithAlign(c.text_style_, v); }},
    {L"valign", [](CComboUI& c, std::wstring_view v) { c.text_style_ = TextStyleWithVAlign(c.text_style_, v); }},
    {L"endellipsis",
     [](CComboUI& c, std::wstring_view v) { c.text_style_ = WithFlag(c.text_style_, gdi::DT_END_ELLIPSIS, ParseBool(v)); }},
    {L"wordbreak",
     [](CComboUI& c, std::wstring_view v) {
       // Word break and single line are kept exclusive: turning one on clears the other. The
       // default text_style_ has single line set, so "wordbreak" false leaves it unchanged.
       c.text_style_ = ParseBool(v) ? (c.text_style_ & ~gdi::DT_SINGLELINE) | gdi::DT_WORDBREAK
                                    : (c.text_style_ & ~gdi::DT_WORDBREAK) | gdi::DT_SINGLELINE;
     }},
    {L"font", [](CComboUI& c, std::wstring_view v) { c.font_ = ParseInt(v); }},
    {L"textcolor", [](CComboUI& c, std::wstring_view v) { c.text_color_ = ParseColor(v); }},
    {L"disabledtextcolor", [](CComboUI& c, std::wstring_view v) { c.disabled_text_color_ = ParseColor(v); }},
    {L"textpadding", [](CComboUI& c, std::wstring_view v) { c.text_padding_ = ParseRect(v); }},
    {L"showhtml", [](CComboUI& c, std::wstring_view v) { c.show_html_ = ParseBool(v); }},
    // No text shadow is drawn here; the value is kept.
    {L"showshadow", [](CComboUI& c, std::wstring_view v) { c.AddCustomAttribute(L"showshadow", v); }},
    {L"normalimage", [](CComboUI& c, std::wstring_view v) { c.normal_image_ = v; }},
    {L"hotimage", [](CComboUI& c, std::wstring_view v) { c.hot_image_ = v; }},
    {L"pushedimage", [](CComboUI& c, std::wstring_view v) { c.pushed_image_ = v; }},
    {L"focusedimage", [](CComboUI& c, std::wstring_view v) { c.focused_image_ = v; }},
    {L"disabledimage", [](CComboUI& c, std::wstring_view v) { c.disabled_image_ = v; }},
    {L"scrollselect", [](CComboUI& c, std::wstring_view v) { c.scroll_select_ = ParseBool(v); }},
    {L"dropbox", [](CComboUI& c, std::wstring_view v) { c.drop_attributes_ = v; }},
    {L"dropboxsize", [](CComboUI& c, std::wstring_view v) { c.drop_size_ = ParseSize(v); }},
    {L"dropboxinset", [](CComboUI& c, std::wstring_view v) { c.drop_inset_ = ParseRect(v); }},
    {L"itemfont", [](CComboUI& c, std::wstring_view v) { c.info_.font = ParseInt(v); }},
    {L"itemalign", [](CComboUI& c, std::wstring_view v) { c.info_.text_style = TextStyleWithAlign(c.info_.text_style, v); }},
    {L"itemvalign",
     [](CComboUI& c, std::wstring_view v) { c.info_.text_style = TextStyleWithVAlign(c.info_.text_style, v); }},
    {L"itemendellipsis",
     [](CComboUI& c, std::wstring_view v) {
       // Item styles go into info_, the ListInfo that GetListInfo returns. The combo's own
       // text_style_ is separate and applies only to the closed box.
       c.info_.text_style = WithFlag(c.info_.text_style, gdi::DT_END_ELLIPSIS, ParseBool(v));
     }},
    {L"itemtextpadding", [](CComboUI& c, std::wstring_view v) { c.info_.text_padding = ParseRect(v); }},
    {L"itemtextcolor", [](CComboUI& c, std::wstring_view v) { c.info_.text_color = ParseColor(v); }},
    {L"itembkcolor", [](CComboUI& c, std::wstring_view v) { c.info_.bk_color = ParseColor(v); }},
    {L"itembkimage", [](CComboUI& c, std::wstring_view v) { c.info_.bk_image = v; }},
    {L"itemaltbk", [](CComboUI& c, std::wstring_view v) { c.info_.alternate_bk = ParseBool(v); }},
    {L"itemselectedtextcolor", [](CComboUI& c, std::wstring_view v) { c.info_.selected_text_color = ParseColor(v); }},
    {L"itemselectedbkcolor", [](CComboUI& c, std::wstring_view v) { c.info_.selected_bk_color = ParseColor(v); }},
    {L"itemselectedimage", [](CComboUI& c, std::wstring_view v) { c.info_.selected_image = v; }},
    {L"itemhottextcolor", [](CComboUI& c, std::wstring_view v) { c.info_.hot_text_color = ParseColor(v); }},
    {L"itemhotbkcolor", [](CComboUI& c, std::wstring_view v) { c.info_.hot_bk_color = ParseColor(v); }},
    {L"itemhotimage", [](CComboUI& c, std::wstring_view v) { c.info_.hot_image = v; }},
    {L"itemdisabledtextcolor", [](CComboUI& c, std::wstring_view v) { c.info_.disabled_text_color = ParseColor(v); }},
    {L"itemdisabledbkcolor", [](CComboUI& c, std::wstring_view v) { c.info_.disabled_bk_color = ParseColor(v); }},
    {L"itemdisabledimage", [](CComboUI& c, std::wstring_view v) { c.info_.disabled_image = v; }},
    {L"itemlinecolor", [](CComboUI& c, std::wstring_view v) { c.info_.line_color = ParseColor(v); }},
    {L"itemshowhtml", [](CComboUI& c, std::wstring_view v) { c.info_.show_html = ParseBool(v); }},
};

// ---- the drop-down's list ------------------------------------------------------------------

CComboBodyUI::~CComboBodyUI() { items_.clear(); }  // the combo's items, not ours

// Copies only the pointers; the items stay in `from`'s list and `from` still owns them. Each item
// gets no manager and the body as its parent, without initialisation. The caller must pass a
// non-null container.
void CComboBodyUI::TakeItems(CContainerUI* from) {
  for (int i = 0; i < from->GetCount(); ++i) {
    CControlUI* c = from->GetItemAt(i);
    items_.push_back(c);
    c->SetManager(nullptr, this, false);
  }
}

// Forgets the borrowed pointers without deleting them. The destructor does the same before
// CContainerUI's destructor runs, so the body never deletes the combo's items.
void CComboBodyUI::ReleaseItems() { items_.clear(); }

// The vertical layout places the items as if unscrolled, starting at the inner top. The content
// height is then the lowest item bottom plus its bottom padding, measured from the inner top. The
// earlier scroll position is clamped to the new range and applied again by moving the items.
// Example: content 300, view 120 and old scroll 200 give range 180, so the items are moved up by
// 180.
void CComboBodyUI::SetPos(UiRect rect, bool need_invalidate) {
  CVerticalLayoutUI::SetPos(rect, need_invalidate);
  const UiRect inner = InnerRect();
  int bottom = inner.top;
  for (CControlUI* c : items_) {
    if (c->IsVisible() && !c->IsFloat()) bottom = std::max(bottom, c->GetPos().bottom + c->GetPadding().bottom);
  }
  content_ = bottom - inner.top;
  view_ = inner.height();
  const int want = std::clamp(scroll_, 0, GetScrollRange());
  // The layout just undid any scrolling, so scroll_ must be reset to 0. Otherwise SetScrollPos
  // would move the items by only the difference.
  scroll_ = 0;
  if (want) SetScrollPos(want);
}

// Scrolls by moving each visible, non-floating item by the change in position instead of laying
// them out again. Example: scroll_ 30 and y 50 move every such item up by 20. A position that
// clamps to the current one does nothing.
void CComboBodyUI::SetScrollPos(int y) {
  y = std::clamp(y, 0, GetScrollRange());
  const int delta = y - scroll_;
  if (delta == 0) return;
  scroll_ = y;
  for (CControlUI* c : items_) {
    if (c->IsVisible() && !c->IsFloat()) c->Move({0, -delta}, false);
  }
  Invalidate();
}

// Scrolls by the smallest amount that brings the item's edge inside the inner rect. Example: inner
// bottom 200, item bottom 230 and scroll 10 give a scroll of 40. An index out of range, such as a
// current selection of -1, does nothing.
void CComboBodyUI::EnsureVisible(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c) return;
  const UiRect inner = InnerRect();
  const UiRect& r = c->GetPos();
  if (r.top < inner.top) SetScrollPos(scroll_ - (inner.top - r.top));
  else if (r.bottom > inner.bottom) SetScrollPos(scroll_ + (r.bottom - inner.bottom));
}

// The wheel step is scroll_step_ ("scrollstepsize") when positive. Otherwise it is three times the
// first item's height (at least 1), or 90 with no items; a 24-high first item gives 72. wParam 1
// scrolls toward the end, anything else toward the start.
void CComboBodyUI::DoEvent(UiEvent& event) {
  if (event.kind == UIEVENT_SCROLLWHEEL) {
    int step = scroll_step_;
    if (step <= 0) step = 3 * (items_.empty() ? 30 : std::max(1, items_.front()->GetHeight()));
    SetScrollPos(scroll_ + (event.wParam == 1 ? step : -step));
    return;
  }
  CVerticalLayoutUI::DoEvent(event);
}

// After the layout has painted the items, a scroll thumb is drawn only when the content is taller
// than the view. The thumb length is view²/content, at least 16, and its top is proportional to
// the scroll. Example: view 120 and content 480 give a thumb of 30; scroll 180 of range 360 puts
// it 45 below the inner top. The products are formed in 64 bits.
bool CComboBodyUI::DoPaint(gdi::DC& dc, const UiRect& paint, CControlUI* stop) {
  if (!CVerticalLayoutUI::DoPaint(dc, paint, stop)) return false;
  if (content_ <= view_ || view_ <= 0) return true;
  // A thin thumb on the right shows where the list stands.
  const UiRect inner = InnerRect();
  const int thumb = std::max(16, static_cast<int>(int64_t{view_} * view_ / content_));
  const int top = inner.top + static_cast<int>(int64_t{view_ - thumb} * scroll_ / (content_ - view_));
  const UiRect bar{inner.right - 5, top + 1, inner.right - 1, top + thumb - 1};
  dc.PushClip(paint.Intersect(inner));
  DrawRoundFrame(dc, bar, 4, 4, 0, 0x80808080, true, 0x80808080);
  dc.PopClip();
  return true;
}

// A hit inside the body but outside its inner rect, in the inset margins, is answered by the body
// itself. Items moved into that margin by scrolling therefore do not get the mouse there.
CControlUI* CComboBodyUI::FindControl(FindControlProc proc, void* data, uint32_t flags) {
  if (flags & UIFIND_HITTEST) {
    // Items scrolled out of view do not take the mouse in the margins.
    auto* pt = static_cast<UiPoint*>(data);
    if (IsVisible() && item_.Contains(pt->x, pt->y) && !InnerRect().Contains(pt->x, pt->y)) return proc(this, data);
  }
  return CVerticalLayoutUI::FindControl(proc, data, flags);
}

// ---- the drop-down window -------------------------------------------------------------------

bool CComboWnd::Open() {
  // Both the owner's manager and its paint window are needed. On any failure false is returned, no
  // window exists, and Activate deletes this object itself.
  CPaintManagerUI* pm = owner_ ? owner_->GetManager() : nullptr;
  if (!pm || !pm->GetPaintWindow()) return false;
  const UiRect rc = PlaceBelowOrAbove();
  if (!Create(pm->GetPaintWindow(), L"", platform::WS_POPUP, platform::WS_EX_TOOLWINDOW, rc.left, rc.top, rc.width(),
              rc.height())) {
    return false;
  }
  ShowWindow(true, false);
  // The owner keeps its active look.
  platform::SendMessage(pm->GetPaintWindow(), platform::WM_NCACTIVATE, 1, 0);
  // From here on the owner's messages reach MessageHandler, which is how clicks elsewhere close
  // the drop-down.
  pm->AddMessageFilter(this);
  return true;
}

// The width is the scaled "dropboxsize" width, or the box's own width when that is not positive.
// The height is the scaled top and bottom insets plus 4 plus the estimated heights of the visible
// items, capped at the scaled "dropboxsize" height but never below 1. Example at scale 1: zero
// insets and three 24-high items give 76, under the 150 cap. The total is summed in 64 bits.
UiRect CComboWnd::PlaceBelowOrAbove() const {
  CPaintManagerUI* pm = owner_->GetManager();
  const UiRect pos = owner_->GetPos();
  const UiSize box = owner_->GetDropBoxSize();
  const int width = box.cx > 0 ? pm->Scale(box.cx) : pos.width();
  const UiRect& inset = owner_->GetDropBoxInset();
  int64_t height = pm->Scale(inset.top) + pm->Scale(inset.bottom) + 4;
  for (int i = 0; i < owner_->GetCount(); ++i) {
    CControlUI* c = owner_->GetItemAt(i);
    if (c->IsVisible()) height += pm->Scale(c->EstimateSize({width, 0}).cy);
  }
  height = std::min<int64_t>(height, std::max(1, pm->Scale(box.cy)));
  const int h = static_cast<int>(height);
  platform::POINT below{pos.left, pos.bottom}, above{pos.left, pos.top};
  platform::ClientToScreen(pm->GetPaintWindow(), &below);
  platform::ClientToScreen(pm->GetPaintWindow(), &above);
  const UiRect work = platform::GetWorkArea(pm->GetPaintWindow());
  // When the pop-up would pass the bottom of the work area, it is placed above the box instead,
  // with its bottom at the box's top.
  if (below.y + h > work.bottom) return {above.x, above.y - h, above.x + width, above.y};
  return {below.x, below.y, below.x + width, below.y + h};
}

// The control hovered in the drop-down first gets a mouse-leave, so it does not stay hot after it
// moves back. Then every one of the owner's items gets the owner's manager and the owner as parent
// again, and the body forgets them. Nothing happens without a body or an owner.
void CComboWnd::ReturnItems() {
  if (!body_ || !owner_) return;
  if (CControlUI* hot = manager_.GetHover()) {
    UiEvent leave;
    leave.kind = UIEVENT_MOUSELEAVE;
    leave.sender = hot;
    hot->Event(leave);
  }
  for (int i = 0; i < owner_->GetCount(); ++i) owner_->GetItemAt(i)->SetManager(owner_->GetManager(), owner_, false);
  body_->ReleaseItems();
}

// Used when the combo itself closes the drop-down. owner_ is cleared before the window is
// destroyed, so WM_DESTROY skips the call back into the combo. After DestroyWindow this object
// must not be touched.
void CComboWnd::Detach() {
  if (!owner_) return;
  if (CPaintManagerUI* pm = owner_->GetManager()) pm->RemoveMessageFilter(this);
  ReturnItems();
  owner_ = nullptr;
  if (hwnd_) platform::DestroyWindow(hwnd_);  // deletes this object
}

// On "windowinit" the list is laid out, so the selected item can be scrolled into view.
// close_posted_ makes sure a click on an item and a filtered owner message together post only one
// WM_CLOSE.
void CComboWnd::Notify(UiNotify& msg) {
  if (msg.type == L"windowinit" && body_ && owner_) body_->EnsureVisible(owner_->GetCurSel());
  if (msg.type == L"itemclick" && !close_posted_) {
    close_posted_ = true;
    PostMessage(platform::WM_CLOSE);
  }
}

// handled stays false, so the owner window still processes every message it sees. Any mouse press
// in it (client or non-client), a move, a resize, a focus loss, a deactivation (WA_INACTIVE) or
// the application losing activation (wParam 0) closes the drop-down. Closing is posted, so the
// window is destroyed only after the current message has been handled.
LRESULT CComboWnd::MessageHandler(uint32_t message, WPARAM wParam, LPARAM, bool& handled) {
  using namespace platform;
  handled = false;
  bool close = false;
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_MOVE:
    case WM_SIZE:
    case WM_KILLFOCUS: close = true; break;
    case WM_ACTIVATE: close = wParam == WA_INACTIVE; break;
    case WM_ACTIVATEAPP: close = wParam == 0; break;
    default: break;
  }
  if (close && !close_posted_) {
    close_posted_ = true;
    PostMessage(WM_CLOSE);
  }
  return 0;
}

LRESULT CComboWnd::HandleMessage(uint32_t message, WPARAM wParam, LPARAM lParam) {
  using namespace platform;
  if (message == WM_CREATE && owner_) {
    CPaintManagerUI* parent = owner_->GetManager();
    // The pop-up gets its own paint manager. Its resources come from the owner's manager, and its
    // default colours are copied from it, so the items paint as they do in the box.
    manager_.Init(hwnd_, L"combo");
    // The owner keeps the keyboard: clicks in the list do not take it.
    manager_.SetNoActivate(true);
    manager_.SetResourceParent(parent);
    manager_.SetDefaultFontColor(parent->GetDefaultFontColor());
    manager_.SetDefaultDisabledColor(parent->GetDefaultDisabledColor());
    manager_.SetDefaultLinkFontColor(parent->GetDefaultLinkFontColor());
    manager_.SetDefaultLinkHoverFontColor(parent->GetDefaultLinkHoverFontColor());
    manager_.SetDefaultSelectedBkColor(parent->GetDefaultSelectedBkColor());
    body_ = new CComboBodyUI;
    // The body is given a manager only while the "dropbox" attribute text is applied. It is then
    // detached again before it takes the items, and joins the pop-up's manager through AttachRoot.
    body_->SetManager(&manager_, nullptr, false);  // styles resolve while the attributes apply
    body_->SetBkColor(0xFFFFFFFF);
    body_->SetBorderColor(0xFFA7A6AA);
    body_->SetBorderSize(1);
    const UiRect& in = owner_->GetDropBoxInset();
    // The body's inset is the "dropboxinset" plus 2 on every side, inside a 1-pixel border.
    body_->SetInset({in.left + 2, in.top + 2, in.right + 2, in.bottom + 2});
    body_->ApplyAttributeText(owner_->GetDropBoxAttributeList());
    body_->SetManager(nullptr, nullptr, false);
    body_->TakeItems(owner_);
    manager_.AttachRoot(body_);
    manager_.AddNotifier(this);
    return 0;
  }
  // WM_CLOSE destroys the window directly; the item handover happens under WM_DESTROY.
  if (message == WM_CLOSE) {
    DestroyWindow(hwnd_);
    return 0;
  }
  // On a close the pop-up started itself, owner_ is still set here: the filter is removed, the
  // items go back, and owner_ is cleared before the combo is told, so no further path reaches it.
  // After Detach, owner_ is already null and this does nothing.
  if (message == WM_DESTROY) {
    if (owner_) {
      if (CPaintManagerUI* pm = owner_->GetManager()) pm->RemoveMessageFilter(this);
      ReturnItems();
      CComboUI* owner = owner_;
      owner_ = nullptr;
      owner->OnDropDownClosed();
    }
    return 0;
  }
  LRESULT result = 0;
  if (manager_.MessageHandler(message, wParam, lParam, result)) return result;
  return CWindowWnd::HandleMessage(message, wParam, lParam);
}

// The window object is created with new in Activate and lives as long as its window; this is the
// only delete once Open has succeeded.
void CComboWnd::OnFinalMessage(HWND) { delete this; }

// ---- the combo ----------------------------------------------------------------------------------

CComboUI::CComboUI() = default;

// drop_ is cleared before Detach, and Detach does not call OnDropDownClosed. The items return to
// this combo while it still exists, and CContainerUI's destructor then deletes them.
CComboUI::~CComboUI() {
  if (drop_) {
    CComboWnd* d = drop_;
    drop_ = nullptr;
    d->Detach();
  }
}

void* CComboUI::GetInterface(std::wstring_view name) {
  if (name == L"Combo") return static_cast<CComboUI*>(this);
  if (name == L"IListOwner") return static_cast<IListOwnerUI*>(this);
  return CContainerUI::GetInterface(name);
}

// The combo is a tab stop only while it is enabled and its keyboard use is enabled.
uint32_t CComboUI::GetControlFlags() const { return (IsEnabled() && IsKeyboardEnabled()) ? UIFLAG_TABSTOP : 0; }

// "predropdown" is sent on every successful activation, even when a drop-down is already open; in
// that case nothing else happens. drop_ is set before Open and cleared again if Open fails, so a
// failure leaves no stale pointer.
bool CComboUI::Activate() {
  if (!CControlUI::Activate() || !manager_) return false;
  manager_->SendNotify(this, L"predropdown");
  if (drop_) return true;
  auto* d = new CComboWnd(this);
  drop_ = d;
  if (!d->Open()) {
    drop_ = nullptr;
    delete d;
    return false;
  }
  manager_->SendNotify(this, L"dropdown");
  return true;
}

// Detach does not go through the window's WM_DESTROY callback, so OnDropDownClosed is called here
// directly. With no drop-down open this does nothing.
void CComboUI::CloseDropDown() {
  if (!drop_) return;
  CComboWnd* d = drop_;
  drop_ = nullptr;
  d->Detach();
  OnDropDownClosed();
}

// Clearing the pushed state makes the box stop drawing its pushed image once the list is gone.
void CComboUI::OnDropDownClosed() {
  drop_ = nullptr;
  state_ &= ~UISTATE_PUSHED;
  Invalidate();
}

// With cur_sel_ at -1, GetItemAt returns null, so the text is empty.
std::wstring CComboUI::GetText() const {
  CControlUI* c = GetItemAt(cur_sel_);
  return c ? c->GetText() : std::wstring();
}

// Disabling clears the whole state (hot, pushed, captured); hiding keeps it. Both close the
// drop-down.
void CComboUI::OnHiddenOrDisabled() {
  if (!IsEnabled()) state_ = 0;
  CloseDropDown();
}

// The items are laid out by the drop-down, not here.
void CComboUI::SetPos(UiRect rect, bool need_invalidate) { CControlUI::SetPos(rect, need_invalidate); }
// Skips CContainerUI::Move as SetPos skips its layout, so the items keep the positions the
// drop-down gave them.
void CComboUI::Move(UiSize offset, bool need_invalidate) { CControlUI::Move(offset, need_invalidate); }

bool CComboUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Anything that is not a list item is refused and not stored. The drop-down is closed first,
// because while open the items sit in its window. Inserting at or before the selection moves the
// selection index up by one to keep the same item; with cur_sel_ 2, inserting at 1 gives 3. Items
// from the insertion point on are renumbered.
bool CComboUI::AddAt(CControlUI* control, int index) {
  CListElementUI* item = AsItem(control);
  if (!item) return false;  // only list items belong in a combo
  CloseDropDown();
  item->SetOwner(this);
  if (!CContainerUI::AddAt(control, index)) return false;
  if (cur_sel_ >= index) ++cur_sel_;
  Reindex(index);
  return true;
}

bool CComboUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

// An index out of range returns false. Removing the selected item leaves no selection and sends no
// "itemselect". Removing an earlier item shifts the selection down; with cur_sel_ 3, removing 1
// gives 2.
bool CComboUI::RemoveAt(int index) {
  if (!GetItemAt(index)) return false;
  CloseDropDown();
  if (index == cur_sel_) cur_sel_ = -1;
  else if (index < cur_sel_) --cur_sel_;
  if (!CContainerUI::RemoveAt(index)) return false;
  Reindex(index);
  Invalidate();
  return true;
}

// Clears the selection without an "itemselect" notification.
void CComboUI::RemoveAll() {
  CloseDropDown();
  cur_sel_ = -1;
  CContainerUI::RemoveAll();
  Invalidate();
}

// A negative `from` starts at 0. Children that are not list items keep no index.
void CComboUI::Reindex(int from) {
  for (int i = std::max(0, from); i < GetCount(); ++i) {
    if (CListElementUI* item = AsItem(GetItemAt(i))) item->SetIndex(i);
  }
}

// Selecting the current index returns true and sends nothing; this includes -1 when nothing is
// selected. Otherwise the old item is deselected and the selection cleared first, so any failure
// leaves nothing selected. A negative index, an empty list, a disabled item or a non-list item
// fails. An index past the end selects the last item; 7 with 5 items selects 4. The notification
// carries the new index and the old one, which may be -1.
bool CComboUI::SelectItem(int index, bool take_focus) {
  if (index == cur_sel_) return true;
  const int old = cur_sel_;
  if (CListElementUI* was = AsItem(GetItemAt(cur_sel_))) was->Select(false);
  cur_sel_ = -1;
  if (index < 0 || GetCount() == 0) {
    Invalidate();
    return false;
  }
  index = std::min(index, GetCount() - 1);
  CListElementUI* item = AsItem(GetItemAt(index));
  if (!item || !item->IsEnabled()) {
    Invalidate();
    return false;
  }
  cur_sel_ = index;
  if (drop_ || take_focus) item->SetFocus();
  item->Select(true);
  if (manager_) manager_->SendNotify(this, L"itemselect", static_cast<WPARAM>(cur_sel_), old);
  if (drop_ && drop_->GetBody()) drop_->GetBody()->EnsureVisible(cur_sel_);
  Invalidate();
  return true;
}

// Walks from `start` by `step` while the index is in range and returns the first visible, enabled
// item. Callers pass 1 or -1. A start outside the list returns -1 at once. Example: item 2 hidden
// and step 1 from 2 gives 3 when 3 is selectable.
int CComboUI::FindSelectable(int start, int step) const {
  for (int i = start; i >= 0 && i < GetCount(); i += step) {
    CControlUI* c = GetItemAt(i);
    if (c->IsVisible() && c->IsEnabled()) return i;
  }
  return -1;
}

void CComboUI::DoEvent(UiEvent& event) {
  // While the mouse or the control is disabled, mouse events go to the parent, as if the combo
  // were not there.
  if ((!IsMouseEnabled() || !IsEnabled()) && IsMouseEvent(event.kind)) {
    if (parent_) parent_->DoEvent(event);
    else CControlUI::DoEvent(event);
    return;
  }
  using namespace platform;
  switch (event.kind) {
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS:
      focused_ = event.kind == UIEVENT_SETFOCUS;
      Invalidate();
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:  // a quick second click opens (or closes) as the first did
      if (IsEnabled()) {
        // Both pushed and captured are set before Activate. Pushed is dropped again when no
        // drop-down ended up open, for example when Open failed.
        state_ |= UISTATE_PUSHED | UISTATE_CAPTURED;
        Activate();
        if (!drop_) state_ &= ~UISTATE_PUSHED;
        Invalidate();
      }
      return;
    case UIEVENT_BUTTONUP:
      if (state_ & UISTATE_CAPTURED) {
        state_ &= ~UISTATE_CAPTURED;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSEMOVE: return;
    case UIEVENT_KEYDOWN: {
      const int count = GetCount();
      // -2 marks a key that does not move the selection; FindSelectable returns -1 when nothing
      // fits. Either way no selection happens.
      int to = -2;
      switch (event.key) {
        case VK_UP:
        // Page Up and Page Down move by one item, like Up and Down. With no selection, Up searches
        // backward from 0, so it can only select item 0, and Down starts at item 0.
        case VK_PRIOR: to = FindSelectable(cur_sel_ < 0 ? 0 : cur_sel_ - 1, -1); break;
        case VK_DOWN:
        case VK_NEXT: to = FindSelectable(cur_sel_ + 1, 1); break;
        case VK_HOME: to = FindSelectable(0, 1); break;
        case VK_END: to = FindSelectable(count - 1, -1); break;
        case VK_F4:
          if (drop_) CloseDropDown();
          else Activate();
          return;
        case VK_RETURN:
        case VK_ESCAPE:
          CloseDropDown();
          return;
        default: break;
      }
      if (to >= 0) SelectItem(to);
      return;
    }
    case UIEVENT_SCROLLWHEEL:
      // Without "scrollselect" the wheel falls through to CControlUI::DoEvent. wParam 1 selects
      // the next selectable item, anything else the previous one.
      if (scroll_select_) {
        int to = event.wParam == 1 ? FindSelectable(cur_sel_ + 1, 1)
                                   : FindSelectable(cur_sel_ < 0 ? 0 : cur_sel_ - 1, -1);
        if (to >= 0) SelectItem(to);
        return;
      }
      break;
    case UIEVENT_MOUSEENTER:
      if (IsEnabled()) {
        state_ |= UISTATE_HOT;
        Invalidate();
      }
      return;
    case UIEVENT_MOUSELEAVE:
      state_ &= ~UISTATE_HOT;
      Invalidate();
      return;
    default: break;
  }
  CControlUI::DoEvent(event);
}

// A match in the combo's table repaints. Anything else goes to the container's attributes, such as
// "inset" and "childpadding".
void CComboUI::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (ApplyFromTable(kAttributes, *this, name, value)) {
    Invalidate();
    return;
  }
  CContainerUI::SetAttribute(name, value);
}

// For hit tests the combo is a leaf, so its items, which are still its children, are never hit in
// the box. Other searches still walk the items.
CControlUI* CComboUI::FindControl(FindControlProc proc, void* data, uint32_t flags) {
  // The mouse finds the box itself; its items are hit in the drop-down.
  if (flags & UIFIND_HITTEST) return CControlUI::FindControl(proc, data, flags);
  return CContainerUI::FindControl(proc, data, flags);
}

// Only the box is painted; its children are painted by the drop-down's body.
bool CComboUI::DoPaint(gdi::DC& dc, const UiRect& paint, CControlUI* stop) {
  return CControlUI::DoPaint(dc, paint, stop);
}

// The order is disabled, pushed, hot, focused. When the chosen image is empty or DrawImage fails,
// the normal image is drawn instead; a hot box with no hot image shows the normal one.
void CComboUI::PaintStatusImage(gdi::DC& dc) {
  const std::wstring* image = nullptr;
  if (!IsEnabled()) image = &disabled_image_;
  else if (state_ & UISTATE_PUSHED) image = &pushed_image_;
  else if (state_ & UISTATE_HOT) image = &hot_image_;
  else if (IsFocused()) image = &focused_image_;
  if (image && !image->empty() && DrawImage(dc, *image)) return;
  if (!normal_image_.empty()) DrawImage(dc, normal_image_);
}

// A colour of 0 means the manager's default, for both the enabled and the disabled text. The text
// rect is the control's rect shrunk by the scaled "textpadding".
void CComboUI::PaintText(gdi::DC& dc) {
  std::wstring text = GetText();
  if (text.empty() || !manager_) return;
  Color color;
  if (IsEnabled()) color = text_color_ ? text_color_ : manager_->GetDefaultFontColor();
  else color = disabled_text_color_ ? disabled_text_color_ : manager_->GetDefaultDisabledColor();
  UiRect rc{item_.left + manager_->Scale(text_padding_.left), item_.top + manager_->Scale(text_padding_.top),
            item_.right - manager_->Scale(text_padding_.right), item_.bottom - manager_->Scale(text_padding_.bottom)};
  if (show_html_) DrawMarkupText(dc, manager_, &rc, text, color, nullptr, 0, font_, text_style_);
  else DrawPlainText(dc, manager_, &rc, text, color, font_, text_style_);
}

}  // namespace UiKit
