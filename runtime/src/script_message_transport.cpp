// The fallback transport: a WebKit script message "ipc" in, an evaluated script out.
#include <jsc/jsc.h>

#include "request_parsing.hpp"
#include "script_message.hpp"
#include "script_number.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"
#include "shell/main_thread.hpp"
#include "transport_internals.hpp"

namespace shell {
namespace {

// WebKitGTK (seen on 2.50) gives a web view created related to another, as popups are, the
// other's user-content controller, whatever manager the view was built with; a script message
// does not say which of the views sent it.
bool shares_content_with_another_view(App& app, const Window& window) {
  for (Window* w : app.windows()) {
    if (w == &window) continue;
    for (Window* up = w; up && up->related_view; up = app.window_for_view(up->related_view))
      if (up->related_view == window.view) return true;
  }
  return false;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  Window& window = *static_cast<Window*>(data);
  App& app = *window.app;
  if (!app.window(window.label)) return;
  // Such a message cannot be attributed to a page: it is refused, and the scheme transport, which
  // knows its view, carries the calls meanwhile.
  if (shares_content_with_another_view(app, window)) return;
  // While a navigation is only provisional the old document may still post, but the view already
  // reports the new URL: such calls cannot be attributed to a page, so they are refused.
  if (window.provisional) return;

  JSCValue* value = webkit_javascript_result_get_js_value(result);
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0));
  auto message = parse_script_message(text ? text.get() : "");
  if (!message) {
    window.eval("console.error(" + Json(message.error()).dump(-1, ' ', false, Json::error_handler_t::replace) + ")");
    return;
  }
  ScriptMessage& m = *message;
  auto url = whatwg::parse(window.committed_uri);
  if (url) m.request.page_url = std::move(*url);

  const bool channel_allowed = m.request.command != "plugin:__SHELL_CHANNEL__|fetch" && !m.custom_protocol_blocked;
  Reply reply([&app, label = window.label, callback = m.request.callback, error = m.request.error,
               channel_allowed](InvokeResponse r) {
    auto deliver = [&app, label, callback, error, channel_allowed](InvokeResponse r) {
      if (Window* w = app.window(label)) app.channel().reply_by_script(*w, callback, error, channel_allowed, std::move(r));
    };
    if (on_main_thread())
      deliver(std::move(r));
    else
      post_to_main([deliver, r = std::move(r)]() mutable { deliver(std::move(r)); });
  });
  app.channel().dispatch(window, std::move(m.request), std::move(reply));
}

// Mouse buttons 8 and 9: a synthetic mousedown/mouseup the page may cancel, then back or forward.
gboolean on_mouse_button(GtkWidget* widget, GdkEventButton* ev, gpointer) {
  if (ev->button != 8 && ev->button != 9) return FALSE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  double zoom = webkit_web_view_get_zoom_level(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  double x = ev->x, y = ev->y;
  if (zoom > 0 && !webkit_settings_get_zoom_text_only(settings)) {
    x /= zoom;
    y /= zoom;
  }
  const bool press = ev->type == GDK_BUTTON_PRESS || ev->type == GDK_2BUTTON_PRESS || ev->type == GDK_3BUTTON_PRESS;
  const int button = ev->button == 8 ? 3 : 4;
  guint state = ev->state;
  int buttons = 0;
  if (state & GDK_BUTTON1_MASK) buttons |= 1;
  if (state & GDK_BUTTON3_MASK) buttons |= 2;
  if (state & GDK_BUTTON2_MASK) buttons |= 4;
  if (press) buttons |= button == 3 ? 8 : 16;
  int detail = ev->type == GDK_2BUTTON_PRESS ? 2 : ev->type == GDK_3BUTTON_PRESS ? 3 : 1;
  auto flag = [&](guint mask) { return (state & mask) ? "true" : "false"; };
  std::string script =
      "(function () { const el = document.elementFromPoint(" + script_number(x) + ", " + script_number(y) +
      ") || document.documentElement; const ev = new MouseEvent('" + (press ? "mousedown" : "mouseup") +
      "', {bubbles: true, cancelable: true, composed: true, view: window, button: " + std::to_string(button) +
      ", buttons: " + std::to_string(buttons) + ", clientX: " + script_number(x) + ", clientY: " + script_number(y) +
      ", screenX: " + script_number(ev->x_root) + ", screenY: " + script_number(ev->y_root) +
      ", detail: " + std::to_string(detail) + ", ctrlKey: " + flag(GDK_CONTROL_MASK) + ", shiftKey: " +
      flag(GDK_SHIFT_MASK) + ", altKey: " + flag(GDK_MOD1_MASK) + ", metaKey: " + flag(GDK_META_MASK) +
      "}); const go = el.dispatchEvent(ev); " +
      (press ? std::string() : std::string("if (go) history.") + (button == 3 ? "back();" : "forward();")) + " })()";
  webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return TRUE;
}

}  // namespace

void Channel::attach_window(Window& window) {
  WebKitUserContentManager* ucm = window.content_manager.get();
  webkit_user_content_manager_register_script_message_handler(ucm, "ipc");
  g_signal_connect(ucm, "script-message-received::ipc", G_CALLBACK(on_script_message), &window);
  g_signal_connect(window.view, "button-press-event", G_CALLBACK(on_mouse_button), nullptr);
  g_signal_connect(window.view, "button-release-event", G_CALLBACK(on_mouse_button), nullptr);
}

}  // namespace shell
