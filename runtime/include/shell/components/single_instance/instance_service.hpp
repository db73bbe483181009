#pragma once
// The first instance's side of the single-instance interface: "ExecuteCallback" served on a bus
// connection, with method calls run on a thread of its own.
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <result.hpp>

#include "shell/gobject.hpp"

namespace shell::single_instance {

inline constexpr const char* interface_name = "org.SingleInstance.DBus";
inline constexpr const char* method_name = "ExecuteCallback";
// The answer of an instance whose exit has begun: the caller may claim the name itself, as the
// instance gives it back before answering so.
inline constexpr const char* exiting_error = "org.SingleInstance.DBus.Error.Exiting";

class InstanceService {
 public:
  // Called with the forwarded argument list and working directory; the call is answered once it returns.
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  explicit InstanceService(Handler handler);
  ~InstanceService();
  InstanceService(const InstanceService&) = delete;
  InstanceService& operator=(const InstanceService&) = delete;

  // Registration binds the object to this service's own context.
  Result<void> serve(GDBusConnection* connection, const std::string& path);
  // Starts the thread that runs method calls.
  void start();
  // From now on calls reach no handler: each is answered with `exiting_error`, though not before
  // `name_released` has been called.
  void refuse_calls();
  void name_released();
  // Withdraws the object and waits for a call in progress to finish.
  void stop();

 private:
  static void on_method_call(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data);

  Handler handler_;
  GMainContext* context_ = g_main_context_new();
  GRef<GDBusConnection> connection_;
  guint registration_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex exit_mutex_;
  std::condition_variable released_changed_;
  bool refusing_ = false;
  bool released_ = false;
};

}  // namespace shell::single_instance
