// Kept apart from the tests: Xlib's macros clash with GoogleTest's.
#include "tests/uikit/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/drive/window_driver.h"

namespace uikit_test {

namespace {

// Waits until every shown top-level window has been through one more
// frame of GTK's frame clock (where it draws), so what was invalidated is
// on the screen.
void WaitForFrames() {
  // Only mapped windows that have both a GDK window and a frame clock are counted; pending drops
  // by one as each clock emits after-paint.
  GList* windows = gtk_window_list_toplevels();
  int pending = 0;
  std::vector<std::pair<GdkFrameClock*, gulong>> hooks;
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GdkWindow* gw = gtk_widget_get_window(w);
    if (!gtk_widget_get_mapped(w) || !gw) continue;
    GdkFrameClock* clock = gdk_window_get_frame_clock(gw);
    if (!clock) continue;
    ++pending;
    gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                   --*static_cast<int*>(data);
                                 }),
                                 &pending);
    // The clock is referenced so that the handler can still be disconnected afterwards, even if
    // the window is destroyed in the meantime.
    hooks.emplace_back(GDK_FRAME_CLOCK(g_object_ref(clock)), id);
    gtk_widget_queue_draw(w);
    // Queuing a draw and requesting the paint phase forces a new frame, so after-paint fires even
    // when nothing else changed.
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }
  g_list_free(windows);
  // A safety net against a frame that never comes (a window going away).
  bool gave_up = false;
  guint net = g_timeout_add(5000, +[](gpointer p) -> gboolean {
    *static_cast<bool*>(p) = true;
    return G_SOURCE_REMOVE;
  }, &gave_up);
  while (pending > 0 && !gave_up) g_main_context_iteration(nullptr, TRUE);
  // The timeout source is removed only if it has not fired; a source that fired already returned
  // G_SOURCE_REMOVE.
  if (!gave_up) g_source_remove(net);
  for (auto& [clock, id] : hooks) {
    g_signal_handler_disconnect(clock, id);
    g_object_unref(clock);
  }
}

}  // namespace

void SettleDisplay() {
  // Three rounds of handling events and then syncing with the server also let the replies to
  // requests made while handling events be processed.
  for (int round = 0; round < 3; ++round) {
    while (gtk_events_pending()) gtk_main_iteration();
    gdk_display_sync(gdk_display_get_default());
  }
  WaitForFrames();
  // After the frames, a last sync and event pass picks up whatever the paint itself sent to the
  // server.
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
}

bool GrabScreen(int x, int y, int w, int h, std::vector<uint32_t>* out) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  return qiv::drive::GrabRoot(gdk_x11_display_get_xdisplay(display), {x, y, w, h}, out);
}

void DisableCaretBlinking() {
  if (GtkSettings* settings = gtk_settings_get_default()) g_object_set(settings, "gtk-cursor-blink", FALSE, nullptr);
}

void SetClipboardText(const std::string& utf8) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, utf8.data(), static_cast<gint>(utf8.size()));
  SettleDisplay();
}

platform::gdi::Bitmap GrabBitmap(const platform::gdi::Rect& r) {
  std::vector<uint32_t> px;
  platform::gdi::Bitmap b;
  // An empty rectangle or a failed grab returns the default, invalid bitmap.
  if (r.IsEmpty() || !GrabScreen(r.left, r.top, r.width(), r.height(), &px)) return b;
  b = platform::gdi::Bitmap(r.width(), r.height());
  for (int y = 0; y < r.height(); ++y) {
    // The bitmap is written through Row(y), while the grabbed vector is packed at exactly width
    // pixels per row.
    for (int x = 0; x < r.width(); ++x) b.Row(y)[x] = px[static_cast<size_t>(y) * r.width() + x];
  }
  // The bitmap is told that its pixels were written directly.
  b.MarkDirty();
  return b;
}

namespace {

Display* XDisplayOfGdk() {
  GdkDisplay* display = gdk_display_get_default();
  // Returns null when there is no default display or it is not X11; every drive function then
  // returns false.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return gdk_x11_display_get_xdisplay(display);
}

}  // namespace

// The events go through the window driver's XTEST calls; then GTK here
// handles what they caused.
void MovePointer(int x, int y) {
  if (qiv::drive::FakeMotion(XDisplayOfGdk(), x, y)) SettleDisplay();
}

void ClickAt(int x, int y, int button) {
  Display* xd = XDisplayOfGdk();
  // The pointer is moved and settled before the click, so the window under it has seen the motion
  // first.
  if (!qiv::drive::FakeMotion(xd, x, y)) return;
  SettleDisplay();
  if (qiv::drive::FakeClick(xd, x, y, button)) SettleDisplay();
}

// X reports the wheel as buttons 4 (up) and 5 (down).
void WheelAt(int x, int y, bool down) { ClickAt(x, y, down ? 5 : 4); }

void DragPointer(int from_x, int from_y, int to_x, int to_y) {
  Display* xd = XDisplayOfGdk();
  if (!xd) return;
  MovePointer(from_x, from_y);
  if (qiv::drive::FakeButton(xd, 1, true)) SettleDisplay();
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    // The pointer passes through eight positions. For a drag from 0 to 100 they are 12, 25, 37,
    // 50, 62, 75, 87 and 100, by integer division.
    MovePointer(from_x + (to_x - from_x) * i / kSteps, from_y + (to_y - from_y) * i / kSteps);
  }
  if (qiv::drive::FakeButton(xd, 1, false)) SettleDisplay();
}

void PressKey(const char* key, const char* modifier) {
  if (qiv::drive::FakeKey(XDisplayOfGdk(), key, modifier)) SettleDisplay();
}

void TypeText(const std::string& text) {
  if (qiv::drive::FakeText(XDisplayOfGdk(), text)) SettleDisplay();
}

}  // namespace uikit_test
