// The runtime's own components: path, event and window, and the channel's data fetch.
#include "core_components.hpp"

#include "page_script_sources.hpp"
#include "shell/args.hpp"
#include "shell/events.hpp"

namespace shell {

bool channel_fetch_command(App& app, Invocation& inv);

namespace {

// Listen and unlisten; emit and emit_to exist for local pages.
bool event_command(App& app, Invocation& inv) {
  args::Reader in(inv.body, inv.command);
  auto event_name = [&]() -> Result<std::string> {
    auto name = in.required<std::string>("event");
    if (!name) return name;
    if (!is_valid_event_name(*name))
      return fail(args::invalid_args("event", inv.command, invalid_event_name_message(*name)));
    return name;
  };

  if (inv.command == "listen") {
    auto event = event_name();
    if (!event) return inv.reply.reject(event.error()), true;
    auto target_json = in.required<Json>("target");
    if (!target_json) return inv.reply.reject(target_json.error()), true;
    auto target = EventTarget::from_json(*target_json);
    if (!target) return inv.reply.reject(args::invalid_args("target", inv.command, target.error())), true;
    auto handler = in.required<uint32_t>("handler");
    if (!handler) return inv.reply.reject(handler.error()), true;
    Window* w = app.window(inv.webview_label);
    if (!w) return inv.reply.reject("failed to acquire webview reference"), true;
    uint32_t id = app.events().next_listener_id();
    const std::string name_literal = Json(*event).dump();
    w->eval("(function () { const registry = window['__internal_unstable_listeners_object_id__'] || "
            "(Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {value: Object.create(null)}), "
            "window['__internal_unstable_listeners_object_id__']); if (registry[" + name_literal + "] === undefined) "
            "Object.defineProperty(registry, " + name_literal + ", {value: Object.create(null)}); "
            "Object.defineProperty(registry[" + name_literal + "], " + std::to_string(id) + ", {value: {target: " +
            target->to_json().dump() + ", handlerId: " + std::to_string(*handler) + "}, configurable: true}); })()");
    app.events().add_page_listener(inv.webview_label, *event, id, *target, w->document);
    inv.reply.resolve(id);
    return true;
  }
  if (inv.command == "unlisten") {
    auto event = event_name();
    if (!event) return inv.reply.reject(event.error()), true;
    auto id = in.required<uint32_t>("eventId");
    if (!id) return inv.reply.reject(id.error()), true;
    app.events().remove_page_listener(inv.webview_label, *event, *id);
    inv.reply.resolve(nullptr);
    return true;
  }
  if (inv.command == "emit" || inv.command == "emit_to") {
    std::optional<EventTarget> target;
    if (inv.command == "emit_to") {
      auto target_json = in.required<Json>("target");
      if (!target_json) return inv.reply.reject(target_json.error()), true;
      auto t = EventTarget::from_json(*target_json);
      if (!t) return inv.reply.reject(args::invalid_args("target", inv.command, t.error())), true;
      target = *t;
    }
    auto event = event_name();
    if (!event) return inv.reply.reject(event.error()), true;
    auto payload = in.optional<Json>("payload");
    if (!payload) return inv.reply.reject(payload.error()), true;
    Json value = payload->value_or(Json(nullptr));
    using K = EventTarget::Kind;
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
    return false;
  }
  return true;
}

}  // namespace

std::vector<Component> core_components() {
  std::vector<Component> out;
  out.push_back(Component{.name = "path", .page_script = std::string(js::path_js)});
  out.push_back(Component{.name = "event", .page_script = std::string(js::event_js), .on_command = event_command});
  out.push_back(Component{.name = "window", .page_script = std::string(js::window_js), .on_command = window_command});
  out.push_back(Component{.name = "__SHELL_CHANNEL__", .on_command = channel_fetch_command});
  return out;
}

}  // namespace shell
