/*
 * Checks event names, converts event targets between JSON and EventTarget, and decodes the
 * arguments of the listen and unlisten commands. Each decoder checks the event name first through
 * decode_event_name, then reads its other required fields in order and returns the first error it
 * meets. listener_registration_script turns a decoded listen request into the page script that
 * records the listener.
 */
#include "event_args.hpp"

#include <glib.h>

#include "shell/args.hpp"

namespace shell {

bool is_valid_event_name(std::string_view name) {
  const char* p = name.data();
  const char* end = p + name.size();
  while (p < end) {
    gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for one cut short by the end of the range.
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

const char* kind_name(EventTarget::Kind k) {
  switch (k) {
    case EventTarget::Kind::Any: return "Any";
    case EventTarget::Kind::AnyLabel: return "AnyLabel";
    case EventTarget::Kind::App: return "App";
    case EventTarget::Kind::Window: return "Window";
    case EventTarget::Kind::Webview: return "Webview";
    case EventTarget::Kind::WebviewWindow: return "WebviewWindow";
  }
  // Reached only for a value outside the listed enumerators.
  return "Any";
}

}  // namespace

Json EventTarget::to_json() const {
  Json j{{"kind", kind_name(kind)}};
  // Any and App are written without a label, and from_json does not ask for one for those kinds.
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
  // Every other kind needs a string label. An empty string is accepted.
  if (needs_label) {
    auto it = j.find("label");
    if (it == j.end()) return fail("missing field `label`");
    if (!it->is_string()) return fail("invalid type for `label`: expected a string");
    t.label = it->get<std::string>();
  }
  return t;
}

Result<std::string> decode_event_name(const InvokeBody& body, const std::string& command) {
  auto name = args::Reader(body, command).required<std::string>("event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) return fail(args::invalid_args("event", command, invalid_event_name_message(*name)));
  return name;
}

Result<ListenArgs> decode_listen_args(const InvokeBody& body, const std::string& command) {
  args::Reader in(body, command);
  ListenArgs out;
  // The name is decoded with its own reader over the same body, so a bad name is reported before a
  // missing target or handler.
  auto event = decode_event_name(body, command);
  if (!event) return Err{event.error()};
  out.event = std::move(*event);
  auto target_json = in.required<Json>("target");
  if (!target_json) return Err{target_json.error()};
  auto target = EventTarget::from_json(*target_json);
  // Target errors are wrapped as invalid-args errors for the "target" field.
  if (!target) return fail(args::invalid_args("target", command, target.error()));
  out.target = std::move(*target);
  auto handler = in.required<uint32_t>("handler");
  if (!handler) return Err{handler.error()};
  out.handler = *handler;
  return out;
}

Result<UnlistenArgs> decode_unlisten_args(const InvokeBody& body, const std::string& command) {
  args::Reader in(body, command);
  UnlistenArgs out;
  auto event = decode_event_name(body, command);
  if (!event) return Err{event.error()};
  out.event = std::move(*event);
  auto id = in.required<uint32_t>("eventId");
  if (!id) return Err{id.error()};
  out.event_id = *id;
  return out;
}

std::string listener_registration_script(const ListenArgs& listen, uint32_t id) {
  // The JSON-quoted name serves as both a script string literal and the property key.
  const std::string name_literal = Json(listen.event).dump();
  // The registry and each event's entry are prototype-less objects, so names like "constructor" do
  // not collide. They are defined without configurable or writable, so they cannot be replaced.
  // Only the listener entry is configurable, which lets it be deleted later.
  return "(function () { const registry = window['__internal_unstable_listeners_object_id__'] || "
         "(Object.defineProperty(window, '__internal_unstable_listeners_object_id__', {value: Object.create(null)}), "
         "window['__internal_unstable_listeners_object_id__']); if (registry[" + name_literal + "] === undefined) "
         "Object.defineProperty(registry, " + name_literal + ", {value: Object.create(null)}); "
         "Object.defineProperty(registry[" + name_literal + "], " + std::to_string(id) + ", {value: {target: " +
         listen.target.to_json().dump() + ", handlerId: " + std::to_string(listen.handler) + "}, configurable: true}); })()";
}

}  // namespace shell
