#pragma once
// The page command channel: the custom scheme "ipc", the script-message fallback, replies,
// dispatch to components and the application's handler, and the channel-data queue.
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <whatwg/url.hpp>

#include "shell/access.hpp"
#include "shell/invoke.hpp"

namespace shell {

class App;
struct Window;

// One page command as either transport delivers it.
struct CommandRequest {
  std::string command;
  uint32_t callback = 0;
  uint32_t error = 0;
  std::optional<whatwg::Url> page_url;
  InvokeBody body;
  Headers headers;
  std::string invoke_key;
};

class Channel {
 public:
  explicit Channel(App& app) : app_(app) {}
  // Registers the scheme on the web context.
  void attach_context(WebKitWebContext* ctx);
  // Hooks one window's script messages and mouse back/forward buttons.
  void attach_window(Window& window);
  void forget_webview(const std::string& label);

  // The common path of both transports. `key_checked` says the transport already compared the key.
  void dispatch(Window& window, CommandRequest request, Reply reply, bool key_checked = false);

  // Channel data: large replies the page fetches back over the scheme.
  uint32_t store(const std::string& webview_label, InvokeResponse data);
  std::optional<InvokeResponse> take(const std::string& webview_label, uint32_t id);

  // Evaluates a reply in the page by script (the fallback transport).
  void reply_by_script(Window& window, uint32_t callback, uint32_t error, bool channel_allowed,
                       InvokeResponse response);

 private:
  bool admits(Window& window, const std::string& command, const PageOrigin& page,
              const std::optional<whatwg::Url>& page_url);

  App& app_;
  std::mutex queue_mutex_;
  std::map<std::string, std::map<uint32_t, InvokeResponse>> queue_;
  uint32_t next_data_id_ = 0;
};

// Writes a value as a script literal: large objects and arrays go through JSON.parse of a string.
std::string script_literal(const std::string& json_text);

}  // namespace shell
