#include "shell/events.hpp"

#include <algorithm>

#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// The page-side delivery function that the runtime's main page script defines.
constexpr const char* delivery_function = "__internal_unstable_listeners_function_id__";

// Deliveries posted one after another to the same web view go in one evaluation: evaluations and
// compiled wrappers, not listeners, are what events cost. Each delivery is posted as the delivery
// function's arguments; one alone is evaluated in its usual script form, several are handed to the
// page as data and each runs isolated there, as its own script would.
void deliver_to_webview(void* app, const std::string& webview, std::vector<std::string>& arguments) {
  Window* w = static_cast<App*>(app)->window(webview);
  if (!w) return;
  std::string script = std::string("(function () { const fn = window['") + delivery_function + "']; fn && fn";
  if (arguments.size() == 1) {
    script += "(" + arguments.front() + ")";
  } else {
    script += ".each([";
    for (size_t i = 0; i < arguments.size(); ++i) {
      if (i) script += ", ";
      script += arguments[i];
    }
    script += "])";
  }
  script += " })()";
  w->eval(script);
}

}  // namespace

void EventBus::add_page_listener(const std::string& webview_label, const std::string& event, uint32_t id,
                                 EventTarget target, uint64_t document) {
  std::lock_guard lock(m_);
  page_[webview_label][event].push_back(PageListener{id, std::move(target), document});
}

void EventBus::remove_page_listener(const std::string& webview_label, const std::string& event, uint32_t id) {
  std::lock_guard lock(m_);
  auto wv = page_.find(webview_label);
  if (wv == page_.end()) return;
  auto ev = wv->second.find(event);
  if (ev == wv->second.end()) return;
  std::erase_if(ev->second, [&](const PageListener& l) { return l.id == id; });
  if (ev->second.empty()) wv->second.erase(ev);
  if (wv->second.empty()) page_.erase(wv);
}

void EventBus::remove_webview(const std::string& webview_label) {
  std::lock_guard lock(m_);
  page_.erase(webview_label);
}

void EventBus::keep_documents(const std::string& webview_label, const std::vector<uint64_t>& documents) {
  std::lock_guard lock(m_);
  auto wv = page_.find(webview_label);
  if (wv == page_.end()) return;
  auto gone = [&](const PageListener& l) { return std::find(documents.begin(), documents.end(), l.document) == documents.end(); };
  for (auto ev = wv->second.begin(); ev != wv->second.end();) {
    std::erase_if(ev->second, gone);
    ev = ev->second.empty() ? wv->second.erase(ev) : std::next(ev);
  }
  if (wv->second.empty()) page_.erase(wv);
}

bool EventBus::holds_close(const std::string& window_label) {
  std::lock_guard lock(m_);
  for (const auto& [webview, events] : page_) {
    auto it = events.find("shell://close-requested");
    if (it == events.end()) continue;
    // A document the web view has navigated away from cannot answer the request; if the page
    // cache keeps it, its registrations stay for its return, but they hold nothing open.
    const Window* view = app_.window(webview);
    if (!view) continue;
    for (const auto& l : it->second)
      if ((l.target.kind == EventTarget::Kind::Window || l.target.kind == EventTarget::Kind::WebviewWindow) &&
          l.target.label == window_label && l.document == view->document)
        return true;
  }
  return false;
}

uint64_t EventBus::listen(const std::string& event, NativeListener fn) {
  std::lock_guard lock(m_);
  uint64_t id = ++native_counter_;
  native_.emplace(id, std::make_pair(event, std::move(fn)));
  return id;
}

void EventBus::unlisten(uint64_t id) {
  std::lock_guard lock(m_);
  native_.erase(id);
}

Result<void> EventBus::emit_all(const std::string& event, const Json& payload) { return emit(event, payload, nullptr); }

Result<void> EventBus::emit_to_window(const std::string& event, const Json& payload, const std::string& window_label) {
  return emit(event, payload, &window_label);
}

Result<void> EventBus::emit(const std::string& event, const Json& payload, const std::string* window_label) {
  if (!is_valid_event_name(event)) return fail(invalid_event_name_message(event));
  std::string payload_text;
  try {
    payload_text = payload.dump();
  } catch (const Json::exception& e) {
    return fail(e.what());
  }

  std::vector<std::pair<std::string, std::vector<uint32_t>>> deliveries;
  std::vector<NativeListener> natives;
  {
    std::lock_guard lock(m_);
    for (const auto& [webview, events] : page_) {
      auto it = events.find(event);
      if (it == events.end()) continue;
      std::vector<uint32_t> ids;
      for (const auto& l : it->second) {
        using K = EventTarget::Kind;
        bool accept = !window_label || l.target.kind == K::Any ||
                      ((l.target.kind == K::Window || l.target.kind == K::WebviewWindow) &&
                       l.target.label == *window_label);
        if (accept) ids.push_back(l.id);
      }
      if (!ids.empty()) deliveries.emplace_back(webview, std::move(ids));
    }
    for (const auto& [id, entry] : native_)
      if (entry.first == event) natives.push_back(entry.second);
  }

  for (auto& [webview, ids] : deliveries) {
    // Event names hold no quote or backslash, so they stand safely inside the single quotes.
    std::string arguments = "{event: '" + event + "', payload: " + payload_text + "}, " + Json(ids).dump();
    post_batched_to_main(deliver_to_webview, &app_, webview, std::move(arguments));
  }
  for (auto& fn : natives) fn(payload);
  return {};
}

}  // namespace shell
