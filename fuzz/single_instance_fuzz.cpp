// The body of "ExecuteCallback" as a second launch, or anyone on the bus, may send it: carried over
// a real peer-to-peer D-Bus connection into the single-instance service. The first byte picks the
// body's type, the rest is its serialised value. Property: a body of the type (ass) reaches the
// handler exactly once with the values sent and is answered with an empty return; any other body
// is answered with an error and reaches nothing.
#include <gio/gio.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_check.hpp"
#include "shell/components/single_instance/instance_service.hpp"

namespace {

constexpr const char* object_path = "/com/ostrel/app/SingleInstance";

// The types a body may have: the right one first, then near misses.
constexpr const char* body_types[] = {"(ass)", "(as)", "(ss)", "(assi)", "(asss)", "()", "(ays)", "(sas)", "(aas)"};

struct Received {
  std::mutex m;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
};

GDBusConnection* connect(int fd, GDBusConnectionFlags flags, const char* guid) {
  GSocket* socket = g_socket_new_from_fd(fd, nullptr);
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  GDBusConnection* connection =
      g_dbus_connection_new_sync(G_IO_STREAM(stream), guid, flags, nullptr, nullptr, nullptr);
  g_object_unref(stream);
  FUZZ_CHECK(connection != nullptr);
  return connection;
}

// One connected pair for the whole run: the service on one end, the fuzzer's calls from the other.
struct Peers {
  Received received;
  GDBusConnection* client = nullptr;
  GDBusConnection* server = nullptr;
  shell::single_instance::InstanceService* service = nullptr;

  Peers() {
    int fds[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
    gchar* guid = g_dbus_generate_guid();
    // Each side's handshake waits for the other's.
    std::thread server_side([&] {
      server = connect(fds[0], GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS),
                       guid);
    });
    client = connect(fds[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr);
    server_side.join();
    g_free(guid);
    service = new shell::single_instance::InstanceService(
        [this](const std::vector<std::string>& args, const std::string& cwd) {
          std::lock_guard lock(received.m);
          received.calls.emplace_back(args, cwd);
        });
    FUZZ_CHECK(service->serve(server, object_path).ok());
    service->start();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Peers* peers = new Peers();
  if (size == 0) return 0;
  const char* type = body_types[data[0] % std::size(body_types)];
  GBytes* bytes = g_bytes_new(data + 1, size - 1);
  GVariant* sent = g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes, FALSE);
  g_bytes_unref(bytes);
  // What the wire carries: a value in its normal form (invalid parts replaced by defaults).
  GVariant* body = g_variant_ref_sink(g_variant_get_normal_form(sent));
  g_variant_unref(sent);

  GDBusMessage* call = g_dbus_message_new_method_call(nullptr, object_path, shell::single_instance::interface_name,
                                                      shell::single_instance::method_name);
  g_dbus_message_set_body(call, body);
  {
    std::lock_guard lock(peers->received.m);
    peers->received.calls.clear();
  }
  GError* error = nullptr;
  GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
      peers->client, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, 10000, nullptr, nullptr, &error);
  FUZZ_CHECK(reply != nullptr);
  const bool right_type = std::string(type) == "(ass)";
  {
    std::lock_guard lock(peers->received.m);
    if (right_type) {
      FUZZ_CHECK(g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
      FUZZ_CHECK(g_dbus_message_get_body(reply) == nullptr ||
                 g_variant_n_children(g_dbus_message_get_body(reply)) == 0);
      FUZZ_CHECK(peers->received.calls.size() == 1);
      GVariant* argv = g_variant_get_child_value(body, 0);
      const auto& [args, cwd] = peers->received.calls.front();
      FUZZ_CHECK(args.size() == g_variant_n_children(argv));
      for (size_t i = 0; i < args.size(); ++i) {
        GVariant* arg = g_variant_get_child_value(argv, i);
        FUZZ_CHECK(args[i] == g_variant_get_string(arg, nullptr));
        g_variant_unref(arg);
      }
      g_variant_unref(argv);
      GVariant* dir = g_variant_get_child_value(body, 1);
      FUZZ_CHECK(cwd == g_variant_get_string(dir, nullptr));
      g_variant_unref(dir);
    } else {
      FUZZ_CHECK(g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR);
      FUZZ_CHECK(peers->received.calls.empty());
    }
  }
  g_object_unref(reply);
  g_object_unref(call);
  g_variant_unref(body);
  return 0;
}
