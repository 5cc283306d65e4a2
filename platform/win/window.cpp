/*
 * Builds windows on top of the handle and message layer. Each handle gets a WindowState in
 * g_states. When GTK runs on the calling thread, it also gets a mirroring GtkWindow, or for a
 * child, a native control placed in its owner's child layer. GDK signals come back as
 * Windows-style messages. Input is mostly posted, while geometry, activation, focus and painting
 * notifications are sent synchronously. Painting goes through a back buffer per window:
 * InvalidateRect queues a GTK draw, OnDraw sends WM_PAINT for the invalid area and copies the
 * buffer to the screen, and without GTK a posted WM_PAINT takes its place. Activation, focus,
 * capture, cursor and key state are per-thread variables.
 */
#include "platform/win/window.h"
#include "platform/win/screen_rect.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/clock/clock.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/win/window_directory.h"
#include "platform/win/window_internal.h"

namespace platform {

// Passed by pointer in WM_WINDOWPOSCHANGED; the structure lives only as long as the send.
struct WINDOWPOS {
  HWND hwnd = 0, insert_after = 0;
  int x = 0, y = 0, cx = 0, cy = 0;
  uint32_t flags = 0;
};

namespace {

// Only the map holding these is locked. The fields themselves are read and written without
// g_states_mutex. A shared_ptr keeps a state alive in a handler even if a send inside it destroys
// the window.
struct WindowState {
  HWND hwnd = 0;
  std::wstring class_name, title;
  uint32_t style = 0, ex_style = 0;
  HWND owner = 0;
  RECT rect;          // screen coordinates
  RECT restore_rect;  // before maximising
  bool visible = false, minimized = false, maximized = false, enabled = true, destroying = false;
  uint8_t alpha = 255;
  // Clamped to 1 through 8 wherever it is set from GDK.
  int scale = 1;  // the display's pixels per unit of the window (GDK's scale factor)
  // A rounded shape is remembered here so that a resize or a show can rebuild it for the new size.
  int round_cx = 0, round_cy = 0;
  // painting
  gdi::Bitmap back;
  // The union of invalidated areas in client coordinates; BeginPaint empties it.
  RECT invalid;
  // Without a GTK widget, this keeps at most one WM_PAINT posted at a time; BeginPaint clears it.
  bool paint_posted = false;
  // While set, OnDraw shows the buffer as it is and sends no WM_PAINT; InvalidateRect clears it.
  bool layered_content = false;  // pixels come from UpdateLayeredWindow
  std::unique_ptr<gdi::DC> paint_dc;
  // mouse
  uint32_t track = 0;
  uint32_t hover_ms = 400;
  guint hover_source = 0;
  bool pointer_inside = false;
  POINT pointer;  // client coordinates of the last pointer event
  uint32_t last_click_time = 0;
  int last_click_button = 0;
  POINT last_click;
  bool last_click_was_double = false;
  int cursor = 0;
  // the GTK mirror
  GtkWidget* widget = nullptr;
  GtkWidget* layer = nullptr;   // a top-level window's layer of native child controls
  GtkWidget* native = nullptr;  // a child window's control, in its owner's layer
  // Set when geometry is asked of GTK and cleared when a configure event reports exactly
  // requested, so OnConfigure can tell our own echoes from outside moves.
  bool geometry_pending = false;  // our own move/resize not yet confirmed by GDK
  RECT requested;
};

std::mutex g_states_mutex;
std::map<HWND, std::shared_ptr<WindowState>> g_states;

// Each thread has its own active window, focus, capture, pointer window and key state, as set by
// the events and calls made on that thread.
thread_local HWND t_active = 0;
thread_local HWND t_focus = 0;
thread_local HWND t_capture = 0;
thread_local HWND t_pointer_window = 0;
thread_local int t_cursor = IDC_ARROW;
thread_local std::bitset<256> t_keys_down;
thread_local POINT t_cursor_pos;

// Returns a copy of the shared pointer, or null once DestroyWindow has removed the window. Callers
// check it again after sends that may destroy the window.
std::shared_ptr<WindowState> State(HWND hwnd) {
  std::lock_guard<std::mutex> lock(g_states_mutex);
  auto it = g_states.find(hwnd);
  return it == g_states.end() ? nullptr : it->second;
}

LRESULT Send(HWND hwnd, uint32_t message, WPARAM w, LPARAM l) { return SendMessage(hwnd, message, w, l); }
template <typename T>
LRESULT SendPtr(HWND hwnd, uint32_t message, WPARAM w, T* p) {
  return SendMessage(hwnd, message, w, reinterpret_cast<LPARAM>(p));
}

// ---- GTK and the display ------------------------------------------------------------

std::atomic<bool> g_gtk_ok{false};
std::atomic<bool> g_display_lost{false};
int g_gtk_thread = 0;
std::function<void()> g_lost_handler;

// True only on the thread that initialised GTK, and only while the display is alive. Every GTK
// call here is guarded by it, so other threads and a lost display fall back to record-only
// behaviour.
bool Gtk() { return g_gtk_ok && !g_display_lost && CurrentThreadId() == g_gtk_thread; }

// The exchange makes this run only once. Clearing the pump sends GetMessage back to the condition
// variable, and the quit is posted to the calling thread's queue.
void OnDisplayLost() {
  if (g_display_lost.exchange(true)) return;
  // Called from inside an X call: nothing here may touch GTK or X again.
  SetExternalPump({});
  if (g_lost_handler) g_lost_handler();
  PostQuitMessage(0);
}

int OnXIOError(Display*) {
  OnDisplayLost();
  return 0;
}

void OnXIOErrorExit(Display*, void*) {
  // Returning keeps the process alive; Xlib marks the connection dead and
  // later calls on it do nothing.
}

void InstallPump() {
  ExternalPump pump;
  // The empty timeout source only bounds the blocking iteration. Example: with a timer due in 30
  // ms, g_main_context_iteration returns after about 30 ms even if no event comes. The source is
  // destroyed afterwards so it cannot fire later.
  pump.wait = [](int timeout_ms) {
    if (g_display_lost) return;
    GSource* timer = nullptr;
    if (timeout_ms >= 0) {
      timer = g_timeout_source_new(static_cast<guint>(timeout_ms));
      g_source_set_callback(timer, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, nullptr);
    }
    g_main_context_iteration(nullptr, TRUE);
    if (timer) {
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  };
  // g_main_context_wakeup makes a blocked iteration return, so a post from any thread is seen at
  // once.
  pump.wake = [] { g_main_context_wakeup(nullptr); };
  SetExternalPump(std::move(pump));
}

// ---- input translation -----------------------------------------------------------------

int VirtualKey(guint kv) {
  // Lower-case letters map to the upper-case codes ('c' becomes 'C'); upper-case letters and
  // digits already equal their virtual-key codes.
  if (kv >= GDK_KEY_a && kv <= GDK_KEY_z) return 'A' + static_cast<int>(kv - GDK_KEY_a);
  if (kv >= GDK_KEY_A && kv <= GDK_KEY_Z) return static_cast<int>(kv);
  if (kv >= GDK_KEY_0 && kv <= GDK_KEY_9) return static_cast<int>(kv);
  // F1 to F24 are consecutive in both sets of codes, so an offset maps them: F5 is VK_F1 + 4.
  if (kv >= GDK_KEY_F1 && kv <= GDK_KEY_F24) return VK_F1 + static_cast<int>(kv - GDK_KEY_F1);
  switch (kv) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return VK_RETURN;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return VK_TAB;
    case GDK_KEY_BackSpace: return VK_BACK;
    case GDK_KEY_Escape: return VK_ESCAPE;
    case GDK_KEY_space: return VK_SPACE;
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: return VK_PRIOR;
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down: return VK_NEXT;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return VK_END;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return VK_HOME;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return VK_DOWN;
    case GDK_KEY_Insert: return VK_INSERT;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return VK_DELETE;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return VK_CONTROL;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R: return VK_MENU;
    default: return 0;
  }
}

// The character a key press types, as WM_CHAR carries it; 0 for none.
uint32_t TypedChar(const GdkEventKey* e) {
  // Ctrl with a letter gives the control character: Ctrl+C gives 'C' & 0x1F = 3. Ctrl with any
  // other character types nothing.
  switch (e->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return '\r';
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return '\t';
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Escape: return 27;
    default: break;
  }
  uint32_t ch = gdk_keyval_to_unicode(e->keyval);
  if (ch && (e->state & GDK_CONTROL_MASK)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z')) return ch & 0x1F;
    return 0;
  }
  return ch;
}

// The mouse button masks reflect the state before the event, so OnButton adds the pressed button
// itself.
WPARAM KeyStateFlags(guint state) {
  WPARAM w = 0;
  if (state & GDK_BUTTON1_MASK) w |= MK_LBUTTON;
  if (state & GDK_BUTTON3_MASK) w |= MK_RBUTTON;
  if (state & GDK_BUTTON2_MASK) w |= MK_MBUTTON;
  if (state & GDK_SHIFT_MASK) w |= MK_SHIFT;
  if (state & GDK_CONTROL_MASK) w |= MK_CONTROL;
  return w;
}

// Resets the modifier and button entries from every event's state mask, so GetKeyState recovers
// even when a release went to another window.
void NoteModifiers(guint state) {
  t_keys_down[VK_SHIFT] = (state & GDK_SHIFT_MASK) != 0;
  t_keys_down[VK_CONTROL] = (state & GDK_CONTROL_MASK) != 0;
  t_keys_down[VK_MENU] = (state & GDK_MOD1_MASK) != 0;
  t_keys_down[VK_LBUTTON] = (state & GDK_BUTTON1_MASK) != 0;
  t_keys_down[VK_RBUTTON] = (state & GDK_BUTTON3_MASK) != 0;
}

HWND FromData(gpointer data) { return static_cast<HWND>(GPOINTER_TO_UINT(data)); }

// An event position in the top-level window's coordinates, also for events
// that come through a native child's own GdkWindow.
POINT ClientPoint(GtkWidget* toplevel, GdkWindow* from, double x, double y) {
  GdkWindow* top = gtk_widget_get_window(toplevel);
  while (from && top && from != top) {
    double px = x, py = y;
    gdk_window_coords_to_parent(from, px, py, &x, &y);
    from = gdk_window_get_parent(from);
  }
  return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

// ---- painting ----------------------------------------------------------------------------

void EnsureBackBuffer(WindowState& st) {
  // The buffer is sized in display pixels: a 300 x 200 window at scale 2 gets 600 x 400. Layered
  // windows start transparent and others black. After reallocation the whole client area is
  // invalid, and the paint DC, which draws into the old bitmap, is dropped first.
  int w = std::max(1, st.rect.width()), h = std::max(1, st.rect.height());
  if (st.back.valid() && st.back.width() == w * st.scale && st.back.height() == h * st.scale &&
      st.back.scale() == st.scale) {
    return;
  }
  gdi::Bitmap fresh(w, h, st.scale);
  if (!(st.ex_style & WS_EX_LAYERED)) {
    gdi::DC dc(fresh);
    dc.Clear(0xFF000000);
  }
  st.paint_dc.reset();
  st.back = std::move(fresh);
  st.invalid = {0, 0, w, h};
  st.layered_content = false;
}

// r is in client coordinates, which is also the GtkWindow's own space.
void QueueDraw(WindowState& st, const RECT& r) {
  if (!st.widget || !Gtk() || r.IsEmpty()) return;
  gtk_widget_queue_draw_area(st.widget, r.left, r.top, r.width(), r.height());
}

// Always returns TRUE, so GTK draws nothing of its own over the window, only the layer propagated
// below.
gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st) return TRUE;
  EnsureBackBuffer(*st);
  // WM_PAINT is sent only when something is invalid and the pixels are not layered content.
  if (!st->layered_content && !st->invalid.IsEmpty()) Send(hwnd, WM_PAINT, 0, 0);
  st = State(hwnd);  // the window may have gone during WM_PAINT
  if (!st || !st->back.valid()) return TRUE;
  cairo_save(cr);
  // SOURCE replaces the surface with the buffer, so the buffer's alpha reaches the window as it
  // is.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The back buffer holds the display's pixels: one for one.
  if (st->back.scale() > 1) cairo_scale(cr, 1.0 / st->back.scale(), 1.0 / st->back.scale());
  cairo_set_source_surface(cr, st->back.surface(), 0, 0);
  // Nearest filtering keeps scaled pixels sharp instead of blending them.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_paint(cr);
  cairo_restore(cr);
  // Native child controls (an edit box) draw over the window's pixels.
  if (st->layer && st->widget) {
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    gtk_container_propagate_draw(GTK_CONTAINER(st->widget), st->layer, cr);
  }
  return TRUE;
}

// ---- geometry and state changes ---------------------------------------------------------

void SendSize(WindowState& st) {
  // The size kind follows the flags: minimised wins over maximised.
  WPARAM kind = st.minimized ? SIZE_MINIMIZED : st.maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
  Send(st.hwnd, WM_SIZE, kind, MakeLParam(st.rect.width(), st.rect.height()));
}

// `from_display`: the geometry the display reports (the window manager or
// the user moved or sized the window): the record follows it and nothing
// is asked of the display.
void ApplyGeometry(const std::shared_ptr<WindowState>& st, const RECT& r, bool move, bool size, uint32_t extra_flags,
                   bool from_display = false) {
  RECT old = st->rect;
  RECT next = old;
  if (move) next = next.Offset(r.left - old.left, r.top - old.top);
  if (size) {
    next.right = next.left + std::max(0, r.width());
    next.bottom = next.top + std::max(0, r.height());
  }
  bool moved = next.left != old.left || next.top != old.top;
  bool resized = next.width() != old.width() || next.height() != old.height();
  st->rect = next;
  if (st->widget && Gtk() && !from_display) {
    // requested is the whole new rectangle, so a configure event matching it ends the pending
    // state.
    st->geometry_pending = true;
    st->requested = next;
    if (moved) gtk_window_move(GTK_WINDOW(st->widget), next.left, next.top);
    if (resized) gtk_window_resize(GTK_WINDOW(st->widget), std::max(1, next.width()), std::max(1, next.height()));
  }
  // A native child is moved within its owner's layer, in owner-client coordinates.
  if (st->native && Gtk() && (moved || resized)) {
    GtkWidget* layer = gtk_widget_get_parent(st->native);
    if (layer) gtk_fixed_move(GTK_FIXED(layer), st->native, next.left, next.top);
    gtk_widget_set_size_request(st->native, std::max(1, next.width()), std::max(1, next.height()));
  }
  if (resized) EnsureBackBuffer(*st);
  WINDOWPOS wp{st->hwnd, 0, next.left, next.top, next.width(), next.height(), extra_flags};
  if (!moved) wp.flags |= SWP_NOMOVE;
  if (!resized) wp.flags |= SWP_NOSIZE;
  // Nonzero extra flags force the notification even when neither place nor size changed.
  if (moved || resized || extra_flags) SendPtr(st->hwnd, WM_WINDOWPOSCHANGED, 0, &wp);
  if (moved) Send(st->hwnd, WM_MOVE, 0, MakeLParam(next.left, next.top));
  if (resized) {
    SendSize(*st);
    if (st->round_cx > 0 && st->round_cy > 0) SetWindowRoundShape(st->hwnd, st->round_cx, st->round_cy);
  }
}

bool IsChildOf(HWND child, HWND owner) {
  auto st = State(child);
  return st && (st->style & WS_CHILD) && st->owner == owner;
}

// The old window is deactivated before the new one is activated, and focus goes to the new window.
// With no new window, focus is cleared only when it sat in the old window or one of its children.
void Activate(HWND hwnd) {
  HWND old = t_active;
  if (old == hwnd) return;
  t_active = hwnd;
  if (old && State(old)) {
    Send(old, WM_NCACTIVATE, 0, 0);
    Send(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LPARAM>(hwnd));
  }
  if (hwnd) {
    Send(hwnd, WM_NCACTIVATE, 1, 0);
    Send(hwnd, WM_ACTIVATE, WA_ACTIVE, static_cast<LPARAM>(old));
    SetFocus(hwnd);
  } else if (t_focus && (t_focus == old || IsChildOf(t_focus, old))) {
    SetFocus(0);
  }
}

// ---- GDK events -----------------------------------------------------------------------------

gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  // Returns FALSE so GTK still handles the event itself.
  auto st = State(FromData(data));
  if (!st) return FALSE;
  RECT r{e->x, e->y, e->x + e->width, e->y + e->height};
  if (st->geometry_pending) {
    // Our own request echoed back, or an older one: the record already
    // holds what we asked for.
    if (r == st->requested) st->geometry_pending = false;
    return FALSE;
  }
  if (r == st->rect) return FALSE;
  // Moved or sized from outside (a drag by the caption, the window
  // manager). Asking GTK for the same geometry again would mark a request
  // pending and make the next reports of the same drag look like stale
  // echoes: the record would stop following the window.
  ApplyGeometry(st, r, true, true, 0, true);
  return FALSE;
}

// A third quick click after a double counts as single again. The time difference is unsigned, so
// it stays correct when the event clock wraps. Example: clicks at 1000 and 1300, within the 400 ms
// default and 5 px, make a double; another at 1500 is single.
bool IsDoubleClick(WindowState& st, int button, POINT p, uint32_t time) {
  GtkSettings* settings = gtk_settings_get_default();
  gint dbl_time = 400, dbl_distance = 5;
  if (settings) g_object_get(settings, "gtk-double-click-time", &dbl_time, "gtk-double-click-distance", &dbl_distance, nullptr);
  bool dbl = !st.last_click_was_double && st.last_click_button == button &&
             time - st.last_click_time <= static_cast<uint32_t>(dbl_time) &&
             std::abs(p.x - st.last_click.x) <= dbl_distance && std::abs(p.y - st.last_click.y) <= dbl_distance;
  st.last_click_time = time;
  st.last_click_button = button;
  st.last_click = p;
  st.last_click_was_double = dbl;
  return dbl;
}

gboolean OnButton(GtkWidget* widget, GdkEventButton* e, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  // Only plain presses and releases count; GDK's own double-press events are ignored, since
  // IsDoubleClick decides doubles.
  if (!st || (e->type != GDK_BUTTON_PRESS && e->type != GDK_BUTTON_RELEASE)) return TRUE;
  NoteModifiers(e->state);
  POINT client = ClientPoint(widget, e->window, e->x, e->y);
  POINT screen{static_cast<int>(std::floor(e->x_root)), static_cast<int>(std::floor(e->y_root))};
  t_cursor_pos = screen;
  WPARAM keys = KeyStateFlags(e->state);
  const bool press = e->type == GDK_BUTTON_PRESS;
  if (press) {
    if (e->button == 1) keys |= MK_LBUTTON;
    if (e->button == 3) keys |= MK_RBUTTON;
    if (e->button == 2) keys |= MK_MBUTTON;
  }
  // A disabled window still updates modifiers and cursor position but gets no button messages.
  if (!st->enabled) return TRUE;
  if (press && e->button == 1) {
    // A left press is hit-tested first. A caption starts a window-manager move and a border starts
    // a resize, with only a non-client message posted. Anything else becomes a client click.
    LRESULT ht = Send(hwnd, WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y));
    bool dbl = IsDoubleClick(*st, 1, client, e->time);
    if (ht == HTCAPTION) {
      if (dbl) {
        PostMessage(hwnd, WM_NCLBUTTONDBLCLK, HTCAPTION, MakeLParam(screen.x, screen.y));
      } else {
        PostMessage(hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MakeLParam(screen.x, screen.y));
        gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, screen.x, screen.y, e->time);
      }
      return TRUE;
    }
    // The table lists edges in the order of the hit-test codes from HTLEFT to HTBOTTOMRIGHT, so ht
    // - HTLEFT indexes it.
    if (ht >= HTLEFT && ht <= HTBOTTOMRIGHT) {
      static const GdkWindowEdge kEdges[] = {GDK_WINDOW_EDGE_WEST,       GDK_WINDOW_EDGE_EAST,
                                             GDK_WINDOW_EDGE_NORTH,      GDK_WINDOW_EDGE_NORTH_WEST,
                                             GDK_WINDOW_EDGE_NORTH_EAST, GDK_WINDOW_EDGE_SOUTH,
                                             GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST};
      gtk_window_begin_resize_drag(GTK_WINDOW(widget), kEdges[ht - HTLEFT], 1, screen.x, screen.y, e->time);
      return TRUE;
    }
    PostMessage(hwnd, dbl ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, keys, MakeLParam(client.x, client.y));
    return TRUE;
  }
  uint32_t message = 0;
  if (press) {
    // Right and middle presses also update the click memory. A middle press never becomes a
    // double, but it does break a left double-click sequence.
    bool dbl = IsDoubleClick(*st, static_cast<int>(e->button), client, e->time);
    if (e->button == 3) message = dbl ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN;
    if (e->button == 2) message = WM_MBUTTONDOWN;
  } else {
    if (e->button == 1) message = WM_LBUTTONUP;
    if (e->button == 3) message = WM_RBUTTONUP;
    if (e->button == 2) message = WM_MBUTTONUP;
  }
  if (message) PostMessage(hwnd, message, keys, MakeLParam(client.x, client.y));
  if (!press && e->button == 3) {
    // The context-menu request follows the right button's release.
    PostMessage(hwnd, WM_CONTEXTMENU, hwnd, MakeLParam(screen.x, screen.y));
  }
  return TRUE;
}

// One-shot: after WM_MOUSEHOVER, hover tracking ends until TrackMouseEvent asks again.
gboolean OnHoverTimeout(gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st) return G_SOURCE_REMOVE;
  st->hover_source = 0;
  if ((st->track & TME_HOVER) && st->pointer_inside) {
    st->track &= ~TME_HOVER;
    PostMessage(hwnd, WM_MOUSEHOVER, 0, MakeLParam(st->pointer.x, st->pointer.y));
  }
  return G_SOURCE_REMOVE;
}

// Any running timer is removed first, so at most one hover source exists per window.
void RestartHoverTimer(WindowState& st) {
  if (st.hover_source) g_source_remove(st.hover_source);
  st.hover_source = 0;
  if ((st.track & TME_HOVER) && Gtk()) {
    st.hover_source = g_timeout_add(st.hover_ms, OnHoverTimeout, GUINT_TO_POINTER(st.hwnd));
  }
}

// The hover timer restarts only when the point actually changed. State is checked again after
// WM_NCHITTEST because the procedure may destroy the window. A zero from WM_SETCURSOR falls back
// to the arrow.
gboolean OnMotion(GtkWidget* widget, GdkEventMotion* e, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st) return TRUE;
  NoteModifiers(e->state);
  POINT client = ClientPoint(widget, e->window, e->x, e->y);
  POINT screen{static_cast<int>(std::floor(e->x_root)), static_cast<int>(std::floor(e->y_root))};
  t_cursor_pos = screen;
  t_pointer_window = hwnd;
  st->pointer_inside = true;
  bool moved = !(client == st->pointer);
  st->pointer = client;
  if (moved && (st->track & TME_HOVER)) RestartHoverTimer(*st);
  if (!st->enabled) return TRUE;
  LRESULT ht = Send(hwnd, WM_NCHITTEST, 0, MakeLParam(screen.x, screen.y));
  if (!State(hwnd)) return TRUE;
  if (!Send(hwnd, WM_SETCURSOR, hwnd, MakeLParam(static_cast<int>(ht), WM_MOUSEMOVE))) SetCursor(IDC_ARROW);
  PostMessage(hwnd, WM_MOUSEMOVE, KeyStateFlags(e->state), MakeLParam(client.x, client.y));
  return TRUE;
}

// Crossings into an inferior GdkWindow, such as a native entry, keep the pointer counted as
// inside. A real leave cancels hover and posts WM_MOUSELEAVE only when requested, ending both
// kinds of tracking.
gboolean OnCrossing(GtkWidget*, GdkEventCrossing* e, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st || e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  if (e->type == GDK_ENTER_NOTIFY) {
    st->pointer_inside = true;
    t_pointer_window = hwnd;
    return FALSE;
  }
  st->pointer_inside = false;
  if (st->hover_source) {
    g_source_remove(st->hover_source);
    st->hover_source = 0;
  }
  if (st->track & TME_LEAVE) {
    st->track &= ~(TME_LEAVE | TME_HOVER);
    PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
  }
  return FALSE;
}

// Smooth scrolling scales the delta: delta_y 0.5 gives -60. The signed delta is packed as 16 bits
// in the high word of wParam, beside the key flags.
gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st || !st->enabled) return TRUE;
  int delta = 0;
  if (e->direction == GDK_SCROLL_UP) delta = WHEEL_DELTA;
  else if (e->direction == GDK_SCROLL_DOWN) delta = -WHEEL_DELTA;
  else if (e->direction == GDK_SCROLL_SMOOTH) delta = static_cast<int>(-e->delta_y * WHEEL_DELTA);
  if (delta == 0) return TRUE;
  WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(delta)) << 16) | KeyStateFlags(e->state);
  PostMessage(hwnd, WM_MOUSEWHEEL, w,
              MakeLParam(static_cast<int>(std::floor(e->x_root)), static_cast<int>(std::floor(e->y_root))));
  return TRUE;
}

// Key state is updated before the enabled check, so GetKeyState stays right while the window is
// disabled. A release sets lParam bits 30 and 31. Alt held, except on the Alt key itself, turns
// the messages into their SYS forms.
gboolean OnKey(GtkWidget* widget, GdkEventKey* e, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st) return FALSE;
  // A native child widget with the keyboard focus (an entry) takes its keys itself.
  if (gtk_window_get_focus(GTK_WINDOW(widget))) return FALSE;
  NoteModifiers(e->state);
  const bool press = e->type == GDK_KEY_PRESS;
  int vk = VirtualKey(e->keyval);
  if (vk > 0 && vk < 256) t_keys_down[static_cast<size_t>(vk)] = press;
  if (!st->enabled) return TRUE;
  const bool alt = (e->state & GDK_MOD1_MASK) && vk != VK_MENU;
  LPARAM l = 1 | (static_cast<LPARAM>(e->hardware_keycode & 0xFF) << 16);
  if (!press) l |= static_cast<LPARAM>(0xC0000000u);
  if (vk) PostMessage(hwnd, alt ? (press ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (press ? WM_KEYDOWN : WM_KEYUP), static_cast<WPARAM>(vk), l);
  if (press) {
    uint32_t ch = TypedChar(e);
    if (ch) PostMessage(hwnd, alt ? WM_SYSCHAR : WM_CHAR, ch, l);
  }
  return TRUE;
}

// Returns FALSE so GTK keeps its own focus handling.
gboolean OnFocus(GtkWidget*, GdkEventFocus* e, gpointer data) {
  HWND hwnd = FromData(data);
  if (!State(hwnd)) return FALSE;
  if (e->in) {
    Activate(hwnd);
  } else if (t_active == hwnd) {
    Activate(0);
  }
  return FALSE;
}

// TRUE stops GTK from destroying the window. The close goes through WM_SYSCOMMAND, then WM_CLOSE,
// then DestroyWindow, unless a procedure stops it on the way.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  PostMessage(FromData(data), WM_SYSCOMMAND, SC_CLOSE, 0);
  return TRUE;
}

// The display's scale factor for the window (GDK_SCALE, or the monitor's):
// the layout stays in units, the back buffer follows in pixels.
void OnScaleFactor(GtkWidget* widget, GParamSpec*, gpointer data) {
  HWND hwnd = FromData(data);
  auto st = State(hwnd);
  if (!st) return;
  const int scale = std::clamp(gtk_widget_get_scale_factor(widget), 1, 8);
  if (scale == st->scale) return;
  st->scale = scale;
  st->paint_dc.reset();
  st->back = gdi::Bitmap();
  EnsureBackBuffer(*st);
  QueueDraw(*st, {0, 0, st->rect.width(), st->rect.height()});
}

// Only iconify changes are followed; maximising is tracked here, not taken from GDK.
gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
  auto st = State(FromData(data));
  if (!st || !(e->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  bool iconified = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (iconified != st->minimized) {
    st->minimized = iconified;
    SendSize(*st);
  }
  return FALSE;
}

// A pop-up type is used only when the owner has a widget to be transient for. A layered window
// gets an RGBA visual for per-pixel alpha. The window is realised here so the scale factor is
// known before the back buffer is made. WS_EX_TRANSPARENT gets an empty input shape, so clicks
// pass through.
void CreateGtkWindow(WindowState& st) {
  GtkWidget* owner = nullptr;
  if (st.owner) {
    if (auto o = State(st.owner)) owner = o->widget;
  }
  const bool popup = (st.style & WS_POPUP) && owner;
  GtkWidget* w = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w);
  gtk_window_set_decorated(win, FALSE);
  gtk_widget_set_app_paintable(w, TRUE);
  if (st.ex_style & WS_EX_LAYERED) {
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w));
    if (visual) gtk_widget_set_visual(w, visual);
  }
  if (owner) gtk_window_set_transient_for(win, GTK_WINDOW(owner));
  if (st.ex_style & WS_EX_TOOLWINDOW) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (st.ex_style & WS_EX_NOACTIVATE) {
    gtk_window_set_accept_focus(win, FALSE);
    gtk_window_set_focus_on_map(win, FALSE);
  }
  if (st.ex_style & WS_EX_TOPMOST) gtk_window_set_keep_above(win, TRUE);
  gtk_window_set_title(win, WideToUtf8String(st.title).c_str());
  gtk_window_move(win, st.rect.left, st.rect.top);
  gtk_window_set_default_size(win, std::max(1, st.rect.width()), std::max(1, st.rect.height()));
  gtk_window_resize(win, std::max(1, st.rect.width()), std::max(1, st.rect.height()));
  gtk_widget_add_events(w, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                               GDK_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                               GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK | GDK_STRUCTURE_MASK);
  gpointer data = GUINT_TO_POINTER(st.hwnd);
  g_signal_connect(w, "draw", G_CALLBACK(OnDraw), data);
  g_signal_connect(w, "configure-event", G_CALLBACK(OnConfigure), data);
  g_signal_connect(w, "button-press-event", G_CALLBACK(OnButton), data);
  g_signal_connect(w, "button-release-event", G_CALLBACK(OnButton), data);
  g_signal_connect(w, "motion-notify-event", G_CALLBACK(OnMotion), data);
  g_signal_connect(w, "enter-notify-event", G_CALLBACK(OnCrossing), data);
  g_signal_connect(w, "leave-notify-event", G_CALLBACK(OnCrossing), data);
  g_signal_connect(w, "scroll-event", G_CALLBACK(OnScroll), data);
  g_signal_connect(w, "key-press-event", G_CALLBACK(OnKey), data);
  g_signal_connect(w, "key-release-event", G_CALLBACK(OnKey), data);
  g_signal_connect(w, "focus-in-event", G_CALLBACK(OnFocus), data);
  g_signal_connect(w, "focus-out-event", G_CALLBACK(OnFocus), data);
  g_signal_connect(w, "delete-event", G_CALLBACK(OnDelete), data);
  g_signal_connect(w, "window-state-event", G_CALLBACK(OnWindowState), data);
  g_signal_connect(w, "notify::scale-factor", G_CALLBACK(OnScaleFactor), data);
  gtk_widget_realize(w);
  st.scale = std::clamp(gtk_widget_get_scale_factor(w), 1, 8);
  if (st.ex_style & WS_EX_TRANSPARENT) {
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(w, none);
    cairo_region_destroy(none);
  }
  st.widget = w;
}

// Each id's cursor is created once and kept for the life of the process; unknown ids share
// "default".
GdkCursor* CursorFor(int id) {
  static std::map<int, GdkCursor*> cache;
  auto it = cache.find(id);
  if (it != cache.end()) return it->second;
  const char* name = "default";
  switch (id) {
    case IDC_IBEAM: name = "text"; break;
    case IDC_WAIT: name = "wait"; break;
    case IDC_CROSS: name = "crosshair"; break;
    case IDC_SIZE:
    case IDC_SIZEALL: name = "move"; break;
    case IDC_SIZENWSE: name = "nwse-resize"; break;
    case IDC_SIZENESW: name = "nesw-resize"; break;
    case IDC_SIZEWE: name = "ew-resize"; break;
    case IDC_SIZENS: name = "ns-resize"; break;
    case IDC_NO: name = "not-allowed"; break;
    case IDC_HAND: name = "pointer"; break;
    default: break;
  }
  GdkCursor* c = gdk_cursor_new_from_name(gdk_display_get_default(), name);
  cache[id] = c;
  return c;
}

// The window's ancestor among the root window's children: the window
// manager's frame around it, or the window itself when nothing frames it
// (pop-ups, or no window manager). 0 when the window is gone.
::Window TopAncestor(Display* xd, ::Window w) {
  for (;;) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(xd, w, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}

// Stacks `self` directly below `above` as the screen shows them. A window
// manager reparents the windows it manages into frames, so the siblings
// to restack are the frames (or the windows themselves where nothing frames
// them); a framed `self` asks its window manager. Errors (a window gone
// meanwhile) are trapped and ignored.
void StackBelow(GdkDisplay* display, GdkWindow* self, GdkWindow* above) {
  Display* xd = gdk_x11_display_get_xdisplay(display);
  const ::Window me = gdk_x11_window_get_xid(self), other = gdk_x11_window_get_xid(above);
  gdk_x11_display_error_trap_push(display);
  const ::Window my_top = TopAncestor(xd, me), other_top = TopAncestor(xd, other);
  if (my_top && other_top) {
    XWindowChanges changes{};
    changes.stack_mode = Below;
    if (my_top == me) {
      changes.sibling = other_top;
      XConfigureWindow(xd, me, CWSibling | CWStackMode, &changes);
    } else {
      changes.sibling = other;
      XReconfigureWMWindow(xd, me, DefaultScreen(xd), CWSibling | CWStackMode, &changes);
    }
  }
  gdk_x11_display_error_trap_pop_ignored(display);
}

// Whether the root's substructure events were asked for by GDK itself
// (then they are left to it after being looked at here).
bool g_root_substructure_was_selected = false;

// A window manager reparents a top-level window into its frame and
// restacks the frame, never the window: a change of the frame's place in
// the stacking order (or of its geometry) reaches the window as
// WM_WINDOWPOSCHANGED with SWP_NOMOVE | SWP_NOSIZE, as a change of its
// place in the stacking order does on Windows. (A window kept below another,
// the drop shadow, follows that way.)
GdkFilterReturn OnRootSubstructure(GdkXEvent* xevent, GdkEvent*, gpointer) {
  // Collects the matching windows under the lock and sends only afterwards, because procedures may
  // create or destroy windows and so take the same mutex.
  XEvent* e = static_cast<XEvent*>(xevent);
  if (e->type != ConfigureNotify || e->xconfigure.event != DefaultRootWindow(e->xconfigure.display) ||
      e->xconfigure.window == e->xconfigure.event) {
    return GDK_FILTER_CONTINUE;
  }
  if (!Gtk()) return GDK_FILTER_CONTINUE;
  Display* xd = e->xconfigure.display;
  const ::Window changed = e->xconfigure.window;
  std::vector<std::pair<HWND, ::Window>> tops;
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    for (auto& [h, st] : g_states) {
      if ((st->style & WS_CHILD) || !st->widget || !st->visible) continue;
      if (gtk_window_get_window_type(GTK_WINDOW(st->widget)) != GTK_WINDOW_TOPLEVEL) continue;
      GdkWindow* gw = gtk_widget_get_window(st->widget);
      if (gw) tops.emplace_back(h, gdk_x11_window_get_xid(gw));
    }
  }
  GdkDisplay* display = gdk_display_get_default();
  for (const auto& [hwnd, xid] : tops) {
    if (xid == changed) continue;  // unframed: its own configure-event tells
    gdk_x11_display_error_trap_push(display);
    const bool framed_by_it = TopAncestor(xd, xid) == changed;
    gdk_x11_display_error_trap_pop_ignored(display);
    if (!framed_by_it || !State(hwnd)) continue;
    RECT r = State(hwnd)->rect;
    WINDOWPOS wp{hwnd, 0, r.left, r.top, r.width(), r.height(), SWP_NOMOVE | SWP_NOSIZE};
    SendPtr(hwnd, WM_WINDOWPOSCHANGED, 0, &wp);
  }
  // When GDK did not select these events itself, they are removed here so GDK never sees events it
  // did not ask for.
  return g_root_substructure_was_selected ? GDK_FILTER_CONTINUE : GDK_FILTER_REMOVE;
}

// The new mask adds SubstructureNotifyMask to whatever is already selected on the root, so GDK's
// own selection is kept.
void WatchWindowManagerFrames(GdkDisplay* display) {
  Display* xd = gdk_x11_display_get_xdisplay(display);
  XWindowAttributes a;
  if (!XGetWindowAttributes(xd, DefaultRootWindow(xd), &a)) return;
  g_root_substructure_was_selected = (a.your_event_mask & SubstructureNotifyMask) != 0;
  XSelectInput(xd, DefaultRootWindow(xd), a.your_event_mask | SubstructureNotifyMask);
  gdk_window_add_filter(nullptr, OnRootSubstructure, nullptr);
}

// Posts WM_DWMCOMPOSITIONCHANGED to every window that is not a child.
void OnCompositedChanged(GdkScreen*, gpointer) {
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    for (auto& [h, s] : g_states) {
      if (!(s->style & WS_CHILD)) tops.push_back(h);
    }
  }
  for (HWND h : tops) PostMessage(h, WM_DWMCOMPOSITIONCHANGED, 0, 0);
}

}  // namespace

// ---- the window system ------------------------------------------------------------------

bool DisplayAvailable() {
  // Runs once per process. It needs a non-empty DISPLAY or WAYLAND_DISPLAY. The X error handlers
  // and frame watching apply only to X11. g_gtk_ok is set last, so Gtk() stays false until setup
  // is complete.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    if ((!x || !*x) && (!wl || !*wl)) return;
    // Our windows are drawn by cairo into images; nothing here draws with
    // GL. GDK still probes GL when it opens an X display (to rank visuals),
    // which loads the GL driver: with a software renderer, about 0.1 s of
    // every start before the first frame. GDK_GL=disable skips the probe; it
    // is read only while GTK starts, so it is set for that moment alone and
    // the environment handed to children stays as the user left it.
    const bool quiet_gl = !std::getenv("GDK_GL");
    // The last argument 0 leaves a value the user already set alone; quiet_gl is false then
    // anyway.
    if (quiet_gl) setenv("GDK_GL", "disable", 0);
    const bool started = gtk_init_check(nullptr, nullptr);
    if (quiet_gl) unsetenv("GDK_GL");
    if (!started) return;
    g_gtk_thread = CurrentThreadId();
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
      XSetIOErrorHandler(OnXIOError);
      XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), OnXIOErrorExit, nullptr);
      WatchWindowManagerFrames(display);
    }
    g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(OnCompositedChanged), nullptr);
    g_gtk_ok = true;
  });
  return g_gtk_ok && !g_display_lost;
}

void SetDisplayLostHandler(std::function<void()> handler) { g_lost_handler = std::move(handler); }

// Runs the same path as a real loss, including the quit posted to the calling thread.
void SimulateDisplayLostForTesting() { OnDisplayLost(); }

bool IsCompositionEnabled() {
  if (!DisplayAvailable() || !Gtk()) return false;
  GdkScreen* screen = gdk_screen_get_default();
  return screen && gdk_screen_is_composited(screen);
}

void SyncDisplay() {
  if (Gtk()) gdk_display_sync(gdk_display_get_default());
}

// ---- creation and destruction ---------------------------------------------------------------

HWND CreateWindowEx(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title, uint32_t style, int x,
                    int y, int cx, int cy, HWND owner, WndProc proc, void* create_params) {
  // WS_VISIBLE is stripped so the ShowWindow at the end does the showing and sends WM_SHOWWINDOW.
  // The pump is installed once per thread, on the first window created with GTK. WM_NCCREATE
  // returning 0 or WM_CREATE returning -1 destroys the window and yields 0. The state is checked
  // again because a procedure may destroy its own window during creation.
  HWND hwnd = CreateWindowHandle(std::move(proc));
  if (!hwnd) return 0;
  auto st = std::make_shared<WindowState>();
  st->hwnd = hwnd;
  st->class_name = class_name;
  st->title = title;
  st->style = style & ~WS_VISIBLE;
  st->ex_style = ex_style;
  st->owner = owner;
  st->rect = {x, y, x + std::max(0, cx), y + std::max(0, cy)};
  st->restore_rect = st->rect;
  st->enabled = !(style & WS_DISABLED);
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    g_states[hwnd] = st;
  }
  if (DisplayAvailable() && Gtk()) {
    static thread_local bool pump_installed = false;
    if (!pump_installed) {
      InstallPump();
      pump_installed = true;
    }
    CreateGtkWindow(*st);
  }
  EnsureBackBuffer(*st);
  CREATESTRUCT cs;
  cs.create_params = create_params;
  cs.parent = owner;
  cs.x = x;
  cs.y = y;
  cs.cx = cx;
  cs.cy = cy;
  cs.style = style;
  cs.ex_style = ex_style;
  cs.name = title;
  cs.class_name = class_name;
  if (!SendPtr(hwnd, WM_NCCREATE, 0, &cs) || SendPtr(hwnd, WM_CREATE, 0, &cs) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  if (!State(hwnd)) return 0;
  Send(hwnd, WM_MOVE, 0, MakeLParam(st->rect.left, st->rect.top));
  SendSize(*st);
  if (!(style & WS_CHILD) && !class_name.empty()) PublishWindow(hwnd, class_name, title);
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// The destroying flag makes a repeated or re-entrant call return at once. Owned windows go first,
// depth first. WM_DESTROY and WM_NCDESTROY are sent while the state is still in the table, so
// procedures can still query the window. Signal handlers are disconnected before widgets are
// destroyed, so teardown signals never reach the handle, which is released last.
bool DestroyWindow(HWND hwnd) {
  auto st = State(hwnd);
  if (!st) return false;
  if (st->destroying) return true;
  st->destroying = true;
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    for (auto& [h, s] : g_states) {
      if (s->owner == hwnd) owned.push_back(h);
    }
  }
  for (HWND h : owned) DestroyWindow(h);
  if (t_capture == hwnd) t_capture = 0;
  if (t_focus == hwnd) t_focus = 0;
  if (t_active == hwnd) t_active = 0;
  if (t_pointer_window == hwnd) t_pointer_window = 0;
  Send(hwnd, WM_DESTROY, 0, 0);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  if (st->hover_source && Gtk()) g_source_remove(st->hover_source);
  st->hover_source = 0;
  st->paint_dc.reset();
  if (st->native && Gtk()) {
    g_signal_handlers_disconnect_matched(st->native, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         GUINT_TO_POINTER(hwnd));
    gtk_widget_destroy(st->native);
  }
  st->native = nullptr;
  if (st->widget && Gtk()) {
    g_signal_handlers_disconnect_matched(st->widget, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         GUINT_TO_POINTER(hwnd));
    gtk_widget_destroy(st->widget);
  }
  st->widget = nullptr;
  st->layer = nullptr;
  UnpublishWindow(hwnd);
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    g_states.erase(hwnd);
  }
  DestroyWindowHandle(hwnd);
  return true;
}

bool IsOwnWindow(HWND hwnd) { return State(hwnd) != nullptr; }

LRESULT DefWindowProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before matching.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: Send(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == static_cast<WPARAM>(VK_F4)) Send(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_NCHITTEST: return HTCLIENT;
    // Begin and end empty the invalid area, so an unhandled WM_PAINT is not sent again on the next
    // draw.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_SETCURSOR: SetCursor(IDC_ARROW); return 1;
    case WM_NCACTIVATE:
    case WM_NCCREATE: return 1;
    default: return 0;
  }
}

// ---- attributes -------------------------------------------------------------------------------

uint32_t GetWindowStyle(HWND hwnd) {
  // The visible, minimised, maximised and disabled bits come from the flags, not from the stored
  // style.
  auto st = State(hwnd);
  if (!st) return 0;
  uint32_t s = st->style;
  if (st->visible) s |= WS_VISIBLE;
  if (st->minimized) s |= WS_MINIMIZE;
  if (st->maximized) s |= WS_MAXIMIZE;
  if (!st->enabled) s |= WS_DISABLED;
  return s;
}

void SetWindowStyle(HWND hwnd, uint32_t style) {
  // Those bits are stripped, so a style value can never contradict the flags.
  if (auto st = State(hwnd)) st->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED);
}

uint32_t GetWindowExStyle(HWND hwnd) {
  auto st = State(hwnd);
  return st ? st->ex_style : 0;
}

HWND GetWindowOwner(HWND hwnd) {
  auto st = State(hwnd);
  return st ? st->owner : 0;
}

std::wstring GetWindowClassName(HWND hwnd) {
  auto st = State(hwnd);
  return st ? st->class_name : std::wstring();
}

std::wstring GetWindowText(HWND hwnd) {
  auto st = State(hwnd);
  return st ? st->title : std::wstring();
}

void SetWindowText(HWND hwnd, std::wstring_view text) {
  auto st = State(hwnd);
  if (!st) return;
  st->title = text;
  if (st->widget && Gtk()) gtk_window_set_title(GTK_WINDOW(st->widget), WideToUtf8String(text).c_str());
  if (!(st->style & WS_CHILD) && !st->class_name.empty()) PublishWindow(hwnd, st->class_name, st->title);
}

// On a failed write the loader is closed before it is released. Returns whether an icon was set.
bool SetWindowIcon(HWND hwnd, const std::vector<uint8_t>& image_bytes) {
  auto st = State(hwnd);
  if (!st || !st->widget || !Gtk() || image_bytes.empty()) return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, image_bytes.data(), image_bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) gtk_window_set_icon(GTK_WINDOW(st->widget), pixbuf);
  if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return pixbuf != nullptr;
}

// ---- geometry ------------------------------------------------------------------------------------

bool GetWindowRect(HWND hwnd, RECT* rect) {
  auto st = State(hwnd);
  if (!st) return false;
  *rect = st->rect;
  return true;
}

// The origin is always 0,0, and the size is the window rect's size.
bool GetClientRect(HWND hwnd, RECT* rect) {
  auto st = State(hwnd);
  if (!st) return false;
  *rect = {0, 0, st->rect.width(), st->rect.height()};
  return true;
}

// Always moves and sizes. repaint invalidates the whole client area afterwards.
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint) {
  auto st = State(hwnd);
  if (!st) return false;
  ApplyGeometry(st, {x, y, x + cx, y + cy}, true, true, 0);
  if (repaint) InvalidateRect(hwnd, nullptr);
  return true;
}

// Stacking is done only on X11, when both windows have GdkWindows. Moving and sizing are skipped
// independently by their flags. Show and hide are applied after the geometry.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, uint32_t flags) {
  auto st = State(hwnd);
  if (!st) return false;
  if (!(flags & SWP_NOZORDER) && insert_after && st->widget && Gtk()) {
    auto other = State(insert_after);
    GdkWindow* self = gtk_widget_get_window(st->widget);
    GdkWindow* above = other && other->widget ? gtk_widget_get_window(other->widget) : nullptr;
    GdkDisplay* display = gdk_display_get_default();
    if (self && above && GDK_IS_X11_DISPLAY(display)) StackBelow(display, self, above);
  }
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    ApplyGeometry(st, {x, y, x + cx, y + cy}, !(flags & SWP_NOMOVE), !(flags & SWP_NOSIZE), 0);
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return true;
}

// Adds the rect origin, which is in screen coordinates for top-level windows and in owner-client
// coordinates for child windows.
void ClientToScreen(HWND hwnd, POINT* point) {
  if (auto st = State(hwnd)) {
    point->x += st->rect.left;
    point->y += st->rect.top;
  }
}

void ScreenToClient(HWND hwnd, POINT* point) {
  if (auto st = State(hwnd)) {
    point->x -= st->rect.left;
    point->y -= st->rect.top;
  }
}

// Uses the window's monitor, else the primary, else the first, and falls back to 1280 x 1024
// without GTK or monitors.
RECT GetWorkArea(HWND hwnd) {
  RECT fallback{0, 0, 1280, 1024};
  if (!Gtk()) return fallback;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  auto st = State(hwnd);
  if (st && st->widget && gtk_widget_get_window(st->widget)) {
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(st->widget));
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fallback;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

RECT GetScreenRect() {
  RECT fallback{0, 0, 1280, 1024};
  if (!Gtk()) return fallback;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return fallback;
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Without GTK it reports the last position seen in a pointer event, which starts at 0,0.
bool GetCursorPos(POINT* point) {
  if (Gtk()) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
      gdk_device_get_position(pointer, nullptr, &point->x, &point->y);
      return true;
    }
  }
  *point = t_cursor_pos;
  return true;
}

// The ellipse is stored even without a widget, so later shows and resizes apply it. Rows with
// equal spans merge into one band: for example, every middle row of a rounded rectangle spanning
// the full width becomes a single rectangle.
void SetWindowRoundShape(HWND hwnd, int ellipse_cx, int ellipse_cy) {
  auto st = State(hwnd);
  if (!st) return;
  st->round_cx = ellipse_cx;
  st->round_cy = ellipse_cy;
  if (!st->widget || !Gtk()) return;
  if (ellipse_cx <= 0 || ellipse_cy <= 0) {
    gtk_widget_shape_combine_region(st->widget, nullptr);
    return;
  }
  auto rows = gdi::RoundRectSpans(st->rect.width(), st->rect.height(), ellipse_cx, ellipse_cy);
  cairo_region_t* region = cairo_region_create();
  for (size_t y = 0; y < rows.size();) {
    size_t end = y + 1;
    while (end < rows.size() && rows[end] == rows[y]) ++end;  // equal rows make one band
    cairo_rectangle_int_t band{rows[y].first, static_cast<int>(y), rows[y].second - rows[y].first,
                               static_cast<int>(end - y)};
    cairo_region_union_rectangle(region, &band);
    y = end;
  }
  gtk_widget_shape_combine_region(st->widget, region);
  cairo_region_destroy(region);
}

// ---- visibility, activation, focus ---------------------------------------------------------

bool ShowWindow(HWND hwnd, int command) {
  // Returns the visibility before the call. Child windows never activate.
  auto st = State(hwnd);
  if (!st) return false;
  const bool was_visible = st->visible;
  const bool child = (st->style & WS_CHILD) != 0;
  auto show = [&](bool activate) {
    if (child) activate = false;  // a child shows inside its owner, which stays active
    if (!st->visible) {
      st->visible = true;
      Send(hwnd, WM_SHOWWINDOW, 1, 0);
      if (st->native && Gtk()) gtk_widget_show(st->native);
      if (st->widget && Gtk()) {
        // A show without activation tells GTK not to focus the window when it maps.
        if (!activate) gtk_window_set_focus_on_map(GTK_WINDOW(st->widget), FALSE);
        gtk_widget_show(st->widget);
        if (st->round_cx > 0) SetWindowRoundShape(hwnd, st->round_cx, st->round_cy);
      }
    }
    if (activate && !(st->ex_style & WS_EX_NOACTIVATE)) SetForegroundWindow(hwnd);
  };
  switch (command) {
    case SW_HIDE:
      // Hiding a hidden window returns false with no messages.
      if (!st->visible) return false;
      st->visible = false;
      Send(hwnd, WM_SHOWWINDOW, 0, 0);
      if (st->widget && Gtk()) gtk_widget_hide(st->widget);
      if (st->native && Gtk()) gtk_widget_hide(st->native);
      if (t_active == hwnd) Activate(0);
      if (t_focus == hwnd) SetFocus(0);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      show(false);
      if (!st->minimized) {
        st->minimized = true;
        if (st->widget && Gtk()) gtk_window_iconify(GTK_WINDOW(st->widget));
        SendSize(*st);
        if (t_active == hwnd) Activate(0);
      }
      break;
    // The current rect is saved for restore before the window fills the work area of its monitor.
    case SW_MAXIMIZE:
      show(true);
      if (!st->maximized) {
        st->restore_rect = st->rect;
        st->maximized = true;
        ApplyGeometry(st, GetWorkArea(hwnd), true, true, 0);
        SendSize(*st);
      }
      break;
    // Undoes minimising first; only when the window is not minimised does it leave the maximised
    // state. Then it shows and activates.
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      if (st->minimized) {
        st->minimized = false;
        if (st->widget && Gtk()) gtk_window_deiconify(GTK_WINDOW(st->widget));
        SendSize(*st);
      } else if (st->maximized) {
        st->maximized = false;
        ApplyGeometry(st, st->restore_rect, true, true, 0);
        SendSize(*st);
      }
      show(true);
      break;
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE: show(false); break;
    default: show(true); break;
  }
  return was_visible;
}

bool IsWindowVisible(HWND hwnd) {
  auto st = State(hwnd);
  return st && st->visible;
}

bool IsIconic(HWND hwnd) {
  auto st = State(hwnd);
  return st && st->minimized;
}

bool IsZoomed(HWND hwnd) {
  auto st = State(hwnd);
  return st && st->maximized;
}

// Returns whether the window was disabled before. WM_ENABLE is sent only on a change.
bool EnableWindow(HWND hwnd, bool enable) {
  auto st = State(hwnd);
  if (!st) return false;
  bool was_disabled = !st->enabled;
  if (st->enabled != enable) {
    st->enabled = enable;
    Send(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  }
  return was_disabled;
}

bool IsWindowEnabled(HWND hwnd) {
  auto st = State(hwnd);
  return st && st->enabled;
}

// GTK is asked to raise the window only while it is visible; activation is recorded either way.
bool SetForegroundWindow(HWND hwnd) {
  auto st = State(hwnd);
  if (!st) return false;
  if (st->widget && Gtk() && st->visible) gtk_window_present(GTK_WINDOW(st->widget));
  Activate(hwnd);
  return true;
}

HWND GetForegroundWindow() { return t_active; }
HWND GetActiveWindow() { return t_active; }

// An unknown handle returns 0 and changes nothing. WM_KILLFOCUS goes to the old window before
// WM_SETFOCUS goes to the new one.
HWND SetFocus(HWND hwnd) {
  HWND old = t_focus;
  if (old == hwnd) return old;
  if (hwnd && !State(hwnd)) return 0;
  t_focus = hwnd;
  if (Gtk()) {
    // GTK's own focus follows for native controls: the entry takes the
    // keyboard while it has the focus, and gives it back when it loses it.
    if (auto o = State(old); o && o->native) {
      GtkWidget* top = gtk_widget_get_toplevel(o->native);
      if (GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == o->native) {
        gtk_window_set_focus(GTK_WINDOW(top), nullptr);
      }
    }
    if (auto n = State(hwnd); n && n->native) gtk_widget_grab_focus(n->native);
  }
  if (old && State(old)) Send(old, WM_KILLFOCUS, hwnd, 0);
  if (hwnd) Send(hwnd, WM_SETFOCUS, old, 0);
  return old;
}

HWND GetFocus() { return t_focus; }

// ---- mouse -------------------------------------------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  // Records the capture for this thread. WM_CAPTURECHANGED goes to the previous holder only when
  // the holder actually changes.
  HWND old = t_capture;
  t_capture = hwnd;
  if (old && old != hwnd && State(old)) Send(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  return old;
}

bool ReleaseCapture() {
  HWND old = t_capture;
  t_capture = 0;
  if (old && State(old)) Send(old, WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() { return t_capture; }

// Flags add to those already tracked. A hover time of 0 becomes 1 ms, and HOVER_DEFAULT means 400
// ms. Asking for leave tracking while the pointer is outside posts WM_MOUSELEAVE at once.
bool TrackMouseEvent(HWND hwnd, uint32_t flags, uint32_t hover_ms) {
  auto st = State(hwnd);
  if (!st) return false;
  st->track |= flags & (TME_HOVER | TME_LEAVE);
  st->hover_ms = hover_ms == HOVER_DEFAULT ? 400 : std::max(1u, hover_ms);
  if (!Gtk() || !st->widget) return true;
  if ((flags & TME_LEAVE) && !st->pointer_inside) {
    st->track &= ~(TME_LEAVE | TME_HOVER);
    PostMessage(hwnd, WM_MOUSELEAVE, 0, 0);
    return true;
  }
  if (flags & TME_HOVER) RestartHoverTimer(*st);
  return true;
}

// The cursor is set on the window the pointer was last over, and GDK is called only when that
// window's cursor actually changes.
void SetCursor(int cursor_id) {
  t_cursor = cursor_id;
  auto st = State(t_pointer_window);
  if (!st || !st->widget || !Gtk() || st->cursor == cursor_id) return;
  GdkWindow* gw = gtk_widget_get_window(st->widget);
  if (!gw) return;
  gdk_window_set_cursor(gw, CursorFor(cursor_id));
  st->cursor = cursor_id;
}

int GetCursorId() { return t_cursor; }

// Reports only the down bit, 0x8000; codes outside 1 to 255 read as up.
int16_t GetKeyState(int virtual_key) {
  if (virtual_key <= 0 || virtual_key >= 256) return 0;
  return t_keys_down[static_cast<size_t>(virtual_key)] ? static_cast<int16_t>(0x8000) : 0;
}

void SetKeyStateForTesting(int virtual_key, bool down) {
  if (virtual_key > 0 && virtual_key < 256) t_keys_down[static_cast<size_t>(virtual_key)] = down;
}

// ---- painting --------------------------------------------------------------------------------------------

bool InvalidateRect(HWND hwnd, const RECT* rect) {
  auto st = State(hwnd);
  if (!st) return false;
  RECT client{0, 0, st->rect.width(), st->rect.height()};
  RECT r = rect ? rect->Intersect(client) : client;
  if (r.IsEmpty()) return true;
  st->invalid = st->invalid.Union(r);
  st->layered_content = false;
  if (st->widget && Gtk()) {
    QueueDraw(*st, r);
  } else if (!st->paint_posted) {
    st->paint_posted = true;
    PostMessage(hwnd, WM_PAINT, 0, 0);
  }
  return true;
}

// Paints at once, by send, only when something is invalid.
bool UpdateWindow(HWND hwnd) {
  auto st = State(hwnd);
  if (!st) return false;
  if (!st->invalid.IsEmpty()) Send(hwnd, WM_PAINT, 0, 0);
  return true;
}

// Hands out the invalid area clipped to the client and empties it. The DC lives in the state, so
// the pointer stays valid until EndPaint or a buffer reallocation.
gdi::DC* BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto st = State(hwnd);
  if (!st) return nullptr;
  EnsureBackBuffer(*st);
  ps->paint = st->invalid.Intersect({0, 0, std::max(1, st->rect.width()), std::max(1, st->rect.height())});
  st->invalid = {};
  st->paint_posted = false;
  st->paint_dc = std::make_unique<gdi::DC>(st->back);
  st->paint_dc->PushClip(ps->paint);
  ps->dc = st->paint_dc.get();
  return ps->dc;
}

// Drops the DC, then queues a draw of the painted area.
void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  auto st = State(hwnd);
  if (!st) return;
  st->paint_dc.reset();
  // Painted outside a GTK draw (UpdateWindow): let GTK show it. Inside a
  // draw this only repeats the area being drawn.
  if (ps && st->widget && Gtk()) QueueDraw(*st, ps->paint);
}

const gdi::Bitmap* GetWindowBackBuffer(HWND hwnd) {
  auto st = State(hwnd);
  return st && st->back.valid() ? &st->back : nullptr;
}

// The window size in units is the content's pixel size divided by its scale: 400 x 200 pixels at
// scale 2 make a 200 x 100 window. Layered content stops OnDraw from sending WM_PAINT until
// InvalidateRect is called.
bool UpdateLayeredWindow(HWND hwnd, const gdi::Bitmap& content, POINT position, uint8_t alpha) {
  auto st = State(hwnd);
  if (!st || !content.valid()) return false;
  const int w = content.width() / content.scale(), h = content.height() / content.scale();
  ApplyGeometry(st, {position.x, position.y, position.x + w, position.y + h}, true, true, 0);
  EnsureBackBuffer(*st);
  {
    gdi::DC dc(st->back);
    // Clearing to 0 leaves areas the content does not cover fully transparent.
    dc.Clear(0);
    dc.DrawBitmap(content, {0, 0, content.width(), content.height()}, {0, 0, w, h});
  }
  st->invalid = {};
  st->layered_content = true;
  SetLayeredWindowAttributes(hwnd, alpha);
  QueueDraw(*st, {0, 0, w, h});
  return true;
}

// The alpha is stored even without a widget; GTK gets it as an opacity from 0 to 1.
bool SetLayeredWindowAttributes(HWND hwnd, uint8_t alpha) {
  auto st = State(hwnd);
  if (!st) return false;
  st->alpha = alpha;
  if (st->widget && Gtk()) gtk_widget_set_opacity(st->widget, alpha / 255.0);
  return true;
}

// ---- native child controls ------------------------------------------------------------------------

namespace {

// The layer that holds a window's native child controls: a GtkFixed that
// asks for no size of its own, so controls placed anywhere never make the
// window grow.
struct QivChildLayer {
  // A GtkFixed whose only change is the size it reports; G_DEFINE_TYPE below expects these struct
  // and function names.
  GtkFixed parent;
};
struct QivChildLayerClass {
  GtkFixedClass parent_class;
};
G_DEFINE_TYPE(QivChildLayer, qiv_child_layer, GTK_TYPE_FIXED)

void NoSize(GtkWidget*, gint* minimum, gint* natural) { *minimum = *natural = 0; }
// Both preferred sizes report 0, so controls inside never push the window to grow.
void qiv_child_layer_class_init(QivChildLayerClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = NoSize;
  widget->get_preferred_height = NoSize;
}
void qiv_child_layer_init(QivChildLayer*) {}

// The layer is created on the first native child and added to the top-level GtkWindow; it is null
// when the owner has no widget.
GtkWidget* ChildLayer(WindowState& owner) {
  if (!owner.layer && owner.widget) {
    owner.layer = GTK_WIDGET(g_object_new(qiv_child_layer_get_type(), nullptr));
    gtk_container_add(GTK_CONTAINER(owner.widget), owner.layer);
    gtk_widget_show(owner.layer);
  }
  return owner.layer;
}

}  // namespace

namespace detail {

bool GtkReady() { return Gtk(); }

void NoteKeyModifiers(unsigned state) { NoteModifiers(state); }

// An owner that is itself a native child gets 0, so native controls do not nest. The state is
// recorded before WM_NCCREATE, so the procedure can query it. The widget is placed at rect but not
// shown; ShowWindow shows it.
HWND CreateChildWindow(HWND owner, std::wstring_view class_name, const RECT& rect, GtkWidget* widget, WndProc proc) {
  auto owner_state = State(owner);
  if (!owner_state || owner_state->native) return 0;
  HWND hwnd = CreateWindowHandle(std::move(proc));
  if (!hwnd) return 0;
  auto st = std::make_shared<WindowState>();
  st->hwnd = hwnd;
  st->class_name = class_name;
  st->style = WS_CHILD;
  st->owner = owner;
  st->rect = rect;
  st->restore_rect = rect;
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    g_states[hwnd] = st;
  }
  if (widget && Gtk()) {
    GtkWidget* layer = ChildLayer(*owner_state);
    if (layer) {
      gtk_fixed_put(GTK_FIXED(layer), widget, rect.left, rect.top);
      gtk_widget_set_size_request(widget, std::max(1, rect.width()), std::max(1, rect.height()));
      st->native = widget;
    }
  }
  EnsureBackBuffer(*st);
  CREATESTRUCT cs;
  cs.parent = owner;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.width();
  cs.cy = rect.height();
  cs.style = WS_CHILD;
  cs.class_name = class_name;
  if (!SendPtr(hwnd, WM_NCCREATE, 0, &cs) || SendPtr(hwnd, WM_CREATE, 0, &cs) == -1) {
    DestroyWindow(hwnd);
    return 0;
  }
  return State(hwnd) ? hwnd : 0;
}

// Returns null off the GTK thread or after the display is lost, so callers fall back to their
// records.
GtkWidget* ChildWidget(HWND hwnd) {
  auto st = State(hwnd);
  return st && Gtk() ? st->native : nullptr;
}

}  // namespace detail

}  // namespace platform
