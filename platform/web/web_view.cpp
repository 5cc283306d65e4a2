/*
 * Finds and loads the engine module on first use, then builds each WebView from a ViewEngine that
 * the module creates and places that engine's widget in a child window. LoadEngine keeps one
 * outcome per process, either the module or an error text, so a failed load is never retried and
 * EngineError keeps reporting it. Every WebView method forwards to the engine and does nothing, or
 * answers empty or not found, when no engine is held. CallFunction turns a checked name and a
 * quoted argument into script text for the engine to run.
 */
#include "platform/web/web_view.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "platform/paths/paths.h"
#include "platform/web/view_engine.h"
#include "platform/win/window_internal.h"

namespace platform::web {
namespace {

constexpr char kExtensionFile[] = "libqiv-web-bridge.so";

bool HasFile(const std::filesystem::path& folder, const char* file) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_regular_file(folder / file, ec);
}

// A file of ours: beside the program in `subfolder`, else in the build tree.
std::string FolderWith(const char* file, const char* subfolder, const char* build_folder) {
  // The folder beside the executable wins over the build tree; "" means neither holds the file,
  // which callers treat as not found.
  const std::string exe = OwnExecutablePath();
  if (!exe.empty()) {
    std::filesystem::path beside = std::filesystem::path(exe).parent_path() / subfolder;
    if (HasFile(beside, file)) return beside.string();
  }
  if (build_folder && HasFile(build_folder, file)) return build_folder;
  return {};
}

#ifdef QIV_WEB_EXTENSION_BUILD_DIR
constexpr const char* kExtensionBuildFolder = QIV_WEB_EXTENSION_BUILD_DIR;
#else
constexpr const char* kExtensionBuildFolder = nullptr;
#endif
#ifdef QIV_WEB_VIEW_BUILD_DIR
constexpr const char* kEngineBuildFolder = QIV_WEB_VIEW_BUILD_DIR;
#else
constexpr const char* kEngineBuildFolder = nullptr;
#endif

struct LoadedEngine {
  const EngineModule* module = nullptr;
  std::string error;
};

// Loads the engine module once per process; it stays loaded (the engine
// keeps threads and a shared context for the life of the process).
const LoadedEngine& LoadEngine() {
  // Runs once per process; later calls return the same module or error.
  static const LoadedEngine loaded = [] {
    LoadedEngine out;
    const std::string folder = FolderWith(kEngineModuleFile, "qiv-web-view", kEngineBuildFolder);
    if (folder.empty()) {
      out.error = std::string(kEngineModuleFile) + " not found";
      return out;
    }
    const std::string path = (std::filesystem::path(folder) / kEngineModuleFile).string();
    // RTLD_NOW resolves every symbol at load time, so missing engine libraries fail here with a
    // dlerror text rather than at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      out.error = why ? why : "cannot load " + path;
      return out;
    }
    using Entry = const EngineModule* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kEngineModuleEntry));
    const EngineModule* module = entry ? entry() : nullptr;
    // C++ types cross this boundary, so a module built from a different view_engine.h is rejected
    // by its version rather than used.
    if (!module || module->version != kEngineModuleVersion || !module->create) {
      out.error = path + " is not this program's web engine module";
      return out;
    }
    out.module = module;
    return out;
  }();
  return loaded;
}

}  // namespace

std::string WebView::ExtensionFolder() {
  // The variable counts only when it is non-empty and that folder holds the extension; otherwise
  // the normal search runs.
  if (const char* env = std::getenv("QIV_WEB_EXTENSION_DIR"); env && *env && HasFile(env, kExtensionFile)) return env;
  return FolderWith(kExtensionFile, "qiv-web", kExtensionBuildFolder);
}

std::string WebView::EngineError() { return LoadEngine().error; }

std::unique_ptr<WebView> WebView::Create(HWND owner, const RECT& rect, uint32_t host_flags, WebViewHooks hooks) {
  if (!DisplayAvailable() || !detail::GtkReady()) return nullptr;
  const LoadedEngine& loaded = LoadEngine();
  if (!loaded.module) return nullptr;
  // The folder is looked up on every Create, but the module keeps only the first call's folder for
  // the shared context.
  std::unique_ptr<ViewEngine> engine = loaded.module->create(host_flags, std::move(hooks), ExtensionFolder());
  if (!engine) return nullptr;
  std::unique_ptr<WebView> view(new WebView);
  view->hwnd_ =
      detail::CreateChildWindow(owner, L"WebBrowser", rect, static_cast<GtkWidget*>(engine->Widget()), DefWindowProc);
  if (!view->hwnd_) return nullptr;  // the engine releases its widget, which no window holds
  view->engine_ = std::move(engine);
  return view;
}

WebView::~WebView() {
  if (!engine_) return;
  // The owner may have gone first, destroying this child window and its widget.
  const bool in_window = hwnd_ && IsOwnWindow(hwnd_);
  // Stopping the load is asked for only while the widget still lives in a window.
  engine_->Detach(in_window);
  if (in_window) DestroyWindow(hwnd_);
}

ExternalReply WebView::HandleExternal(int dispatch_id, const std::string& argument) {
  if (!engine_) return {ExternalReply::Kind::kMemberNotFound, {}};
  return engine_->HandleExternal(dispatch_id, argument);
}

void WebView::Navigate(std::string_view uri) {
  if (engine_) engine_->Navigate(std::string(uri));
}

void WebView::SetHostFlags(uint32_t host_flags) {
  if (engine_) engine_->SetHostFlags(host_flags);
}

std::string WebView::Uri() const { return engine_ ? engine_->Uri() : std::string(); }

void WebView::CallFunction(std::string_view name, std::string_view argument, std::function<void(CallResult)> done) {
  // A rejected name reports a default CallResult (ok false) at once, without touching the engine.
  if (!engine_ || !IsScriptIdentifier(name)) {
    if (done) done({});
    return;
  }
  // For name f and argument a"b the script ends in return f("a\"b"); a missing function throws, so
  // the result comes back with ok false.
  const std::string script = "(function(){var f=window[" + ScriptStringLiteral(name) +
                             "];if(typeof f!=='function')throw new TypeError('no such function');return f(" +
                             ScriptStringLiteral(argument) + ");})()";
  engine_->RunScript(script, std::move(done));
}

std::string ScriptStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    // Read as unsigned so that bytes from 0x80 up reach the default branch and pass through
    // unchanged, keeping UTF-8 sequences whole.
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script grammars.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003C"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

bool IsScriptIdentifier(std::string_view name) {
  // "$x1" and "_a" pass; "1x", "a.b" and any name with non-ASCII bytes fail.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform::web
