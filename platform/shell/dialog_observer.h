// Tests watch the shell's modal dialogs through an observer called once the
// dialog is on screen (from the dialog's own loop).
#pragma once

#include <functional>

typedef struct _GtkWidget GtkWidget;

namespace platform::shell_internal {

// Calls *observer (when set) with the widget once it is mapped.
void CallObserverWhenShown(GtkWidget* widget, const std::function<void(void*)>* observer);

}  // namespace platform::shell_internal
