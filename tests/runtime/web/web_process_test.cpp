// A web view whose web process ends, as the kernel's out-of-memory killer ends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <shell/log.hpp>

#include "support/web_processes.hpp"
#include "web_process_recovery.hpp"
#include "web_test_app.hpp"

namespace {

using webtest::Json;
using webtest::WebTestApp;

// The recovery's log records while it lives; the sink goes with it, however the test ends.
struct RecoveryRecords {
  std::vector<std::string> texts;
  RecoveryRecords() {
    shell::log::set_sink([this](shell::log::Level, std::string_view target, std::string_view text) {
      if (target == "shell::web_process") texts.emplace_back(text);
    });
  }
  ~RecoveryRecords() { shell::log::set_sink(nullptr); }
  RecoveryRecords(const RecoveryRecords&) = delete;
  RecoveryRecords& operator=(const RecoveryRecords&) = delete;
};

TEST(WebProcess, AnEndedProcessIsReloadedAFewTimesThenTheViewIsLeftAsItIs) {
  RecoveryRecords recovery_log;
  const std::vector<std::string>& records = recovery_log.texts;
  auto& t = WebTestApp::get();
  const std::string label = "test-ending";
  shell::Window* w = t.open(label);
  // The page holds its window open; that listener goes with the page's process.
  t.run(label, "return await __SHELL_INTERNALS__.invoke('plugin:event|listen', {event: 'shell://close-requested', "
               "target: {kind: 'Window', label: '" + label + "'}, handler: 1});");

  for (int end = 0; end <= shell::web_process_reloads_allowed; ++end) {
    t.expect_load(label);
    ASSERT_FALSE(testsupport::kill_web_processes_below(getpid()).empty()) << "end " << end;
    ASSERT_TRUE(t.pump_until([&] { return records.size() == size_t(end) + 1; })) << "end " << end;
    if (end < shell::web_process_reloads_allowed) {
      EXPECT_NE(records.back().find("; reloading"), std::string::npos) << records.back();
      ASSERT_TRUE(t.wait_loaded(label)) << "end " << end;
      EXPECT_EQ(t.run(label, "return location.pathname;"), "/blank.html");
    } else {
      // The handler that wrote the record has returned: a reload would be under way now.
      EXPECT_FALSE(webkit_web_view_is_loading(w->view)) << records.back();
      EXPECT_NE(records.back().find("so left blank"), std::string::npos) << records.back();
    }
  }
  // Nothing of the page is left to hold the window: the user can close it.
  w->request_close();
  EXPECT_TRUE(t.pump_until([&] { return t.app().window(label) == nullptr; }));
}

// The program asks for a navigation just as the process ends, before it has learnt of the end:
// the process takes the request along. The request is loaded, even after the reloads the page
// before had used up.
TEST(WebProcess, ANavigationAskedForAsTheProcessEndsIsLoaded) {
  RecoveryRecords recovery_log;
  const std::vector<std::string>& records = recovery_log.texts;
  auto& t = WebTestApp::get();
  const std::string label = "test-navigating";
  shell::Window* w = t.open(label);
  for (int end = 0; end < shell::web_process_reloads_allowed; ++end) {
    t.expect_load(label);
    ASSERT_FALSE(testsupport::kill_web_processes_below(getpid()).empty()) << "end " << end;
    ASSERT_TRUE(t.wait_loaded(label)) << "end " << end;
  }
  // No turn of the main loop between the two: the end is noticed after the request.
  t.expect_load(label);
  ASSERT_FALSE(testsupport::kill_web_processes_below(getpid()).empty());
  w->navigate(t.url("/second.html"));
  ASSERT_TRUE(t.pump_until([&] { return records.size() == size_t(shell::web_process_reloads_allowed) + 1; }));
  EXPECT_NE(records.back().find("second.html again"), std::string::npos) << records.back();
  ASSERT_TRUE(t.wait_loaded(label));
  EXPECT_EQ(t.run(label, "return location.pathname;"), "/second.html");
  t.close(label);
}

// A page that answered a form: shown right after it, brought back from the page cache, or loaded
// again for its history entry (the engine sends the form again then, as the page asked to go
// there). After its process ends the view shows it again, asking for it by its address without
// sending the form.
TEST(WebProcess, APageThatAnsweredAFormIsShownAgainWithoutSendingTheForm) {
  RecoveryRecords recovery_log;
  const std::vector<std::string>& records = recovery_log.texts;
  auto& t = WebTestApp::get();
  t.server().route("/shop/", [](const testsupport::HttpRequest& request) {
    const std::string body = request.path == "/shop/form"
                                 ? "<form method=post action=/shop/order><input name=order value=pay-100></form>"
                                 : "<p id=answer>" + request.method + " " + request.body + "</p>";
    return testsupport::HttpResponse{200, {{"Content-Type", "text/html; charset=utf-8"}}, "<!doctype html>" + body};
  });
  auto orders_sent = [&] {
    const auto requests = t.server().requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const auto& r) { return r.method == "POST" && r.path == "/shop/order"; });
  };
  const std::string answer = "return document.getElementById('answer').textContent;";
  struct Case {
    std::string label;
    std::vector<std::string> after_the_answer;  // navigations before the process ends
    bool restored;
  };
  const std::vector<Case> cases = {
      {"test-form-answer", {}, false},
      {"test-form-answer-restored", {"location.href = '/second.html'", "history.back()"}, true},
      {"test-form-answer-returned",
       {"location.href = '/second.html?1'", "location.href = '/second.html?2'", "location.href = '/second.html?3'",
        "history.go(-3)"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    t.open(c.label, "/shop/form", {"addEventListener('pageshow', (e) => { window.restored = e.persisted; });"});
    t.navigate(c.label, "document.forms[0].submit()");
    for (const auto& step : c.after_the_answer) t.navigate(c.label, step);
    ASSERT_EQ(t.run(c.label, answer), "POST order=pay-100");
    ASSERT_EQ(t.run(c.label, "return window.restored;"), c.restored);

    const auto orders_before = orders_sent();
    const size_t ends_before = records.size();
    t.expect_load(c.label);
    ASSERT_FALSE(testsupport::kill_web_processes_below(getpid()).empty());
    ASSERT_TRUE(t.pump_until([&] { return records.size() > ends_before; }));
    EXPECT_NE(records.back().find("/shop/order again without the request body"), std::string::npos) << records.back();
    ASSERT_TRUE(t.wait_loaded(c.label));
    EXPECT_EQ(t.run(c.label, answer), "GET ");
    EXPECT_EQ(orders_sent(), orders_before) << "the form was sent again";
    t.close(c.label);
  }
}

}  // namespace
