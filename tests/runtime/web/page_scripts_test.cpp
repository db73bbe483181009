// The runtime's page scripts as pages meet them, and the window commands they lead to.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "page_scripts.hpp"
#include "support/command.hpp"
#include "web_test_app.hpp"

namespace {

using webtest::Json;
using webtest::WebTestApp;

// Checks the scripts runtime_page_scripts returns for a window labelled "main": eleven of them,
// each told apart by a marker string at its index. The first five are checked one by one; the last
// six must each start as an immediately invoked function.
TEST(PageScripts, RunInTheirFixedOrder) {
  auto& app = WebTestApp::get().app();
  auto scripts = shell::runtime_page_scripts(app, "main");
  // The count fixes every index below, so adding, removing or reordering a script means changing
  // this count and the markers together.
  ASSERT_EQ(scripts.size(), 11u);
  EXPECT_NE(scripts[0].find("messageHandlers.ipc"), std::string::npos);
  EXPECT_NE(scripts[1].find("'isShell'"), std::string::npos);
  // The key is searched in its JSON-encoded form, quotes included, because that is how it appears
  // inside the script source.
  EXPECT_NE(scripts[2].find(Json(app.invoke_key()).dump()), std::string::npos) << "the transport carries the key";
  EXPECT_NE(scripts[3].find(R"(currentWindow: { label: "main" })"), std::string::npos);
  EXPECT_NE(scripts[4].find("__SHELL_PATTERN__"), std::string::npos);
  // Markers for scripts 5 to 10 in order: components[i] is looked up in scripts[5 + i].
  const char* components[] = {"plugin:opener|open_url", "plugin:dialog|message", "plugin:notification|notify",
                              "delimiter: ':'", "unregisterListener", "data-shell-drag-region"};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_TRUE(scripts[5 + i].starts_with("(function () { ")) << i;
    EXPECT_NE(scripts[5 + i].find(components[i]), std::string::npos) << i;
  }
  // Only the transport and the window.open features script, whose messages carry it, hold the key.
  EXPECT_NE(scripts[0].find(Json(app.invoke_key()).dump()), std::string::npos) << "the features script carries the key";
  // Every other script is searched for the bare key text, so it is found whether it appears quoted
  // or not.
  for (size_t i = 0; i < scripts.size(); ++i) {
    if (i == 0 || i == 2) continue;
    EXPECT_EQ(scripts[i].find(app.invoke_key()), std::string::npos) << i;
  }
}

TEST(PageScripts, GlobalsAreReadOnlyAndOnlyInTheTopFrame) {
  auto& t = WebTestApp::get();
  // A script of the window's own runs after the runtime's and finds everything in place.
  t.open("main", "/blank.html",
         {"window.__seen = [typeof __SHELL_INTERNALS__.invoke, typeof __SHELL_INTERNALS__.metadata, "
          "typeof window.__SHELL_EVENT_PLUGIN_INTERNALS__, typeof window.__internal_unstable_listeners_function_id__];"});
  // The window's own script runs after the runtime's at document start, so every typeof must
  // already be "function" or "object"; an "undefined" here means the order of injection changed.
  EXPECT_EQ(t.run("main", "return window.__seen;"), Json::parse(R"(["function", "object", "object", "function"])"));
  // The iframe loads a same-origin page, so its contentWindow can be read once its load event has
  // fired.
  Json r = t.run("main", R"js(
    const d = Object.getOwnPropertyDescriptor(window, 'isShell');
    const frame = document.createElement('iframe');
    frame.src = '/blank.html';
    document.body.appendChild(frame);
    await new Promise((resolve) => frame.addEventListener('load', resolve));
    return {
      isShell: [d.value, d.writable, d.enumerable, d.configurable],
      metadata: __SHELL_INTERNALS__.metadata,
      pattern: window.__SHELL_PATTERN__.pattern,
      frozen: Object.isFrozen(window.__SHELL_PATTERN__) && Object.isFrozen(__SHELL_INTERNALS__.ipc),
      path: __SHELL_INTERNALS__.plugins.path,
      convert: __SHELL_INTERNALS__.convertFileSrc('a b/c'),
      frame: [typeof frame.contentWindow.__SHELL_INTERNALS__, typeof frame.contentWindow.isShell,
              typeof frame.contentWindow.ipc],
    };
  )js");
  // The descriptor is read as [value, writable, enumerable, configurable]: isShell is true and
  // cannot be overwritten, listed or redefined.
  EXPECT_EQ(r["isShell"], Json::parse("[true, false, false, false]"));
  EXPECT_EQ(r["metadata"], Json::parse(R"({"currentWebview": {"label": "main"}, "currentWindow": {"label": "main"}})"));
  EXPECT_EQ(r["pattern"], "brownfield");
  EXPECT_EQ(r["frozen"], true);
  EXPECT_EQ(r["path"], Json::parse(R"({"delimiter": ":", "sep": "/"})"));
  EXPECT_EQ(r["convert"], "asset://localhost/a%20b%2Fc");
  // The runtime's globals exist only in the top frame, so all three names read as undefined in the
  // child frame.
  EXPECT_EQ(r["frame"], Json::parse(R"(["undefined", "undefined", "undefined"])"));
  t.close("main");
}

// Pins what the web view settings expose to a page: WebGL and Web Audio are available, and
// document.execCommand('paste') returns false.
TEST(WebViewSettings, WhatThePageCanObserve) {
  auto& t = WebTestApp::get();
  t.open("main");
  Json r = t.run("main", R"js(
    const canvas = document.createElement('canvas');
    return {
      webgl: canvas.getContext('webgl') !== null,
      audio: typeof AudioContext === 'function',
      pasteByScript: document.execCommand('paste'),
    };
  )js");
  EXPECT_EQ(r, Json::parse(R"({"webgl": true, "audio": true, "pasteByScript": false})"));
  t.close("main");
}

TEST(PageScripts, PageCodeCannotReadTheInvokeKey) {
  auto& t = WebTestApp::get();
  t.open("test-key");
  // Traps a hostile page can set on shared prototypes before it calls: none of them may see the key.
  Json caught = t.run("test-key", R"js(
    const seen = [];
    const stringify = JSON.stringify;
    let busy = false;
    const look = (v) => {
      if (busy) return;
      busy = true;
      try { seen.push(stringify(v)); } catch (e) {}
      busy = false;
    };
    for (const name of ['signal', 'referrer', 'mode', 'credentials', 'window', 'Shell-Invoke-Key', '__SHELL_INVOKE_KEY__']) {
      Object.defineProperty(Object.prototype, name, { configurable: true, get() { look(this); return undefined; },
                                                       set(v) { look(v); } });
    }
    Object.prototype.toJSON = function () { look(this); return this; };
    Object.prototype.__SHELL_TO_IPC_KEY__ = function () { look(this); return null; };
    JSON.stringify = (v, r) => { look(v); return stringify(v, r); };
    window.fetch = (...args) => { look(args); return new Promise(() => {}); };
    let out = [];
    try { out.push(await __SHELL_INTERNALS__.invoke('echo', { x: 1 })); } catch (e) { out.push(String(e)); }
    // Break the scheme for this page so the script-message path runs too.
    try { await __SHELL_INTERNALS__.invoke('raw_text', { text: '{not json' }); } catch (e) { out.push(String(e)); }
    try { out.push(await __SHELL_INTERNALS__.invoke('echo', { y: 2 })); } catch (e) { out.push(String(e)); }
    for (const name of ['signal', 'referrer', 'mode', 'credentials', 'window', 'Shell-Invoke-Key', '__SHELL_INVOKE_KEY__',
                        'toJSON', '__SHELL_TO_IPC_KEY__']) delete Object.prototype[name];
    JSON.stringify = stringify;
    return { seen: seen.join('\n'), out };
  )js");
  // Passes only if the bare key text appears nowhere in the joined log; on failure the whole log
  // is printed.
  EXPECT_EQ(caught["seen"].get<std::string>().find(t.app().invoke_key()), std::string::npos) << caught.dump();
  t.close("test-key");
}

// Runs alert, confirm and the Notification API from a page that was never granted them, then
// records what each returns or throws.
TEST(PageScripts, DialogsAndNotificationsAreRefusedWithoutConsent) {
  auto& t = WebTestApp::get();
  t.open("main");
  Json r = t.run("main", R"js(
    const out = {};
    try { alert(); out.alertNoArg = 'returned'; } catch (e) { out.alertNoArg = e.name; }
    out.alert = alert('hello');
    out.confirm = confirm('sure?');
    out.permission = Notification.permission;
    try { Notification.permission = 'granted'; out.assign = 'allowed'; } catch (e) { out.assign = e.message; }
    out.after = Notification.permission;
    try { new Notification('title', { body: 'b' }); Notification('again'); out.notify = 'no throw'; } catch (e) { out.notify = String(e); }
    try { await Notification.requestPermission(); } catch (e) { out.request = e; }
    return out;
  )js");
  // alert with no argument throws a TypeError, unlike the browser's alert, which accepts none.
  EXPECT_EQ(r["alertNoArg"], "TypeError");
  // alert gives back no value, which reads as null here.
  EXPECT_EQ(r["alert"], nullptr);
  EXPECT_EQ(r["confirm"], false) << "a refused confirmation must not read as consent";
  EXPECT_EQ(r["permission"], "default");
  // The assignment throws because the page script runs in strict mode and permission is read-only;
  // the next line shows it stayed "default".
  EXPECT_EQ(r["assign"], "Readonly property");
  EXPECT_EQ(r["after"], "default");
  EXPECT_EQ(r["notify"], "no throw");
  // requestPermission rejects with the ACL refusal string itself, not an Error object.
  EXPECT_EQ(r["request"], "Command plugin:notification|request_permission not allowed by ACL");
  t.close("main");
}

// Each case pairs the link's own target attribute with a <base target>. The opener takes the click
// only when the target that applies is _blank: a target on the link, even an empty one, wins over
// the base, and an empty base target counts as none. The test's listener is added after the
// opener's, so it reads defaultPrevented as the opener left it and then cancels the click so the
// page stays put.
TEST(PageScripts, LinkClicksForANewWindowGoToTheOpener) {
  auto& t = WebTestApp::get();
  t.open("main");
  // Whether the opener's click listener took the click (prevented its default action); a later
  // listener then keeps the page where it is.
  Json r = t.run("main", R"js(
    const cases = {
      ownBlank: ['_blank', null],
      ownEmptyOverBase: ['', '_blank'],
      ownSelfOverBase: ['_self', '_blank'],
      baseOnly: [null, '_blank'],
      emptyBase: [null, ''],
      neither: [null, null],
    };
    let taken = null;
    window.addEventListener('click', (event) => { taken = event.defaultPrevented; event.preventDefault(); });
    const out = {};
    for (const [name, [own, base]] of Object.entries(cases)) {
      document.querySelectorAll('base').forEach((b) => b.remove());
      if (base !== null) {
        const b = document.createElement('base');
        b.setAttribute('target', base);
        document.head.appendChild(b);
      }
      const a = document.createElement('a');
      a.href = 'https://elsewhere.example/page';
      a.textContent = name;
      if (own !== null) a.setAttribute('target', own);
      document.body.appendChild(a);
      a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 }));
      a.remove();
      out[name] = taken;
    }
    return out;
  )js");
  // ownEmptyOverBase is false because the link's empty target overrides the base's _blank.
  EXPECT_EQ(r, Json::parse(R"({"ownBlank": true, "ownEmptyOverBase": false, "ownSelfOverBase": false,
                               "baseOnly": true, "emptyBase": false, "neither": false})"));
  t.close("main");
}

// defaultPrevented records whether the drag-region script claimed the press. The popup window is
// not named in the grants, so a drag command does nothing, but the script still makes its choice.
// A right-button press or a triple click on an element that is otherwise claimed is not claimed.
TEST(PageScripts, DragRegions) {
  auto& t = WebTestApp::get();
  // A window the grants do not name: the page script still decides, the commands do nothing.
  t.open("popup-1", "/drag.html");
  Json r = t.run("popup-1", R"js(
    const ids = ['plain', 'plainChild', 'plainButton', 'trueRegion', 'deep', 'deepSpan', 'deepButton', 'deepRole',
                 'deepLink', 'deepTab', 'deepNoTab', 'deepNotEditable', 'deepEditable', 'off', 'offSpan', 'otherSpan',
                 'outside'];
    const out = {};
    for (const id of ids) {
      const ev = new MouseEvent('mousedown', { bubbles: true, cancelable: true, composed: true, button: 0, detail: 1 });
      document.getElementById(id).dispatchEvent(ev);
      out[id] = ev.defaultPrevented;
    }
    const right = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 2, detail: 1 });
    document.getElementById('deep').dispatchEvent(right);
    out.rightButton = right.defaultPrevented;
    const triple = new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 3 });
    document.getElementById('deep').dispatchEvent(triple);
    out.tripleClick = triple.defaultPrevented;
    return out;
  )js");
  EXPECT_EQ(r, Json::parse(R"({"plain": true, "plainChild": false, "plainButton": false, "trueRegion": true,
    "deep": true, "deepSpan": true, "deepButton": false, "deepRole": false, "deepLink": false, "deepTab": false,
    "deepNoTab": true, "deepNotEditable": true, "deepEditable": false, "off": false, "offSpan": false,
    "otherSpan": true, "outside": false, "rightButton": false, "tripleClick": false})"));
  t.close("popup-1");
}

// Where a point of the window's web view is on the screen.
std::pair<int, int> screen_point(shell::Window& w, int x, int y) {
  // gdk_window_get_origin gives the view's origin in root-window coordinates; adding the
  // view-relative point gives a screen position for xdotool.
  int ox = 0, oy = 0;
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w.view)), &ox, &oy);
  return {ox + x, oy + y};
}

TEST(PageScripts, TheMouseBackButtonGoesBackUnlessThePageSaysNo) {
  auto& t = WebTestApp::get();
  shell::Window* w = t.open("main", "/blank.html");
  t.navigate("main", "location.href = '/second.html'");
  // Raises the window so the synthetic click lands on this view and not on another window.
  gtk_window_present(GTK_WINDOW(w->widget));
  auto [x, y] = screen_point(*w, 100, 100);
  // The structured bindings are copied in by init-capture so the lambda holds the screen
  // coordinates as plain ints.
  auto click_back = [&, x = x, y = y] {
    // X button 8 is the back button; the page sees it as a mouseup with button 3.
    testsupport::run_checked({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "8"});
  };

  // The page refuses: it sees the synthetic mouseup and cancels it.
  t.run("main", R"js(
    window.addEventListener('mouseup', (e) => {
      if (e.button !== 3) return;
      e.preventDefault();
      __SHELL_INTERNALS__.invoke('report', { name: 'mouseup', value: { button: e.button, composed: e.composed } });
    });
    return null;
  )js");
  click_back();
  auto seen = t.wait_report("mouseup");
  ASSERT_TRUE(seen);
  EXPECT_EQ(*seen, (Json{{"button", 3}, {"composed", true}}));
  // Cancelling the mouseup kept the page from going back, so the path is still /second.html.
  EXPECT_EQ(t.run("main", "return location.pathname;"), "/second.html");

  // Without the refusal the same button goes back.
  t.navigate("main", "location.href = '/second.html?again'");
  // The load wait is armed before the click, so the load that the back navigation starts cannot be
  // missed.
  t.expect_load("main");
  click_back();
  ASSERT_TRUE(t.wait_loaded("main"));
  // Going back from ?again returns to the /second.html entry with no query. The refusing listener
  // belonged to the document that was replaced.
  EXPECT_EQ(t.run("main", "return location.pathname + location.search;"), "/second.html");
  t.close("main");
}

// Window commands act on the window of the page that calls them. State changes reach the window
// asynchronously, so each one is awaited with pump_until before the next step.
TEST(WindowCommands, ActOnThePagesOwnWindow) {
  auto& t = WebTestApp::get();
  shell::Window* w = t.open("main");
  auto call = [&](const std::string& cmd) {
    return t.run("main", "return await __SHELL_INTERNALS__.invoke('plugin:window|" + cmd + "');");
  };
  EXPECT_EQ(call("is_maximized"), false);
  EXPECT_EQ(call("is_fullscreen"), false);
  call("toggle_maximize");
  EXPECT_TRUE(t.pump_until([&] { return w->is_maximized(); }));
  EXPECT_EQ(call("is_maximized"), true);
  // internal_toggle_maximize toggles as toggle_maximize does, so the window goes back to
  // unmaximized.
  call("internal_toggle_maximize");
  EXPECT_TRUE(t.pump_until([&] { return !w->is_maximized(); }));
  // A double click on a drag region toggles it too.
  t.run("main", R"js(
    const region = document.createElement('div');
    region.setAttribute('data-shell-drag-region', '');
    region.id = 'region';
    document.body.appendChild(region);
    region.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 2 }));
    return null;
  )js");
  // detail: 2 marks a double click; the press on the empty drag region maximizes the window again.
  EXPECT_TRUE(t.pump_until([&] { return w->is_maximized(); }));
  call("minimize");
  EXPECT_TRUE(t.pump_until([&] { return w->is_minimized(); }));
  t.run("main", "__SHELL_INTERNALS__.invoke('plugin:window|close'); return null;");
  // Closing from the page removes the window from the app, so t.close is not needed.
  EXPECT_TRUE(t.pump_until([&] { return t.app().window("main") == nullptr; }));
}

}  // namespace
