// Page commands through real web views: both transports, request parsing, replies, channel data,
// and requests no page can use to hurt the program.
#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include "web_test_app.hpp"

namespace {

using webtest::Json;
using webtest::WebTestApp;

class Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { WebTestApp::get().open("main"); }
  WebTestApp& t = WebTestApp::get();
  Json run(const std::string& body) { return t.run("main", body); }
};

TEST_F(Channel, InvokeResolvesAndRejectsWithTheHandlersValues) {
  EXPECT_EQ(run("return await __SHELL_INTERNALS__.invoke('echo', {a: 1, s: 'x', n: null});"),
            (Json{{"a", 1}, {"n", nullptr}, {"s", "x"}}));
  EXPECT_EQ(run("return await __SHELL_INTERNALS__.invoke('echo', 'a string');"), "a string");
  EXPECT_EQ(run("return await __SHELL_INTERNALS__.invoke('echo');"), Json::object()) << "payload defaults to {}";
  // Bytes both ways: typed arrays, ArrayBuffers and arrays travel as raw bytes.
  EXPECT_EQ(run("const r = await __SHELL_INTERNALS__.invoke('echo', new Uint8Array([0, 1, 255])); "
                "return [r instanceof ArrayBuffer, Array.from(new Uint8Array(r))];"),
            Json::parse("[true, [0, 1, 255]]"));
  EXPECT_EQ(run("const r = await __SHELL_INTERNALS__.invoke('echo', new Uint16Array([258]).buffer); "
                "return Array.from(new Uint8Array(r));"),
            Json::parse("[2, 1]"));
  // Error values arrive as they were given: objects as objects, strings as strings.
  EXPECT_EQ(run("try { await __SHELL_INTERNALS__.invoke('fail', {error: {code: 'x', message: 'm'}}); } catch (e) { return e; }"),
            (Json{{"code", "x"}, {"message", "m"}}));
  EXPECT_EQ(run("try { await __SHELL_INTERNALS__.invoke('fail', {error: 'plain'}); } catch (e) { return e; }"), "plain");
  // Replies made on a pool thread come back too.
  EXPECT_EQ(run("return await __SHELL_INTERNALS__.invoke('pool_echo', {p: true});"), (Json{{"p", true}}));
  // Maps, Uint8Arrays inside objects and objects with their own wire form are encoded for the page.
  EXPECT_EQ(run("class T { __SHELL_TO_IPC_KEY__() { return 'own form'; } }"
                "return await __SHELL_INTERNALS__.invoke('echo', {m: new Map([['k', 1]]), u: new Uint8Array([7]), t: new T()});"),
            (Json{{"m", {{"k", 1}}}, {"t", "own form"}, {"u", {7}}}));
}

TEST_F(Channel, CallsInFlightNeverShareACallbackId) {
  // A random source that repeats itself, as a 32-bit one does now and then with many calls waiting.
  EXPECT_EQ(run("const real = crypto.getRandomValues;"
                "const drawn = [7, 7, 7, 7, 8, 7, 9]; let next = 10;"
                "crypto.getRandomValues = (array) => { array[0] = drawn.length ? drawn.shift() : next++; return array; };"
                "try {"
                "  const replies = await Promise.all([1, 2, 3].map((n) => __SHELL_INTERNALS__.invoke('echo', {n})));"
                "  return replies.map((r) => r.n);"
                "} finally { crypto.getRandomValues = real; }"),
            Json::parse("[1, 2, 3]"));
}

TEST_F(Channel, RefusalsAndUnknownCommands) {
  // Names no grant lists are refused before routing, whatever they name.
  for (const char* name : {"nope", "ECHO", "echo ", "plugin:nothing|x", "plugin:dialog|message", "plugin:event|listen|x"}) {
    EXPECT_EQ(run(std::string("try { await __SHELL_INTERNALS__.invoke('") + name + "'); } catch (e) { return e; }"),
              std::string("Command ") + name + " not allowed by ACL")
        << name;
  }
  // A granted name that nothing handles: the application's handler does not know "count".
  EXPECT_EQ(run("try { await __SHELL_INTERNALS__.invoke('count'); } catch (e) { return e; }"), "Command count not found");
  // The same page in a window the grants do not name gets nothing.
  t.open("popup-0");
  EXPECT_EQ(t.run("popup-0", "try { await __SHELL_INTERNALS__.invoke('echo', {}); } catch (e) { return e; }"),
            "Command echo not allowed by ACL");
  t.close("popup-0");
}

TEST_F(Channel, RawRequestsGetTheParsingMessages) {
  // The page learns the key from a test command, so raw requests reach the later checks.
  Json results = run(R"js(
    const key = await __SHELL_INTERNALS__.invoke('key');
    const post = async (path, headers, body, method = 'POST') => {
      const r = await fetch('ipc://localhost/' + path, { method, headers, body });
      return [r.status, r.headers.get('content-type'), r.headers.get('Shell-Response'), await r.text()];
    };
    const ids = { 'Shell-Callback': '1', 'Shell-Error': '2' };
    const json = { 'content-type': 'application/json' };
    return {
      noKey: await post('echo', { ...json, ...ids }, '{}'),
      keyNotText: await post('echo', { ...json, ...ids, 'Shell-Invoke-Key': 'k\u00e9y' }, '{}'),
      badType: await post('echo', { 'content-type': 'not a type', ...ids, 'Shell-Invoke-Key': key }, '{}'),
      textPlain: await post('echo', { 'content-type': 'text/plain', ...ids, 'Shell-Invoke-Key': key }, 'x'),
      // The media type is judged from the header, before the key.
      textPlainWrongKey: await post('echo', { 'content-type': 'text/plain', ...ids, 'Shell-Invoke-Key': 'wrong' }, 'x'),
      zerosInIds: await post('echo', { ...json, 'Shell-Callback': '00000000007', 'Shell-Error': '000000000008',
                                       'Shell-Invoke-Key': key }, '[2]'),
      noCallback: await post('echo', { ...json, 'Shell-Error': '2', 'Shell-Invoke-Key': key }, '{}'),
      negativeCallback: await post('echo', { ...json, 'Shell-Callback': '-1', 'Shell-Error': '2', 'Shell-Invoke-Key': key }, '{}'),
      bigCallback: await post('echo', { ...json, 'Shell-Callback': '4294967296', 'Shell-Error': '2', 'Shell-Invoke-Key': key }, '{}'),
      plusCallback: await post('echo', { ...json, 'Shell-Callback': '+7', 'Shell-Error': '2', 'Shell-Invoke-Key': key }, '[1]'),
      noError: await post('echo', { ...json, 'Shell-Callback': '1', 'Shell-Invoke-Key': key }, '{}'),
      textError: await post('echo', { ...json, 'Shell-Callback': '1', 'Shell-Error': 'x', 'Shell-Invoke-Key': key }, '{}'),
      badJson: await post('echo', { ...json, ...ids, 'Shell-Invoke-Key': key }, '{"a":'),
      emptyJson: await post('echo', { ...json, ...ids, 'Shell-Invoke-Key': key }, ''),
      noType: await post('echo', { ...ids, 'Shell-Invoke-Key': key }, new Uint8Array([5])),
      encodedName: await post('plugin%3Aevent%7Clisten', { ...json, ...ids, 'Shell-Invoke-Key': key },
                              JSON.stringify({ event: 'x', target: { kind: 'Any' }, handler: 1 })),
      get: await post('echo', {}, undefined, 'GET'),
    };
  )js");
  auto expect = [&](const char* key, int status, const std::string& text) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(results.contains(key)) << results.dump();
    EXPECT_EQ(results[key][0], status);
    EXPECT_EQ(results[key][3], text);
    if (status != 200) {
      EXPECT_EQ(results[key][1], "text/plain");
    }
  };
  expect("noKey", 500, "missing Shell-Invoke-Key header");
  expect("keyNotText", 500, "Shell invoke key header value must be a string");
  expect("badType", 500, "unknown content type");
  expect("textPlain", 500, "content type text/plain is not implemented");
  expect("textPlainWrongKey", 500, "content type text/plain is not implemented");
  expect("zerosInIds", 200, "[2]");
  expect("noCallback", 500, "missing Shell-Callback header");
  expect("negativeCallback", 500, "Shell callback header value must be a numeric string");
  expect("bigCallback", 500, "Shell callback header value must be a numeric string");
  expect("plusCallback", 200, "[1]");
  expect("noError", 500, "missing Shell-Error header");
  expect("textError", 500, "Shell error header value must be a numeric string");
  EXPECT_EQ(results["badJson"][0], 500);
  EXPECT_NE(results["badJson"][3].get<std::string>().find("parse error"), std::string::npos);
  expect("emptyJson", 200, "{}");
  EXPECT_EQ(results["emptyJson"][2], "ok");
  EXPECT_EQ(results["emptyJson"][1], "application/json");
  EXPECT_EQ(results["noType"][1], "application/octet-stream") << "no content type: the body is bytes";
  expect("get", 405, "only POST and OPTIONS are allowed");
  // The percent-encoded component command reached the event component, which gave an id.
  EXPECT_EQ(results["encodedName"][0], 200);
  EXPECT_EQ(results["encodedName"][2], "ok");

  // The page can read replies at all only because every response allows any origin and exposes
  // Shell-Response (read above); WebKit sends no preflight, so OPTIONS matters only to other clients.
  Json options = run(R"js(
    const r = await fetch('ipc://localhost/echo', { method: 'OPTIONS' });
    return [r.status, await r.text()];
  )js");
  EXPECT_EQ(options, Json::parse(R"([200, ""])"));
}

TEST_F(Channel, AWrongKeyNeverSettlesAndOnlyTheReceivedKeyIsWritten) {
  const std::string key = t.app().invoke_key();
  testing::internal::CaptureStderr();
  Json settled = run(R"js(
    let settled = false;
    fetch('ipc://localhost/echo', { method: 'POST', body: '{}', headers: {
      'content-type': 'application/json', 'Shell-Callback': '1', 'Shell-Error': '2', 'Shell-Invoke-Key': 'wrong-key' } })
      .then(() => { settled = true; }, () => { settled = true; });
    window.ipc.postMessage(JSON.stringify({ cmd: 'echo', callback: 1, error: 2, payload: {},
                                            __SHELL_INVOKE_KEY__: 'other-wrong-key' }));
    // Later calls are answered; the wrong-key ones still are not.
    await __SHELL_INTERNALS__.invoke('echo', {});
    await __SHELL_INTERNALS__.invoke('echo', {});
    return settled;
  )js");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(settled, false);
  EXPECT_NE(err.find("__SHELL_INVOKE_KEY__ expected [hidden] but received wrong-key\n"), std::string::npos) << err;
  EXPECT_NE(err.find("but received other-wrong-key\n"), std::string::npos) << err;
  EXPECT_EQ(err.find(key), std::string::npos) << "the process's key must never be written";
}

TEST_F(Channel, TheFallbackTransportTakesOverWhenTheSchemeFails) {
  t.open("test-fallback");
  // A reply that is not JSON cannot be read from the scheme's response: the page falls back to
  // script messages, where the same reply cannot be written either and the call is rejected.
  Json first = t.run("test-fallback",
                     "try { await __SHELL_INTERNALS__.invoke('raw_text', {text: '{not json'}); } catch (e) { return e; }");
  EXPECT_EQ(first, "reply is not valid JSON");
  EXPECT_EQ(t.invocations("raw_text").size(), 2u) << "sent once over the scheme, once as a script message";
  // From now on the page uses script messages: no Origin header, the page's own headers only.
  Json headers = t.run("test-fallback", "return await __SHELL_INTERNALS__.invoke('headers', {}, {headers: {'X-Mine': 'v'}});");
  EXPECT_EQ(headers, (Json{{"X-Mine", "v"}}));
  // Large object replies go through JSON.parse of a string, quotes and backslashes intact.
  Json big = t.run("test-fallback", R"js(
    const value = { text: "it's a \\ 'quoted' \"value\" ".repeat(1000), list: Array.from({ length: 500 }, (_, i) => i) };
    const back = await __SHELL_INTERNALS__.invoke('echo', value);
    return [back.text === value.text && back.list.join() === value.list.join(), JSON.stringify(value).length > 10240];
  )js");
  EXPECT_EQ(big, Json::parse("[true, true]"));
  Json bytes = t.run("test-fallback", "return await __SHELL_INTERNALS__.invoke('echo', new Uint8Array([9, 8]));");
  EXPECT_EQ(bytes, Json::parse("[9, 8]")) << "bytes reach a script-message page as an array of numbers";
  t.close("test-fallback");
}

TEST_F(Channel, ACallbackThatThrowsNeitherResendsItsCommandNorLeavesTheScheme) {
  t.open("test-throwing");
  const size_t echoes_before = t.invocations("echo").size();
  Json r = t.run("test-throwing", R"js(
    window.addEventListener('unhandledrejection', (event) => event.preventDefault());
    let runs = 0;
    await new Promise((resolve) => {
      const callback = __SHELL_INTERNALS__.transformCallback(() => {
        runs += 1;
        setTimeout(resolve, 0);
        throw new Error('a fault in the page');
      });
      const error = __SHELL_INTERNALS__.transformCallback(() => {});
      __SHELL_INTERNALS__.ipc({ cmd: 'echo', callback, error, payload: { once: true }, options: {} });
    });
    // The next call still goes over the scheme, which carries the page's Origin.
    const headers = await __SHELL_INTERNALS__.invoke('headers', {});
    return { runs, scheme: Object.keys(headers).some((name) => name.toLowerCase() === 'origin') };
  )js");
  EXPECT_EQ(r, Json::parse(R"({"runs": 1, "scheme": true})"));
  EXPECT_EQ(t.invocations("echo").size(), echoes_before + 1) << "the command ran once";
  t.close("test-throwing");
}

// A window that answers a page's window.open shares its opener's content manager, so a script
// message from it cannot be told from one of its opener's: none is taken while both live.
TEST_F(Channel, AScriptMessageFromARelatedViewIsNotTakenForItsOpeners) {
  shell::App& app = t.app();
  shell::Window* opener = t.open("test-opener");
  // Script may open windows here without a click.
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(opener->view), TRUE);
  opener->on_new_window = [&app](const std::string&, const shell::NewWindowFeatures& features) -> shell::Window* {
    shell::WindowSpec spec;
    spec.label = "popup-related";
    spec.url = "about:blank";
    spec.inner_size = shell::Size{300, 200};
    spec.related_view = features.opener;
    auto made = app.create_window(std::move(spec));
    return made ? *made : nullptr;
  };
  // Sent as the transport's fallback would send it, key included, from the related window's page.
  const std::string message = Json{{"cmd", "report"},
                                   {"callback", 1},
                                   {"error", 2},
                                   {"__SHELL_INVOKE_KEY__", app.invoke_key()},
                                   {"payload", {{"name", "from-related"}, {"value", 1}}}}
                                  .dump();
  Json sent = t.run("test-opener", R"js(
    const popup = window.open('/blank.html', '', 'width=300,height=200');
    if (!popup) return 'no window';
    await new Promise((resolve) => {
      const loaded = () => (popup.location.pathname === '/blank.html' && popup.document.readyState === 'complete'
                            ? resolve() : setTimeout(loaded, 10));
      loaded();
    });
    popup.ipc.postMessage()js" + Json(message).dump() + R"js();
    // Taken after the message above: its report would be in by then.
    await __SHELL_INTERNALS__.invoke('report', { name: 'after', value: 2 });
    return 'sent';
  )js");
  EXPECT_EQ(sent, "sent");
  ASSERT_NE(app.window("popup-related"), nullptr);
  EXPECT_TRUE(t.wait_report("after"));
  EXPECT_FALSE(t.wait_report("from-related", std::chrono::milliseconds(0))) << "taken as the opener's call";
  app.window("popup-related")->destroy();
  t.close("test-opener");
}

TEST_F(Channel, ChannelDataIsInlinedWhenSmallAndFetchedBackWhenLarge) {
  // A page that posts its own script messages without the blocked flag gets replies on the channel.
  Json results = run(R"js(
    const key = await __SHELL_INTERNALS__.invoke('key');
    const call = (cmd, payload) => new Promise((resolve, reject) => {
      const callback = __SHELL_INTERNALS__.transformCallback(resolve, true);
      const error = __SHELL_INTERNALS__.transformCallback(reject, true);
      window.ipc.postMessage(JSON.stringify({ cmd, callback, error, payload, __SHELL_INVOKE_KEY__: key }));
    });
    const small = await call('echo', { a: 'x'.repeat(100) });
    const large = await call('echo', { a: 'y'.repeat(20000) });
    return [small.a.length, large.a.length];
  )js");
  EXPECT_EQ(results, Json::parse("[100, 20000]"));

  Json fetch_errors = run(R"js(
    const tries = [null, '999', 'x', '00000000000999'];
    const out = [];
    for (const id of tries) {
      const headers = id === null ? {} : { 'Shell-Channel-Id': id };
      try { await __SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, { headers }); }
      catch (e) { out.push(e); }
    }
    return out;
  )js");
  EXPECT_EQ(fetch_errors, Json::parse(R"(["missing channel id header", "data not found", "missing channel id header",
                                          "data not found"])"));
}

TEST_F(Channel, MalformedScriptMessagesAreAnsweredOnTheConsoleOnly) {
  const size_t echo_calls_before = t.invocations("echo").size();
  Json logged = run(R"js(
    const seen = [];
    const original = console.error;
    console.error = (m) => seen.push(String(m));
    window.ipc.postMessage('not json');
    window.ipc.postMessage(JSON.stringify({ cmd: 5 }));
    const key = await __SHELL_INTERNALS__.invoke('key');
    window.ipc.postMessage(JSON.stringify({ cmd: 'echo', callback: 1, error: 2, __SHELL_INVOKE_KEY__: key }));
    await __SHELL_INTERNALS__.invoke('echo', {});
    await new Promise((r) => setTimeout(r, 0));
    console.error = original;
    return seen;
  )js");
  ASSERT_EQ(logged.size(), 3u) << logged.dump();
  EXPECT_NE(logged[0].get<std::string>().find("parse error"), std::string::npos);
  EXPECT_NE(logged[1].get<std::string>().find("cmd"), std::string::npos);
  EXPECT_EQ(logged[2], "missing field `payload`") << "a required field like any other";
  EXPECT_EQ(t.invocations("echo").size(), echo_calls_before + 1) << "the message without a payload ran nothing";
}

TEST_F(Channel, NoRequestBodyCanCrashTheProgram) {
  // Every kind of body a page can send, from the top frame and from inner frames, without the
  // key that only the runtime's own transport holds.
  t.open("test-bodies", "/bodies.html");
  auto done = t.wait_report("bodies", std::chrono::seconds(60));
  ASSERT_TRUE(done);
  EXPECT_GE((*done)["sent"].get<int>(), 30) << done->dump();
  // Still alive and answering.
  EXPECT_EQ(t.run("test-bodies", "return await __SHELL_INTERNALS__.invoke('echo', 'alive');"), "alive");
  t.close("test-bodies");
}

TEST_F(Channel, HugeBodiesAreAnsweredWithoutBlockingTheLoop) {
  // 7 s under the sanitizers on a quiet machine, over 30 s beside three other tests on two cores.
  Json r = t.run("main", R"js(
    const big = 'z'.repeat(16 * 1024 * 1024);
    const back = await __SHELL_INTERNALS__.invoke('echo', { big });
    const bytes = await __SHELL_INTERNALS__.invoke('echo', new Uint8Array(8 * 1024 * 1024).fill(3));
    return [back.big.length, bytes.byteLength, new Uint8Array(bytes)[12345]];
  )js", std::chrono::seconds(180));
  EXPECT_EQ(r, Json::parse("[16777216, 8388608, 3]"));
}

}  // namespace
