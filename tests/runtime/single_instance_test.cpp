// The single-instance component as the first instance, on a session bus of the test's own: what
// it serves, on which thread, what it refuses, and the name given back at exit.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

#include <shell/app.hpp>
#include <shell/components/single_instance.hpp>
#include <shell/gobject.hpp>
#include <shell/log.hpp>

#include "fakes.hpp"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The well-known name, object path and interface the component is expected to serve. The tests
// call them directly over D-Bus, so they must match what the component registers.
const char* const name = "test.shell.instance.SingleInstance";
const char* const path = "/test/shell/instance/SingleInstance";
const char* const interface = "org.SingleInstance.DBus";

// The context every application here is built from, with only the identifier filled in.
shell::Context test_context() {
  shell::Context ctx;
  ctx.config.identifier = "test.shell.instance";
  return ctx;
}

// What the callback saw of one call.
struct Seen {
  // What the forwarding instance sent, compared with what the test put in the call body.
  std::vector<std::string> args;
  std::string cwd;
  // The name of the thread the callback ran on, as pthread_getname_np gives it.
  std::string thread;
  // Whether the App& passed in is the application this test built.
  bool on_app = false;
};

// The callback's side: every call recorded, each held until the test lets it return.
struct Recorder {
  // Guards every field below. The callback runs on the component's thread, while the test reads
  // from its own.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> seen;
  // How many calls the test has let return. The n-th recorded call waits until this is at least n.
  unsigned released = 0;
  // Counts callbacks that have finished, so the test can tell whether the D-Bus reply came before
  // or after the return.
  unsigned returned = 0;
  shell::App* app = nullptr;

  // Each call records what it saw, wakes wait_for_call, then blocks until released has caught up
  // with the number of calls seen. This holds the component's reply back for as long as the test
  // wants.
  shell::single_instance::Callback callback() {
    return [this](shell::App& a, const std::vector<std::string>& args, const std::string& cwd) {
      // Sixteen bytes hold the longest Linux thread name, 15 characters, plus its terminator.
      char thread[16] = {};
      pthread_getname_np(pthread_self(), thread, sizeof thread);
      std::unique_lock lock(mutex);
      seen.push_back({args, cwd, thread, &a == app});
      changed.notify_all();
      changed.wait(lock, [&] { return released >= seen.size(); });
      ++returned;
    };
  }
  // Blocks until at least count calls are recorded. The callback's notify_all wakes it.
  void wait_for_call(size_t count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return seen.size() >= count; });
  }
  // Lets the oldest still-blocked call return. The same condition variable wakes the callback's
  // wait.
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
};

// A connection of the test's own to the fake bus. It authenticates as a client and registers with
// the bus, so it gets a unique name and can call the instance. It throws with GLib's message if
// the bus cannot be reached.
shell::GRef<GDBusConnection> client(const fakes::SessionBus& bus) {
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  shell::GErrorSlot err;
  auto c = shell::GRef<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(bus.address().c_str(), flags, nullptr, nullptr, err.out()));
  if (!c) throw std::runtime_error(std::string("cannot connect: ") + err.message());
  return c;
}

// The reply's text, or "error <D-Bus error name>".
std::string call(GDBusConnection* c, const char* dest, const char* object, const char* iface, const char* method,
                 GVariant* body) {
  shell::GErrorSlot err;
  shell::GVariantPtr reply(g_dbus_connection_call_sync(c, dest, object, iface, method, body, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err.out()));
  // For an error sent back by the peer or the bus, g_dbus_error_get_remote_error gives its D-Bus
  // name. For a local failure such as a timeout it gives null, and the local message is used
  // instead.
  if (!reply) {
    shell::GCharPtr remote(g_dbus_error_get_remote_error(err.get()));
    return std::string("error ") + (remote ? remote.get() : err.message());
  }
  // Printing without type annotations makes an empty reply "()" and a boolean one "(false,)", the
  // forms the tests compare against.
  shell::GCharPtr text(g_variant_print(reply.get(), FALSE));
  return text.get();
}

// Calls the bus daemon itself, for name ownership queries and requests.
std::string call_bus(GDBusConnection* c, const char* method, GVariant* body) {
  return call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, body);
}

class FirstInstance : public testing::Test {
 protected:
  // The address variable is set before build, so the component connects to this test's bus. The
  // setup step only calls exit, so a later run_until_exit goes straight to the exit path.
  void SetUp() override {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    shell::Builder builder;
    builder.component(shell::single_instance::component(recorder.callback()));
    builder.setup([](shell::App& app) -> Result<void> {
      app.exit();
      return {};
    });
    auto built = builder.build(test_context());
    ASSERT_TRUE(built.ok()) << built.error();
    app = std::move(built).value();
    recorder.app = app.get();
  }

  // Members are destroyed in reverse order, so app, and with it the component's connection, goes
  // before the bus it is connected to.
  fakes::SessionBus bus;
  Recorder recorder;
  std::unique_ptr<shell::App> app;
};

TEST_F(FirstInstance, ServesEachCallOnItsOwnThreadAndAnswersOnceTheCallbackReturned) {
  auto c = client(bus);
  struct Forwarded {
    std::vector<std::string> args;
    std::string cwd;
  };
  // The cases cover an empty argv with an empty cwd, a single path, and non-ASCII text including
  // an empty argument. Each must arrive at the callback unchanged.
  const std::vector<Forwarded> cases = {
      {{}, ""},
      {{"/opt/Ostrel/ostrel-desktop"}, "/"},
      {{"ostrel-desktop", "ostrel://x?tab=1#top", "zw\u00f6lf \u20ac", ""}, "/tmp/d\u00e9p\u00f4t \U0001F600"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& forwarded = cases[i];
    std::vector<const char*> argv;
    for (auto& a : forwarded.args) argv.push_back(a.c_str());
    // "@as" in the format takes the ready-made array value made just before.
    GVariant* body = g_variant_new("(@ass)", g_variant_new_strv(argv.data(), gssize(argv.size())),
                                   forwarded.cwd.c_str());
    // The main thread does not run its loop here: only a thread of the component's own can answer.
    auto answer = std::async(std::launch::async, [&c, body] {
      // call_sync blocks until the reply, and the reply waits on release_one. So the call must run
      // on another thread while this one releases it.
      std::string reply = call(c.get(), name, path, interface, "ExecuteCallback", body);
      return reply;
    });
    recorder.wait_for_call(i + 1);
    // Read while the callback is still blocked, so it counts only the earlier calls.
    unsigned returned_before = recorder.returned;
    recorder.release_one();
    // "()" is the empty reply tuple, which means the method has no out arguments.
    EXPECT_EQ(answer.get(), "()");
    {
      std::lock_guard lock(recorder.mutex);
      EXPECT_EQ(returned_before, i) << "answered before the callback returned";
      // By the time the reply arrived, this call's callback had returned.
      EXPECT_EQ(recorder.returned, i + 1);
      const Seen& seen = recorder.seen.at(i);
      EXPECT_EQ(seen.args, forwarded.args);
      EXPECT_EQ(seen.cwd, forwarded.cwd);
      // The callback runs on the component's thread named "single-instance", not on the main
      // thread or a GDBus worker.
      EXPECT_EQ(seen.thread, "single-instance");
      EXPECT_TRUE(seen.on_app);
    }
  }
}

TEST_F(FirstInstance, ABodyOfAnotherTypeIsAnsweredWithAnErrorAndReachesNoCallback) {
  auto c = client(bus);
  // None of these bodies has the (as, s) signature: an empty tuple, a missing cwd, a number or an
  // extra string as second field, a plain string for argv, and bytes for argv.
  const std::vector<std::string> bodies = {"()", "(['prog', 'ostrel://x#wrong'],)", "(['prog'], 5)",
                                           "('prog', '/')", "(['prog'], '/', '')", "([byte 1], '/')"};
  for (const auto& text : bodies) {
    SCOPED_TRACE(text);
    // With no type given, g_variant_parse infers the type from the text itself.
    GVariant* body = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(call(c.get(), name, path, interface, "ExecuteCallback", body),
              "error org.freedesktop.DBus.Error.InvalidArgs");
  }
  // Only ExecuteCallback exists on the interface, so a similar name is unknown.
  EXPECT_THAT(call(c.get(), name, path, interface, "Execute", g_variant_new("(ass)", nullptr, "/")),
              StartsWith("error org.freedesktop.DBus.Error.UnknownMethod"));
  std::lock_guard lock(recorder.mutex);
  // No rejected body may have reached the callback.
  EXPECT_TRUE(recorder.seen.empty());
}

TEST_F(FirstInstance, DescribesItsInterfaceAndAnswersThePeerInterface) {
  auto c = client(bus);
  shell::GErrorSlot err;
  shell::GVariantPtr reply(g_dbus_connection_call_sync(c.get(), name, path, "org.freedesktop.DBus.Introspectable",
                                                       "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
                                                       G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, err.out()));
  ASSERT_TRUE(reply) << err.message();
  const char* xml = nullptr;
  g_variant_get(reply.get(), "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, err.out());
  ASSERT_NE(node, nullptr) << err.message();
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, interface);
  ASSERT_NE(info, nullptr) << xml;
  GDBusMethodInfo* method = g_dbus_interface_info_lookup_method(info, "ExecuteCallback");
  ASSERT_NE(method, nullptr) << xml;
  // in_args is a null-terminated array, so a null third entry means exactly two in arguments.
  ASSERT_NE(method->in_args[0], nullptr);
  ASSERT_NE(method->in_args[1], nullptr);
  EXPECT_EQ(method->in_args[2], nullptr);
  EXPECT_STREQ(method->in_args[0]->name, "argv");
  EXPECT_STREQ(method->in_args[0]->signature, "as");
  EXPECT_STREQ(method->in_args[1]->name, "cwd");
  EXPECT_STREQ(method->in_args[1]->signature, "s");
  // Either form of an empty out list is allowed: no array at all, or an array holding only its
  // terminator.
  EXPECT_EQ(method->out_args == nullptr || method->out_args[0] == nullptr, true);
  g_dbus_node_info_unref(node);

  // Ping on the standard Peer interface is answered with an empty tuple.
  EXPECT_EQ(call(c.get(), name, path, "org.freedesktop.DBus.Peer", "Ping", nullptr), "()");
}

TEST_F(FirstInstance, KeepsTheNameAgainstAReplacementAndGivesItBackAtExit) {
  auto c = client(bus);
  std::string owner = call_bus(c.get(), "GetNameOwner", g_variant_new("(s)", name));
  ASSERT_THAT(owner, StartsWith("(':")) << owner;
  // Strips "('" and "',)" from the printed reply, so "(':1.5',)" gives ":1.5", the instance's
  // unique connection name.
  std::string unique = owner.substr(2, owner.size() - 5);

  // Flags 2 (replace the owner) and 4 (do not queue): refused, as the owner did not allow it.
  EXPECT_EQ(call_bus(c.get(), "RequestName", g_variant_new("(su)", name, 6u)), "(3,)");
  EXPECT_EQ(call_bus(c.get(), "GetNameOwner", g_variant_new("(s)", name)), owner);

  EXPECT_FALSE(app->run_until_exit(nullptr));
  // This process goes on, so only the clean-up can have given back the name and the connection.
  EXPECT_EQ(call_bus(c.get(), "NameHasOwner", g_variant_new("(s)", name)), "(false,)");
  // The unique name also having no owner shows the component's connection itself was closed, not
  // just the well-known name released.
  EXPECT_EQ(call_bus(c.get(), "NameHasOwner", g_variant_new("(s)", unique.c_str())), "(false,)");
}

// The exit begins by giving the name back, before any later component sees the exit; a call that
// still reaches the instance then (by its unique name) is refused as exiting and reaches nothing.
TEST(ExitingInstance, GivesTheNameBackFirstAndRefusesLaterCalls) {
  fakes::SessionBus bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  auto c = client(bus);
  // Must stay false: the call made during exit may not reach the callback.
  bool called = false;
  std::string unique;
  std::string owned_at_exit, refused_at_exit;
  shell::Builder builder;
  builder.component(shell::single_instance::component(
      [&called](shell::App&, const std::vector<std::string>&, const std::string&) { called = true; }));
  builder.component(shell::Component{
      .name = "probe",
      .on_event =
          [&](shell::App&, const shell::RunEvent& event) {
            // The probe is registered after the single-instance component, so it sees Exit only
            // after that component has handled it.
            if (event.kind != shell::RunEventKind::Exit) return;
            owned_at_exit = call_bus(c.get(), "NameHasOwner", g_variant_new("(s)", name));
            // Addressed to the unique name, since the well-known name is already given back by
            // then. The lambda captures unique by reference, so it sees the value set after build.
            refused_at_exit = call(c.get(), unique.c_str(), path, interface, "ExecuteCallback",
                                   g_variant_new("(@ass)", g_variant_new_strv(nullptr, 0), "/"));
          },
  });
  builder.setup([](shell::App& app) -> Result<void> {
    app.exit();
    return {};
  });
  auto built = builder.build(test_context());
  ASSERT_TRUE(built.ok()) << built.error();
  auto app = std::move(built).value();
  std::string owner = call_bus(c.get(), "GetNameOwner", g_variant_new("(s)", name));
  ASSERT_THAT(owner, StartsWith("(':")) << owner;
  // The same parsing of the printed owner as in the test above.
  unique = owner.substr(2, owner.size() - 5);

  EXPECT_FALSE(app->run_until_exit(nullptr));
  EXPECT_EQ(owned_at_exit, "(false,)");
  EXPECT_EQ(refused_at_exit, "error org.SingleInstance.DBus.Error.Exiting");
  EXPECT_FALSE(called);
}

// A closing window's X window goes before the toolkit reports the window removed. A launch that
// no longer sees the last window must find the name free then, or it would hand its link to an
// instance that drops it: the name is given back before the window leaves the screen.
TEST(ExitingInstance, GivesTheNameBackBeforeTheLastWindowLeavesTheScreen) {
  fakes::SessionBus bus;
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  // It lives on this frame and is passed by pointer to the unrealize handler, which runs within
  // run_until_exit below.
  struct Probe {
    shell::GRef<GDBusConnection> c;
    std::string owned_when_unrealized;
  } probe{client(bus), {}};
  shell::Builder builder;
  builder.component(
      shell::single_instance::component([](shell::App&, const std::vector<std::string>&, const std::string&) {}));
  // Opens a window named "main" and shows it. The two handlers then close it once it is mapped and
  // record name ownership when it is unrealized.
  builder.setup([&probe](shell::App& app) -> Result<void> {
    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = "about:blank";
    auto w = app.create_window(spec);
    if (!w) return fail(w.error());
    GtkWidget* widget = app.window("main")->widget;
    // Connected after the component's handlers, so it runs after them.
    g_signal_connect(widget, "unrealize", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* p = static_cast<Probe*>(data);
                       // The ownership seen when the X window goes, the moment the test requires
                       // the name to be free.
                       p->owned_when_unrealized = call_bus(p->c.get(), "NameHasOwner", g_variant_new("(s)", name));
                     }),
                     &probe);
    // On the screen (the page would show it once loaded), then closed as the user would.
    g_signal_connect(widget, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       // The close is requested from an idle callback, once the map-event handler
                       // has returned. The data pointer is the App passed to setup.
                       g_idle_add(
                           [](gpointer a) -> gboolean {
                             static_cast<shell::App*>(a)->window("main")->request_close();
                             return G_SOURCE_REMOVE;
                           },
                           data);
                       return FALSE;
                     }),
                     &app);
    gtk_widget_show(widget);
    return {};
  });
  auto built = builder.build(test_context());
  ASSERT_TRUE(built.ok()) << built.error();
  auto app = std::move(built).value();
  // The name must be held before the run, so a "false" seen later can only come from the exit.
  ASSERT_EQ(call_bus(probe.c.get(), "NameHasOwner", g_variant_new("(s)", name)), "(true,)");

  EXPECT_FALSE(app->run_until_exit(nullptr));
  EXPECT_EQ(probe.owned_when_unrealized, "(false,)");
}

// Without a usable bus the application is built all the same, with the reason in a warning.
struct Unusable {
  std::string label;
  std::string address;  // "@" stands for a socket path nobody listens on
  std::string warning;
};

// Makes gtest print the case's label rather than the struct's bytes.
void PrintTo(const Unusable& u, std::ostream* out) { *out << u.label; }

class UnusableBus : public testing::TestWithParam<Unusable> {};

TEST_P(UnusableBus, LaunchesUnguardedWithAWarning) {
  testsupport::TempDir dir("ostrel-no-bus");
  std::string address = GetParam().address;
  // A socket path in a fresh temporary directory, where no bus is listening.
  if (address == "@") address = fakes::SessionBus::address_of(dir.path() / "bus");
  setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  std::vector<std::string> warnings;
  // Collects only warnings from the single_instance target, so any other log output does not
  // change the count.
  shell::log::set_sink([&warnings](shell::log::Level level, std::string_view target, std::string_view text) {
    if (level == shell::log::Level::Warn && target == "shell::single_instance") warnings.emplace_back(text);
  });
  bool called = false;
  shell::Builder builder;
  builder.component(shell::single_instance::component(
      [&called](shell::App&, const std::vector<std::string>&, const std::string&) { called = true; }));
  auto built = builder.build(test_context());
  // The sink is reset before any ASSERT can return, so it never outlives the local warnings vector
  // it writes to.
  shell::log::set_sink(nullptr);
  ASSERT_TRUE(built.ok()) << built.error();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_THAT(warnings[0], StartsWith(GetParam().warning));
  EXPECT_GT(warnings[0].size(), GetParam().warning.size()) << "the reason follows";
  EXPECT_FALSE(called);
}

// The empty first argument leaves the instantiation without a prefix, and each test is named by
// its case's label.
INSTANTIATE_TEST_SUITE_P(
    , UnusableBus,
    testing::Values(
        Unusable{"NotAnAddress", "not an address", "single-instance: invalid D-Bus session address, launching normally: "},
        Unusable{"Empty", "", "single-instance: invalid D-Bus session address, launching normally: "},
        Unusable{"UnknownTransport", "carrier-pigeon:coop=1",
                 "single-instance: invalid D-Bus session address, launching normally: "},
        Unusable{"NobodyListens", "@", "single-instance: D-Bus session bus unavailable, launching normally: "}),
    [](const testing::TestParamInfo<Unusable>& info) { return info.param.label; });

// DBUS_SESSION_BUS_ADDRESS is used as it is whenever it is set, even to an empty string. Otherwise
// the address is XDG_RUNTIME_DIR plus "/bus", with ',', ';', '=', '%' and space percent-escaped.
// Without either, it is /run/user/<effective uid>/bus.
TEST(SessionBusAddress, FromTheVariableTheRuntimeDirectoryOrTheUserId) {
  struct Case {
    std::optional<std::string> session;
    std::optional<std::string> runtime_dir;
    std::string address;
  };
  const std::string by_uid = "unix:path=/run/user/" + std::to_string(geteuid()) + "/bus";
  const std::vector<Case> cases = {
      {"unix:path=/somewhere/else", "/run/user/1000", "unix:path=/somewhere/else"},
      {"", "/run/user/1000", ""},
      {std::nullopt, "/run/user/1000", "unix:path=/run/user/1000/bus"},
      // Address syntax in the directory's name stays part of the path.
      {std::nullopt, "/tmp/a,b;c=d%e f", "unix:path=/tmp/a%2Cb%3Bc%3Dd%25e%20f/bus"},
      {std::nullopt, std::nullopt, by_uid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // Both variables are set or unset on each case, so no case depends on what an earlier one left
    // in the environment.
    if (c.session)
      setenv("DBUS_SESSION_BUS_ADDRESS", c.session->c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (c.runtime_dir)
      setenv("XDG_RUNTIME_DIR", c.runtime_dir->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(shell::single_instance::session_bus_address(), c.address);
  }
}

}  // namespace
