// The web-process side of the page bridge (see web_view.h): gives every
// frame's window an object "external" with QVClientFunction and
// QVClientLabel, which send their argument to the program over the bridge
// socket and return its reply synchronously.
//
// Loaded by the engine's web process, which is not built with our
// sanitizers, so this library is built without them and uses only the C
// library and the engine's extension interface.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/web/bridge_protocol.h"

namespace {

namespace bridge = platform::web::bridge;

std::string g_socket_name;
int g_fd = -1;

int Connect() {
  if (g_fd >= 0) return g_fd;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const size_t n = std::min(g_socket_name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, g_socket_name.data(), n);
  timeval limit{bridge::kReplyTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) !=
      0) {
    close(fd);
    return -1;
  }
  g_fd = fd;
  return fd;
}

void Drop() {
  if (g_fd >= 0) close(g_fd);
  g_fd = -1;
}

struct Member {
  int dispatch_id;
  guint64 page_id;
};

JSCValue* Call(GPtrArray* args, gpointer data) {
  const Member* member = static_cast<const Member*>(data);
  JSCContext* ctx = jsc_context_get_current();
  std::string text;
  if (args && args->len > 0) {
    char* s = jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(args, 0)));
    if (s) text = s;
    g_free(s);
  }
  if (text.size() > bridge::kMaxText) return jsc_value_new_undefined(ctx);
  bridge::RequestHead head{bridge::kMagic, member->dispatch_id, member->page_id, static_cast<uint32_t>(text.size()), 0};
  bridge::ReplyHead reply{};
  std::string answer;
  bool ok = false;
  int fd = Connect();
  // The socket's own time limits bound the waits (Connect).
  if (fd >= 0 && bridge::SendAll(fd, &head, sizeof head) && bridge::SendAll(fd, text.data(), text.size()) &&
      bridge::RecvAll(fd, &reply, sizeof reply, -1) && reply.length <= bridge::kMaxText) {
    answer.resize(reply.length);
    ok = bridge::RecvAll(fd, answer.data(), answer.size(), -1);
  }
  if (!ok) {
    Drop();  // a half-read reply leaves the stream out of step
    return jsc_value_new_undefined(ctx);
  }
  if (reply.kind == 0) {
    GBytes* bytes = g_bytes_new(answer.data(), answer.size());
    JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
    g_bytes_unref(bytes);
    return value;
  }
  if (reply.kind == 2) {
    jsc_context_throw(ctx, "Member not found.");
    return jsc_value_new_undefined(ctx);
  }
  return jsc_value_new_undefined(ctx);
}

void AddMember(JSCContext* ctx, JSCValue* object, const char* name, int dispatch_id, guint64 page_id) {
  Member* member = new Member{dispatch_id, page_id};
  JSCValue* fn = jsc_value_new_function_variadic(
      ctx, name, G_CALLBACK(Call), member, [](gpointer p) { delete static_cast<Member*>(p); }, JSC_TYPE_VALUE);
  jsc_value_object_set_property(object, name, fn);
  g_object_unref(fn);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* window = jsc_context_get_global_object(ctx);
  JSCValue* external = jsc_value_new_object(ctx, nullptr, nullptr);
  const guint64 page_id = webkit_web_page_get_id(page);
  AddMember(ctx, external, "QVClientFunction", 500, page_id);
  AddMember(ctx, external, "QVClientLabel", 501, page_id);
  jsc_value_object_define_property_data(window, "external",
                                        static_cast<JSCValuePropertyFlags>(JSC_VALUE_PROPERTY_CONFIGURABLE), external);
  g_object_unref(external);
  g_object_unref(window);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension*,
                                                                                const GVariant* user_data) {
  if (user_data && g_variant_is_of_type(const_cast<GVariant*>(user_data), G_VARIANT_TYPE_STRING)) {
    g_socket_name = g_variant_get_string(const_cast<GVariant*>(user_data), nullptr);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(OnWindowObjectCleared),
                   nullptr);
}
