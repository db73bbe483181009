// Dispatch of page commands, replies by script and the channel-data queue.
#include "shell/channel.hpp"

#include <cstdio>

#include "app_internals.hpp"
#include "request_parsing.hpp"
#include "shell/access.hpp"
#include "shell/app.hpp"
#include "transport_internals.hpp"

namespace shell {

namespace {

// Printable ASCII is kept as is, and every other byte is written as \xNN. A newline in the
// received key appears as \x0a and cannot split the log line.
std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

bool invoke_key_matches(App& app, const std::string& received) {
  // On a mismatch, only the received value is written, and the caller gets false.
  if (received == app.invoke_key()) return true;
  // The expected key is the process's secret: it is never written anywhere.
  std::string line = "__SHELL_INVOKE_KEY__ expected [hidden] but received " + printable(received) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return false;
}

// dump throws on a string holding invalid UTF-8. The exception's message is then sent instead,
// dumped with replacement so this second dump does not throw.
std::string error_json_text(const Json& error) {
  try {
    return error.dump();
  } catch (const Json::exception& e) {
    return Json(json_error_message(e)).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

bool Channel::admits(Window& window, const std::string& command, const PageOrigin& page,
                     const std::optional<whatwg::Url>& page_url) {
  const AccessTable& table = app_.context().access;
  // Commands outside the access table's scope are admitted without a check or a cache entry.
  if (!access_check_applies(table, command, page)) return true;
  // A page cannot put a NUL byte in a command name or a URL, so the key is unambiguous.
  std::string key = command;
  key += '\0';
  if (page_url) key += page_url->href();
  if (auto known = window.access_decisions.find(key); known != window.access_decisions.end()) return known->second;
  // Many pages of one document could still fill it: a full cache starts again.
  constexpr size_t max_cached_decisions = 256;
  // Cleared as a whole once 256 decisions are cached, rather than evicting single entries.
  if (window.access_decisions.size() >= max_cached_decisions) window.access_decisions.clear();
  // The window's label is passed both as the window and as the webview label.
  bool admitted = check_access(table, command, window.label, window.label, page).has_value();
  window.access_decisions.emplace(std::move(key), admitted);
  return admitted;
}

void Channel::dispatch(Window& window, CommandRequest request, Reply reply, bool key_checked) {
  PageOrigin page = classify_page(request.page_url);
  // The classification comes before the key check. A request with the wrong key gets no reply at
  // all, neither resolve nor reject.
  if (!key_checked && !invoke_key_matches(app_, request.invoke_key)) return;

  if (!admits(window, request.command, page, request.page_url)) {
    reply.reject("Command " + request.command + " not allowed by ACL");
    return;
  }

  Invocation inv;
  inv.app = &app_;
  inv.body = std::move(request.body);
  inv.window_label = window.label;
  inv.webview_label = window.label;
  inv.headers = std::move(request.headers);
  inv.reply = std::move(reply);

  // A name such as "plugin:event|listen" goes to the component "event" with command "listen".
  // "plugin:event" without a bar leaves the command empty.
  if (request.command.rfind("plugin:", 0) == 0) {
    std::string rest = request.command.substr(7);
    size_t bar = rest.find('|');
    std::string component = rest.substr(0, bar);
    inv.command = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
    for (const auto& c : app_.components()) {
      if (c.name != component) continue;
      // Only the first component with a matching name is asked. If it has no handler or its
      // handler returns false, the reply is "not found".
      if (!c.on_command || !c.on_command(app_, inv)) inv.reply.reject("Command " + inv.command + " not found");
      return;
    }
    inv.reply.reject("plugin " + component + " not found");
    return;
  }
  inv.command = request.command;
  const InvokeHandler& handler = AppInternals::invoke_handler(app_);
  // A handler that returns false has declined the command, so the page gets "not found" instead of
  // waiting forever.
  if (!handler || !handler(inv)) inv.reply.reject("Command " + request.command + " not found");
}

uint32_t Channel::store(const std::string& webview_label, InvokeResponse data) {
  std::lock_guard lock(queue_mutex_);
  // Ids come from one counter shared by all webviews, starting at 1, so an id alone does not tell
  // the webview; take needs both.
  uint32_t id = ++next_data_id_;
  queue_[webview_label][id] = std::move(data);
  return id;
}

// Removes the entry it returns, so each stored reply can be fetched once. A webview's map is
// dropped when it empties.
std::optional<InvokeResponse> Channel::take(const std::string& webview_label, uint32_t id) {
  std::lock_guard lock(queue_mutex_);
  auto wv = queue_.find(webview_label);
  if (wv == queue_.end()) return std::nullopt;
  auto it = wv->second.find(id);
  if (it == wv->second.end()) return std::nullopt;
  InvokeResponse data = std::move(it->second);
  wv->second.erase(it);
  if (wv->second.empty()) queue_.erase(wv);
  return data;
}

void Channel::forget_webview(const std::string& label) {
  std::lock_guard lock(queue_mutex_);
  queue_.erase(label);
}

std::string script_literal(const std::string& json_text) {
  // The size test comes first, so empty text never reaches front(). Text up to 10240 bytes, or
  // text not starting with an object or array, is already a valid script expression and is used
  // directly.
  if (json_text.size() <= 10240 || (json_text.front() != '{' && json_text.front() != '[')) return json_text;
  std::string quoted;
  quoted.reserve(json_text.size() + 16);
  // For example, a large {"a":"it's"} becomes JSON.parse('{"a":"it\'s"}'), and each backslash is
  // doubled so that the string parsed holds the original JSON text.
  for (char c : json_text) {
    // Backslash and quote as the string form needs; line breaks too, so text that is valid JSON
    // with raw line breaks between tokens still makes a valid script.
    if (c == '\\' || c == '\'') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\r') {
      quoted += "\\r";
    } else {
      quoted += c;
    }
  }
  // If the quoted form would reach this size, the raw text is used instead.
  if (quoted.size() + 2 >= 1073741822) return json_text;
  return "JSON.parse('" + quoted + "')";
}

namespace {

std::string run_callback_script(uint32_t id, const std::string& literal) {
  return "window.__SHELL_INTERNALS__.runCallback(" + std::to_string(id) + ", " + literal + ")";
}

// Each byte becomes a decimal number, so {1, 255} gives "[1,255]".
std::string bytes_as_array(const Bytes& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  return out + "]";
}

void deliver_over_channel(Channel& channel, Window& window, uint32_t id, InvokeResponse data) {
  using K = InvokeResponse::Kind;
  // Replies below 1024 bytes and JSON up to 8191 characters go into the callback script itself.
  // Anything larger is queued, and the page collects it through the channel's fetch command with
  // the id in a header.
  if (data.kind == K::OkBytes && data.bytes.size() < 1024) {
    window.eval(run_callback_script(id, "new Uint8Array(" + bytes_as_array(data.bytes) + ").buffer"));
    return;
  }
  if (data.kind == K::OkJson && data.json_text.size() <= 8191) {
    window.eval(run_callback_script(id, data.json_text));
    return;
  }
  uint32_t data_id = channel.store(window.label, std::move(data));
  window.eval("window.__SHELL_INTERNALS__.invoke('plugin:__SHELL_CHANNEL__|fetch', null, {headers: {'Shell-Channel-Id': '" +
              std::to_string(data_id) + "'}}).then((response) => window.__SHELL_INTERNALS__.runCallback(" +
              std::to_string(id) + ", response)).catch(console.error)");
}

}  // namespace

void Channel::reply_by_script(Window& window, uint32_t callback, uint32_t error, bool channel_allowed,
                              InvokeResponse response) {
  using K = InvokeResponse::Kind;
  switch (response.kind) {
    case K::Error:
      // Errors always go inline to the error callback, whether or not the channel is allowed.
      window.eval(run_callback_script(error, script_literal(error_json_text(response.error))));
      return;
    case K::OkJson: {
      // Text that is not valid JSON would break the script, so the error callback gets a fixed
      // message instead.
      if (!Json::accept(response.json_text)) {
        window.eval(run_callback_script(error, Json("reply is not valid JSON").dump()));
        return;
      }
      const std::string& t = response.json_text;
      // Only objects and arrays may use the channel. Scalars such as 42 or "ok" always go inline.
      if (channel_allowed && !t.empty() && (t.front() == '{' || t.front() == '[')) {
        deliver_over_channel(*this, window, callback, std::move(response));
        return;
      }
      window.eval(run_callback_script(callback, script_literal(t)));
      return;
    }
    case K::OkBytes:
      if (channel_allowed) {
        deliver_over_channel(*this, window, callback, std::move(response));
        return;
      }
      // Without the channel, bytes arrive as a plain array of numbers rather than an ArrayBuffer.
      window.eval(run_callback_script(callback, script_literal(bytes_as_array(response.bytes))));
      return;
  }
}

// The page collects a large channel reply with this command.
bool channel_fetch_command(App& app, Invocation& inv) {
  // Returning false makes the dispatcher answer "not found". Every other path returns true, even
  // after a reject.
  if (inv.command != "fetch") return false;
  const std::string* header = inv.header("Shell-Channel-Id");
  std::optional<uint32_t> id;
  // The header must be header text and parse as a u32 before it is used as an id.
  if (header && is_header_text(*header)) id = parse_u32(*header);
  if (!id) {
    inv.reply.reject("missing channel id header");
    return true;
  }
  // Looked up under the calling webview's label, so one page cannot take another page's data. An
  // id already taken gives "data not found".
  auto data = app.channel().take(inv.webview_label, *id);
  if (!data) {
    inv.reply.reject("data not found");
    return true;
  }
  if (data->kind == InvokeResponse::Kind::OkBytes)
    inv.reply.resolve_bytes(std::move(data->bytes));
  else
    inv.reply.resolve_json_text(std::move(data->json_text));
  return true;
}

}  // namespace shell
