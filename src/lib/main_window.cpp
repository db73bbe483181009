/*
 * Builds the main window: its address from the deployment's origin, fixed sizes and user agent,
 * and three scripts injected into the page. One marks the page as the Linux desktop with a native
 * title bar, one suppresses the context menu outside editable elements, and one opens links to
 * other hosts through window.open. Navigation and new-window requests go to decide_navigation and
 * decide_new_window.
 */
#include "lib/main_window.hpp"

#include <cstdio>
#include <cstdlib>

#include <manifest/deployment.hpp>

#include "lib/navigation.hpp"

namespace ostrel {

const std::string_view desktop_marker_script =
    "window.__OSTREL_DESKTOP__ = { platform: 'linux', titleBar: 'native' };";

// A right click shows the native menu only where text can be edited.
const std::string_view context_menu_script = R"js(
window.addEventListener('contextmenu', (event) => {
  const target = event.target;
  const editable = target instanceof Element &&
    target.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  if (!editable) event.preventDefault();
});
)js";

namespace {

// The host list is spliced between the two halves as a JSON array literal.
constexpr std::string_view link_click_head = R"js(
(() => {
  const inAppHosts = )js";

// A host is in-app when equal to a listed host or ending in "." plus it, so docs.x.org matches
// x.org; only left clicks on http or https links without a download attribute are diverted.
constexpr std::string_view link_click_tail = R"js(;
  const isInApp = (url) =>
    url.origin === window.location.origin ||
    inAppHosts.some((h) => url.hostname === h || url.hostname.endsWith('.' + h));
  document.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    const link = event.target instanceof Element && event.target.closest('a[href]');
    if (!link || link.hasAttribute('download')) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch { return; }
    if (!/^https?:$/.test(url.protocol) || isInApp(url)) return;
    event.preventDefault();
    window.open(url.href, '_blank');
  });
})();
)js";

// JSON serialisation quotes and escapes each host; if it throws, the list is empty and only
// same-origin links stay in the window.
std::string in_app_hosts_json() {
  try {
    shell::Json hosts = shell::Json::array();
    for (auto h : deployment::in_app_hosts) hosts.push_back(std::string(h));
    return hosts.dump();
  } catch (const shell::Json::exception&) {
    return "[]";
  }
}

}  // namespace

std::string link_click_script() {
  return std::string(link_click_head) + in_app_hosts_json() + std::string(link_click_tail);
}

// A deployment origin that does not parse prints the reason and aborts the process.
whatwg::Url app_url() {
  auto parsed = whatwg::parse(deployment::app_origin);
  if (!parsed) {
    std::fprintf(stderr, "invalid Ostrel app URL: %s\n", parsed.error().c_str());
    std::abort();
  }
  return std::move(parsed).value();
}

Result<void> create_main_window(shell::App& app) {
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = app_url().href();
  spec.title = "Ostrel";
  spec.inner_size = shell::Size{1280, 800};
  spec.min_inner_size = shell::Size{900, 600};
  spec.user_agent = std::string(user_agent);
  spec.devtools = false;
  spec.drag_drop_handler = false;
  spec.init_scripts = {std::string(desktop_marker_script), std::string(context_menu_script), link_click_script()};
  // Both handlers hold app by reference, so the app must outlive the window.
  spec.on_navigation = [&app](const std::string& url) { return decide_navigation(app, url); };
  spec.on_new_window = [&app](const std::string& url, const shell::NewWindowFeatures& features) {
    return decide_new_window(app, url, features);
  };
  auto made = app.create_window(std::move(spec));
  if (!made) return Err{made.error()};
  return {};
}

}  // namespace ostrel
