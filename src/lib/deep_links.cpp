#include "lib/deep_links.hpp"

#include <shell/components/deep_link.hpp>
#include <shell/window.hpp>

#include "lib/main_window.hpp"

namespace ostrel {
namespace {

constexpr const char* main_label = "main";

}  // namespace

Result<void> register_deep_link_schemes(shell::App& app) { return shell::deep_link::register_schemes(app); }

void subscribe_to_deep_links(shell::App& app) {
  // The subscription stays for the life of the process, so its id is not kept.
  (void)shell::deep_link::on_new_url(app, [&app](const shell::Json& payload) { deep_link_listener(app, payload); });
}

std::vector<whatwg::Url> launch_deep_links(shell::App& app) {
  return shell::deep_link::current(app).value_or(std::vector<whatwg::Url>{});
}

void deep_link_listener(shell::App& app, const shell::Json& payload) {
  if (!payload.is_array()) return;
  std::vector<whatwg::Url> links;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = whatwg::parse(item.get<std::string>());
    if (!url) return;
    links.push_back(std::move(url).value());
  }
  if (!links.empty()) handle_deep_link(app, links.front());
}

std::optional<whatwg::Url> deep_link_target(const whatwg::Url& link) {
  if (!link.query && !link.fragment) return std::nullopt;
  whatwg::Url target = app_url();
  // Through the setters, so the parts are encoded as the hosted URL needs; "?" and "#" keep an
  // empty part present.
  target.set_search(link.query ? "?" + *link.query : "");
  target.set_hash(link.fragment ? "#" + *link.fragment : "");
  return target;
}

void handle_deep_link(shell::App& app, const whatwg::Url& link) {
  // Runs on the main loop, in order with the focus requests, and only while the window exists.
  if (auto target = deep_link_target(link))
    app.with_window(main_label, [href = target->href()](shell::Window& w) { w.navigate(href); });
  focus_main(app);
}

void focus_main(shell::App& app) {
  app.with_window(main_label, [](shell::Window& w) { w.unminimize(); });
  app.with_window(main_label, [](shell::Window& w) { w.show(); });
  app.with_window(main_label, [](shell::Window& w) { w.focus(); });
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  shell::deep_link::capture(app, args);
  focus_main(app);
}

}  // namespace ostrel
