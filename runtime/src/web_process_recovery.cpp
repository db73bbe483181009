#include "web_process_recovery.hpp"

#include <deque>
#include <optional>
#include <string>

#include "document_numbers.hpp"
#include "object_data.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/log.hpp"
#include "shell/window.hpp"

namespace shell {
namespace {

constexpr std::string_view web_process_log_target = "shell::web_process";

using Clock = std::chrono::steady_clock;

// What the recovery keeps for one web view.
struct Recovery {
  // When the view was last reloaded after its process ended, oldest first, within the period.
  std::deque<Clock::time_point> reloads;
  // A navigation the program asked for that has not committed yet. A process that ends before the
  // program learns of it takes the request along, and a reload would bring back the page before.
  std::optional<std::string> requested;
};

Recovery& recovery_of(WebKitWebView* view) { return object_data<Recovery>(view, "shell-web-process-recovery"); }

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended on request";
  }
  return "ended";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  Window& w = *static_cast<Window*>(data);
  // Every document of the view went with the process, those in the page cache included.
  w.app->events().remove_webview(w.label);
  forget_cached_documents(view);
  const char* uri = webkit_web_view_get_uri(view);
  const std::string what = "web process of web view " + w.label + " " + reason_text(reason) + " showing " +
                           (uri ? uri : "nothing");
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    log::info(web_process_log_target, what);
    return;
  }
  Recovery& recovery = recovery_of(view);
  auto& reloads = recovery.reloads;
  const auto now = Clock::now();
  while (!reloads.empty() && now - reloads.front() >= web_process_reload_period) reloads.pop_front();
  if (reloads.size() >= size_t(web_process_reloads_allowed)) {
    log::error(web_process_log_target, what + "; reloaded " + std::to_string(reloads.size()) + " times within " +
                               std::to_string(web_process_reload_period.count()) + " s already, so left blank");
    return;
  }
  reloads.push_back(now);
  if (recovery.requested) {
    log::error(web_process_log_target, what + "; loading " + *recovery.requested + " again");
    webkit_web_view_load_uri(view, recovery.requested->c_str());
    return;
  }
  // WebKitGTK 2.50.6 reloads a page that answered a form by sending the form again, without
  // asking: such a page is loaded by its address instead, as a new history entry after its own
  // (the engine loads no entry without the body it was sent with).
  if (reload_would_send_body(view)) {
    WebKitBackForwardListItem* entry =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view));
    const std::string address = webkit_back_forward_list_item_get_uri(entry);
    log::error(web_process_log_target, what + "; loading " + address + " again without the request body");
    webkit_web_view_load_uri(view, address.c_str());
    return;
  }
  log::error(web_process_log_target, what + "; reloading");
  webkit_web_view_reload(view);
}

void forget_request_on_commit(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) recovery_of(view).requested.reset();
}

}  // namespace

void recover_from_web_process_end(Window& window) {
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(forget_request_on_commit), nullptr);
}

void note_requested_navigation(Window& window, const std::string& url) {
  Recovery& recovery = recovery_of(window.view);
  // The reloads so far were of the page the view leaves now.
  recovery.reloads.clear();
  recovery.requested = url;
}

}  // namespace shell
