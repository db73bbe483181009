// A stand-in for the desktop's notification service: owns "org.freedesktop.Notifications" on the
// session bus of DBUS_SESSION_BUS_ADDRESS and prints every Notify call it receives as one line
//   <json> #<n>
// on standard output, n counting from 0; the number last, so a reader that sees it has the line. Prints "ready" once it owns the name. With --hold it never answers.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The interface declares only Notify, with its eight in-arguments and one out-argument; GDBus
// checks each incoming call against this signature before on_method_call runs, so the child
// indices 0 to 7 below can rely on it.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
  </interface>
</node>)";

bool hold = false;
// Numbers the printed lines and is raised after printing, so the first Notify prints "#0" and,
// when answered, replies with id 1.
unsigned calls = 0;
GPtrArray* held = nullptr;  // invocations never answered, kept so no automatic error reply goes out

// g_variant_get_string returns a pointer into v, so the text is copied with its explicit length
// before v is released.
std::string text_of(GVariant* v) {
  gsize length = 0;
  const char* s = g_variant_get_string(v, &length);
  return std::string(s, length);
}

// Only Notify is declared, so the name check is a guard. Every call that reaches the rest has the
// declared signature.
void on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Notify") != 0) return;
  nlohmann::json call;
  // The caller's unique bus name, so a test can tell which connection sent the call.
  call["sender"] = sender;
  // Recorded so a test can check the whole argument signature the program sent.
  call["signature"] = g_variant_get_type_string(parameters);
  auto child = [&](gsize i) { return g_variant_get_child_value(parameters, i); };
  GVariant* app_name = child(0);
  GVariant* replaces_id = child(1);
  GVariant* app_icon = child(2);
  GVariant* summary = child(3);
  GVariant* body = child(4);
  GVariant* actions = child(5);
  GVariant* hints = child(6);
  GVariant* expire = child(7);
  call["app_name"] = text_of(app_name);
  call["replaces_id"] = g_variant_get_uint32(replaces_id);
  call["app_icon"] = text_of(app_icon);
  call["summary"] = text_of(summary);
  call["body"] = text_of(body);
  call["actions"] = nlohmann::json::array();
  for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
    GVariant* a = g_variant_get_child_value(actions, i);
    call["actions"].push_back(text_of(a));
    g_variant_unref(a);
  }
  gchar* printed = g_variant_print(hints, TRUE);  // with types: a string hint shows as <'…'>
  call["hints"] = printed;
  g_free(printed);
  call["expire_timeout"] = g_variant_get_int32(expire);
  // Each g_variant_get_child_value returned a new reference, so all eight are released once their
  // values are copied into call.
  for (GVariant* v : {app_name, replaces_id, app_icon, summary, body, actions, hints, expire}) g_variant_unref(v);

  // Printed and flushed before any reply, so a reader that sees "#n" knows the call arrived even
  // when --hold leaves the caller waiting.
  std::printf("%s #%u\n", call.dump().c_str(), calls);
  std::fflush(stdout);
  ++calls;
  // The invocation stays referenced in held and is never answered, so the caller waits until its
  // own timeout.
  if (hold) {
    g_ptr_array_add(held, g_object_ref(invocation));
    return;
  }
  // calls has already been raised, so the reply to the call printed as #n carries n + 1.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", calls));
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer data) {
  auto* info = static_cast<GDBusNodeInfo*>(data);
  GError* error = nullptr;
  // interfaces[0] is the only interface in the XML. A failure exits at once, since no test could
  // go on without the object.
  if (!g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                         nullptr, nullptr, &error)) {
    std::fprintf(stderr, "register: %s\n", error->message);
    std::exit(1);
  }
}

void on_name_acquired(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// With DO_NOT_QUEUE, a name held by another owner ends here at once rather than waiting in line,
// and the process exits with status 1.
void on_name_lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "could not own %s\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  // Only the first argument is looked at.
  hold = argc > 1 && std::strcmp(argv[1], "--hold") == 0;
  // The free function drops each kept invocation's reference if the array is ever freed.
  held = g_ptr_array_new_with_free_func(g_object_unref);
  GError* error = nullptr;
  // info is passed to on_bus_acquired as user data and never freed, since it must outlive the
  // registration.
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!info) return 1;
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                 on_bus_acquired, on_name_acquired, on_name_lost, info, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // The loop is never quit, so the process ends only through exit() or a signal.
  g_main_loop_run(loop);
  return 0;
}
