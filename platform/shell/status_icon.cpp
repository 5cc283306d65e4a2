/*
 * Puts a GtkStatusIcon in the tray when an X11 tray host owns the tray selection, shows the tip
 * and balloon text as its tooltip, and turns clicks into callback messages posted to the owner
 * window. StatusIcon keeps the last NotifyIconData and applies it again on Add or Modify; Remove
 * hides and releases the GTK object. TrackPopupMenu builds a GTK menu and pops it up with a
 * made-up trigger event. It then runs a nested GMainLoop until an item is chosen or the menu
 * closes, and posts WM_COMMAND for the choice.
 */
#include "platform/shell/status_icon.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include "platform/win/window.h"

G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // GtkStatusIcon is what GTK 3 has for a tray icon

namespace platform {

namespace {
std::function<void(void*)> g_menu_observer;

std::string Cut(const std::string& s, size_t max) { return s.size() <= max ? s : s.substr(0, max); }

void PostClick(StatusIcon*, const NotifyIconData& d, LPARAM what) {
  // Posted only when there is an owner and NIF_MESSAGE is set: wParam is the icon id and lParam
  // the mouse message.
  if (d.owner && (d.flags & NIF_MESSAGE)) PostMessage(d.owner, d.callback_message, d.id, what);
}
}  // namespace

bool TrayHostAvailable() {
  if (!DisplayAvailable()) return false;
  GdkDisplay* display = gdk_display_get_default();
  // The check reads an X selection, so a display that is not X11, such as Wayland, reports no tray
  // host.
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* xd = gdk_x11_display_get_xdisplay(display);
  // The name carries the screen number, e.g. _NET_SYSTEM_TRAY_S0 for screen 0; any owner of that
  // selection counts as a running tray host.
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(xd));
  Atom selection = XInternAtom(xd, name.c_str(), False);
  return XGetSelectionOwner(xd, selection) != None;
}

StatusIcon::~StatusIcon() { Remove(); }

void StatusIcon::Apply() {
  auto* icon = static_cast<GtkStatusIcon*>(icon_);
  if (!icon) return;
  // The bytes are decoded by a pixbuf loader. Data that fails to load leaves the previous image in
  // place, and the loader is closed and released on both paths.
  if ((data_.flags & NIF_ICON) && !data_.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, data_.icon.data(), data_.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  // The tooltip is built again on each call, so dropping NIF_TIP or NIF_INFO in Modify removes
  // that part. Tip "App", title "Done" and balloon "Saved" give "App\nDone: Saved"; without a
  // title the second line is just "Saved".
  std::string tip = (data_.flags & NIF_TIP) ? Cut(data_.tip, 127) : std::string();
  if ((data_.flags & NIF_INFO) && !data_.balloon.empty()) {
    tip += (tip.empty() ? "" : "\n") + Cut(data_.balloon_title, 62) + (data_.balloon_title.empty() ? "" : ": ") +
           Cut(data_.balloon, 254);
  }
  gtk_status_icon_set_tooltip_text(icon, tip.c_str());
}

bool StatusIcon::Add(const NotifyIconData& data) {
  data_ = data;
  // Add on an icon that already exists acts like Modify.
  if (icon_) {
    Apply();
    return true;
  }
  // No GTK object is made without a tray host, so icon_ stays null and IsShown reports false.
  if (!TrayHostAvailable()) return false;
  GtkStatusIcon* icon = gtk_status_icon_new();
  icon_ = icon;
  // Button 3 counts as a right click and every other button as a left one; returning TRUE ends the
  // handling of the release here.
  g_signal_connect(icon, "button-release-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) {
                     auto* s = static_cast<StatusIcon*>(self);
                     s->SimulateClickForTesting(e->button == 3 ? WM_RBUTTONUP : WM_LBUTTONUP);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(icon, "button-press-event", G_CALLBACK(+[](GtkStatusIcon*, GdkEventButton* e, gpointer self) {
                     // Only the second press of a double click posts anything here. Returning
                     // FALSE lets the release still reach the handler above, so a double click
                     // also posts WM_LBUTTONUP.
                     if (e->type == GDK_2BUTTON_PRESS) static_cast<StatusIcon*>(self)->SimulateClickForTesting(WM_LBUTTONDBLCLK);
                     return FALSE;
                   }),
                   this);
  Apply();
  gtk_status_icon_set_visible(icon, TRUE);
  return true;
}

bool StatusIcon::Modify(const NotifyIconData& data) {
  if (!icon_) return false;
  data_ = data;
  Apply();
  return true;
}

void StatusIcon::Remove() {
  if (!icon_) return;
  auto* icon = static_cast<GtkStatusIcon*>(icon_);
  // icon_ is cleared first, so IsShown turns false and a second Remove, such as the destructor's,
  // returns at once.
  icon_ = nullptr;
  if (DisplayAvailable()) {
    gtk_status_icon_set_visible(icon, FALSE);
    // Dropping the handlers bound to this object keeps a late click from reaching a destroyed
    // StatusIcon.
    g_signal_handlers_disconnect_matched(icon, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(icon);
  }
}

void StatusIcon::SimulateClickForTesting(LPARAM mouse_message) { PostClick(this, data_, mouse_message); }

void SetPopupMenuObserverForTesting(std::function<void(void*)> observer) { g_menu_observer = std::move(observer); }

uint32_t TrackPopupMenu(HWND owner, const std::vector<std::pair<uint32_t, std::string>>& items) {
  // With no display or an empty list nothing is shown and 0 is returned.
  if (!DisplayAvailable() || items.empty()) return 0;
  GtkWidget* menu = gtk_menu_new();
  // The state lives in this stack frame. The handlers may use its address because the function
  // does not return before the loop below has stopped.
  struct State {
    uint32_t chosen = 0;
    GMainLoop* loop = nullptr;
  } state;
  state.loop = g_main_loop_new(nullptr, FALSE);
  for (const auto& [id, text] : items) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    // Each item carries its command id as object data, which the activate handler reads back.
    g_object_set_data(G_OBJECT(item), "qiv-command", GUINT_TO_POINTER(id));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer s) {
                       auto* st = static_cast<State*>(s);
                       st->chosen = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(it), "qiv-command"));
                       g_main_loop_quit(st->loop);
                     }),
                     &state);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  // Closed without a choice (click elsewhere, Escape).
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer s) {
                     // "activate" of the item comes after "deactivate": leave once idle.
                     g_idle_add(+[](gpointer l) -> gboolean {
                       g_main_loop_quit(static_cast<GMainLoop*>(l));
                       return G_SOURCE_REMOVE;
                     },
                                static_cast<State*>(s)->loop);
                   }),
                   &state);
  gtk_widget_show_all(menu);
  // The menu opens from a posted message, not inside a GDK event handler,
  // so there is no current event for GTK to take the pointer's window, its
  // device and the grab time from (without one it refuses to pop up at
  // all, and the loop below would wait for a menu that never shows). The
  // trigger is a right-button release on the root window at the pointer.
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  if (!screen) screen = gdk_display_get_default_screen(display);
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(gdk_screen_get_root_window(screen)));
  trigger->button.send_event = TRUE;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x = trigger->button.x_root = x;
  trigger->button.y = trigger->button.y_root = y;
  trigger->button.button = 3;
  gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_pointer(GTK_MENU(menu), trigger);
  // Freeing the event also gives back the root window reference taken above.
  gdk_event_free(trigger);
  if (g_menu_observer) {
    // Queued as idle work, the observer runs inside the nested loop below once the menu is up; it
    // is checked again there in case it was cleared meanwhile.
    g_idle_add(+[](gpointer m) -> gboolean {
      if (g_menu_observer) g_menu_observer(m);
      return G_SOURCE_REMOVE;
    },
               menu);
  }
  // Blocks until an item's activate handler or the idle quit queued on deactivate stops the loop.
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  gtk_widget_destroy(menu);
  // The id goes out as wParam; an item whose id is 0 cannot be told apart from no choice.
  if (state.chosen && owner) PostMessage(owner, WM_COMMAND, state.chosen, 0);
  return state.chosen;
}

}  // namespace platform

G_GNUC_END_IGNORE_DEPRECATIONS
