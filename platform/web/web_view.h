// The embedded web browser: a WebKitGTK 4.1 view shown as a child window
// inside one of our windows (in the owner's layer of native controls, over
// its painted pixels).
//
// What it offers its caller (the framework's browser host):
//   Navigate            opens an address;
//   document completion the main document finished loading, with the final
//                       address (after redirects) exactly as the engine
//                       reports it;
//   navigation errors   the load failed (no answer, too many redirects, an
//                       address the engine cannot load: status -1) or the
//                       server answered the document with an HTTP error
//                       status (400 and above: that status); no document
//                       completion follows for that load;
//   CallFunction        calls a named function of the page's window with
//                       one string argument; the result comes back later on
//                       the UI thread (the engine runs scripts
//                       asynchronously);
//   window.external     every frame's window gets an object "external" whose
//                       members QVClientFunction (id 500) and QVClientLabel
//                       (id 501) take one argument (read as a string) and
//                       answer synchronously with what the caller's hook
//                       returns: a string, nothing (undefined), or "member
//                       not found" (a thrown Error);
//   context menu        the hook decides whether the engine's menu shows;
//   host flags          kHostScrollNo hides scroll bars, kHostDialog makes
//                       text unselectable; the other flags concern borders
//                       and themes this engine does not draw.
//
// The synchronous external object. The engine runs page scripts in a web
// process of its own; a script's call must get its answer before it goes on.
// A web-process extension of ours (libqiv-web-bridge.so, built from
// bridge_extension.cpp) defines the object and, on each call, sends the
// request over a Unix socket (an abstract address named after this process)
// and waits for the reply (at most 15 s, then the call answers undefined).
// This process answers on the UI thread from its main loop, so the hook runs
// on the UI thread like every other hook here. The extension is looked up in
// $QIV_WEB_EXTENSION_DIR, then in "qiv-web/" beside the program, then in
// the build tree; without it pages have no window.external.
//
// The engine itself is not linked into the program: the first Create loads
// the module libqiv-web-view.so ("qiv-web-view/" beside the program, else
// the build tree; see view_engine.h), so a program that shows its first
// window before any page does not pay for loading the engine's libraries at
// start. Without the module Create returns null and EngineError says why.
// A request longer than 16 MiB is not sent; the call answers undefined.
//
// Storage. All views share one ephemeral web context: cookies, caches and
// local storage live in memory and nothing is written below $HOME.
//
// Threads: UI thread only. Without a display Create returns null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/window.h"

namespace platform::web {

// Host flags (values of the host-information flags).
constexpr uint32_t kHostDialog = 0x1;
constexpr uint32_t kHostDisableHelpMenu = 0x2;
constexpr uint32_t kHostNo3DBorder = 0x4;
constexpr uint32_t kHostScrollNo = 0x8;
constexpr uint32_t kHostTheme = 0x40000;
constexpr uint32_t kHostNoTheme = 0x80000;
constexpr uint32_t kHostNo3DOuterBorder = 0x200000;

// Dispatch ids of the external object's members.
constexpr int kExternalFunctionId = 500;  // "QVClientFunction"
constexpr int kExternalLabelId = 501;     // "QVClientLabel"

struct ExternalReply {
  enum class Kind { kString, kNothing, kMemberNotFound };
  Kind kind = Kind::kNothing;
  std::string text;  // UTF-8, for kString
};

struct WebViewHooks {
  std::function<void(const std::string& uri)> document_complete;
  std::function<void(const std::string& uri, int status)> navigate_error;
  std::function<ExternalReply(int dispatch_id, const std::string& argument)> external_call;
  // True: handled, no menu shows. Unset: no menu.
  std::function<bool()> show_context_menu;
};

struct CallResult {
  bool ok = false;         // the function existed and returned without throwing
  bool has_value = false;  // it returned something other than undefined
  std::string value;       // that value as a string
};

class ViewEngine;

class WebView {
 public:
  // A view over `rect` (owner-client coordinates), hidden; ShowWindow(hwnd())
  // shows it, MoveWindow places it. Null without a display.
  static std::unique_ptr<WebView> Create(HWND owner, const RECT& rect, uint32_t host_flags, WebViewHooks hooks);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  HWND hwnd() const { return hwnd_; }
  void Navigate(std::string_view uri);
  // Replaces the host flags; they hold from the next document on.
  void SetHostFlags(uint32_t host_flags);
  // The address of the current document ("" before the first load).
  std::string Uri() const;
  // Calls window[name](argument). `name` must be a script identifier (else
  // the result is a failure at once). `done` runs later on the UI thread,
  // and never after this view is gone.
  void CallFunction(std::string_view name, std::string_view argument, std::function<void(CallResult)> done);

  // Where the bridge extension was found ("" when nowhere).
  static std::string ExtensionFolder();
  // Why no view can be made on this machine ("" when the engine is loaded
  // or has not been asked for yet): the engine module is missing or broken.
  static std::string EngineError();

  // The bridge server's entry: a page's call of an external member.
  ExternalReply HandleExternal(int dispatch_id, const std::string& argument);

 private:
  WebView() = default;
  HWND hwnd_ = 0;
  std::unique_ptr<ViewEngine> engine_;  // the engine's objects (view_engine.h)
};

// The script text of a string literal holding `text` (UTF-8): quoted, with
// quotes, backslashes, control characters and the two line separators
// escaped, safe to place inside a script.
std::string ScriptStringLiteral(std::string_view text);
// Letters, digits, "_" and "$", not starting with a digit.
bool IsScriptIdentifier(std::string_view name);

}  // namespace platform::web
