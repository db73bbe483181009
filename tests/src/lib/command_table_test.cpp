// The five page commands through the real channel and the program's grants: decoding by name,
// strict types, and refusals that never reach a body.
#include <gtest/gtest.h>

#include <manifest/permissions.hpp>
#include <shell/main_thread.hpp>

#include "lib/command_table.hpp"
#include "web_test_app.hpp"

namespace {

using shell::Json;
using webtest::WebTestApp;

// What the bodies were called with, in order.
std::vector<Json> calls;

// The two overloads turn an absent optional into the marker "<absent>", so a recorded call shows
// whether the decoder passed a value or nothing. For example, force: null decodes to absent and is
// recorded as "<absent>", not as false.
std::string opt(const std::optional<std::string>& v) { return v ? *v : "<absent>"; }
Json opt(std::optional<bool> v) { return v ? Json(*v) : Json("<absent>"); }

// Each body appends what it received to the global calls and answers according to its input, so
// the tests can check both decoding and how a body's result travels back. A title of "fail" yields
// the error "it failed", and an action of "broken" yields an agent_error object.
ostrel::CommandBodies recording_bodies() {
  ostrel::CommandBodies b;
  b.desktop_notify = [](shell::App&, const std::string& title, const std::optional<std::string>& body,
                        std::optional<bool> force, std::optional<bool> sound) -> Result<ostrel::NotifyOutcome> {
    calls.push_back({{"notify", title}, {"body", opt(body)}, {"force", opt(force)}, {"sound", opt(sound)}});
    if (title == "fail") return fail("it failed");
    // With sound absent, value_or gives false. That is why the case with sound: null expects
    // {"shown": true, "sound": false}.
    return ostrel::NotifyOutcome{.shown = true, .sound = sound.value_or(false)};
  };
  b.desktop_set_badge = [](shell::App&, uint32_t count) -> Result<void> {
    calls.push_back({{"badge", count}});
    return {};
  };
  b.ai_bridge_info = [] {
    calls.push_back({{"info", true}});
    return Json{{"available", false}};
  };
  b.ai_bridge_pick_folder = [](shell::App&, const std::string& window, std::optional<std::string> title,
                               std::function<void(std::optional<std::string>)> done) {
    calls.push_back({{"pick", window}, {"title", opt(title)}});
    // The callback gets "/chosen" whenever a title is present, even an empty one. Without a title
    // it gets nullopt, which the page receives as null: {"ok": null} in the cases.
    done(title ? std::optional<std::string>("/chosen") : std::nullopt);
  };
  b.ai_bridge_call = [](shell::App&, ostrel::AgentBridge&, std::string action, Json params, Json context,
                        std::function<void(Result<Json, Json>)> done) {
    // The body runs on the main loop, so the program's own must never block.
    calls.push_back({{"call", action}, {"params", params}, {"context", context}, {"main_thread", shell::on_main_thread()}});
    // Returning here keeps done to a single call for "broken", so the page gets the error and not
    // also the answer 42.
    if (action == "broken") return done(Err{Json{{"code", "agent_error"}, {"message", "m"}}});
    done(Json{{"answer", 42}});
  };
  return b;
}

// The suite shares one application, customized and opened once in SetUpTestSuite. Because calls is
// a global that outlives each test, SetUp empties it before every test.
class CommandTable : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WebTestApp::customize([](shell::Builder& builder, shell::Context& ctx, const std::string& origin) {
      // The access table built for this origin holds the grants the ACL checks. The refusals in
      // RefusedCallsReachNoBody come from it, not from the bodies.
      ctx.access = ostrel::manifest::build_access_table(origin);
      // An AgentBridge is managed because ai_bridge_call's signature takes one. The recording body
      // receives it but never touches it.
      builder.manage(std::make_shared<ostrel::AgentBridge>());
      builder.invoke_handler(ostrel::command_table(recording_bodies()));
    });
    WebTestApp::get().open("main");
  }
  void SetUp() override { calls.clear(); }

  // Invokes from the page and gives {"ok": value} or {"err": error}.
  Json invoke(const std::string& cmd, const std::string& args, const std::string& window = "main") {
    // cmd and args are spliced into the script as source text, so args is a JavaScript expression
    // rather than JSON, and a cmd containing a quote would break the script. A rejected invoke
    // returns its rejection value under "err".
    return WebTestApp::get().run(window, "try { return {ok: await __SHELL_INTERNALS__.invoke('" + cmd + "', " + args +
                                             ")}; } catch (e) { return {err: e}; }");
  }
};

TEST_F(CommandTable, DecodesByNameWithStrictTypes) {
  const std::string no_title =
      "invalid args `title` for command `desktop_notify`: command desktop_notify missing required key title";
  struct Case {
    std::string cmd, args;
    Json outcome;
    std::vector<Json> calls;
  };
  // Each case gives the page's expected result and the exact calls the bodies should record. An
  // empty list means decoding refused the call before any body ran.
  const std::vector<Case> cases = {
      {"desktop_notify", "{}", {{"err", no_title}}, {}},
      // A JSON array (an object's own wire form here; a bare array would travel as bytes) counts as no keys.
      {"desktop_notify", "{__SHELL_TO_IPC_KEY__: () => ['t']}", {{"err", no_title}}, {}},
      {"desktop_notify", "{title: 't', force: null, sound: null}", {{"ok", {{"shown", true}, {"sound", false}}}},
       {{{"notify", "t"}, {"body", "<absent>"}, {"force", "<absent>"}, {"sound", "<absent>"}}}},
      {"desktop_notify", "{title: '', body: 'b', force: true, sound: true, extra: {deep: 1}}",
       {{"ok", {{"shown", true}, {"sound", true}}}},
       {{{"notify", ""}, {"body", "b"}, {"force", true}, {"sound", true}}}},
      {"desktop_notify", "{title: null}",
       {{"err", "invalid args `title` for command `desktop_notify`: invalid type: null, expected a string"}}, {}},
      {"desktop_notify", "{title: 't', force: 'yes'}",
       {{"err", "invalid args `force` for command `desktop_notify`: invalid type: string \"yes\", expected a boolean"}}, {}},
      {"desktop_notify", "{title: 'fail'}", {{"err", "it failed"}},
       {{{"notify", "fail"}, {"body", "<absent>"}, {"force", "<absent>"}, {"sound", "<absent>"}}}},
      {"desktop_notify", "new Uint8Array([1])",
       {{"err", "invalid args `title` for command `desktop_notify`: command desktop_notify expected a value for key "
                "title but the IPC call used a bytes payload"}},
       {}},
      {"desktop_set_badge", "{count: 4294967295}", {{"ok", nullptr}}, {{{"badge", 4294967295u}}}},
      {"desktop_set_badge", "{count: 0}", {{"ok", nullptr}}, {{{"badge", 0}}}},
      {"desktop_set_badge", "{count: 4294967296}",
       {{"err", "invalid args `count` for command `desktop_set_badge`: invalid value: integer `4294967296`, expected u32"}}, {}},
      {"desktop_set_badge", "{count: -1}",
       {{"err", "invalid args `count` for command `desktop_set_badge`: invalid value: integer `-1`, expected u32"}}, {}},
      {"desktop_set_badge", "{count: 2.5}",
       {{"err", "invalid args `count` for command `desktop_set_badge`: invalid type: floating point `2.5`, expected u32"}}, {}},
      {"desktop_set_badge", "{count: '3'}",
       {{"err", "invalid args `count` for command `desktop_set_badge`: invalid type: string \"3\", expected u32"}}, {}},
      {"desktop_set_badge", "{}",
       {{"err", "invalid args `count` for command `desktop_set_badge`: command desktop_set_badge missing required key count"}}, {}},
      {"ai_bridge_info", "new Uint8Array([1])", {{"ok", {{"available", false}}}}, {{{"info", true}}}},
      {"ai_bridge_pick_folder", "{}", {{"ok", nullptr}}, {{{"pick", "main"}, {"title", "<absent>"}}}},
      {"ai_bridge_pick_folder", "{title: ''}", {{"ok", "/chosen"}}, {{{"pick", "main"}, {"title", ""}}}},
      {"ai_bridge_pick_folder", "new Uint8Array([1])",
       {{"err", "invalid args `title` for command `ai_bridge_pick_folder`: command ai_bridge_pick_folder expected a "
                "value for key title but the IPC call used a bytes payload"}},
       {}},
      {"ai_bridge_call", "{params: {a: 1}}",
       {{"err", "invalid args `action` for command `ai_bridge_call`: command ai_bridge_call missing required key action"}}, {}},
      {"ai_bridge_call", "{action: 'go', params: null}", {{"ok", {{"answer", 42}}}},
       {{{"call", "go"}, {"params", Json::object()}, {"context", Json::object()}, {"main_thread", true}}}},
      {"ai_bridge_call", "{action: 'go', params: [1, 'x'], context: 'c'}", {{"ok", {{"answer", 42}}}},
       {{{"call", "go"}, {"params", {1, "x"}}, {"context", "c"}, {"main_thread", true}}}},
      {"ai_bridge_call", "{action: 'broken'}", {{"err", {{"code", "agent_error"}, {"message", "m"}}}},
       {{{"call", "broken"}, {"params", Json::object()}, {"context", Json::object()}, {"main_thread", true}}}},
  };
  // calls is cleared per case so each comparison covers that case's calls alone, independent of
  // earlier cases in the same test.
  for (const auto& c : cases) {
    calls.clear();
    EXPECT_EQ(invoke(c.cmd, c.args), c.outcome) << c.cmd << " " << c.args;
    EXPECT_EQ(calls, c.calls) << c.cmd << " " << c.args;
  }
}

// Every refusal here expects the ACL message and no body call. The names tried are an upper-case
// name, a name with a trailing space, and an unlisted plugin command. The popup window is also
// refused commands that main is allowed.
TEST_F(CommandTable, RefusedCallsReachNoBody) {
  auto& t = WebTestApp::get();
  EXPECT_EQ(invoke("DESKTOP_NOTIFY", "{title: 't'}"), (Json{{"err", "Command DESKTOP_NOTIFY not allowed by ACL"}}));
  EXPECT_EQ(invoke("desktop_notify ", "{title: 't'}"), (Json{{"err", "Command desktop_notify  not allowed by ACL"}}));
  EXPECT_EQ(invoke("plugin:dialog|message", "{message: 'm'}"),
            (Json{{"err", "Command plugin:dialog|message not allowed by ACL"}}));
  EXPECT_EQ(t.run("main", "return confirm('sure?');"), false);
  // The popup exists only for these two checks and is closed again, so later tests in the shared
  // application see only main.
  t.open("popup-0");
  EXPECT_EQ(invoke("desktop_notify", "{title: 't'}", "popup-0"), (Json{{"err", "Command desktop_notify not allowed by ACL"}}));
  EXPECT_EQ(invoke("ai_bridge_info", "{}", "popup-0"), (Json{{"err", "Command ai_bridge_info not allowed by ACL"}}));
  t.close("popup-0");
  // One final check covers every refusal above. On failure it prints whatever reached a body as
  // JSON.
  EXPECT_TRUE(calls.empty()) << Json(calls).dump();
}

}  // namespace
