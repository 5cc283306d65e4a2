/*
 * Runs a modal GTK folder chooser and returns the chosen folder with a trailing slash, or nullopt.
 * The dialog is built, configured and hooked to the file-level test observer; it then runs with
 * gtk_dialog_run, is read and destroyed. Pending events are drained afterwards so the window is
 * gone before the caller goes on.
 */
#include "platform/shell/folder_chooser.h"

#include <gtk/gtk.h>

#include "platform/shell/dialog_observer.h"

#include "platform/win/window.h"

namespace platform {

namespace {
std::function<void(void*)> g_observer;
}

void SetFolderChooserObserverForTesting(std::function<void(void*)> observer) { g_observer = std::move(observer); }

std::optional<std::string> BrowseForFolder(uint32_t, const std::string& title, const std::string& initial) {
  if (!DisplayAvailable()) return std::nullopt;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                  "_Cancel", GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // An empty initial folder leaves GTK's own starting folder in place.
  if (!initial.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), initial.c_str());
  // The observer runs from the dialog's own loop, once it is shown.
  shell_internal::CallObserverWhenShown(dialog, &g_observer);
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name) {
      chosen = std::string(name);
      // A missing trailing slash is added, e.g. /home/u/docs becomes /home/u/docs/, while / stays
      // as it is.
      if (chosen->empty() || chosen->back() != '/') chosen->push_back('/');
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

}  // namespace platform
