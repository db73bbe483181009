// A stand-in for a running instance of the program: owns "com.ostrel.app.SingleInstance" on the
// session bus of DBUS_SESSION_BUS_ADDRESS, serves ExecuteCallback at its path and prints every
// call it receives as one line
//   {"argv": [...], "cwd": "..."} #<n>
// on standard output, n counting from 0. Prints "ready" once it owns the name.
//   --allow-replacement  asks for the name letting a later owner take it over
//   --error              answers every call with an error
//   --hold               never answers, as a stopped or hung instance
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

constexpr const char* bus_name = "com.ostrel.app.SingleInstance";
constexpr const char* object_path = "/com/ostrel/app/SingleInstance";
constexpr const char* introspection = R"(
<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

enum class Replies { Answer, Error, Hold };
Replies replies = Replies::Answer;
unsigned calls = 0;
GPtrArray* held = nullptr;  // invocations never answered, kept so no automatic error reply goes out

void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                    GDBusMethodInvocation* invocation, gpointer) {
  const char** argv = nullptr;
  const char* cwd = nullptr;
  g_variant_get(parameters, "(^a&s&s)", &argv, &cwd);
  nlohmann::json call{{"argv", nlohmann::json::array()}, {"cwd", cwd}};
  for (const char** a = argv; *a; ++a) call["argv"].push_back(*a);
  g_free(argv);
  std::printf("%s #%u\n", call.dump().c_str(), calls++);
  std::fflush(stdout);
  switch (replies) {
    case Replies::Answer:
      g_dbus_method_invocation_return_value(invocation, nullptr);
      break;
    case Replies::Error:
      g_dbus_method_invocation_return_dbus_error(invocation, "com.example.Test.Refused", "the test refuses");
      break;
    case Replies::Hold:
      g_ptr_array_add(held, g_object_ref(invocation));
      break;
  }
}

const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* connection, const char*, gpointer data) {
  auto* info = static_cast<GDBusNodeInfo*>(data);
  GError* error = nullptr;
  if (!g_dbus_connection_register_object(connection, object_path, info->interfaces[0], &vtable, nullptr, nullptr,
                                         &error)) {
    std::fprintf(stderr, "register: %s\n", error->message);
    std::exit(1);
  }
}

void on_name_acquired(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_name_lost(GDBusConnection*, const char* name, gpointer) {
  std::fprintf(stderr, "lost or could not own %s\n", name);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--allow-replacement") == 0)
      flags = GBusNameOwnerFlags(flags | G_BUS_NAME_OWNER_FLAGS_ALLOW_REPLACEMENT);
    if (std::strcmp(argv[i], "--error") == 0) replies = Replies::Error;
    if (std::strcmp(argv[i], "--hold") == 0) replies = Replies::Hold;
  }
  held = g_ptr_array_new_with_free_func(g_object_unref);
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, &error);
  if (!info) return 1;
  g_bus_own_name(G_BUS_TYPE_SESSION, bus_name, flags, on_bus_acquired, on_name_acquired, on_name_lost, info, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
