#include "platform/web/web_view.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths/paths.h"
#include "platform/web/bridge_protocol.h"
#include "platform/win/window_internal.h"

namespace platform::web {


namespace {

constexpr char kExtensionFile[] = "libqiv-web-bridge.so";

// ---- the bridge server (this process's end of the socket) -----------------------------------

// Views by the engine's page id, for the requests that name one.
std::map<uint64_t, WebView*>& Views() {
  static auto* views = new std::map<uint64_t, WebView*>;
  return *views;
}

// The extension writes a whole request at once; a peer that stalls in the
// middle of one is dropped instead of holding the UI thread.
constexpr int kStallMs = 2000;

ExternalReply Dispatch(int dispatch_id, uint64_t page_id, const std::string& text);

// One connection from a web process: a request is read and answered each
// time the socket becomes readable.
gboolean OnClientReadable(gint fd, GIOCondition condition, gpointer) {
  bridge::RequestHead head{};
  if ((condition & (G_IO_HUP | G_IO_ERR)) && !(condition & G_IO_IN)) {
    close(fd);
    return G_SOURCE_REMOVE;
  }
  if (!bridge::RecvAll(fd, &head, sizeof head, kStallMs) || head.magic != bridge::kMagic || head.length > bridge::kMaxText) {
    close(fd);
    return G_SOURCE_REMOVE;
  }
  std::string text(head.length, '\0');
  if (!bridge::RecvAll(fd, text.data(), text.size(), kStallMs)) {
    close(fd);
    return G_SOURCE_REMOVE;
  }
  ExternalReply reply = Dispatch(head.dispatch_id, head.page_id, text);
  if (reply.text.size() > bridge::kMaxText) reply.text.resize(bridge::kMaxText);
  bridge::ReplyHead out{static_cast<uint32_t>(reply.kind == ExternalReply::Kind::kString          ? 0
                                              : reply.kind == ExternalReply::Kind::kMemberNotFound ? 2
                                                                                                   : 1),
                        static_cast<uint32_t>(reply.kind == ExternalReply::Kind::kString ? reply.text.size() : 0)};
  if (!bridge::SendAll(fd, &out, sizeof out) || !bridge::SendAll(fd, reply.text.data(), out.length)) {
    close(fd);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean OnListenReadable(gint fd, GIOCondition, gpointer) {
  int client = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (client >= 0) g_unix_fd_add(client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), OnClientReadable,
                                 nullptr);
  return G_SOURCE_CONTINUE;
}

// Starts listening once per process; the name of the abstract socket.
const std::string& BridgeSocketName() {
  static std::string* name = [] {
    char buf[64];
    bridge::SocketName(buf, sizeof buf, static_cast<long>(getpid()));
    auto* n = new std::string(buf);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, n->data(), n->size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n->size());
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd, 16) == 0) {
      g_unix_fd_add(fd, G_IO_IN, OnListenReadable, nullptr);
    } else if (fd >= 0) {
      close(fd);
    }
    return n;
  }();
  return *name;
}

// ---- the shared web context ---------------------------------------------------------------

void OnInitializeExtensions(WebKitWebContext* context, gpointer) {
  const std::string folder = WebView::ExtensionFolder();
  if (folder.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(BridgeSocketName().c_str()));
}

WebKitWebContext* SharedContext() {
  static WebKitWebContext* context = [] {
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    g_signal_connect(c, "initialize-web-extensions", G_CALLBACK(OnInitializeExtensions), nullptr);
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return c;
  }();
  return context;
}

bool HasExtension(const std::filesystem::path& folder) {
  std::error_code ec;
  return !folder.empty() && std::filesystem::is_regular_file(folder / kExtensionFile, ec);
}

}  // namespace

// ---- the engine of one view ---------------------------------------------------------------------

struct WebView::Engine {
  WebView* owner = nullptr;
  WebKitWebView* view = nullptr;
  WebViewHooks hooks;
  GCancellable* calls = nullptr;  // cancelled when the view goes: pending results are dropped
  bool load_failed = false;
  uint64_t page_id = 0;
  std::vector<gulong> handlers;
};

namespace {

ExternalReply Dispatch(int dispatch_id, uint64_t page_id, const std::string& text) {
  auto it = Views().find(page_id);
  if (it == Views().end()) return {ExternalReply::Kind::kMemberNotFound, {}};
  return it->second->HandleExternal(dispatch_id, text);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* e = static_cast<WebView::Engine*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      e->load_failed = false;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
      WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
      const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
      if (status >= 400) {
        e->load_failed = true;
        const char* uri = webkit_web_view_get_uri(view);
        if (e->hooks.navigate_error) e->hooks.navigate_error(uri ? uri : "", static_cast<int>(status));
      }
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      if (!e->load_failed && e->hooks.document_complete) {
        const char* uri = webkit_web_view_get_uri(view);
        e->hooks.document_complete(uri ? uri : "");
      }
      break;
    default:
      break;
  }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
  auto* e = static_cast<WebView::Engine*>(data);
  e->load_failed = true;
  // A load replaced by another one is not a failure of the page.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && e->hooks.navigate_error) {
    e->hooks.navigate_error(failing_uri ? failing_uri : "", -1);
  }
  return TRUE;  // no engine error page
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* e = static_cast<WebView::Engine*>(data);
  const bool handled = e->hooks.show_context_menu ? e->hooks.show_context_menu() : true;
  return handled ? TRUE : FALSE;
}

std::string StyleFor(uint32_t host_flags) {
  std::string css;
  if (host_flags & kHostScrollNo) css += "::-webkit-scrollbar{display:none !important;}";
  if (host_flags & kHostDialog) css += "html{-webkit-user-select:none;user-select:none;}";
  return css;
}

void ApplyStyle(WebKitUserContentManager* content, uint32_t host_flags) {
  webkit_user_content_manager_remove_all_style_sheets(content);
  const std::string css = StyleFor(host_flags);
  if (css.empty()) return;
  WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                            WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

struct PendingCall {
  std::function<void(CallResult)> done;
};

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);  // the view is gone: nobody to tell
    return;
  }
  CallResult out;
  if (value) {
    // The script context that results live in is kept for the life of the
    // process. The engine would drop it after ten idle seconds, and its
    // teardown runs through this program's copy of a standard-library
    // template, which sanitizer builds report as a type mismatch.
    static JSCContext* const kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    (void)kept;
    out.ok = true;
    if (!jsc_value_is_undefined(value)) {
      out.has_value = true;
      char* s = jsc_value_to_string(value);
      if (s) out.value = s;
      g_free(s);
    }
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  if (call->done) call->done(out);
}

}  // namespace

ExternalReply WebView::HandleExternal(int dispatch_id, const std::string& text) {
  if (!engine_ || !engine_->hooks.external_call) return {ExternalReply::Kind::kMemberNotFound, {}};
  return engine_->hooks.external_call(dispatch_id, text);
}

std::string WebView::ExtensionFolder() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("QIV_WEB_EXTENSION_DIR"); env && *env && HasExtension(env)) return env;
  const std::string exe = OwnExecutablePath();
  if (!exe.empty()) {
    fs::path beside = fs::path(exe).parent_path() / "qiv-web";
    if (HasExtension(beside)) return beside.string();
  }
#ifdef QIV_WEB_EXTENSION_BUILD_DIR
  if (HasExtension(QIV_WEB_EXTENSION_BUILD_DIR)) return QIV_WEB_EXTENSION_BUILD_DIR;
#endif
  return {};
}

std::unique_ptr<WebView> WebView::Create(HWND owner, const RECT& rect, uint32_t host_flags, WebViewHooks hooks) {
  if (!DisplayAvailable() || !detail::GtkReady()) return nullptr;
  WebKitWebContext* context = SharedContext();
  BridgeSocketName();  // listening before the first web process starts

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  ApplyStyle(content, host_flags);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_ref_sink(widget);  // ours until the view goes, also after the window destroyed its widget

  std::unique_ptr<WebView> view(new WebView);
  view->engine_ = std::make_unique<Engine>();
  Engine* e = view->engine_.get();
  e->owner = view.get();
  e->view = WEBKIT_WEB_VIEW(widget);
  e->hooks = std::move(hooks);
  e->calls = g_cancellable_new();
  e->handlers.push_back(g_signal_connect(widget, "load-changed", G_CALLBACK(OnLoadChanged), e));
  e->handlers.push_back(g_signal_connect(widget, "load-failed", G_CALLBACK(OnLoadFailed), e));
  e->handlers.push_back(g_signal_connect(widget, "context-menu", G_CALLBACK(OnContextMenu), e));
  view->hwnd_ = detail::CreateChildWindow(owner, L"WebBrowser", rect, widget, DefWindowProc);
  if (!view->hwnd_) {
    for (gulong id : e->handlers) g_signal_handler_disconnect(widget, id);
    gtk_widget_destroy(widget);
    g_object_unref(widget);
    g_object_unref(e->calls);
    view->engine_.reset();
    return nullptr;
  }
  e->page_id = webkit_web_view_get_page_id(e->view);
  Views()[e->page_id] = view.get();
  return view;
}

WebView::~WebView() {
  if (!engine_) return;
  Views().erase(engine_->page_id);
  g_cancellable_cancel(engine_->calls);
  for (gulong id : engine_->handlers) {
    if (g_signal_handler_is_connected(engine_->view, id)) g_signal_handler_disconnect(engine_->view, id);
  }
  // The owner may have gone first, destroying this child window and its widget.
  if (hwnd_ && IsOwnWindow(hwnd_)) {
    webkit_web_view_stop_loading(engine_->view);
    DestroyWindow(hwnd_);
  }
  g_object_unref(engine_->view);
  g_object_unref(engine_->calls);
}

void WebView::Navigate(std::string_view uri) {
  if (!engine_) return;
  webkit_web_view_load_uri(engine_->view, std::string(uri).c_str());
}

void WebView::SetHostFlags(uint32_t host_flags) {
  if (engine_) ApplyStyle(webkit_web_view_get_user_content_manager(engine_->view), host_flags);
}

std::string WebView::Uri() const {
  const char* uri = engine_ ? webkit_web_view_get_uri(engine_->view) : nullptr;
  return uri ? uri : "";
}

void WebView::CallFunction(std::string_view name, std::string_view argument, std::function<void(CallResult)> done) {
  if (!engine_ || !IsScriptIdentifier(name)) {
    if (done) done({});
    return;
  }
  const std::string script = "(function(){var f=window[" + ScriptStringLiteral(name) +
                             "];if(typeof f!=='function')throw new TypeError('no such function');return f(" +
                             ScriptStringLiteral(argument) + ");})()";
  auto* call = new PendingCall{std::move(done)};
  webkit_web_view_evaluate_javascript(engine_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, engine_->calls, OnScriptDone, call);
}

std::string ScriptStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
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
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

}  // namespace platform::web
