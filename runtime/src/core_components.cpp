// The runtime's own components: path, event and window, and the channel's data fetch.
#include "core_components.hpp"

#include "event_args.hpp"
#include "page_script_sources.hpp"
#include "shell/args.hpp"
#include "shell/events.hpp"

namespace shell {

// Defined with the channel; it serves the "fetch" command of the __SHELL_CHANNEL__ component.
bool channel_fetch_command(App& app, Invocation& inv);

namespace {

// Listen and unlisten; emit and emit_to exist for local pages.
bool event_command(App& app, Invocation& inv) {
  if (inv.command == "listen") {
    auto listen = decode_listen_args(inv.body, inv.command);
    if (!listen) return inv.reply.reject(listen.error()), true;
    Window* w = app.window(inv.webview_label);
    if (!w) return inv.reply.reject("failed to acquire webview reference"), true;
    uint32_t id = app.events().next_listener_id();
    // The page-side registration script runs before the listener is recorded with the window's
    // current document, and the id is returned so the page can unlisten later.
    w->eval(listener_registration_script(*listen, id));
    app.events().add_page_listener(inv.webview_label, listen->event, id, listen->target, w->document);
    inv.reply.resolve(id);
    return true;
  }
  if (inv.command == "unlisten") {
    auto unlisten = decode_unlisten_args(inv.body, inv.command);
    if (!unlisten) return inv.reply.reject(unlisten.error()), true;
    // Resolves with null whether or not such a listener existed.
    app.events().remove_page_listener(inv.webview_label, unlisten->event, unlisten->event_id);
    inv.reply.resolve(nullptr);
    return true;
  }
  // Built only after listen and unlisten are handled, because those decode their own arguments.
  args::Reader in(inv.body, inv.command);
  if (inv.command == "emit" || inv.command == "emit_to") {
    std::optional<EventTarget> target;
    if (inv.command == "emit_to") {
      auto target_json = in.required<Json>("target");
      if (!target_json) return inv.reply.reject(target_json.error()), true;
      auto t = EventTarget::from_json(*target_json);
      if (!t) return inv.reply.reject(args::invalid_args("target", inv.command, t.error())), true;
      target = *t;
    }
    auto event = decode_event_name(inv.body, inv.command);
    if (!event) return inv.reply.reject(event.error()), true;
    auto payload = in.optional<Json>("payload");
    if (!payload) return inv.reply.reject(payload.error()), true;
    // A missing payload is sent as null.
    Json value = payload->value_or(Json(nullptr));
    using K = EventTarget::Kind;
    // Only Window and WebviewWindow targets narrow the emit to one label. Every other target kind,
    // and plain emit, goes to all listeners.
    auto sent = target && (target->kind == K::Window || target->kind == K::WebviewWindow)
                    ? app.events().emit_to_window(*event, value, target->label)
                    : app.events().emit_all(*event, value);
    if (!sent) return inv.reply.reject(sent.error()), true;
    inv.reply.resolve(nullptr);
    return true;
  }
  return false;
}

// The window commands a page may need: they act on the page's own window.
bool window_command(App& app, Invocation& inv) {
  // Looked up by the calling page's own window label. need_window rejects only after a command has
  // been recognised.
  Window* w = app.window(inv.window_label);
  const std::string& c = inv.command;
  auto need_window = [&]() {
    if (!w) inv.reply.reject("window not found");
    return w != nullptr;
  };
  if (c == "close") {
    if (need_window()) {
      w->request_close();
      inv.reply.resolve(nullptr);
    }
  } else if (c == "minimize") {
    if (need_window()) {
      w->minimize();
      inv.reply.resolve(nullptr);
    }
  } else if (c == "start_dragging") {
    if (need_window()) {
      w->start_dragging();
      inv.reply.resolve(nullptr);
    }
  } else if (c == "toggle_maximize" || c == "internal_toggle_maximize") {
    if (need_window()) {
      w->toggle_maximize();
      inv.reply.resolve(nullptr);
    }
  } else if (c == "is_maximized") {
    if (need_window()) inv.reply.resolve(w->is_maximized());
  } else if (c == "is_fullscreen") {
    if (need_window()) inv.reply.resolve(w->is_fullscreen());
  } else {
    // Unknown commands get no reply here; returning false makes the dispatcher answer "not found".
    return false;
  }
  return true;
}

}  // namespace

// The channel component has no page script. Its name matches the "plugin:__SHELL_CHANNEL__|fetch"
// command that deliver_over_channel makes the page send.
std::vector<Component> core_components() {
  std::vector<Component> out;
  out.push_back(Component{.name = "path", .page_script = std::string(js::path_js)});
  out.push_back(Component{.name = "event", .page_script = std::string(js::event_js), .on_command = event_command});
  out.push_back(Component{.name = "window", .page_script = std::string(js::window_js), .on_command = window_command});
  out.push_back(Component{.name = "__SHELL_CHANNEL__", .on_command = channel_fetch_command});
  return out;
}

}  // namespace shell
