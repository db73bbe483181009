// The notification and badge bodies inside a real application: clipping, the log records, the
// main window's part, and a missing notification component.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <mutex>

#include <shell/app.hpp>
#include <shell/components/notification.hpp>
#include <shell/log.hpp>
#include <shell/main_thread.hpp>

#include "fakes.hpp"
#include "notifications/clip.hpp"
#include "notifications/notifications.hpp"
#include "support/glib_fatal.hpp"

namespace {

using namespace std::chrono_literals;

// `n` characters of one, two, three and four bytes in UTF-8, in turn.
std::string chars(size_t n) {
  // Cycling through one-, two-, three- and four-byte characters makes any cut by bytes instead of
  // by characters show up as invalid UTF-8 or as a wrong character count.
  static const char* cycle[] = {"a", "\u00e9", "\u4e2d", "\U0001F600"};
  std::string s;
  for (size_t i = 0; i < n; ++i) s += cycle[i % 4];
  return s;
}
std::string repeat(const std::string& unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}
// The ellipsis is one character, and it is counted within the maximum.
const std::string ellipsis = "\u2026";
// Every White_Space character, the two GLib's own test misses (U+000B, U+0085) among them.
const std::string all_white_space =
    "\t\n\u000b\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u2028"
    "\u2029\u202f\u205f\u3000";

// One table row: a label for the trace, the input, the character limit and the exact expected
// result.
struct ClipCase {
  std::string name;
  std::string text;
  size_t max;
  std::string expected;
};

// White space is trimmed at both ends before counting, so padding never costs room. With max 120,
// 120 characters stay whole, while 121 become 119 characters plus the ellipsis, which is 120
// again. Zero-width look-alikes are not White_Space and are kept, and a limit of 1 leaves the
// ellipsis alone.
TEST(Clip, TrimsAndShortensByCharacters) {
  const std::vector<ClipCase> cases = {
      {"empty", "", 120, ""},
      {"white space only", all_white_space, 120, ""},
      {"look-alikes are kept", "\u200b\ufeffx\u180e", 120, "\u200b\ufeffx\u180e"},
      {"inner white space is kept", all_white_space + "a \u0085\u000b b" + all_white_space, 120, "a \u0085\u000b b"},
      {"119", " " + chars(119) + "\u0085", 120, chars(119)},
      {"120", "\u000b" + chars(120) + "\u3000", 120, chars(120)},
      {"121", all_white_space + chars(121) + all_white_space, 120, chars(119) + ellipsis},
      {"121 emoji", repeat("\U0001F600", 121), 120, repeat("\U0001F600", 119) + ellipsis},
      {"400", "\n" + chars(400) + "\n", 400, chars(400)},
      {"401", "\n" + chars(401) + "\n", 400, chars(399) + ellipsis},
      {"far too long", chars(5000), 400, chars(399) + ellipsis},
      {"room for the ellipsis only", "ab", 1, ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clipped = ostrel::clip(c.text, c.max);
    EXPECT_EQ(clipped, c.expected);
    // Whatever the case, the result must be valid UTF-8 and at most max characters long.
    EXPECT_TRUE(g_utf8_validate(clipped.data(), gssize(clipped.size()), nullptr));
    EXPECT_LE(size_t(g_utf8_strlen(clipped.data(), gssize(clipped.size()))), c.max);
  }
}

TEST(NotifyOutcome, SerialisesShownBeforeSound) {
  // The keys appear in the order shown, then sound, and a default outcome has both false.
  EXPECT_EQ(ostrel::to_json({.shown = true, .sound = false}).dump(), R"({"shown":true,"sound":false})");
  EXPECT_EQ(ostrel::to_json({}).dump(), R"({"shown":false,"sound":false})");
}

// ---- inside an application ----

struct Record {
  shell::log::Level level;
  std::string target;
  std::string text;
  bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << int(r.level) << " " << r.target << ": " << r.text;
}

// The records of the notification module's target.
class Records {
 public:
  // Every record is kept, whatever its target, and filtering happens in take().
  Records() {
    shell::log::set_sink([this](shell::log::Level level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mutex_);
      records_.push_back({level, std::string(target), std::string(text)});
    });
  }
  ~Records() { shell::log::set_sink(nullptr); }
  // Returns only the notification target's records since the last take and discards all the
  // others, so each take sees just the steps in between.
  std::vector<Record> take() {
    std::lock_guard lock(mutex_);
    std::vector<Record> mine;
    for (auto& r : records_)
      if (r.target == "ostrel_desktop_lib::notifications") mine.push_back(r);
    records_.clear();
    return mine;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

const std::string target = "ostrel_desktop_lib::notifications";
// Helpers that build expected records for the notification target at info and error level.
Record info(std::string text) { return {shell::log::Level::Info, target, std::move(text)}; }
Record error(std::string text) { return {shell::log::Level::Error, target, std::move(text)}; }

// GLib warnings become fatal first. A build failure is thrown, so the test fails with the
// builder's error text.
std::unique_ptr<shell::App> build_app(bool with_notification_component) {
  testsupport::make_glib_warnings_fatal();
  shell::Context ctx;
  ctx.config.identifier = "test.ostrel.notifications";
  ctx.package.name = "Sample";
  shell::Builder builder;
  if (with_notification_component) builder.component(shell::notification::component());
  auto app = builder.build(std::move(ctx));
  if (!app) throw std::runtime_error(app.error());
  return std::move(app).value();
}

// Runs the main loop until everything posted to it before now has run.
void drain_main_loop() {
  // Tasks posted to the main thread run in order, so once this flag is set everything posted
  // earlier has run. The blocking iteration waits for events instead of spinning.
  bool done = false;
  shell::post_to_main([&done] { done = true; });
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

shell::Window* open_main_window(shell::App& app) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = "about:blank";
  spec.title = "Notifications test";
  auto window = app.create_window(spec);
  if (!window) throw std::runtime_error(window.error());
  return *window;
}

// Focus comes from the window manager: run the loop until the window has it.
bool wait_for_focus(shell::Window& window) {
  // Polls without blocking for at most 30 seconds, so the test fails instead of hanging when focus
  // never arrives.
  gtk_window_present(GTK_WINDOW(window.widget));
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (window.is_focused()) return true;
    g_main_context_iteration(nullptr, FALSE);
  }
  return false;
}

// A session bus and notification service of the test's own.
struct NotificationDesktop {
  fakes::SessionBus bus;
  NotificationDesktop() { setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1); }
  fakes::NotificationService service{bus};
};

using Outcome = std::pair<bool, bool>;
// Turns an error into an exception, so the comparisons see only the shown and sound pair of a
// successful call.
Outcome outcome_of(const Result<ostrel::NotifyOutcome>& r) {
  if (!r) throw std::runtime_error(r.error());
  return {r->shown, r->sound};
}

TEST(DesktopNotify, TheMainWindowsFocusDecidesAndEveryStepIsLogged) {
  NotificationDesktop desktop;
  auto app = build_app(true);
  Records records;
  const std::optional<std::string> no_body;

  // No main window yet: no focus test.
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, " Before\n", no_body, {}, true)), Outcome(true, true));
  EXPECT_EQ(records.take(), std::vector<Record>{info("notification shown: Before")});

  shell::Window* main = open_main_window(*app);
  ASSERT_TRUE(wait_for_focus(*main));
  // The title in the record is the one received, neither trimmed nor clipped.
  const std::string long_title = "\t" + chars(130) + " ";
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, long_title, std::string("b"), {}, true)), Outcome(false, false));
  // While the main window is focused, the call is skipped when the fourth argument is unset or
  // false. A skipped call sends nothing and reports both flags false.
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, " ", no_body, false, {})), Outcome(false, false));
  EXPECT_EQ(records.take(), (std::vector<Record>{info("notification skipped, window focused: " + long_title),
                                                 info("notification skipped, window focused:  ")}));

  // Passing true as the fourth argument shows the notification despite the focus. The record holds
  // the clipped title, 119 characters and the ellipsis.
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, long_title, no_body, true, {})), Outcome(true, false));
  // A title of only white space trims to empty. Nothing is sent, nothing is logged, and both flags
  // are false even though both were requested.
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, all_white_space, no_body, true, true)), Outcome(false, false));
  EXPECT_EQ(records.take(), std::vector<Record>{info("notification shown: " + chars(119) + ellipsis)});

  // The window gone: no focus test again.
  main->destroy();
  ASSERT_EQ(app->window("main"), nullptr);
  // Once the main window is destroyed, the focus test is skipped again and the notification is
  // shown.
  EXPECT_EQ(outcome_of(ostrel::desktop_notify(*app, "After", std::string(" body "), {}, {})), Outcome(true, false));
  EXPECT_EQ(records.take(), std::vector<Record>{info("notification shown: After")});

  // The application name is this executable's file name.
  const std::vector<std::tuple<std::string, std::string, std::string>> sent = {
      {"Before", "", "{'sound-name': <'message-new-instant'>}"},
      {chars(119) + ellipsis, "", "@a{sv} {}"},
      {"After", "body", "@a{sv} {}"},
  };
  for (unsigned i = 0; i < sent.size(); ++i) {
    // Waits for the service's i-th call, so the calls must arrive in the order they were made.
    auto call = desktop.service.wait_call(i);
    EXPECT_EQ(call["app_name"], "notifications_test");
    EXPECT_EQ(call["app_icon"], "notifications_test");
    EXPECT_EQ(call["summary"], std::get<0>(sent[i]));
    EXPECT_EQ(call["body"], std::get<1>(sent[i]));
    EXPECT_EQ(call["hints"], std::get<2>(sent[i]));
  }
}

TEST(DesktopNotify, WithoutTheNotificationComponentTheCallFails) {
  auto app = build_app(false);
  Records records;
  auto r = ostrel::desktop_notify(*app, "Hello", std::nullopt, true, true);
  // The failure still leaves two records: first "shown", then the error with the same text the
  // call returned.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the notification component is not part of this application");
  EXPECT_EQ(records.take(), (std::vector<Record>{info("notification shown: Hello"),
                                                 error("notification failed: " + r.error())}));
}

// The launcher library found first on LD_LIBRARY_PATH is the complete fake (set by the test's
// CMake registration); its log and running flag are this test's own.
TEST(DesktopSetBadge, OnlyWhileThereIsAMainWindow) {
  // An empty fake launcher library. LD_LIBRARY_PATH is skipped, so the registration's setting
  // stays in force.
  fakes::LauncherLibraries launcher({});
  for (auto& [name, value] : launcher.environment())
    if (name != "LD_LIBRARY_PATH") setenv(name.c_str(), value.c_str(), 1);
  launcher.set_running(true);
  auto app = build_app(true);

  // With no main window, the call still returns true, but after draining the loop the library's
  // log shows it was never loaded.
  EXPECT_TRUE(ostrel::desktop_set_badge(*app, 5));
  drain_main_loop();
  EXPECT_EQ(launcher.log(), std::vector<std::string>{}) << "not even loaded";

  shell::Window* main = open_main_window(*app);
  // The work runs on the main loop, so the log is read only after draining. It loads the library,
  // looks up the entry named after the package, sets the count and makes it visible.
  EXPECT_TRUE(ostrel::desktop_set_badge(*app, 6));
  drain_main_loop();
  const std::vector<std::string> shown = {"load libunity.so.4", "get_default",  "running true",
                                          "entry Sample.desktop", "set_count 6", "set_count_visible true"};
  EXPECT_EQ(launcher.log(), shown);

  main->destroy();
  // Once the window is gone, setting 0 returns true but adds nothing to the log.
  EXPECT_TRUE(ostrel::desktop_set_badge(*app, 0));
  drain_main_loop();
  EXPECT_EQ(launcher.log(), shown);
}

}  // namespace
