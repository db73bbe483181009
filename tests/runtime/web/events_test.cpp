// Events from native code to pages: listeners, targets, the close request and stale listeners.
#include <gtest/gtest.h>

#include <algorithm>

#include <shell/events.hpp>
#include <shell/main_thread.hpp>

#include "support/eventually.hpp"
#include "support/x11.hpp"
#include "web_test_app.hpp"

namespace {

using webtest::Json;
using webtest::WebTestApp;

// A script for every document of a window: whether the page cache brought the document back.
const std::string pageshow_recorder = "addEventListener('pageshow', (e) => { window.restored = e.persisted; });";

// Makes the page keep its own registry of "ping" listeners, so that it sees which ids a delivery
// looks up (in `named`). Run before the document's first listen.
const char* record_named_ping_ids = R"js(
    window.named = [];
    const ping = new Proxy(Object.create(null), {
      get(listeners, key) {
        if (typeof key === 'string') named.push(Number(key));
        return listeners[key];
      },
    });
    const registry = Object.create(null);
    Object.defineProperty(registry, 'ping', { value: ping });
    Object.defineProperty(window, '__internal_unstable_listeners_object_id__', { value: registry });
    return null;
  )js";

// Registers a listener that reports every event it gets under `report`.
std::string listen(const std::string& event, const std::string& target, const std::string& report) {
  return "return await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: " + Json(event).dump() +
         ", target: " + target + ", handler: __SHELL_INTERNALS__.transformCallback((e) => "
         "__SHELL_INTERNALS__.invoke('report', {name: " + Json(report).dump() + ", value: e}))});";
}

TEST(Events, EachListenerGetsTheEventWithItsOwnId) {
  auto& t = WebTestApp::get();
  t.open("main");
  Json first = t.run("main", listen("ai-bridge-event", "{kind: 'Any'}", "got"));
  Json second = t.run("main", listen("ai-bridge-event", "{kind: 'App'}", "got"));
  ASSERT_TRUE(first.is_number() && second.is_number());
  EXPECT_NE(first, second);
  ASSERT_TRUE(t.app().events().emit_all("ai-bridge-event", Json{{"step", 1}}).ok());
  std::set<Json> ids;
  for (int i = 0; i < 2; ++i) {
    auto e = t.wait_report("got");
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["event"], "ai-bridge-event");
    EXPECT_EQ((*e)["payload"], (Json{{"step", 1}}));
    ids.insert((*e)["id"]);
  }
  EXPECT_EQ(ids, (std::set<Json>{first, second}));

  // Unlisten takes one away; the other still hears.
  t.run("main", "return await __SHELL_INTERNALS__.invoke('plugin:event|unlisten', {event: 'ai-bridge-event', eventId: " +
                    first.dump() + "});");
  ASSERT_TRUE(t.app().events().emit_all("ai-bridge-event", 2).ok());
  auto only = t.wait_report("got");
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)["id"], second);
  t.close("main");
}

TEST(Events, WindowEventsReachAnyAndTheirWindowButNotApp) {
  auto& t = WebTestApp::get();
  t.open("main");
  Json app_listener = t.run("main", listen("shell://resize", "{kind: 'App'}", "app"));
  Json window_listener = t.run("main", listen("shell://resize", "{kind: 'Window', label: 'main'}", "window"));
  Json other_window = t.run("main", listen("shell://resize", "{kind: 'Window', label: 'other'}", "other"));
  Json any_listener = t.run("main", listen("shell://resize", "{kind: 'Any'}", "any"));
  ASSERT_TRUE(t.app().events().emit_to_window("shell://resize", Json{{"width", 1}, {"height", 2}}, "main").ok());
  // Reports arrive in delivery order, so once "any" is in every earlier one is too.
  ASSERT_TRUE(t.wait_report("window"));
  ASSERT_TRUE(t.wait_report("any"));
  EXPECT_FALSE(t.wait_report("app", std::chrono::milliseconds(0)));
  EXPECT_FALSE(t.wait_report("other", std::chrono::milliseconds(0)));
  // Emitting to all reaches the App listener as well.
  ASSERT_TRUE(t.app().events().emit_all("shell://resize", 0).ok());
  EXPECT_TRUE(t.wait_report("app"));
  t.close("main");
}

TEST(Events, AWindowListenerForTheCloseRequestHoldsTheWindowOpen) {
  auto& t = WebTestApp::get();
  shell::Window* w = t.open("test-close");
  t.run("test-close", listen("shell://close-requested", "{kind: 'Any'}", "any-close"));
  Json id = t.run("test-close", listen("shell://close-requested", "{kind: 'Window', label: 'test-close'}", "close"));
  w->request_close();
  ASSERT_TRUE(t.wait_report("close"));
  EXPECT_NE(t.app().window("test-close"), nullptr) << "the page decides when to close";
  // The page lets go of the request and closes the window itself.
  t.run("test-close", "await __SHELL_INTERNALS__.invoke('plugin:event|unlisten', {event: 'shell://close-requested', "
                      "eventId: " + id.dump() + "}); __SHELL_INTERNALS__.invoke('plugin:window|close'); return null;");
  EXPECT_TRUE(t.pump_until([&] { return t.app().window("test-close") == nullptr; }));

  // An "Any" listener alone does not hold the window.
  w = t.open("test-close-any");
  t.run("test-close-any", listen("shell://close-requested", "{kind: 'Any'}", "any-only"));
  w->request_close();
  EXPECT_TRUE(t.pump_until([&] { return t.app().window("test-close-any") == nullptr; }));
}

TEST(Events, OnlyTheShownDocumentsCloseListenersHoldTheWindow) {
  auto& t = WebTestApp::get();
  const std::string label = "test-close-navigated";
  const std::string window_target = "{kind: 'Window', label: '" + label + "'}";
  shell::Window* w = t.open(label);
  t.run(label, listen("shell://close-requested", window_target, "first-document"));
  t.navigate(label, "location.href = '/second.html'");

  // The document shown now listens too: it holds the window and hears the request.
  Json id = t.run(label, listen("shell://close-requested", window_target, "second-document"));
  w->request_close();
  ASSERT_TRUE(t.wait_report("second-document"));
  EXPECT_NE(t.app().window(label), nullptr);

  // Once it lets go, the first document's registration, still on record, holds nothing.
  t.run(label, "return await __SHELL_INTERNALS__.invoke('plugin:event|unlisten', {event: 'shell://close-requested', "
               "eventId: " + id.dump() + "});");
  w->request_close();
  EXPECT_TRUE(t.pump_until([&] { return t.app().window(label) == nullptr; })) << "the user could not close the window";
  EXPECT_FALSE(t.wait_report("first-document", std::chrono::milliseconds(0)));
}

TEST(Events, ADocumentBackFromThePageCacheStillHoldsItsWindow) {
  auto& t = WebTestApp::get();
  const std::string label = "test-close-restored";
  shell::Window* w = t.open(label);
  t.run(label, "window.addEventListener('pageshow', (e) => { window.restored = e.persisted; }); return null;");
  t.run(label, listen("shell://close-requested", "{kind: 'Window', label: '" + label + "'}", "restored-document"));
  t.navigate(label, "location.href = '/second.html'");
  t.navigate(label, "history.back()");
  ASSERT_EQ(t.run(label, "return window.restored === true;"), true) << "the page cache kept the document";
  w->request_close();
  ASSERT_TRUE(t.wait_report("restored-document"));
  EXPECT_NE(t.app().window(label), nullptr) << "its listener is alive and decides";
  t.close(label);
}

// Walks seven entries forward and comes back with history.go(-7). The page cache keeps only the
// last few pages, so the document of the first entry is loaded afresh.
void walk_seven_and_return(WebTestApp& t, const std::string& label) {
  for (int entry = 1; entry <= 7; ++entry)
    t.navigate(label, "location.href = '/second.html?" + std::to_string(entry) + "'");
  t.navigate(label, "history.go(-7)");
  ASSERT_EQ(t.run(label, "return window.restored;"), false) << "the page cache kept the document";
}

void close_from_window_manager(const std::string& title) {
  auto window = testsupport::wait_for_window_with_title(title);
  ASSERT_TRUE(window) << title;
  testsupport::close_window(*window);
}

TEST(Events, AfterAHistoryReturnOnlyTheShownDocumentsListenerHoldsTheClose) {
  auto& t = WebTestApp::get();
  // The document that listened is gone: nothing holds the window.
  const std::string label = "test-close-history";
  t.open(label, "/blank.html", {pageshow_recorder});
  t.run(label, listen("shell://close-requested", "{kind: 'Window', label: '" + label + "'}", "gone-document"));
  walk_seven_and_return(t, label);
  close_from_window_manager(label);
  EXPECT_TRUE(t.pump_until([&] { return t.app().window(label) == nullptr; })) << "the close was held";
  EXPECT_FALSE(t.wait_report("gone-document", std::chrono::milliseconds(0)));

  // A document that listens from its first script, loaded afresh, holds the window itself.
  const std::string listening = "test-close-history-listening";
  t.open(listening, "/close-listener.html", {pageshow_recorder});
  ASSERT_TRUE(t.wait_report("listening"));
  walk_seven_and_return(t, listening);
  ASSERT_TRUE(t.wait_report("listening"));
  close_from_window_manager(listening);
  ASSERT_TRUE(t.wait_report("close-heard"));
  EXPECT_NE(t.app().window(listening), nullptr) << "its listener decides";
  t.close(listening);
}

// A single-page application adds history entries itself, follows a link to another page and comes
// back from the page cache into the entry it added last: its listeners still hear, and its close
// listener still decides. The list keeps a hundred entries, so after a hundred more the entry the
// document was loaded for has left it.
TEST(Events, ADocumentBackFromThePageCacheIntoAnEntryItAddedKeepsItsListeners) {
  auto& t = WebTestApp::get();
  struct Case {
    std::string label;
    std::string add_entries;  // run in the document
    Json history_length;
    std::string go_back;
    std::string entry;  // location.search + location.hash of the entry it comes back to
  };
  const Case cases[] = {
      {"test-spa-long", "for (let i = 1; i <= 100; ++i) history.pushState(i, '', '?' + i);", 100, "history.back()",
       "?100"},
      {"test-spa-replaced", "history.pushState(1, '', '?one'); history.pushState(2, '', '?two'); "
                            "history.replaceState(3, '', '?three');",
       3, "history.go(-1)", "?three"},
      {"test-spa-fragment", "history.pushState(1, '', '?one'); location.hash = 'part';", 3, "history.back()",
       "?one#part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t.open(c.label, "/blank.html", {pageshow_recorder});
    t.run(c.label, listen("ai-bridge-event", "{kind: 'Any'}", c.label + "-event"));
    t.run(c.label, listen("shell://close-requested", "{kind: 'Window', label: '" + c.label + "'}", c.label + "-close"));
    t.run(c.label, c.add_entries);
    // history.length asks the view's list, which learns of each entry over the engine's message
    // channel: on a loaded machine it was seen trailing the last pushState (56 after 100).
    Json length;
    const auto counted = [&] { return (length = t.run(c.label, "return history.length;")) == c.history_length; };
    ASSERT_TRUE(testsupport::eventually(counted)) << "history.length " << length;
    t.navigate(c.label, "location.href = '/second.html'");
    t.navigate(c.label, c.go_back);
    ASSERT_EQ(t.run(c.label, "return window.restored;"), true) << "the page cache let the document go";
    ASSERT_EQ(t.run(c.label, "return location.search + location.hash;"), c.entry);

    ASSERT_TRUE(t.app().events().emit_all("ai-bridge-event", c.label).ok());
    auto heard = t.wait_report(c.label + "-event");
    EXPECT_EQ(heard ? (*heard)["payload"] : Json(), c.label) << "the event was lost";
    close_from_window_manager(c.label);
    EXPECT_TRUE(t.wait_report(c.label + "-close"));
    EXPECT_NE(t.app().window(c.label), nullptr) << "the close was not held";
    t.close(c.label);
  }
}

// A page that listens once per load and walks a ring of eight history entries, each loaded afresh
// on every visit: a delivery looks up no more ids than the history has entries.
TEST(Events, RegistrationsStayBoundedThroughHistoryReturns) {
  auto& t = WebTestApp::get();
  const std::string label = "test-history-ring";
  constexpr int entries = 8;
  constexpr int visits = 3 * entries;
  const std::string listen_once = listen("ping", "{kind: 'Any'}", "ping-earlier");
  t.open(label, "/blank.html?0", {pageshow_recorder});
  t.run(label, listen_once);
  for (int entry = 1; entry < entries; ++entry) {
    t.navigate(label, "location.href = '/blank.html?" + std::to_string(entry) + "'");
    t.run(label, listen_once);
  }
  for (int visit = 0; visit < visits; ++visit) {
    // From the last entry round to the first, then on to the next.
    t.navigate(label, visit % entries == 0 ? "history.go(-" + std::to_string(entries - 1) + ")" : "history.go(1)");
    ASSERT_EQ(t.run(label, "return window.restored;"), false) << "visit " << visit << ": the page cache kept it";
    if (visit + 1 < visits) t.run(label, listen_once);
  }
  t.run(label, record_named_ping_ids);
  Json id = t.run(label, listen("ping", "{kind: 'Any'}", "ping"));
  ASSERT_TRUE(t.app().events().emit_all("ping", 1).ok());
  ASSERT_TRUE(t.wait_report("ping"));
  ASSERT_EQ(t.run(label, "return history.length;"), entries);
  Json named = t.run(label, "return named;");
  EXPECT_LE(named.size(), size_t(entries)) << named;
  EXPECT_NE(std::find(named.begin(), named.end(), id), named.end()) << named;
  EXPECT_FALSE(t.wait_report("ping-earlier", std::chrono::milliseconds(0)));
  t.close(label);
}

TEST(Events, NamesAreCheckedAndTheEmptyNameIsAccepted) {
  auto& t = WebTestApp::get();
  t.open("main");
  EXPECT_EQ(t.run("main", "try { await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: 'has blank', "
                          "target: {kind: 'Any'}, handler: 1}); } catch (e) { return e; }"),
            "invalid args `event` for command `listen`: only alphanumeric, '-', '/', ':', '_' permitted for event names: "
            "has blank");
  EXPECT_TRUE(t.run("main", listen("", "{kind: 'Any'}", "empty")).is_number());
  EXPECT_TRUE(t.run("main", listen("ünïcödé-名前/x:y_z", "{kind: 'Any'}", "unicode")).is_number());
  EXPECT_FALSE(t.app().events().emit_all("bad name", 1).ok());
  EXPECT_FALSE(t.app().events().emit_all("quote'd", 1).ok());
  // Only local pages may emit.
  EXPECT_EQ(t.run("main", "try { await __SHELL_INTERNALS__.invoke('plugin:event|emit_to', {event: 'x', target: {kind: 'Any'}}); } "
                          "catch (e) { return e; }"),
            "Command plugin:event|emit_to not allowed by ACL");
  t.close("main");
}

TEST(Events, ListenersOfAnEarlierDocumentAreSkipped) {
  auto& t = WebTestApp::get();
  t.open("main");
  t.run("main", listen("stale", "{kind: 'Any'}", "stale"));
  t.navigate("main", "location.reload()");
  // Nothing of the old registration reaches the new document, not even an error.
  t.run("main", "window.__errors = []; window.addEventListener('error', (e) => __errors.push(String(e.message))); return null;");
  ASSERT_TRUE(t.app().events().emit_all("stale", 1).ok());
  t.run("main", listen("marker", "{kind: 'Any'}", "marker"));
  ASSERT_TRUE(t.app().events().emit_all("marker", 1).ok());
  ASSERT_TRUE(t.wait_report("marker"));
  EXPECT_FALSE(t.wait_report("stale", std::chrono::milliseconds(0)));
  EXPECT_EQ(t.run("main", "return window.__errors;"), Json::array());
  t.close("main");
}

// A page that reloads itself again and again, listening once per load. Only registrations of
// documents that can be shown again stay: the one shown, and one the page cache keeps.
TEST(Events, RegistrationsOfDocumentsGoneForGoodAreDropped) {
  auto& t = WebTestApp::get();
  const std::string label = "test-reloading";
  constexpr int reloads = 300;
  t.open(label);
  for (int i = 0; i < reloads; ++i) {
    t.run(label, listen("ping", "{kind: 'Any'}", "ping-earlier"));
    t.navigate(label, "location.reload()");
  }
  t.run(label, record_named_ping_ids);
  t.run(label, "window.addEventListener('pageshow', (e) => { window.restored = e.persisted; }); return null;");
  Json id = t.run(label, listen("ping", "{kind: 'Any'}", "ping"));
  ASSERT_TRUE(t.app().events().emit_all("ping", 1).ok());
  ASSERT_TRUE(t.wait_report("ping"));
  EXPECT_EQ(t.run(label, "const ids = named; window.named = []; return ids;"), Json::array({id}));

  // Away and back: the document comes back from the page cache, and its listener still hears.
  t.navigate(label, "location.href = '/second.html'");
  t.navigate(label, "history.back()");
  ASSERT_EQ(t.run(label, "return window.restored === true;"), true) << "the page cache kept the document";
  ASSERT_TRUE(t.app().events().emit_all("ping", 2).ok());
  auto heard = t.wait_report("ping");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["payload"], 2);
  EXPECT_EQ(t.run(label, "return named;"), Json::array({id}));
  EXPECT_FALSE(t.wait_report("ping-earlier", std::chrono::milliseconds(0)));
  t.close(label);
}

}  // namespace

namespace {

// A page whose "burst" listener records every event and throws on payload 2, and a second
// listener after it; errors reach window.onerror as uncaught script errors do.
const char* burst_page_setup = R"(
  window.__got = []; window.__errors = [];
  window.onerror = (message, source, line, column) => {
    __errors.push([message, line, column].join(' '));
    __SHELL_INTERNALS__.invoke('report', {name: 'burst-error', value: message});
  };
  await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: 'burst', target: {kind: 'Any'},
    handler: __SHELL_INTERNALS__.transformCallback((e) => {
      __got.push('first ' + e.payload + ' ' + String(window.event));
      if (e.payload === 2) throw new Error('boom ' + e.payload);
    })});
  await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: 'burst', target: {kind: 'Any'},
    handler: __SHELL_INTERNALS__.transformCallback((e) => {
      __got.push('second ' + e.payload);
      if (e.payload === 4) __SHELL_INTERNALS__.invoke('report', {name: 'burst-done', value: null});
    })});
  return null;)";

}  // namespace

TEST(Events, EventsEmittedTogetherArriveAsSeparateDeliveriesInPostingOrder) {
  auto& t = WebTestApp::get();
  t.open("main");
  t.run("main", burst_page_setup);
  shell::Window* w = t.app().window("main");

  // A listener that throws on its own: what the page sees of it.
  ASSERT_TRUE(t.app().events().emit_all("burst", 2).ok());
  ASSERT_TRUE(t.wait_report("burst-error"));
  Json alone = t.run("main", "const seen = {got: __got, errors: __errors}; window.__got = []; window.__errors = []; return seen;");
  EXPECT_EQ(alone["got"], Json::array({"first 2 undefined"})) << "the throw ends that delivery only";

  // Emitted in one turn, with other work posted in between.
  for (int n = 0; n < 4; ++n) ASSERT_TRUE(t.app().events().emit_all("burst", n).ok());
  shell::post_to_main([w] { w->eval("__got.push('between')"); });
  ASSERT_TRUE(t.app().events().emit_all("burst", 4).ok());
  ASSERT_TRUE(t.wait_report("burst-done"));
  ASSERT_TRUE(t.wait_report("burst-error"));
  EXPECT_EQ(t.run("main", "return __got;"),
            Json::array({"first 0 undefined", "second 0", "first 1 undefined", "second 1", "first 2 undefined",
                         "first 3 undefined", "second 3", "between", "first 4 undefined", "second 4"}));
  EXPECT_EQ(t.run("main", "return __errors;"), alone["errors"]) << "reported exactly as a delivery of its own";
  t.close("main");
}
