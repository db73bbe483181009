#pragma once
// Named events from native code to pages (and to native listeners).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <result.hpp>

#include "shell/json.hpp"

namespace shell {

class App;

// Letters and digits of any script, '-', '/', ':' and '_'; the empty name is accepted.
bool is_valid_event_name(std::string_view name);
std::string invalid_event_name_message(std::string_view name);

// The addressee a page listener declares.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;
  Json to_json() const;
  static Result<EventTarget> from_json(const Json& j);
};

class EventBus {
 public:
  explicit EventBus(App& app) : app_(app) {}

  // Page listeners, registered through the event component; `document` is the number of the
  // document the web view showed when it registered (Window::document).
  uint32_t next_listener_id() { return ++listener_counter_; }
  void add_page_listener(const std::string& webview_label, const std::string& event, uint32_t id, EventTarget target,
                         uint64_t document);
  void remove_page_listener(const std::string& webview_label, const std::string& event, uint32_t id);
  void remove_webview(const std::string& webview_label);
  // Drops the web view's registrations of every document not listed: those documents are gone and
  // will never be shown again, and deliveries would otherwise carry their ids for good.
  void keep_documents(const std::string& webview_label, const std::vector<uint64_t>& documents);
  // Whether a page listener asked to handle that window's closing itself. Main thread only: only
  // registrations of the documents the web views show now count.
  bool holds_close(const std::string& window_label);

  // Native listeners; they run on the emitting thread.
  using NativeListener = std::function<void(const Json& payload)>;
  uint64_t listen(const std::string& event, NativeListener fn);
  void unlisten(uint64_t id);

  // Any thread. Delivery scripts are evaluated on the main loop in posting order.
  Result<void> emit_all(const std::string& event, const Json& payload);
  Result<void> emit_to_window(const std::string& event, const Json& payload, const std::string& window_label);

 private:
  struct PageListener {
    uint32_t id;
    EventTarget target;
    uint64_t document = 0;
  };
  Result<void> emit(const std::string& event, const Json& payload, const std::string* window_label);

  App& app_;
  std::mutex m_;
  std::atomic<uint32_t> listener_counter_{0};
  // web view label -> event name -> listeners
  std::map<std::string, std::map<std::string, std::vector<PageListener>>> page_;
  std::map<uint64_t, std::pair<std::string, NativeListener>> native_;
  uint64_t native_counter_ = 0;
};

}  // namespace shell
