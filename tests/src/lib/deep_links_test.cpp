// What a deep link does in the running program: the target URL, the listener, and the callback
// a second launch reaches, against a real main window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include <shell/app.hpp>
#include <shell/components/deep_link.hpp>
#include <shell/events.hpp>
#include <shell/main_thread.hpp>

#include "lib/deep_links.hpp"

namespace {

using namespace std::chrono_literals;
using shell::Json;

TEST(DeepLinkTarget, QueryAndFragmentOntoTheHostedApplication) {
  struct Case {
    std::string link;
    std::optional<std::string> target;  // nothing: focus only
  };
  const std::vector<Case> cases = {
      {"ostrel://x?tab=1", "https://app.ostrel.com/?tab=1"},
      {"ostrel://x#top", "https://app.ostrel.com/#top"},
      {"ostrel://anything/path?x=1#y", "https://app.ostrel.com/?x=1#y"},
      {"ostrel://user:pw@host:99/a/b/?q", "https://app.ostrel.com/?q"},
      {"ostrel://open", std::nullopt},
      {"ostrel://open/some/path", std::nullopt},
      {"ostrel:opaque", std::nullopt},
      // An empty part is still a part.
      {"ostrel://x?", "https://app.ostrel.com/?"},
      {"ostrel://x#", "https://app.ostrel.com/#"},
      // Encoded again for the hosted URL, which quotes more in its query.
      {"ostrel://x?it's=a b", "https://app.ostrel.com/?it%27s=a%20b"},
      {"ostrel://x?a=%41#%20x y", "https://app.ostrel.com/?a=%41#%20x%20y"},
  };
  for (const auto& c : cases) {
    auto link = whatwg::parse(c.link);
    ASSERT_TRUE(link.ok()) << c.link;
    auto target = ostrel::deep_link_target(*link);
    ASSERT_EQ(target.has_value(), c.target.has_value()) << c.link;
    if (target) {
      EXPECT_EQ(target->href(), *c.target) << c.link;
    }
  }
}

// A real application with the deep-link component and a main window whose navigations are
// recorded and held back, so no page is ever fetched.
class RunningInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::Context ctx;
    ctx.config.identifier = "test.ostrel.deep-links";
    ctx.config.components.emplace("deep-link", Json{{"desktop", {{"schemes", {"ostrel"}}}}});
    shell::Builder builder;
    builder.component(shell::deep_link::component());
    auto built = builder.build(std::move(ctx));
    ASSERT_TRUE(built.ok()) << built.error();
    app_ = std::move(built).value();
    ostrel::subscribe_to_deep_links(*app_);

    shell::WindowSpec spec;
    spec.label = "main";
    spec.url = "about:blank";
    spec.on_navigation = [this](const std::string& url) {
      if (url == "about:blank") return true;
      navigations_.push_back(url);
      return false;
    };
    auto window = app_->create_window(spec);
    ASSERT_TRUE(window.ok()) << window.error();
    main_ = *window;
    ASSERT_TRUE(pump_until([this] { return main_->is_focused(); })) << "the window never got the focus";
  }

  // Runs the main loop until `done` holds; the time limit is only a safety net.
  bool pump_until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      g_main_context_iteration(nullptr, FALSE);
    }
    return done();
  }
  // Runs everything posted to the main loop before now.
  void drain() {
    bool done = false;
    shell::post_to_main([&done] { done = true; });
    while (!done) g_main_context_iteration(nullptr, TRUE);
  }
  // Takes the window to the background: minimized, or hidden.
  void send_away(bool hide) {
    if (hide) {
      gtk_widget_hide(main_->widget);
    } else {
      gtk_window_iconify(GTK_WINDOW(main_->widget));
      ASSERT_TRUE(pump_until([this] { return main_->is_minimized(); }));
    }
    ASSERT_TRUE(pump_until([this] { return !main_->is_focused(); }));
  }
  bool in_front() { return gtk_widget_get_visible(main_->widget) && !main_->is_minimized() && main_->is_focused(); }

  // The navigations a step asked for. The web view decides on a navigation a few turns of the
  // loop after the request, so a step that asks for none is followed by a known link, and what
  // it asked for shows before that link's target.
  std::vector<std::string> navigations_of(const std::function<void()>& step, size_t expected) {
    navigations_.clear();
    step();
    if (expected > 0) {
      EXPECT_TRUE(pump_until([&] { return navigations_.size() >= expected; }));
      return navigations_;
    }
    const std::string sentinel = "https://app.ostrel.com/?sentinel=" + std::to_string(++sentinels_);
    ostrel::handle_deep_link(*app_, whatwg::parse("ostrel://s?sentinel=" + std::to_string(sentinels_)).value());
    EXPECT_TRUE(pump_until([&] { return !navigations_.empty() && navigations_.back() == sentinel; }));
    auto seen = navigations_;
    if (!seen.empty()) seen.pop_back();
    return seen;
  }

  std::unique_ptr<shell::App> app_;
  shell::Window* main_ = nullptr;
  std::vector<std::string> navigations_;
  int sentinels_ = 0;
};

TEST_F(RunningInstance, ASecondLaunchBringsTheWindowBackAndFollowsItsLink) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool hide;  // else minimize
    std::vector<std::string> navigations;
  };
  const std::vector<Case> cases = {
      {"no arguments, minimized", {"ostrel-desktop"}, false, {}},
      {"a link with a fragment, hidden", {"ostrel-desktop", "ostrel://x#top"}, true, {"https://app.ostrel.com/#top"}},
      {"a link with a query, minimized", {"ostrel-desktop", "ostrel://x?tab=1"}, false, {"https://app.ostrel.com/?tab=1"}},
      {"a link with neither", {"ostrel-desktop", "ostrel://open"}, true, {}},
      {"two arguments", {"ostrel-desktop", "ostrel://x?tab=1", "ostrel://y"}, false, {}},
      {"another scheme", {"ostrel-desktop", "https://app.ostrel.com/?tab=1"}, true, {}},
  };
  for (const auto& c : cases) {
    send_away(c.hide);
    auto seen = navigations_of(
        [&] {
          // The callback runs on the bus's thread, not the main one.
          std::thread([this, &c] { ostrel::on_second_instance(*app_, c.args, "/somewhere"); }).join();
          EXPECT_TRUE(pump_until([this] { return in_front(); })) << c.name;
        },
        c.navigations.size());
    EXPECT_EQ(seen, c.navigations) << c.name;
  }
  auto current = shell::deep_link::current(*app_);
  ASSERT_TRUE(current && current->size() == 1);
  EXPECT_EQ(current->front().href(), "ostrel://open");
}

TEST_F(RunningInstance, TheListenerTakesTheFirstOfAnArrayOfUrls) {
  struct Case {
    std::string name;
    Json payload;
    std::vector<std::string> navigations;
  };
  const std::vector<Case> cases = {
      {"two links", Json::array({"ostrel://a?n=1", "ostrel://b?n=2"}), {"https://app.ostrel.com/?n=1"}},
      {"one link", Json::array({"ostrel://a#n3"}), {"https://app.ostrel.com/#n3"}},
      {"any scheme once it is an event", Json::array({"https://elsewhere.example/?n=4"}), {"https://app.ostrel.com/?n=4"}},
      {"empty array", Json::array(), {}},
      {"not an array", Json("ostrel://a?n=5"), {}},
      {"an element that is not a URL", Json::array({"ostrel://a?n=6", "not a url"}), {}},
      {"an element that is not a string", Json::array({"ostrel://a?n=7", 7}), {}},
      {"an object", Json{{"url", "ostrel://a?n=8"}}, {}},
  };
  for (const auto& c : cases) {
    auto seen = navigations_of(
        [&] { ASSERT_TRUE(app_->events().emit_all(std::string(shell::deep_link::new_url_event), c.payload).ok()); },
        c.navigations.size());
    EXPECT_EQ(seen, c.navigations) << c.name;
  }
}

TEST_F(RunningInstance, WithoutAMainWindowNothingHappens) {
  main_->destroy();
  drain();
  ASSERT_EQ(app_->window("main"), nullptr);
  std::thread([this] {
    ostrel::on_second_instance(*app_, {"ostrel-desktop", "ostrel://x?tab=1"}, "");
    ostrel::focus_main(*app_);
  }).join();
  drain();
  EXPECT_EQ(app_->window("main"), nullptr);
  EXPECT_TRUE(navigations_.empty());
}

}  // namespace
