/*
 * Binds a native window to a tree of controls and turns that window's messages into UiEvents for
 * the control under the mouse, the focused control or the pressed control. It raises notifications
 * to the sender's OnNotify delegates and then to registered listeners, either at once or later
 * through a posted WM_APP_DEFERRED, which also deletes controls queued by ReapControl. Fonts,
 * images, default attribute lists and styles are looked up first in this manager's tables, then in
 * process-wide shared tables, then through resource_parent_. Init records the window and adds the
 * manager to a process-wide list, which TranslateMessage searches to pre-handle messages by window
 * or owner.
 */
#include "uikit/paint_manager.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "uikit/attribute_text.h"
#include "uikit/ui_log.h"

namespace UiKit {

namespace gdi = platform::gdi;
using namespace platform;

namespace {

// Process-wide state: the live managers (for pre-translation) and the
// shared resource tables. UI thread only.
struct Shared {
  // Every manager added by Init and not yet destroyed. TranslateMessage walks a copy of this list.
  std::vector<CPaintManagerUI*> managers;
  std::map<int, FontRecord> fonts;
  // std::less<> lets FindImage look names up by wstring_view without building a string.
  std::map<std::wstring, std::unique_ptr<ImageRecord>, std::less<>> images;
  // Attribute text keyed by element name (default_lists) or style name (styles), consulted after a
  // manager's own table.
  CStdStringPtrMap<std::wstring> default_lists{83};
  CStdStringPtrMap<std::wstring> styles{83};
};

Shared& G() {
  // The object is never deleted, so a manager destructor that runs late in shutdown can still
  // reach the list.
  static Shared* shared = new Shared;  // lives to the end of the process
  return *shared;
}

// Stores the face cut to 31 characters and the size clamped to 1..1000, unscaled, but builds the
// gdi font at size*scale/100 with integer division. For example, 12 at scale 150 gives 18, and 13
// at scale 125 gives 1625/100 = 16. FindFont compares the stored unscaled size.
FontRecord MakeFontRecord(std::wstring_view face, int size, bool bold, bool underline, bool italic, int scale) {
  FontRecord r;
  r.face = std::wstring(face.substr(0, 31));
  r.size = std::clamp(size, 1, 1000);
  r.bold = bold;
  r.underline = underline;
  r.italic = italic;
  r.font = std::make_unique<gdi::Font>(WideToUtf8String(r.face), r.size * scale / 100, bold, italic, underline);
  return r;
}

// Returns every control it is offered, so the walk stops at the first control the flags let
// through.
CControlUI* FindByPointProc(CControlUI* control, void*) { return control; }

}  // namespace

// Unlike SetDefaultFont, the default font here is built at scale 100, not at dpi_scale_.
CPaintManagerUI::CPaintManagerUI()
    : disabled_color_(0xFFA7A6AA),
      font_color_(0xFF000000),
      link_color_(0xFF0000FF),
      link_hover_color_(0xFFD3215F),
      selected_color_(0xFFBAE4FF),
      names_(83),
      default_lists_(83),
      styles_(83) {
  // The default font: the desktop's sans-serif face at 12 pixels.
  default_font_ = std::make_unique<FontRecord>(MakeFontRecord(L"", 12, false, false, false, 100));
}

// Leaves the process-wide list first so TranslateMessage stops routing to this manager. Next it
// kills live window timers, then deletes the tree and any controls still waiting in reaped_.
// Queued deferred notifications are never delivered.
CPaintManagerUI::~CPaintManagerUI() {
  auto& managers = G().managers;
  managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
  for (const Timer& t : timers_) {
    if (!t.killed && hwnd_) platform::KillTimer(hwnd_, t.window_id);
  }
  timers_.clear();
  CControlUI* root = root_;
  // root_ is cleared before the delete, so code reached while the tree is destroyed sees no root.
  root_ = nullptr;
  delete root;
  for (CControlUI* c : reaped_) delete c;
  reaped_.clear();
}

// Clears the per-window tables and registers the manager once; calling it twice does not duplicate
// the entry. root_, timers and the shared tables are left alone.
void CPaintManagerUI::Init(HWND hwnd, std::wstring_view name) {
  hwnd_ = hwnd;
  name_ = name;
  names_.Resize(83);
  fonts_.clear();
  images_.clear();
  image_specs_.clear();
  default_lists_.Clear();
  styles_.Clear();
  window_attributes_.clear();
  auto& managers = G().managers;
  if (std::find(managers.begin(), managers.end(), this) == managers.end()) managers.push_back(this);
}

// ---- window settings --------------------------------------------------------------------------

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  // The window is resized only while no root is attached, and it keeps its current position.
  init_size_ = {Scale(cx), Scale(cy)};
  if (!root_ && hwnd_) {
    UiRect rc;
    GetWindowRect(hwnd_, &rc);
    MoveWindow(hwnd_, rc.left, rc.top, init_size_.cx, init_size_.cy, true);
  }
}

void CPaintManagerUI::SetOpacity(uint8_t alpha) {
  opacity_ = alpha;
  if (hwnd_) SetLayeredWindowAttributes(hwnd_, alpha);
}

void CPaintManagerUI::SetLayered(bool on) {
  // While layered_ is set, MessageHandler suppresses non-client sizing and painting, and WM_PAINT
  // clears the surface first.
  layered_ = on;
  if (hwnd_) platform::InvalidateRect(hwnd_, nullptr);
}

void CPaintManagerUI::SetLayeredImage(std::wstring_view image) {
  layered_image_ = image;
  SetLayered(true);
}

// ---- the tree ---------------------------------------------------------------------------------

bool CPaintManagerUI::AttachRoot(CControlUI* root) {
  // Null is refused. Focus is dropped without touching the native window, and the old root is
  // reaped, so it is deleted later if a window exists. first_layout_ makes the next layout send
  // "windowinit".
  if (!root) return false;
  shadow_.Create(this);
  SetFocus(nullptr, false);
  hover_ = event_click_ = event_key_ = nullptr;
  if (root_) ReapControl(root_);
  root_ = root;
  update_needed_ = true;
  first_layout_ = true;
  InitControls(root, nullptr);
  if (hwnd_) platform::InvalidateRect(hwnd_, nullptr);
  return true;
}

void CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (!control) return;
  // Without an explicit parent the control keeps the parent it already reports.
  control->SetManager(this, parent ? parent : control->GetParent(), true);
  // Only the root, attached with no parent, gets Init from this call.
  if (!parent && control == root_) control->Init();
  // Register the names of the whole subtree; the first of equal names stays.
  control->FindControl(
      [](CControlUI* c, void* data) -> CControlUI* {
        auto* self = static_cast<CPaintManagerUI*>(data);
        if (!c->GetName().empty()) self->names_.Insert(c->GetName(), c);
        return nullptr;
      },
      this, UIFIND_ALL);
}

void CPaintManagerUI::ForgetSubtree(CControlUI* control) {
  // Walks the whole subtree so that no manager pointer, name, timer or group entry refers to any
  // of its controls.
  control->FindControl(
      [](CControlUI* c, void* data) -> CControlUI* {
        static_cast<CPaintManagerUI*>(data)->ForgetControl(c);
        return nullptr;
      },
      this, UIFIND_ALL);
}

// Forgets the subtree first. Without a window the control is deleted at once. Otherwise deletion
// waits for DeliverDeferred, so a control can be reaped while its own code is still running.
void CPaintManagerUI::ReapControl(CControlUI* control) {
  if (!control) return;
  ForgetSubtree(control);
  if (control == root_) root_ = nullptr;
  if (!hwnd_) {
    delete control;
    return;
  }
  reaped_.push_back(control);
  if (!async_posted_) {
    // async_posted_ keeps at most one WM_APP_DEFERRED in flight. If posting fails it stays false,
    // and the next reap or deferred notify tries again.
    async_posted_ = PostMessage(hwnd_, WM_APP_DEFERRED, 0, 0);
  }
}

// Clears every raw pointer the manager holds to this control. Queued notifications keep their
// place with a null sender, so Deliver skips delegates but still tells listeners. Timers are
// killed and removed.
void CPaintManagerUI::ForgetControl(CControlUI* control) {
  if (focus_ == control) focus_ = nullptr;
  if (hover_ == control) hover_ = nullptr;
  if (event_click_ == control) event_click_ = nullptr;
  if (event_key_ == control) event_key_ = nullptr;
  names_.RemoveIf([control](CControlUI* const& c) { return c == control; });
  KillTimers(control);
  for (auto& [group, members] : option_groups_) {
    members.erase(std::remove(members.begin(), members.end(), control), members.end());
  }
  for (UiNotify& n : deferred_) {
    if (n.sender == control) n.sender = nullptr;
  }
}

// Drops every name entry pointing at the control, then inserts it again under its current name, if
// any.
void CPaintManagerUI::RenameControl(CControlUI* control) {
  names_.RemoveIf([control](CControlUI* const& c) { return c == control; });
  if (!control->GetName().empty()) names_.Insert(control->GetName(), control);
}

CControlUI* CPaintManagerUI::FindControl(UiPoint pt) const {
  if (!root_) return nullptr;
  // Only visible, hit-testable controls count, searched topmost first.
  return root_->FindControl(FindByPointProc, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

CControlUI* CPaintManagerUI::FindControlByName(std::wstring_view name) {
  CControlUI** found = names_.Find(name);
  return found ? *found : nullptr;
}

void CPaintManagerUI::Invalidate(const UiRect& rect) {
  // Empty rectangles are ignored, and nothing happens before a window exists.
  if (hwnd_ && !rect.IsEmpty()) platform::InvalidateRect(hwnd_, &rect);
}

// ---- focus and mouse -----------------------------------------------------------------------------

void CPaintManagerUI::SetFocus(CControlUI* control, bool focus_window) {
  // The native window can take focus even when the control is already focused, unless no_activate_
  // is set.
  if (focus_window && hwnd_ && platform::GetFocus() != hwnd_ && !no_activate_) platform::SetFocus(hwnd_);
  if (control == focus_) return;
  if (focus_) {
    CControlUI* old = focus_;
    // focus_ is cleared before the old control hears killfocus, so its handlers see no focused
    // control. wParam carries the control about to gain focus.
    focus_ = nullptr;
    SendEvent(old, UIEVENT_KILLFOCUS, last_mouse_, reinterpret_cast<WPARAM>(control));
    SendNotify(old, L"killfocus");
  }
  // A control of another manager, or one that is hidden or disabled, is refused, and focus stays
  // empty.
  if (!control || control->GetManager() != this || !control->IsVisible() || !control->IsEnabled()) return;
  focus_ = control;
  SendEvent(control, UIEVENT_SETFOCUS, last_mouse_);
  SendNotify(control, L"setfocus");
}

// Collects tab stops in tree order and wraps at either end. With stops A, B, C: forward from C
// goes to A, backward from A goes to C. If the focus is not a stop, forward picks A and backward
// picks C. Returns true whenever a stop exists.
bool CPaintManagerUI::SetNextTabControl(bool forward) {
  if (!root_) return false;
  std::vector<CControlUI*> stops;
  root_->FindControl(
      [](CControlUI* c, void* data) -> CControlUI* {
        if ((c->GetControlFlags() & UIFLAG_TABSTOP) && c->IsKeyboardEnabled()) {
          static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
        }
        return nullptr;
      },
      &stops, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST);
  if (stops.empty()) return false;
  auto it = std::find(stops.begin(), stops.end(), focus_);
  CControlUI* next;
  if (it == stops.end()) {
    next = forward ? stops.front() : stops.back();
  } else if (forward) {
    next = (it + 1 == stops.end()) ? stops.front() : *(it + 1);
  } else {
    next = (it == stops.begin()) ? stops.back() : *(it - 1);
  }
  SetFocus(next);
  return true;
}

void CPaintManagerUI::SetCapture() {
  if (hwnd_) platform::SetCapture(hwnd_);
  // The flag is set even without a window. ReleaseCapture releases native capture only while this
  // window still holds it.
  captured_ = true;
}

void CPaintManagerUI::ReleaseCapture() {
  if (captured_ && hwnd_ && platform::GetCapture() == hwnd_) platform::ReleaseCapture();
  captured_ = false;
}

// ---- timers -----------------------------------------------------------------------------------------

bool CPaintManagerUI::SetTimer(CControlUI* control, uint32_t id, uint32_t elapse_ms) {
  // A known (control, id) pair is reused. A killed one restarts on its old window id with the new
  // interval. A live one returns true and keeps its old interval.
  if (!control || !hwnd_) return false;
  for (Timer& t : timers_) {
    if (t.control == control && t.id == id) {
      if (t.killed) {
        if (!platform::SetTimer(hwnd_, t.window_id, elapse_ms)) return false;
        t.killed = false;
        t.elapse = elapse_ms;
      }
      return true;
    }
  }
  // Window timer ids run 1 to 239 in turn, skipping live ones.
  uint32_t window_id = last_timer_id_;
  for (int tries = 0; tries < 239; ++tries) {
    // Cycles 1..239. For example, after 239 comes 239 % 239 + 1 = 1, and after 5 comes 6. Killed
    // entries do not block an id.
    window_id = window_id % 239 + 1;
    bool used = std::any_of(timers_.begin(), timers_.end(),
                            [&](const Timer& t) { return t.window_id == window_id && !t.killed; });
    if (!used) break;
  }
  if (!platform::SetTimer(hwnd_, window_id, elapse_ms)) return false;
  last_timer_id_ = window_id;
  // Appended as live. WM_TIMER maps window_id back to control and id.
  timers_.push_back(Timer{control, id, window_id, elapse_ms, false});
  return true;
}

// Only marks the entry killed, so a later SetTimer with the same pair restarts on the same window
// id. Returns false if no live match exists.
bool CPaintManagerUI::KillTimer(CControlUI* control, uint32_t id) {
  for (Timer& t : timers_) {
    if (t.control == control && t.id == id && !t.killed) {
      if (hwnd_) platform::KillTimer(hwnd_, t.window_id);
      t.killed = true;
      return true;
    }
  }
  return false;
}

// Unlike KillTimer, this removes the entries entirely.
void CPaintManagerUI::KillTimers(CControlUI* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->control == control) {
      if (!it->killed && hwnd_) platform::KillTimer(hwnd_, it->window_id);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- notifications -------------------------------------------------------------------------------------

bool CPaintManagerUI::AddNotifier(INotifyUI* listener) {
  // Null and duplicate listeners are refused.
  if (!listener || std::find(notifiers_.begin(), notifiers_.end(), listener) != notifiers_.end()) return false;
  notifiers_.push_back(listener);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* listener) {
  auto it = std::find(notifiers_.begin(), notifiers_.end(), listener);
  if (it == notifiers_.end()) return false;
  notifiers_.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(CControlUI* sender, std::wstring_view type, WPARAM wParam, LPARAM lParam,
                                 bool deferred) {
  UiNotify msg;
  msg.type = type;
  msg.sender = sender;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendNotify(msg, deferred);
}

// Stamps the message with the mouse point, the time and the sender's virtual window. Deferred
// messages are delivered in the order they were queued, once the posted message is handled.
void CPaintManagerUI::SendNotify(UiNotify& msg, bool deferred) {
  msg.mouse = last_mouse_;
  msg.timestamp = TickCount();
  if (msg.sender) msg.virtual_wnd = msg.sender->GetVirtualWnd();
  if (deferred) {
    deferred_.push_back(msg);
    if (!async_posted_ && hwnd_) async_posted_ = PostMessage(hwnd_, WM_APP_DEFERRED, 0, 0);
    return;
  }
  Deliver(msg);
}

// The sender's delegates run in order until one returns false. The listeners are told either way.
void CPaintManagerUI::Deliver(UiNotify& msg) {
  if (msg.sender) {
    for (auto& delegate : msg.sender->OnNotify) {
      if (!delegate(msg)) break;
    }
  }
  // A listener may remove itself or others while being told.
  std::vector<INotifyUI*> listeners = notifiers_;
  for (INotifyUI* listener : listeners) {
    // Each listener is checked again against the live list, so one removed during delivery is
    // skipped.
    if (std::find(notifiers_.begin(), notifiers_.end(), listener) != notifiers_.end()) listener->Notify(msg);
  }
}

// Resets the flag first, so anything queued during delivery posts a new message. Swapping makes
// items added meanwhile wait for that next message. Reaped controls are deleted before
// notifications go out, and their senders were already nulled.
void CPaintManagerUI::DeliverDeferred() {
  async_posted_ = false;
  std::vector<CControlUI*> reaped;
  reaped.swap(reaped_);
  for (CControlUI* c : reaped) delete c;
  std::vector<UiNotify> pending;
  pending.swap(deferred_);
  for (UiNotify& msg : pending) Deliver(msg);
}

// Pre-filters run from PreMessageHandler, before translation and dispatch. Null and duplicate
// filters are refused.
bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* filter) {
  if (!filter || std::find(pre_filters_.begin(), pre_filters_.end(), filter) != pre_filters_.end()) return false;
  pre_filters_.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* filter) {
  auto it = std::find(pre_filters_.begin(), pre_filters_.end(), filter);
  if (it == pre_filters_.end()) return false;
  pre_filters_.erase(it);
  return true;
}

// These filters run at the start of MessageHandler. The first one to set handled wins.
bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* filter) {
  if (!filter || std::find(filters_.begin(), filters_.end(), filter) != filters_.end()) return false;
  filters_.push_back(filter);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* filter) {
  auto it = std::find(filters_.begin(), filters_.end(), filter);
  if (it == filters_.end()) return false;
  filters_.erase(it);
  return true;
}

// ---- fonts -----------------------------------------------------------------------------------------------

void CPaintManagerUI::AddFont(int id, std::wstring_view face, int size, bool bold, bool underline, bool italic,
                              bool shared) {
  // Negative ids are ignored, and an existing id is replaced. The tree is laid out again and
  // repainted, since text sizes may change.
  if (id < 0) return;
  auto& table = (shared || all_shared_) ? G().fonts : fonts_;
  table[id] = MakeFontRecord(face, size, bold, underline, italic, dpi_scale_);
  if (root_) {
    root_->NeedUpdate();
    root_->Invalidate();
  }
}

// The last argument is ignored. The font is always kept per manager, though GetDefaultFontInfo
// prefers the resource parent's font.
void CPaintManagerUI::SetDefaultFont(std::wstring_view face, int size, bool bold, bool underline, bool italic,
                                     bool) {
  default_font_ = std::make_unique<FontRecord>(MakeFontRecord(face, size, bold, underline, italic, dpi_scale_));
}

// Lookup order is own table, shared table, resource parent. kMarkupFontId resolves to the markup
// font created most recently.
const FontRecord* CPaintManagerUI::GetFontInfo(int id) const {
  if (id < 0) return nullptr;
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return &it->second;
  auto sit = G().fonts.find(id);
  if (sit != G().fonts.end()) return &sit->second;
  if (resource_parent_) {
    if (const FontRecord* r = resource_parent_->GetFontInfo(id)) return r;
  }
  if (id == kMarkupFontId) return last_markup_font_;
  return nullptr;
}

const FontRecord& CPaintManagerUI::GetDefaultFontInfo() const {
  // With a resource parent, this manager's own default_font_ is never returned.
  return resource_parent_ ? resource_parent_->GetDefaultFontInfo() : *default_font_;
}

const gdi::Font& CPaintManagerUI::GetFont(int id) {
  const FontRecord* r = GetFontInfo(id);
  // An unknown or negative id falls back to the default font.
  return r ? *r->font : *GetDefaultFontInfo().font;
}

// Matches on the stored, unscaled size. Returns -1 when no table in the chain has the font.
int CPaintManagerUI::FindFont(std::wstring_view face, int size, bool bold, bool underline, bool italic) const {
  auto matches = [&](const FontRecord& r) {
    return r.face == face && r.size == size && r.bold == bold && r.underline == underline && r.italic == italic;
  };
  for (const auto& [id, r] : fonts_) {
    if (matches(r)) return id;
  }
  for (const auto& [id, r] : G().fonts) {
    if (matches(r)) return id;
  }
  return resource_parent_ ? resource_parent_->FindFont(face, size, bold, underline, italic) : -1;
}

// Normalises face and size exactly as MakeFontRecord does, so they compare equal to stored
// records. A registered font wins, then the cache. Once kMaxMarkupFonts are cached, new requests
// get null. A cache hit does not change last_markup_font_.
const FontRecord* CPaintManagerUI::GetMarkupFont(std::wstring_view face, int size, bool bold, bool underline,
                                                 bool italic) {
  face = face.substr(0, 31);
  size = std::clamp(size, 1, 1000);
  int id = FindFont(face, size, bold, underline, italic);
  if (id >= 0) return GetFontInfo(id);
  auto key = std::make_tuple(std::wstring(face), size, bold, underline, italic);
  auto it = markup_fonts_.find(key);
  if (it != markup_fonts_.end()) return it->second.get();
  if (markup_fonts_.size() >= kMaxMarkupFonts) return nullptr;
  auto record = std::make_unique<FontRecord>(MakeFontRecord(face, size, bold, underline, italic, dpi_scale_));
  last_markup_font_ = record.get();
  markup_fonts_.emplace(std::move(key), std::move(record));
  return last_markup_font_;
}

// Tries the skin document first, then reads the name as a file path in 64 KiB chunks. The result
// is whatever AddPrivateFont reports.
bool CPaintManagerUI::AddFontFile(std::wstring_view file_name) {
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ReadSkinDocument(file_name, &bytes, &error)) {
    // Failing the skin, the name taken as a plain path.
    FILE* f = std::fopen(WideToUtf8String(file_name).c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    bytes.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
  }
  return gdi::AddPrivateFont(bytes);
}

// ---- images --------------------------------------------------------------------------------------------------

const ImageRecord* CPaintManagerUI::RegisterImage(std::wstring_view name, std::wstring_view restype, Color mask,
                                                  bool shared) {
  // With no restype, the name may be mapped to a path by the skin index. On a failed load the
  // tables are left unchanged.
  if (name.empty()) return nullptr;
  std::wstring path(name);
  if (restype.empty()) {
    if (auto mapped = SkinResourceIndex::Get().ImagePath(name)) path = *mapped;
  }
  std::unique_ptr<ImageRecord> record = LoadSkinImage(path, restype, mask);
  if (!record) return nullptr;
  auto& table = (shared || all_shared_) ? G().images : images_;
  // The record is stored under the original name and replaces one already there. Pointers returned
  // earlier for that name then refer to a destroyed record.
  auto [it, inserted] = table.insert_or_assign(std::wstring(name), std::move(record));
  (void)inserted;
  return it->second.get();
}

// Searches own table, then the shared table, then each resource parent in turn.
const ImageRecord* CPaintManagerUI::FindImage(std::wstring_view name) const {
  auto it = images_.find(name);
  if (it != images_.end()) return it->second.get();
  auto sit = G().images.find(name);
  if (sit != G().images.end()) return sit->second.get();
  return resource_parent_ ? resource_parent_->FindImage(name) : nullptr;
}

const ImageRecord* CPaintManagerUI::GetOrLoadImage(std::wstring_view name, std::wstring_view restype, Color mask) {
  if (const ImageRecord* found = FindImage(name)) return found;
  // With a parent, loading goes up the chain, so the image ends up in the topmost ancestor's
  // table.
  if (resource_parent_) return resource_parent_->GetOrLoadImage(name, restype, mask);
  return RegisterImage(name, restype, mask, false);
}

// Each image text plus modifier is parsed once per manager and kept until Init clears the cache.
// Both empty gives null.
const ImageSpec* CPaintManagerUI::GetImageSpec(std::wstring_view image_text, std::wstring_view modifier) {
  if (image_text.empty() && modifier.empty()) return nullptr;
  std::wstring key(image_text);
  key += modifier;
  auto it = image_specs_.find(key);
  if (it != image_specs_.end()) return it->second.get();
  auto spec = std::make_unique<ImageSpec>();
  ParseImageSpec(image_text, modifier, this, spec.get());
  const ImageSpec* out = spec.get();
  image_specs_.emplace(std::move(key), std::move(spec));
  return out;
}

// ---- default attribute lists and styles ------------------------------------------------------------------------

void CPaintManagerUI::AddDefaultAttributeList(std::wstring_view element, std::wstring_view list, bool shared) {
  ((shared || all_shared_) ? G().default_lists : default_lists_).Set(element, std::wstring(list));
}

// Same order as fonts: own, shared, then parent.
const std::wstring* CPaintManagerUI::GetDefaultAttributeList(std::wstring_view element) {
  if (const std::wstring* own = default_lists_.Find(element)) return own;
  if (const std::wstring* shared = G().default_lists.Find(element)) return shared;
  return resource_parent_ ? resource_parent_->GetDefaultAttributeList(element) : nullptr;
}

void CPaintManagerUI::AddStyle(std::wstring_view name, std::wstring_view list, bool shared) {
  ((shared || all_shared_) ? G().styles : styles_).Set(name, std::wstring(list));
}

// The own and shared lookups are skipped when both tables are empty, and the search goes straight
// to the parent.
const std::wstring* CPaintManagerUI::GetStyle(std::wstring_view name) {
  if (name.empty()) return nullptr;
  if (styles_.GetSize() != 0 || G().styles.GetSize() != 0) {
    if (const std::wstring* own = styles_.Find(name)) return own;
    if (const std::wstring* shared = G().styles.Find(name)) return shared;
  }
  return resource_parent_ ? resource_parent_->GetStyle(name) : nullptr;
}

void CPaintManagerUI::AddWindowCustomAttribute(std::wstring_view name, std::wstring_view value) {
  // emplace keeps the first value given for a name.
  window_attributes_.emplace(std::wstring(name), std::wstring(value));
}

const std::wstring* CPaintManagerUI::GetWindowCustomAttribute(std::wstring_view name) const {
  auto it = window_attributes_.find(name);
  return it == window_attributes_.end() ? nullptr : &it->second;
}

// ---- option groups -----------------------------------------------------------------------------------------------

void CPaintManagerUI::AddOptionGroup(std::wstring_view group, CControlUI* option) {
  // Creates the group on first use and never adds the same option twice.
  auto& members = option_groups_[std::wstring(group)];
  if (std::find(members.begin(), members.end(), option) == members.end()) members.push_back(option);
}

void CPaintManagerUI::RemoveOptionGroup(std::wstring_view group, CControlUI* option) {
  auto it = option_groups_.find(group);
  if (it == option_groups_.end()) return;
  auto& members = it->second;
  members.erase(std::remove(members.begin(), members.end(), option), members.end());
  // An emptied group is erased here. ForgetControl leaves empty groups in place.
  if (members.empty()) option_groups_.erase(it);
}

std::vector<CControlUI*> CPaintManagerUI::GetOptionGroup(std::wstring_view group) const {
  auto it = option_groups_.find(group);
  // Returns a copy, so callers can iterate while options join or leave.
  return it == option_groups_.end() ? std::vector<CControlUI*>() : it->second;
}

// ---- messages ------------------------------------------------------------------------------------------------------

void CPaintManagerUI::SendEvent(CControlUI* control, int kind, UiPoint pt, WPARAM wParam, LPARAM lParam,
                                uint16_t key) {
  if (!control) return;
  UiEvent event;
  event.kind = kind;
  event.sender = control;
  event.timestamp = TickCount();
  event.mouse = pt;
  event.key = key;
  // key_state holds the low 16 bits of wParam.
  event.key_state = static_cast<uint16_t>(wParam & 0xFFFF);
  event.wParam = wParam;
  event.lParam = lParam;
  control->Event(event);
}

// Arms hover and leave tracking once per cycle; WM_MOUSEHOVER and WM_MOUSELEAVE end the cycle. The
// leave event goes out before the enter event.
void CPaintManagerUI::HandleMouseMove(UiPoint pt, WPARAM wParam) {
  if (!mouse_tracking_ && hwnd_) {
    TrackMouseEvent(hwnd_, TME_HOVER | TME_LEAVE, hover_time_);
    mouse_tracking_ = true;
  }
  last_mouse_ = pt;
  CControlUI* now = FindControl(pt);
  // Controls of another manager are treated as nothing under the mouse.
  if (now && now->GetManager() != this) now = nullptr;
  if (now != hover_) {
    CControlUI* old = hover_;
    hover_ = now;
    if (old) SendEvent(old, UIEVENT_MOUSELEAVE, pt, wParam);
    if (hover_) SendEvent(hover_, UIEVENT_MOUSEENTER, pt, wParam);
  }
  // While a button is held the pressed control gets the moves, even outside its bounds.
  if (event_click_) SendEvent(event_click_, UIEVENT_MOUSEMOVE, pt, wParam);
  else if (hover_) SendEvent(hover_, UIEVENT_MOUSEMOVE, pt, wParam);
}

void CPaintManagerUI::LayoutIfNeeded() {
  // The flag is cleared before the client check, so an empty client area skips layout until the
  // next WM_SIZE sets it again.
  if (!update_needed_ || !root_ || !hwnd_) return;
  update_needed_ = false;
  UiRect client;
  GetClientRect(hwnd_, &client);
  if (client.IsEmpty()) return;
  root_->SetPos(client, true);
  if (first_layout_) {
    first_layout_ = false;
    // Sent once, synchronously, after the first layout of a newly attached root.
    SendNotify(root_, L"windowinit");
  }
}

void CPaintManagerUI::PaintTo(gdi::DC& dc, const UiRect& area) {
  LayoutIfNeeded();
  if (root_) root_->Paint(dc, area);
}

bool CPaintManagerUI::PreMessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // A copy is iterated, so filters may add or remove filters. The first filter that sets handled
  // ends the call with its result.
  for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(pre_filters_)) {
    bool handled = false;
    LRESULT r = filter->MessageHandler(message, wParam, lParam, handled);
    if (handled) {
      result = r;
      return true;
    }
  }
  switch (message) {
    case WM_KEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_TAB)) {
        if (focus_ && focus_->IsVisible() && focus_->IsEnabled()) {
          // Controls that take Tab themselves keep the focus.
          if (focus_->GetClass() == L"WkeWebkitUI") return false;
          if (focus_->GetInterface(L"RichEdit") && focus_->GetCustomAttribute(L"wanttab")) return false;
        }
        // GetKeyState is negative while Shift is down, so Tab moves forward and Shift+Tab moves
        // backward. The key is consumed even when there are no stops.
        SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return true;
      }
      break;
    case WM_SYSKEYDOWN:
      if (focus_) {
        SendEvent(focus_, UIEVENT_SYSKEY, last_mouse_, wParam, lParam, static_cast<uint16_t>(wParam));
      }
      break;
    case WM_SYSCHAR: {
      if (!root_) break;
      struct Find {
        wchar_t ch;
      } find{static_cast<wchar_t>(std::towupper(static_cast<wint_t>(wParam)))};
      CControlUI* target = root_->FindControl(
          [](CControlUI* c, void* data) -> CControlUI* {
            wchar_t ch = static_cast<Find*>(data)->ch;
            return (c->GetShortcut() && std::towupper(static_cast<wint_t>(c->GetShortcut())) == static_cast<wint_t>(ch)) ? c
                                                                                                                      : nullptr;
          },
          &find, UIFIND_VISIBLE | UIFIND_ENABLED | UIFIND_ME_FIRST | UIFIND_TOP_FIRST);
      if (target) {
        target->SetFocus();
        target->Activate();
        return true;
      }
      break;
    }
    default: break;
  }
  return false;
}

// Returning false lets default window processing continue.
bool CPaintManagerUI::MessageHandler(uint32_t message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (!hwnd_) return false;
  for (IMessageFilterUI* filter : std::vector<IMessageFilterUI*>(filters_)) {
    bool handled = false;
    LRESULT r = filter->MessageHandler(message, wParam, lParam, handled);
    if (handled) {
      // Even when a filter takes the message, the mouse point is kept so later events carry it.
      if (message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN || message == WM_LBUTTONUP) {
        last_mouse_ = PointFromLParam(lParam);
      }
      result = r;
      return true;
    }
  }
  if (layered_) {
    if (message == WM_NCCALCSIZE || message == WM_NCPAINT) {
      result = 0;
      return true;
    }
    if (message == WM_NCACTIVATE && !IsIconic(hwnd_)) {
      // Non-client activation is answered here without default processing, except while the window
      // is minimised.
      result = wParam ? 0 : 1;
      return true;
    }
  }
  switch (message) {
    case WM_APP_DEFERRED:
      DeliverDeferred();
      result = 0;
      return true;
    case WM_CLOSE:
      // Ends the hover and the press and clears focus. If this window is active, keyboard focus
      // goes to its owner. The message then continues to default processing.
      if (hover_) SendEvent(hover_, UIEVENT_MOUSELEAVE, last_mouse_);
      if (event_click_) SendEvent(event_click_, UIEVENT_BUTTONUP, last_mouse_);
      SetFocus(nullptr, false);
      if (GetActiveWindow() == hwnd_) {
        HWND owner = GetWindowOwner(hwnd_);
        if (owner) platform::SetFocus(owner);
      }
      break;
    case WM_ERASEBKGND:
      result = 1;
      return true;
    case WM_PAINT: {
      LayoutIfNeeded();  // its invalidations join this paint
      PAINTSTRUCT ps;
      gdi::DC* dc = BeginPaint(hwnd_, &ps);
      if (dc && !ps.paint.IsEmpty()) {
        // A layered surface is cleared before painting. show_dirty_ frames each updated area.
        if (layered_) dc->Clear(0);
        if (root_) root_->Paint(*dc, ps.paint);
        if (show_dirty_) dc->DrawFrame(ps.paint, 1, 0xFFFF0000);
      }
      EndPaint(hwnd_, &ps);
      // "windowsize" is sent deferred, after the first paint that follows a WM_SIZE.
      if (size_changed_) {
        size_changed_ = false;
        if (root_) SendNotify(root_, L"windowsize", 0, 0, true);
      }
      result = 0;
      return true;
    }
    case WM_PRINTCLIENT: {
      // wParam is taken as the device context to draw into. The whole client area is laid out if
      // needed and painted.
      auto* dc = reinterpret_cast<gdi::DC*>(wParam);
      if (!dc) break;
      UiRect client;
      GetClientRect(hwnd_, &client);
      PaintTo(*dc, client);
      result = 0;
      return true;
    }
    case WM_SIZE:
      // Only marks layout as needed; it happens on the next WM_PAINT or PaintTo.
      if (focus_) SendEvent(focus_, UIEVENT_WINDOWSIZE, last_mouse_);
      if (root_) root_->NeedUpdate();
      update_needed_ = true;
      size_changed_ = true;
      return false;
    case WM_SETFOCUS:
      if (focus_) SendEvent(focus_, UIEVENT_SETFOCUS, last_mouse_, wParam);
      break;
    case WM_KILLFOCUS:
      ReleaseCapture();
      break;
    case WM_TIMER:
      // A copy is walked because a timer handler may set or kill timers. Only the first live entry
      // with this window id fires.
      for (const Timer& t : std::vector<Timer>(timers_)) {
        if (t.window_id == wParam && !t.killed) {
          SendEvent(t.control, UIEVENT_TIMER, last_mouse_, t.id, 0);
          break;
        }
      }
      result = 0;
      return true;
    case WM_MOUSEHOVER: {
      // Resetting the flag lets the next mouse move arm tracking again.
      mouse_tracking_ = false;
      UiPoint pt = PointFromLParam(lParam);
      if (hover_) SendEvent(hover_, UIEVENT_MOUSEHOVER, pt, wParam);
      return false;
    }
    case WM_MOUSELEAVE: {
      if (mouse_tracking_) {
        mouse_tracking_ = false;
        POINT cursor;
        GetCursorPos(&cursor);
        UiRect rc;
        GetWindowRect(hwnd_, &rc);
        UiPoint pt{-1, -1};
        // The real client point is used only while the cursor is inside the window rectangle and
        // the window is active. Otherwise (-1,-1) is hit-tested, so hover is recomputed.
        if (rc.Contains(cursor.x, cursor.y) && GetActiveWindow() == hwnd_) {
          ScreenToClient(hwnd_, &cursor);
          pt = cursor;
        }
        HandleMouseMove(pt, 0);
        // HandleMouseMove armed tracking and set the flag. Clearing it makes the next WM_MOUSEMOVE
        // arm tracking again.
        mouse_tracking_ = false;
      }
      return false;
    }
    case WM_MOUSEMOVE:
      HandleMouseMove(PointFromLParam(lParam), wParam);
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // The window takes focus unless no_activate_ is set. Capture makes sure the button-up
      // reaches the pressed control even off the window.
      if (!no_activate_) platform::SetFocus(hwnd_);
      UiPoint pt = PointFromLParam(lParam);
      last_mouse_ = pt;
      CControlUI* control = FindControl(pt);
      if (!control || control->GetManager() != this) return false;
      event_click_ = control;
      control->SetFocus();
      SetCapture();
      SendEvent(control, message == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK, pt, wParam);
      return false;
    }
    case WM_LBUTTONUP: {
      UiPoint pt = PointFromLParam(lParam);
      last_mouse_ = pt;
      ReleaseCapture();
      // The button-up goes to the pressed control wherever the mouse is. event_click_ is cleared
      // first, so the handler sees no press.
      if (!event_click_) return false;
      CControlUI* control = event_click_;
      event_click_ = nullptr;
      SendEvent(control, UIEVENT_BUTTONUP, pt, wParam);
      return false;
    }
    case WM_RBUTTONDOWN: {
      if (!no_activate_) platform::SetFocus(hwnd_);
      UiPoint pt = PointFromLParam(lParam);
      last_mouse_ = pt;
      CControlUI* control = FindControl(pt);
      if (!control || control->GetManager() != this) return false;
      // event_click_ stays set after the right button goes up. WM_CONTEXTMENU clears it and sends
      // that control the context menu event.
      event_click_ = control;
      control->SetFocus();
      SetCapture();
      SendEvent(control, UIEVENT_RBUTTONDOWN, pt, wParam);
      return false;
    }
    case WM_RBUTTONUP: {
      UiPoint pt = PointFromLParam(lParam);
      last_mouse_ = pt;
      // With no pressed control, the control under the point gets the event.
      CControlUI* control = event_click_ ? event_click_ : FindControl(pt);
      if (control) SendEvent(control, UIEVENT_RBUTTONUP, pt, wParam);
      return false;
    }
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
      // Middle buttons are hit-tested only, with no capture or focus change.
      UiPoint pt = PointFromLParam(lParam);
      last_mouse_ = pt;
      CControlUI* control = FindControl(pt);
      if (control) SendEvent(control, message == WM_MBUTTONDOWN ? UIEVENT_MBUTTONDOWN : UIEVENT_MBUTTONUP, pt, wParam);
      return false;
    }
    case WM_CONTEXTMENU: {
      ReleaseCapture();
      CControlUI* control = event_click_;
      event_click_ = nullptr;
      if (control) SendEvent(control, UIEVENT_CONTEXTMENU, last_mouse_, wParam, lParam);
      return false;
    }
    case WM_MOUSEWHEEL: {
      POINT pt = PointFromLParam(lParam);
      // Wheel coordinates arrive in screen space. The control gets wParam 1 for a negative delta
      // and 0 otherwise, so -120 gives 1.
      ScreenToClient(hwnd_, &pt);
      last_mouse_ = pt;
      int delta = HiWordSigned(wParam);
      CControlUI* control = FindControl(pt);
      if (control && control->GetManager() == this) {
        SendEvent(control, UIEVENT_SCROLLWHEEL, pt, delta < 0 ? 1 : 0, lParam);
      }
      // Hover is recomputed, since scrolling may have moved content under the cursor.
      HandleMouseMove(last_mouse_, 0);
      result = 0;
      return true;
    }
    case WM_SETCURSOR: {
      // Outside the client area the system handles the cursor.
      if (LoWordSigned(static_cast<uintptr_t>(lParam)) != HTCLIENT) break;
      POINT cursor;
      GetCursorPos(&cursor);
      ScreenToClient(hwnd_, &cursor);
      CControlUI* control = FindControl(cursor);
      // Only controls with UIFLAG_SETCURSOR choose the cursor. A result of 1 tells the system the
      // cursor is set.
      if (!control || !(control->GetControlFlags() & UIFLAG_SETCURSOR)) break;
      SendEvent(control, UIEVENT_SETCURSOR, cursor, wParam, lParam);
      result = 1;
      return true;
    }
    case WM_KEYDOWN:
      if (!focus_) break;
      // The control that got the key-down also gets the matching key-up, even if focus moves in
      // between.
      event_key_ = focus_;
      SendEvent(focus_, UIEVENT_KEYDOWN, last_mouse_, wParam, lParam, static_cast<uint16_t>(wParam));
      break;
    case WM_KEYUP:
      if (!event_key_) break;
      SendEvent(event_key_, UIEVENT_KEYUP, last_mouse_, wParam, lParam, static_cast<uint16_t>(wParam));
      event_key_ = nullptr;
      break;
    case WM_CHAR:
      if (!focus_) break;
      SendEvent(focus_, UIEVENT_CHAR, last_mouse_, wParam, lParam, static_cast<uint16_t>(wParam));
      break;
    default: break;
  }
  return false;
}

bool CPaintManagerUI::FirstTime(std::wstring_view key) {
  // Returns true once per key, for up to 1000 keys. After that it is always false.
  if (first_times_.size() >= 1000 || first_times_.count(key)) return false;
  first_times_.emplace(key);
  return true;
}

void CPaintManagerUI::MessageLoop() {
  MSG msg;
  while (GetMessage(&msg)) {
    // Messages the pre-handler consumes are neither translated nor dispatched.
    if (!TranslateMessage(msg)) {
      platform::TranslateMessage(msg);
      DispatchMessage(msg);
    }
  }
}

bool CPaintManagerUI::TranslateMessage(const MSG& msg) {
  // The manager of the message's window, or of its nearest owner.
  for (HWND h = msg.hwnd; h; h = GetWindowOwner(h)) {
    for (CPaintManagerUI* m : std::vector<CPaintManagerUI*>(G().managers)) {
      if (m->GetPaintWindow() != h) continue;
      LRESULT result = 0;
      return m->PreMessageHandler(msg.message, msg.wParam, msg.lParam, result);
    }
  }
  return false;
}

void CPaintManagerUI::SetDisplayLostLogging() {
  // Registers a process-wide handler whose only action is to write an error line to the log.
  platform::SetDisplayLostHandler([] { UILOG("[ERROR] %d - display connection lost, the message loop ends."); });
}

}  // namespace UiKit
