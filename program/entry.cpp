#include "program/entry.h"

#include "app/qiv_mgr.h"
#include "app/start_up.h"
#include "app/stop_signals.h"
#include "app/unattended.h"
#include "support/simple_log.h"
#include "platform/shell/message_box.h"
#include "platform/win/message_queue.h"
#include "ui/qiv_wnd.h"
#include "platform/win/window_directory.h"

namespace {

// Error boxes have no owner and the caption "Error". Without a display the
// box is not shown: its text goes to the log and it counts as answered.
void ShowError(const char* text) {
  bool shown = false;
  platform::MessageBox(0, text, "Error", platform::MB_OK | platform::MB_ICONERROR, &shown);
  if (!shown) QLOG("[WARN] %d - no display for the message box [Error]: %s", text);
}

// Restores (or shows) the first instance's window and brings it forward.
void BringForward(const std::wstring& product_name) {
  platform::HWND other = platform::FindWindow(L"QIV", product_name);
  if (other) platform::BringWindowForward(other);
}

}  // namespace

int QivMain(int argc, char** argv) {
  // Unattended=1: the whole setup without a window.
  if (WantsUnattended(argc, argv)) return RunUnattended(argc, argv);
  StartUp start;
  StartUpDesktop desktop;
  desktop.show_error = &ShowError;
  desktop.bring_forward = &BringForward;
  if (int rc = RunStartUp(argc, argv, &start, desktop); rc != 0) return rc;
  QivMgr& mgr = QivMgr::Get();

  // The main window, found by a second instance through the window
  // directory (class "QIV", the product name as title). A stop signal
  // closes it from the moment it exists, before it is published.
  // A window that could not be made or shown ends the run as a failure.
  if (RunQivWindow(mgr, start.lang, [](platform::HWND hwnd) { SetStopSignalWindow(hwnd); }) == -1) return -1;
  QLOG("[INFO] %d - MessageLoop end");
  QLOG("[INFO] %d - exit!");
  return 0;
}
