#include "web_process_recovery.hpp"

#include <deque>
#include <string>

#include "document_numbers.hpp"
#include "shell/app.hpp"
#include "shell/events.hpp"
#include "shell/log.hpp"
#include "shell/window.hpp"

namespace shell {
namespace {

constexpr std::string_view web_process_log_target = "shell::web_process";

using Clock = std::chrono::steady_clock;

// When the view was last reloaded after its process ended, oldest first, within the period.
std::deque<Clock::time_point>& recent_reloads(WebKitWebView* view) {
  constexpr const char* key = "shell-web-process-reloads";
  auto* reloads = static_cast<std::deque<Clock::time_point>*>(g_object_get_data(G_OBJECT(view), key));
  if (!reloads) {
    reloads = new std::deque<Clock::time_point>();
    g_object_set_data_full(G_OBJECT(view), key, reloads,
                           [](gpointer p) { delete static_cast<std::deque<Clock::time_point>*>(p); });
  }
  return *reloads;
}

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
  auto& reloads = recent_reloads(view);
  const auto now = Clock::now();
  while (!reloads.empty() && now - reloads.front() >= web_process_reload_period) reloads.pop_front();
  if (reloads.size() >= size_t(web_process_reloads_allowed)) {
    log::error(web_process_log_target, what + "; reloaded " + std::to_string(reloads.size()) + " times within " +
                               std::to_string(web_process_reload_period.count()) + " s already, so left blank");
    return;
  }
  reloads.push_back(now);
  log::error(web_process_log_target, what + "; reloading");
  webkit_web_view_reload(view);
}

}  // namespace

void recover_from_web_process_end(Window& window) {
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
}

}  // namespace shell
