// The two halves of the embedded browser.
//
// The web engine's libraries are large: linking them into the program costs
// about 0.1 s of dynamic loading before main() runs, on every start, also
// when no page is ever shown. So the half that talks to the engine lives in
// a module of its own (libqiv-web-view.so, built from view_engine.cpp) that
// WebView loads the first time a view is created, and the program itself
// does not link the engine.
//
// This header is the contract between WebView (web_view.cpp, in the
// program) and that module. The module is built by the same build with the
// same compiler and flags as the program, so C++ types cross the boundary;
// kEngineModuleVersion changes whenever this header does. The module gets
// everything it needs from the program through these calls (it includes
// nothing of platform/ beyond this header and the bridge protocol), so no
// program symbol has to be exported to it.
//
// Threads: UI thread only, like WebView.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/web/web_view.h"

namespace platform::web {

constexpr uint32_t kEngineModuleVersion = 1;
constexpr char kEngineModuleFile[] = "libqiv-web-view.so";
constexpr char kEngineModuleEntry[] = "QivWebEngineModule";

// One view's engine objects. Destroying it releases the engine's widget.
class ViewEngine {
 public:
  virtual ~ViewEngine() = default;
  // The engine's widget (a GtkWidget*), held by the engine object until it
  // is destroyed, also after the window that showed it destroyed it.
  virtual void* Widget() const = 0;
  virtual void Navigate(const std::string& uri) = 0;
  virtual void SetHostFlags(uint32_t host_flags) = 0;
  virtual std::string Uri() const = 0;
  // Runs `script`; `done` runs later on the UI thread, never after Detach.
  virtual void RunScript(const std::string& script, std::function<void(CallResult)> done) = 0;
  virtual ExternalReply HandleExternal(int dispatch_id, const std::string& argument) = 0;
  // No hook runs and no pending result is delivered after this; with
  // `stop_loading` the current load is stopped too (only while the widget
  // still lives in a window).
  virtual void Detach(bool stop_loading) = 0;
};

struct EngineModule {
  uint32_t version = 0;  // kEngineModuleVersion of the module's build
  // A view, or null when the engine cannot make one. `extension_folder` is
  // where the bridge extension lies ("" when nowhere); the first call's
  // folder holds for the process (the engine's context is shared).
  std::unique_ptr<ViewEngine> (*create)(uint32_t host_flags, WebViewHooks hooks,
                                        const std::string& extension_folder) = nullptr;
};

}  // namespace platform::web

// The module's one entry: its EngineModule, valid for the life of the process.
extern "C" const platform::web::EngineModule* QivWebEngineModule();
