/*
 * Maps Windows-style message box type bits onto a GTK message dialog: the low nibble picks the
 * button set, the next nibble the icon, and the 0x100 and 0x200 bits the default button.
 * MessageBox builds and runs the dialog modally and returns the answer code of the pressed button.
 * Without a display it returns DefaultAnswer and shows nothing. A file-level test observer is
 * hooked to fire once the dialog is mapped.
 */
#include "platform/shell/message_box.h"

#include "platform/win/window.h"

#include <cstdlib>
#include <gtk/gtk.h>

#include "platform/shell/dialog_observer.h"
#include <mutex>
#include <vector>

namespace platform {

namespace {

std::function<void(void*)> g_observer;

struct ButtonSet {
  std::vector<std::pair<const char*, int>> buttons;
};

ButtonSet ButtonsFor(uint32_t type) {
  switch (type & 0xF) {
    case MB_OKCANCEL: return {{{"OK", IDOK}, {"Cancel", IDCANCEL}}};
    case MB_ABORTRETRYIGNORE: return {{{"_Abort", IDABORT}, {"_Retry", IDRETRY}, {"_Ignore", IDIGNORE}}};
    case MB_YESNOCANCEL: return {{{"_Yes", IDYES}, {"_No", IDNO}, {"Cancel", IDCANCEL}}};
    case MB_YESNO: return {{{"_Yes", IDYES}, {"_No", IDNO}}};
    case MB_RETRYCANCEL: return {{{"_Retry", IDRETRY}, {"Cancel", IDCANCEL}}};
    // Any unlisted set value, MB_OK included, gets a single OK button.
    default: return {{{"OK", IDOK}}};
  }
}

size_t DefaultIndex(uint32_t type, size_t count) {
  // MB_DEFBUTTON3 wins over MB_DEFBUTTON2, and an index past the set falls back to the first
  // button: MB_YESNO with MB_DEFBUTTON3 gives index 2 with a count of 2, so 0, which is Yes.
  size_t index = (type & MB_DEFBUTTON3) ? 2 : (type & MB_DEFBUTTON2) ? 1 : 0;
  return index < count ? index : 0;
}

// Closing a box with its window button answers like Cancel where the set
// has it, else like its only or default button.
int CloseAnswer(uint32_t type) {
  switch (type & 0xF) {
    case MB_OKCANCEL:
    case MB_YESNOCANCEL:
    case MB_RETRYCANCEL: return IDCANCEL;
    case MB_OK: return IDOK;
    // MB_ABORTRETRYIGNORE, MB_YESNO and unlisted sets answer with their default button.
    default: return DefaultAnswer(type);
  }
}

GtkMessageType IconFor(uint32_t type) {
  switch (type & 0xF0) {
    case MB_ICONERROR: return GTK_MESSAGE_ERROR;
    case MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
    case MB_ICONWARNING: return GTK_MESSAGE_WARNING;
    case MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

}  // namespace

int DefaultAnswer(uint32_t type) {
  ButtonSet set = ButtonsFor(type);
  return set.buttons[DefaultIndex(type, set.buttons.size())].second;
}

void SetMessageBoxObserverForTesting(std::function<void(void*)> observer) { g_observer = std::move(observer); }

int MessageBox(uint32_t /*owner*/, const std::string& text, const std::string& caption, uint32_t type, bool* shown) {
  if (shown) *shown = false;
  if (!DisplayAvailable()) return DefaultAnswer(type);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, IconFor(type), GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  ButtonSet set = ButtonsFor(type);
  for (const auto& [label, answer] : set.buttons) gtk_dialog_add_button(GTK_DIALOG(dialog), label, answer);
  // Enter takes the button chosen by the default-button bits.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), set.buttons[DefaultIndex(type, set.buttons.size())].second);
  // The observer runs from the dialog's own loop, once it is shown.
  shell_internal::CallObserverWhenShown(dialog, &g_observer);
  if (shown) *shown = true;
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  // GTK's own responses for a dialog closed without a button, such as GTK_RESPONSE_DELETE_EVENT,
  // are negative, while every answer added above is positive.
  if (response <= 0) return CloseAnswer(type);  // closed by the window manager
  return response;
}

}  // namespace platform
