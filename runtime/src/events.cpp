#include "shell/events.hpp"

#include <glib.h>

#include "shell/app.hpp"
#include "shell/main_thread.hpp"
#include "shell/window.hpp"

namespace shell {

bool is_valid_event_name(std::string_view name) {
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) return false;
    bool ok = c == '-' || c == '/' || c == ':' || c == '_' || g_unichar_isalpha(c) || g_unichar_isdigit(c) ||
              g_unichar_type(c) == G_UNICODE_LETTER_NUMBER || g_unichar_type(c) == G_UNICODE_OTHER_NUMBER;
    if (!ok) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

std::string invalid_event_name_message(std::string_view name) {
  return "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + std::string(name);
}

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

const char* kind_name(EventTarget::Kind k) {
  switch (k) {
    case EventTarget::Kind::Any: return "Any";
    case EventTarget::Kind::AnyLabel: return "AnyLabel";
    case EventTarget::Kind::App: return "App";
    case EventTarget::Kind::Window: return "Window";
    case EventTarget::Kind::Webview: return "Webview";
    case EventTarget::Kind::WebviewWindow: return "WebviewWindow";
  }
  return "Any";
}
}  // namespace

Json EventTarget::to_json() const {
  Json j{{"kind", kind_name(kind)}};
  if (kind != Kind::Any && kind != Kind::App) j["label"] = label;
  return j;
}

Result<EventTarget> EventTarget::from_json(const Json& j) {
  if (!j.is_object() || !j.contains("kind") || !j["kind"].is_string()) return fail("invalid event target");
  const std::string& k = j["kind"].get_ref<const std::string&>();
  EventTarget t;
  bool needs_label = true;
  if (k == "Any") {
    t.kind = Kind::Any;
    needs_label = false;
  } else if (k == "App") {
    t.kind = Kind::App;
    needs_label = false;
  } else if (k == "AnyLabel") {
    t.kind = Kind::AnyLabel;
  } else if (k == "Window") {
    t.kind = Kind::Window;
  } else if (k == "Webview") {
    t.kind = Kind::Webview;
  } else if (k == "WebviewWindow") {
    t.kind = Kind::WebviewWindow;
  } else {
    return fail("unknown variant `" + k + "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
  }
  if (needs_label) {
    auto it = j.find("label");
    if (it == j.end()) return fail("missing field `label`");
    if (!it->is_string()) return fail("invalid type for `label`: expected a string");
    t.label = it->get<std::string>();
  }
  return t;
}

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

bool EventBus::holds_close(const std::string& window_label) {
  std::lock_guard lock(m_);
  for (const auto& [webview, events] : page_) {
    auto it = events.find("shell://close-requested");
    if (it == events.end()) continue;
    // A document the web view has navigated away from can no longer answer the request; its
    // registrations stay (deliveries to them are skipped in the page) but hold nothing open.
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
