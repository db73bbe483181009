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
#include "shell/gobject.hpp"

namespace {

constexpr const char* object_path = "/com/ostrel/app/SingleInstance";

// The types a body may have: the right one first, then near misses.
constexpr const char* body_types[] = {"(ass)", "(as)", "(ss)", "(assi)", "(asss)", "()", "(ays)", "(sas)", "(aas)"};

struct Received {
  std::mutex m;
  std::vector<std::pair<std::vector<std::string>, std::string>> calls;
};

GDBusConnection* connect(int fd, GDBusConnectionFlags flags, const char* guid) {
  auto socket = shell::GRef<GSocket>::adopt(g_socket_new_from_fd(fd, nullptr));
  auto stream = shell::GRef<GSocketConnection>::adopt(g_socket_connection_factory_create_connection(socket.get()));
  GDBusConnection* connection =
      g_dbus_connection_new_sync(G_IO_STREAM(stream.get()), guid, flags, nullptr, nullptr, nullptr);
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
    shell::GCharPtr guid(g_dbus_generate_guid());
    // Each side's handshake waits for the other's.
    std::thread server_side([&] {
      server = connect(fds[0], GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER |
                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_ALLOW_ANONYMOUS),
                       guid.get());
    });
    client = connect(fds[1], G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr);
    server_side.join();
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
  shell::GBytesPtr bytes(g_bytes_new(data + 1, size - 1));
  shell::GVariantPtr sent(g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(type), bytes.get(), FALSE)));
  // What the wire carries: a value in its normal form (invalid parts replaced by defaults), returned
  // as a reference of our own, not a floating one: sinking it again kept every body alive.
  shell::GVariantPtr body(g_variant_get_normal_form(sent.get()));

  auto call = shell::GRef<GDBusMessage>::adopt(g_dbus_message_new_method_call(
      nullptr, object_path, shell::single_instance::interface_name, shell::single_instance::method_name));
  g_dbus_message_set_body(call.get(), body.get());
  {
    std::lock_guard lock(peers->received.m);
    peers->received.calls.clear();
  }
  shell::GErrorSlot error;
  auto reply = shell::GRef<GDBusMessage>::adopt(g_dbus_connection_send_message_with_reply_sync(
      peers->client, call.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, 10000, nullptr, nullptr, error.out()));
  FUZZ_CHECK(reply);
  const bool right_type = std::string(type) == "(ass)";
  std::lock_guard lock(peers->received.m);
  if (right_type) {
    FUZZ_CHECK(g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN);
    FUZZ_CHECK(g_dbus_message_get_body(reply.get()) == nullptr ||
               g_variant_n_children(g_dbus_message_get_body(reply.get())) == 0);
    FUZZ_CHECK(peers->received.calls.size() == 1);
    shell::GVariantPtr argv(g_variant_get_child_value(body.get(), 0));
    const auto& [args, cwd] = peers->received.calls.front();
    FUZZ_CHECK(args.size() == g_variant_n_children(argv.get()));
    for (size_t i = 0; i < args.size(); ++i) {
      shell::GVariantPtr arg(g_variant_get_child_value(argv.get(), i));
      FUZZ_CHECK(args[i] == g_variant_get_string(arg.get(), nullptr));
    }
    shell::GVariantPtr dir(g_variant_get_child_value(body.get(), 1));
    FUZZ_CHECK(cwd == g_variant_get_string(dir.get(), nullptr));
  } else {
    FUZZ_CHECK(g_dbus_message_get_message_type(reply.get()) == G_DBUS_MESSAGE_TYPE_ERROR);
    FUZZ_CHECK(peers->received.calls.empty());
  }
  return 0;
}
