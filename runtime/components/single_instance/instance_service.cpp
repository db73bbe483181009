/*
 * Serves one D-Bus method whose calls run on a thread of the service's own and are passed to the
 * handler as an argument list and a directory. serve registers the object while context_ is the
 * thread default, so GDBus dispatches its calls in that context; start then runs a thread that
 * iterates the context until stopping_ is set. refuse_calls and name_released share exit_mutex_
 * with the call handler: once refusing, a call waits until released_ is set and is then answered
 * with the exiting error. stop wakes any waiting call, unregisters the object, joins the thread
 * and drops the context.
 */
#include "shell/components/single_instance/instance_service.hpp"

#include <pthread.h>

namespace shell::single_instance {
namespace {

constexpr const char* thread_name = "single-instance";
constexpr const char* introspection_xml = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg name="argv" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

GDBusInterfaceInfo* interface_info() {
  // The XML is parsed once, on the first call, and the result is kept for the rest of the process;
  // interfaces[0] is the one interface it declares.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection_xml, nullptr);
  return node->interfaces[0];
}

}  // namespace

InstanceService::InstanceService(Handler handler) : handler_(std::move(handler)) {}

InstanceService::~InstanceService() { stop(); }

Result<void> InstanceService::serve(GDBusConnection* connection, const std::string& path) {
  // Only method calls are handled; the property get and set slots are null.
  static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  GErrorSlot err;
  // GDBus dispatches an object's calls in the context that was the thread default when it was
  // registered, so pushing context_ here sends them to the service thread rather than the main
  // loop.
  g_main_context_push_thread_default(context_);
  registration_ = g_dbus_connection_register_object(connection, path.c_str(), interface_info(), &vtable, this,
                                                    nullptr, err.out());
  g_main_context_pop_thread_default(context_);
  // registration_ stays 0 on failure, which makes stop skip the unregistering.
  if (registration_ == 0) return fail(err.message());
  connection_ = GRef<GDBusConnection>::ref(connection);
  return {};
}

void InstanceService::start() {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), thread_name);
    g_main_context_push_thread_default(context_);
    while (!stopping_.load()) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
  });
}

void InstanceService::refuse_calls() {
  std::lock_guard lock(exit_mutex_);
  refusing_ = true;
}

void InstanceService::name_released() {
  {
    std::lock_guard lock(exit_mutex_);
    released_ = true;
  }
  // Notified outside the lock; every refused call waiting in on_method_call wakes and rechecks
  // released_.
  released_changed_.notify_all();
}

void InstanceService::stop() {
  // A refused call waiting for the release must not hold up the join below.
  name_released();
  // Unregistered before the join, so no new call is dispatched while the thread winds down;
  // resetting registration_ and context_ lets a second stop, such as the destructor's, do nothing
  // more.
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

// The body has been checked against the introspection data already: GDBus answers a body of
// another type with an InvalidArgs error and never calls here.
void InstanceService::on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<InstanceService*>(data);
  {
    std::unique_lock lock(self->exit_mutex_);
    if (self->refusing_) {
      // Answered once the name is free, so the caller that claims it then finds it free.
      self->released_changed_.wait(lock, [self] { return self->released_; });
      lock.unlock();
      g_dbus_method_invocation_return_dbus_error(invocation, exiting_error, "the running instance is exiting");
      return;
    }
  }
  GVariantPtr argv_value(g_variant_get_child_value(parameters, 0));
  GVariantPtr cwd_value(g_variant_get_child_value(parameters, 1));
  std::vector<std::string> args;
  gsize count = g_variant_n_children(argv_value.get());
  for (gsize i = 0; i < count; ++i) {
    GVariantPtr arg(g_variant_get_child_value(argv_value.get(), i));
    args.emplace_back(g_variant_get_string(arg.get(), nullptr));
  }
  std::string cwd = g_variant_get_string(cwd_value.get(), nullptr);
  // The handler runs on the service thread, not the main thread.
  self->handler_(args, cwd);
  // A null value sends the empty reply that a method with no out arguments returns.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace shell::single_instance
