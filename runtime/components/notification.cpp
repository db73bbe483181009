#include "shell/components/notification.hpp"

#include <gio/gio.h>

#include <deque>
#include <memory>
#include <mutex>

#include "page_script_sources.hpp"
#include "shell/gobject.hpp"
#include "shell/paths.hpp"

namespace shell::notification {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

GRef<GDBusConnection> open_session_connection() {
  GErrorSlot err;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!address) return {};
  // A connection of our own rather than the process-wide one, so a bus that goes away can never
  // end the process (the process-wide connection exits on close).
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GRef<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, err.out()));
}

GVariant* notify_arguments(const std::string& app_name, const Notification& n) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (n.sound_name) g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound_name->c_str()));
  // Without an icon of its own the program's name serves as the icon name.
  return g_variant_new("(susss@asa{sv}i)", app_name.c_str(), 0u, app_name.c_str(), n.summary.c_str(), n.body.c_str(),
                       g_variant_new_strv(nullptr, 0), &hints, -1);
}

// Sends queued notifications in order from a blocking worker, one after another without waiting
// for replies.
class Sender : public std::enable_shared_from_this<Sender> {
 public:
  explicit Sender(std::string app_name) : app_name_(std::move(app_name)) {}

  void enqueue(App& app, Notification n) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(n));
    if (draining_) return;
    draining_ = true;
    app.pool().spawn_blocking([self = shared_from_this()] { self->drain(); });
  }

 private:
  void drain() {
    for (;;) {
      Notification n;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        n = std::move(queue_.front());
        queue_.pop_front();
      }
      deliver(n);
    }
  }

  // Failures end here: the page was told at hand-over time, and nothing waits for the outcome.
  void deliver(const Notification& n) {
    // The first notification decides for the life of the process: one shared connection, or,
    // when that could not be opened, a connection of its own for every notification.
    if (!shared_tried_) {
      shared_tried_ = true;
      shared_ = open_session_connection();
    }
    GRef<GDBusConnection> own;
    GDBusConnection* connection = shared_.get();
    if (!connection) {
      own = open_session_connection();
      if (!own) return;
      connection = own.get();
    }
    // Sent without waiting for the reply: a connection sends its messages in the order they were
    // handed to it, so notifications reach the service in order, and one that never answers holds
    // up none of the later ones. The reply (the notification's id) is not needed.
    g_dbus_connection_call(connection, service_name, service_path, service_interface, "Notify",
                           notify_arguments(app_name_, n), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           drop_reply, nullptr);
    if (own) {
      // A connection of its own goes once the call has left it.
      g_dbus_connection_flush_sync(own.get(), nullptr, nullptr);
      g_dbus_connection_close_sync(own.get(), nullptr, nullptr);
    }
  }

  static void drop_reply(GObject* connection, GAsyncResult* result, gpointer) {
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, nullptr));
  }

  const std::string app_name_;
  std::mutex mutex_;
  std::deque<Notification> queue_;
  bool draining_ = false;
  // Touched only by the one drain that runs at a time.
  bool shared_tried_ = false;
  GRef<GDBusConnection> shared_;
};

std::string executable_name() {
  auto exe = current_exe();
  return exe ? exe->filename().string() : std::string();
}

}  // namespace

Component component() {
  return Component{
      .name = "notification",
      .setup =
          [](App& app) -> Result<void> {
        app.manage(std::make_shared<Sender>(executable_name()));
        return {};
      },
      .page_script = std::string(js::notification_js),
  };
}

Result<void> show(App& app, Notification notification) {
  auto sender = app.try_state<Sender>();
  if (!sender) return fail("the notification component is not part of this application");
  sender->enqueue(app, std::move(notification));
  return {};
}

}  // namespace shell::notification
