// The program's start, up to the point where the setup runs: the command
// line, the log, the crash handler with the tracking hooks, the
// administrator check, the product and run configurations, the fork
// instance's host values, the language document and the single-instance
// lock. The window program then runs its message loop; a program without a
// window (the headless setup) runs the setup itself.
#pragma once

#include <string>

#include "app/command_line_args.h"
#include "app/lang_table.h"

struct StartUp {
  bool fork = false;
  CommandLineArgs args;
  LangTable lang;
};

// What the start-up shows on the desktop in normal mode; a program without
// a window gives neither (and so never loads the window system).
struct StartUpDesktop {
  // A start-up failure's text in a message box.
  void (*show_error)(const char* text) = nullptr;
  // Another instance of the product runs: its window is brought forward.
  void (*bring_forward)(const std::wstring& product_name) = nullptr;
};

// Runs the start-up steps; 0 when the run may go on, -1 (the exit code)
// when it must end. A failure is logged and, in normal mode, handed to
// `desktop`.
int RunStartUp(int argc, char** argv, StartUp* out, const StartUpDesktop& desktop = {});
