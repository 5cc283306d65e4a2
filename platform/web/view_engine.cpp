// The engine half of the embedded browser, built as the module
// libqiv-web-view.so (see view_engine.h): the WebKitGTK view, the shared web
// context and the bridge server that answers the web processes' calls of
// window.external.
#include "platform/web/view_engine.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "platform/web/bridge_protocol.h"

namespace platform::web {
namespace {

// ---- the bridge server (this process's end of the socket) -----------------------------------

// Views by the engine's page id, for the requests that name one.
std::map<uint64_t, ViewEngine*>& Views() {
  static auto* views = new std::map<uint64_t, ViewEngine*>;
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

// The bridge extension's folder, given by the first view's creator.
std::string& ExtensionFolder() {
  static auto* folder = new std::string;
  return *folder;
}

void OnInitializeExtensions(WebKitWebContext* context, gpointer) {
  const std::string& folder = ExtensionFolder();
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

// ---- the engine of one view ---------------------------------------------------------------------

class Engine final : public ViewEngine {
 public:
  Engine(WebKitWebView* view, WebViewHooks view_hooks)
      : hooks(std::move(view_hooks)), view_(view), calls_(g_cancellable_new()) {}
  ~Engine() override {
    Detach(false);
    g_object_unref(view_);
    g_object_unref(calls_);
  }

  // Signal handlers and the bridge find this engine from now on.
  void Connect();

  void* Widget() const override { return view_; }
  void Navigate(const std::string& uri) override { webkit_web_view_load_uri(view_, uri.c_str()); }
  void SetHostFlags(uint32_t host_flags) override;
  std::string Uri() const override {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
  }
  void RunScript(const std::string& script, std::function<void(CallResult)> done) override;
  ExternalReply HandleExternal(int dispatch_id, const std::string& argument) override {
    if (detached_ || !hooks.external_call) return {ExternalReply::Kind::kMemberNotFound, {}};
    return hooks.external_call(dispatch_id, argument);
  }
  void Detach(bool stop_loading) override {
    if (detached_) return;
    detached_ = true;
    Views().erase(page_id_);
    g_cancellable_cancel(calls_);
    for (gulong id : handlers_) {
      if (g_signal_handler_is_connected(view_, id)) g_signal_handler_disconnect(view_, id);
    }
    handlers_.clear();
    if (stop_loading) webkit_web_view_stop_loading(view_);
  }

  // Read and changed by the engine's signal handlers below.
  WebViewHooks hooks;
  bool load_failed = false;

 private:
  WebKitWebView* view_;
  GCancellable* calls_;  // cancelled on Detach: pending results are dropped
  bool detached_ = false;
  uint64_t page_id_ = 0;
  std::vector<gulong> handlers_;
};

ExternalReply Dispatch(int dispatch_id, uint64_t page_id, const std::string& text) {
  auto it = Views().find(page_id);
  if (it == Views().end()) return {ExternalReply::Kind::kMemberNotFound, {}};
  return it->second->HandleExternal(dispatch_id, text);
}

void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* e = static_cast<Engine*>(data);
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
  auto* e = static_cast<Engine*>(data);
  e->load_failed = true;
  // A load replaced by another one is not a failure of the page.
  if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) && e->hooks.navigate_error) {
    e->hooks.navigate_error(failing_uri ? failing_uri : "", -1);
  }
  return TRUE;  // no engine error page
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* e = static_cast<Engine*>(data);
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

void Engine::Connect() {
  handlers_.push_back(g_signal_connect(view_, "load-changed", G_CALLBACK(OnLoadChanged), this));
  handlers_.push_back(g_signal_connect(view_, "load-failed", G_CALLBACK(OnLoadFailed), this));
  handlers_.push_back(g_signal_connect(view_, "context-menu", G_CALLBACK(OnContextMenu), this));
  page_id_ = webkit_web_view_get_page_id(view_);
  Views()[page_id_] = this;
}

void Engine::SetHostFlags(uint32_t host_flags) {
  ApplyStyle(webkit_web_view_get_user_content_manager(view_), host_flags);
}

void Engine::RunScript(const std::string& script, std::function<void(CallResult)> done) {
  auto* call = new PendingCall{std::move(done)};
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      calls_, OnScriptDone, call);
}

std::unique_ptr<ViewEngine> Create(uint32_t host_flags, WebViewHooks hooks, const std::string& extension_folder) {
  static const bool folder_set = [&] {
    ExtensionFolder() = extension_folder;
    return true;
  }();
  (void)folder_set;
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
  g_object_ref_sink(widget);  // ours until the engine goes, also after the window destroyed the widget
  auto engine = std::make_unique<Engine>(WEBKIT_WEB_VIEW(widget), std::move(hooks));
  engine->Connect();
  return engine;
}

}  // namespace
}  // namespace platform::web

extern "C" const platform::web::EngineModule* QivWebEngineModule() {
  static const platform::web::EngineModule module{platform::web::kEngineModuleVersion, platform::web::Create};
  return &module;
}
