// Folder chooser, status icon and pop-up menu under Xvfb (label display).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/shell/folder_chooser.h"
#include "platform/shell/status_icon.h"
#include "platform/win/window.h"
#include "tests/common/output_capture.h"
#include "tests/common/test_files.h"

using namespace platform;

namespace {

TEST(FolderChooser, ReturnsTheChosenFolderOrNothing) {
  // Without a display, the chooser returns nothing instead of failing.
  if (!DisplayAvailable()) {
    EXPECT_FALSE(BrowseForFolder(0, "Choose").has_value());
    GTEST_SKIP() << "no display: only the no-display answer was checked";
  }
  qiv::test::ScratchDir dir("chooser");
  std::string folder = dir.path().string();
  std::string title;
  // The observer receives the dialog, records its title and accepts it, so no user is needed.
  SetFolderChooserObserverForTesting([&](void* d) {
    title = gtk_window_get_title(GTK_WINDOW(d));
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  });
  auto chosen = BrowseForFolder(0, "Select the install folder", folder);
  EXPECT_EQ(title, "Select the install folder");
  ASSERT_TRUE(chosen.has_value());
  // The chosen folder comes back with a trailing slash.
  EXPECT_EQ(*chosen, folder + "/");
  // A cancelled dialog gives no folder.
  SetFolderChooserObserverForTesting([](void* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); });
  EXPECT_FALSE(BrowseForFolder(0, "Again").has_value());
  // Clearing the observer keeps it from acting on later dialogs.
  SetFolderChooserObserverForTesting(nullptr);
}

TEST(StatusIcon, WithoutATrayHostItIsNotShownAndNothingBreaks) {
  HWND owner = CreateWindowEx(0, L"", L"", 0, 0, 0, 1, 1, 0, DefWindowProc);
  NotifyIconData data;
  data.owner = owner;
  data.id = 101;
  data.flags = NIF_MESSAGE | NIF_TIP | NIF_INFO;
  data.callback_message = 0x87C0;
  // A 300-character tip is still accepted.
  data.tip = std::string(300, 't');
  data.balloon = "Setup goes on in the background";
  StatusIcon icon;
  // Add and Modify report success only when a tray host exists, so the expectations follow
  // whatever host the test finds.
  bool host = TrayHostAvailable();
  EXPECT_EQ(icon.Add(data), host);
  EXPECT_EQ(icon.IsShown(), host);
  EXPECT_EQ(icon.Modify(data), host);
  icon.Remove();
  EXPECT_FALSE(icon.IsShown());
  icon.Remove();  // twice is fine
  DestroyWindow(owner);
}

TEST(PopupMenu, TheChosenItemIsPostedAsACommand) {
  if (!DisplayAvailable()) GTEST_SKIP() << "needs a display";
  uint32_t got = 0;
  // The window procedure records the command id that arrives with WM_COMMAND.
  HWND owner = CreateWindowEx(0, L"", L"", 0, 0, 0, 1, 1, 0, [&](HWND h, uint32_t m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_COMMAND) got = static_cast<uint32_t>(w);
    return DefWindowProc(h, m, w, l);
  });
  // The menu opens from a posted message (no GDK event is being handled):
  // it must still be on screen, at the pointer, without GTK complaining.
  qiv::test::OutputCapture errors;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  // Moving the pointer and syncing first places it at 200, 150 before the menu opens.
  gdk_device_warp(pointer, gdk_screen_get_default(), 200, 150);
  gdk_display_sync(gdk_display_get_default());
  bool mapped = false;
  int menu_x = -1, menu_y = -1;
  // The observer runs while the menu is open. It records whether the menu is on screen and where,
  // then activates the second item, "Exit".
  SetPopupMenuObserverForTesting([&](void* menu) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(menu));
    mapped = gtk_widget_get_mapped(top);
    if (GdkWindow* w = gtk_widget_get_window(top)) gdk_window_get_origin(w, &menu_x, &menu_y);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    GtkWidget* second = GTK_WIDGET(g_list_nth_data(children, 1));
    g_list_free(children);
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(menu), second, TRUE);
  });
  // TrackPopupMenu returns the id of the activated item, 520.
  EXPECT_EQ(TrackPopupMenu(owner, {{510, "Open"}, {520, "Exit"}}), 520u);
  SetPopupMenuObserverForTesting(nullptr);
  EXPECT_TRUE(mapped);
  // Any GTK warning printed while the menu opened would contain "Gtk-".
  EXPECT_EQ(errors.Take().find("Gtk-"), std::string::npos);
  // Opened at the pointer (GTK may shift it by the menu's own margin).
  EXPECT_NEAR(menu_x, 200, 16);
  EXPECT_NEAR(menu_y, 150, 16);
  MSG msg;
  while (PeekMessage(&msg, true)) DispatchMessage(msg);
  EXPECT_EQ(got, 520u);
  DestroyWindow(owner);
}

}  // namespace
