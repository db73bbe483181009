#include "shell/components/single_instance.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <utf8/utf8.hpp>

#include "app_internals.hpp"
#include "request_parsing.hpp"
#include "shell/components/single_instance/instance_service.hpp"
#include "shell/gobject.hpp"
#include "shell/log.hpp"

namespace shell::single_instance {
namespace {

constexpr const char* component_name = "single-instance";
constexpr const char* log_target = "shell::single_instance";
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

// The first instance's hold on the name: given back as the exit begins, and the connection closed
// in the clean-up at exit, or when the application goes away without one.
class InstanceLock {
 public:
  InstanceLock(GRef<GDBusConnection> connection, std::string name, std::unique_ptr<InstanceService> service)
      : connection_(std::move(connection)), name_(std::move(name)), service_(std::move(service)) {}
  ~InstanceLock() { release(); }
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // An instance on its way out can no longer follow what a launch hands it: the launch is refused
  // and becomes the first instance itself, or hands over to whichever launch did.
  void give_back_name() {
    if (!connection_ || name_given_back_) return;
    name_given_back_ = true;
    service_->refuse_calls();
    // Failures change nothing: the bus drops the name with the connection all the same.
    call_bus_for_code(connection_.get(), "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr);
    service_->name_released();
  }

  void release() {
    if (!connection_) return;
    give_back_name();
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
    service_->stop();
    connection_.reset();
  }

 private:
  GRef<GDBusConnection> connection_;
  std::string name_;
  std::unique_ptr<InstanceService> service_;
  bool name_given_back_ = false;  // used on the main thread only
};

void on_window_removed(GtkApplication* toolkit_app, GtkWindow*, gpointer lock) {
  if (!gtk_application_get_windows(toolkit_app)) static_cast<InstanceLock*>(lock)->give_back_name();
}

// The toolkit destroys a closing window's X window before it reports the window removed, so a
// launch that no longer sees the window could still hand its link to this instance, which would
// drop it (seen with both processes short of CPU). The name is given back as the last window is
// unrealized, before its X window goes.
void on_window_unrealize(GtkWidget* window, gpointer data) {
  auto lock = static_cast<std::weak_ptr<InstanceLock>*>(data)->lock();
  GtkApplication* toolkit_app = gtk_window_get_application(GTK_WINDOW(window));
  if (!lock || !toolkit_app) return;
  for (GList* other = gtk_application_get_windows(toolkit_app); other; other = other->next)
    if (other->data != window && gtk_widget_get_realized(GTK_WIDGET(other->data))) return;
  lock->give_back_name();
}

// Connects a handler that gets a weak reference to the lock of its own, freed with the connection.
gulong connect_with_lock(gpointer instance, const char* signal, GCallback handler, std::weak_ptr<InstanceLock> lock) {
  return g_signal_connect_data(instance, signal, handler, new std::weak_ptr<InstanceLock>(std::move(lock)),
                               [](gpointer p, GClosure*) { delete static_cast<std::weak_ptr<InstanceLock>*>(p); },
                               GConnectFlags(0));
}

void on_window_added(GtkApplication*, GtkWindow* window, gpointer lock) {
  connect_with_lock(window, "unrealize", G_CALLBACK(on_window_unrealize),
                    *static_cast<std::weak_ptr<InstanceLock>*>(lock));
}

// Where the component keeps its lock for its exit hook; empty until the name is granted.
using LockHolder = std::shared_ptr<std::shared_ptr<InstanceLock>>;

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

// Whether the error says that the running instance has gone away (or is going) rather than
// refused: the name is then free, or about to be, for this launch to claim.
bool instance_gone(GError* error) {
  if (!error || !g_dbus_error_is_remote_error(error)) return false;
  GCharPtr remote(g_dbus_error_get_remote_error(error));
  const std::string name = remote ? remote.get() : "";
  return name == exiting_error || name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
         name == "org.freedesktop.DBus.Error.NameHasNoOwner" || name == "org.freedesktop.DBus.Error.NoReply";
}

struct ForwardFailure {
  std::string message;
  bool instance_gone = false;
};

// A second launch: hand the command line over and end, or say why not.
Result<void, ForwardFailure> forward_to_running_instance(App& app, const std::string& address,
                                                         const std::string& name, const std::string& path,
                                                         int timeout_ms) {
  GErrorSlot connect_err;
  auto connection = connect_to_bus(address, connect_err.out());
  if (!connection) return Err{ForwardFailure{connect_err.message()}};
  GErrorSlot err;
  GVariantPtr reply(g_dbus_connection_call_sync(connection.get(), name.c_str(), path.c_str(), interface_name,
                                                method_name, forwarded_body(app), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                timeout_ms, nullptr, err.out()));
  if (!reply) {
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return Err{ForwardFailure{std::string("failed to forward arguments to the running instance: ") + err.message(),
                              instance_gone(err.get())}};
  }
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  AppInternals::clean_up(app);
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

Result<void> set_up(App& app, const Callback& callback, const LockHolder& holder) {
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
  // A running instance that exits meanwhile gives the name back: this launch then claims it
  // again, within the time a hand-over may take in all.
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(forward_timeout_ms);
  for (;;) {
    GErrorSlot connect_err;
    auto connection = connect_to_bus(address, connect_err.out());
    if (!connection) return unavailable(connect_err.message());

    // The object is in place before the name is asked for, so the first call after the grant is
    // served rather than refused.
    auto service = std::make_unique<InstanceService>(
        [&app, callback](const std::vector<std::string>& args, const std::string& cwd) { callback(app, args, cwd); });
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
      *holder = lock;
      // The exit begins when the last window has gone, as nothing keeps the loop running then:
      // from that moment no hand-over could be followed any more.
      GtkApplication* toolkit_app = AppInternals::gtk_app(app);
      const gulong removed = g_signal_connect(toolkit_app, "window-removed", G_CALLBACK(on_window_removed), lock.get());
      const gulong added = connect_with_lock(toolkit_app, "window-added", G_CALLBACK(on_window_added), lock);
      app.on_cleanup([lock, toolkit_app, removed, added] {
        g_signal_handler_disconnect(toolkit_app, removed);
        g_signal_handler_disconnect(toolkit_app, added);
        lock->release();
      });
      return {};
    }

    service->stop();
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    auto forwarded = forward_to_running_instance(app, address, name, path, std::max<int>(1, int(left.count())));
    if (!forwarded.error().instance_gone || clock::now() >= deadline) return fail(forwarded.error().message);
  }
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
  auto holder = std::make_shared<std::shared_ptr<InstanceLock>>();
  return Component{
      .name = component_name,
      .setup = [callback = std::move(on_second_instance), holder](App& app) { return set_up(app, callback, holder); },
      // First of the exit (if the last window's going did not begin it): a launch from now on
      // finds the name free instead of handing its command line to an instance that can no
      // longer act on it.
      .on_event =
          [holder](App&, const RunEvent& event) {
            if (event.kind == RunEventKind::Exit && *holder) (*holder)->give_back_name();
          },
  };
}

}  // namespace shell::single_instance
