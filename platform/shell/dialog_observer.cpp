/*
 * Hooks a widget's map signal so that the observer is called with the widget from an idle
 * callback, which runs inside the dialog's own main loop once mapping has finished.
 */
#include "platform/shell/dialog_observer.h"

#include <gtk/gtk.h>

namespace platform::shell_internal {

void CallObserverWhenShown(GtkWidget* widget, const std::function<void(void*)>* observer) {
  // Nothing is connected when there is no observer or it is empty now; only its address is kept,
  // so it is read again when the idle callback runs.
  if (!observer || !*observer) return;
  g_signal_connect(widget, "map", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     struct Call {
                       GtkWidget* widget;
                       const std::function<void(void*)>* observer;
                     };
                     // The heap Call carries the widget and the observer's address into the idle
                     // callback, which frees it after the single run.
                     g_idle_add(+[](gpointer c) -> gboolean {
                       auto* call = static_cast<Call*>(c);
                       if (*call->observer) (*call->observer)(call->widget);
                       delete call;
                       return G_SOURCE_REMOVE;
                     },
                                new Call{w, static_cast<const std::function<void(void*)>*>(data)});
                   }),
                   const_cast<std::function<void(void*)>*>(observer));
}

}  // namespace platform::shell_internal
