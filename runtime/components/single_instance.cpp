#include "shell/components/single_instance.hpp"

#include <gio/gio.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include <utf8/utf8.hpp>

#include "app_internals.hpp"
#include "request_parsing.hpp"
#include "shell/gobject.hpp"
#include "shell/log.hpp"

namespace shell::single_instance {
namespace {

constexpr const char* component_name = "single-instance";
constexpr const char* log_target = "shell::single_instance";
constexpr const char* thread_name = "single-instance";
constexpr const char* interface_name = "org.SingleInstance.DBus";
constexpr const char* method_name = "ExecuteCallback";
constexpr const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// A running instance that is stopped or hung must not keep every later launch waiting for ever.
constexpr int forward_timeout_ms = 25'000;

// The message bus's own name request: never queue behind an owner, never let one replace us.
constexpr const char* bus_service = "org.freedesktop.DBus";
constexpr const char* bus_path = "/org/freedesktop/DBus";
constexpr guint32 request_do_not_queue = 4;
constexpr guint32 reply_primary_owner = 1;
constexpr guint32 reply_already_owner = 4;

std::string bus_name_for(const std::string& identifier) { return identifier + ".SingleInstance"; }

std::string object_path_for(const std::string& bus_name) {
  std::string path = bus_name;
  for (char& c : path) {
    if (c == '.') c = '/';
    if (c == '-') c = '_';
  }
  if (!path.starts_with('/')) path.insert(0, "/");
  return path;
}

GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  return node->interfaces[0];
}

// Why the address cannot name a bus, if it cannot. GIO lets an empty address pass.
std::optional<std::string> address_problem(const std::string& address) {
  if (!g_dbus_is_address(address.c_str())) return "`" + address + "` is not a D-Bus address";
  GErrorSlot err;
  if (!g_dbus_is_supported_address(address.c_str(), err.out())) return std::string(err.message());
  return std::nullopt;
}

GRef<GDBusConnection> connect_to_bus(const std::string& address, GError** error) {
  // A connection of our own, never the process-wide one, which ends the process when it closes.
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GRef<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, error));
}

std::optional<guint32> call_bus_for_code(GDBusConnection* connection, const char* method, GVariant* args,
                                         GError** error) {
  GVariantPtr reply(g_dbus_connection_call_sync(connection, bus_service, bus_path, bus_service, method, args,
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error));
  if (!reply) return std::nullopt;
  guint32 code = 0;
  g_variant_get(reply.get(), "(u)", &code);
  return code;
}

// Serves the method on a connection, with method calls run on a thread of its own.
class Service {
 public:
  Service(App& app, Callback callback) : app_(app), callback_(std::move(callback)) {}
  ~Service() { stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Registration binds the object to the context that is the thread default at that moment.
  Result<void> serve(GDBusConnection* connection, const std::string& path) {
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    GErrorSlot err;
    g_main_context_push_thread_default(context_);
    registration_ = g_dbus_connection_register_object(connection, path.c_str(), interface_info(), &vtable, this,
                                                      nullptr, err.out());
    g_main_context_pop_thread_default(context_);
    if (registration_ == 0) return fail(err.message());
    connection_ = GRef<GDBusConnection>::ref(connection);
    return {};
  }

  void start() {
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), thread_name);
      g_main_context_push_thread_default(context_);
      while (!stopping_.load()) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
  }

  // Withdraws the object and waits for a call in progress to finish.
  void stop() {
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_.get(), registration_);
    registration_ = 0;
    if (thread_.joinable()) {
      stopping_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
  }

 private:
  // The body has been checked against the introspection data already: GDBus answers a body of
  // another type with an InvalidArgs error and never calls here.
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Service*>(data);
    GVariantPtr argv_value(g_variant_get_child_value(parameters, 0));
    GVariantPtr cwd_value(g_variant_get_child_value(parameters, 1));
    std::vector<std::string> args;
    gsize count = g_variant_n_children(argv_value.get());
    for (gsize i = 0; i < count; ++i) {
      GVariantPtr arg(g_variant_get_child_value(argv_value.get(), i));
      args.emplace_back(g_variant_get_string(arg.get(), nullptr));
    }
    std::string cwd = g_variant_get_string(cwd_value.get(), nullptr);
    self->callback_(self->app_, args, cwd);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  App& app_;
  Callback callback_;
  GMainContext* context_ = g_main_context_new();
  GRef<GDBusConnection> connection_;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// The first instance's hold on the name: released in the clean-up at exit, or when the
// application goes away without one.
class InstanceLock {
 public:
  InstanceLock(GRef<GDBusConnection> connection, std::string name, std::unique_ptr<Service> service)
      : connection_(std::move(connection)), name_(std::move(name)), service_(std::move(service)) {}
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  void release() {
    if (!connection_) return;
    // Failures change nothing: the bus drops the name with the connection all the same.
    call_bus_for_code(connection_.get(), "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    service_->stop();
    connection_.reset();
  }

 private:
  GRef<GDBusConnection> connection_;
  std::string name_;
  std::unique_ptr<Service> service_;
};

std::string current_directory() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::string() : utf8::lossy(dir.string());
}

GVariant* forwarded_body(const App& app) {
  GVariantBuilder argv;
  g_variant_builder_init(&argv, G_VARIANT_TYPE_STRING_ARRAY);
  for (const auto& arg : app.env().args) g_variant_builder_add(&argv, "s", utf8::lossy(arg).c_str());
  return g_variant_new("(ass)", &argv, current_directory().c_str());
}

// A second launch: hand the command line over and end, or fail the build.
Result<void> forward_to_running_instance(App& app, const std::string& address, const std::string& name,
                                         const std::string& path) {
  GErrorSlot connect_err;
  auto connection = connect_to_bus(address, connect_err.out());
  if (!connection) return fail(connect_err.message());
  GErrorSlot err;
  GVariantPtr reply(g_dbus_connection_call_sync(connection.get(), name.c_str(), path.c_str(), interface_name,
                                                method_name, forwarded_body(app), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                forward_timeout_ms, nullptr, err.out()));
  if (!reply) return fail(std::string("failed to forward arguments to the running instance: ") + err.message());
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  AppInternals::clean_up(app);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

Result<void> set_up(App& app, const Callback& callback) {
  const std::string name = bus_name_for(app.config().identifier);
  const std::string path = object_path_for(name);

  const std::string address = session_bus_address();
  if (auto problem = address_problem(address)) {
    log::warn(log_target, "single-instance: invalid D-Bus session address, launching normally: " + *problem);
    return {};
  }

  if (!g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()))
    return fail("`" + name + "` is not a valid D-Bus bus name");
  if (!g_variant_is_object_path(path.c_str())) return fail("`" + path + "` is not a valid D-Bus object path");

  auto unavailable = [](const char* why) -> Result<void> {
    log::warn(log_target, std::string("single-instance: D-Bus session bus unavailable, launching normally: ") + why);
    return {};
  };
  GErrorSlot connect_err;
  auto connection = connect_to_bus(address, connect_err.out());
  if (!connection) return unavailable(connect_err.message());

  // The object is in place before the name is asked for, so the first call after the grant is
  // served rather than refused.
  auto service = std::make_unique<Service>(app, callback);
  if (auto served = service->serve(connection.get(), path); !served) return served;

  GErrorSlot request_err;
  auto code = call_bus_for_code(connection.get(), "RequestName",
                                g_variant_new("(su)", name.c_str(), request_do_not_queue), request_err.out());
  if (!code) {
    service->stop();
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return unavailable(request_err.message());
  }
  if (*code == reply_primary_owner || *code == reply_already_owner) {
    service->start();
    auto lock = std::make_shared<InstanceLock>(std::move(connection), name, std::move(service));
    app.on_cleanup([lock] { lock->release(); });
    return {};
  }

  service->stop();
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return forward_to_running_instance(app, address, name, path);
}

}  // namespace

std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  std::string dir;
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"))
    dir = runtime_dir;
  else
    dir = "/run/user/" + std::to_string(geteuid());
  // Escaped as address values are, so a comma, semicolon or percent sign in the path is not read
  // as address syntax; an ordinary path comes out unchanged.
  GCharPtr escaped(g_dbus_address_escape_value((dir + "/bus").c_str()));
  return std::string("unix:path=") + escaped.get();
}

Component component(Callback on_second_instance) {
  return Component{
      .name = component_name,
      .setup = [callback = std::move(on_second_instance)](App& app) { return set_up(app, callback); },
  };
}

}  // namespace shell::single_instance
