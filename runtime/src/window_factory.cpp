/*
 * Builds a Window: a GTK toplevel holding a WebKit web view with its own content manager, settings
 * and page scripts. It connects signals on the view, the toplevel, the content manager and the
 * global GTK settings, each with the record's address as user data. build_window shows nothing.
 * finish_window announces the window, shows it and loads the initial address, except for windows a
 * page opened (those with a related view), which appear on ready-to-show. A window.open request
 * crosses two handlers: on_open_features keeps its features text on the content manager, and
 * on_create takes it, fits it to the monitor and passes it to on_new_window. on_destroy
 * disconnects the record's handlers before the application forgets it.
 */
#include "window_factory.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>

#include "app_internals.hpp"
#include "document_numbers.hpp"
#include "page_scripts.hpp"
#include "shell/channel.hpp"
#include "shell/events.hpp"
#include "web_process_recovery.hpp"
#include "window_features.hpp"

namespace shell {
namespace {

// Every handler here receives the Window* as user data; it stays usable until on_destroy
// disconnects the handlers.
Window& win(gpointer data) { return *static_cast<Window*>(data); }

void emit_window_event(Window& w, const char* name, const Json& payload) {
  (void)w.app->events().emit_to_window(name, payload, w.label);
}

// GTK's integer scale factor; the resize, move and scale events multiply logical sizes by it to
// report device pixels.
double scale_of(Window& w) { return gtk_widget_get_scale_factor(w.widget); }

// ---- web view signals ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Window& w = win(data);
  // Only navigation actions go to the handler; every other decision type, and every navigation
  // when no handler is set, gets WebKit's default by returning FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (!w.on_navigation) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A true answer lets the navigation go on; otherwise the decision is ignored and TRUE stops
  // further handling.
  if (w.on_navigation(uri ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The features text of the top frame's window.open call in progress, kept on the content manager
// whose handler received it: web views related to one another share their opener's manager.
constexpr const char* open_features_key = "shell-open-features";

// Replaces any text kept before: g_object_set_data_full frees the old string, and frees the last
// one when the manager is finalised.
void keep_open_features(WebKitUserContentManager* ucm, std::string text) {
  g_object_set_data_full(G_OBJECT(ucm), open_features_key, new std::string(std::move(text)),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
}

// Takes the features meant for the request now being decided: they count for that one request only.
std::string take_open_features(WebKitWebView* view) {
  auto* ucm = webkit_web_view_get_user_content_manager(view);
  auto* kept = ucm ? static_cast<std::string*>(g_object_get_data(G_OBJECT(ucm), open_features_key)) : nullptr;
  if (!kept) return "";
  std::string text = std::move(*kept);
  kept->clear();
  return text;
}

// What the screen can show near the window: the work area of its monitor.
ScreenArea work_area_of(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    return ScreenArea{Position{0, 0}, Size{double(width), double(height)}};
  }
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return ScreenArea{Position{double(area.x), double(area.y)}, Size{double(area.width), double(area.height)}};
}

// The window manager's frame around the window: none while it has no frame (or no window yet).
FrameExtents frame_extents_of(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return {};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  const int right = x + gdk_window_get_width(gdk), bottom = y + gdk_window_get_height(gdk);
  return FrameExtents{double(x - frame.x), double(frame.x + frame.width - right), double(y - frame.y),
                      double(frame.y + frame.height - bottom)};
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  Window& w = win(data);
  // The features are taken before the handler check, so a refused request still consumes them and
  // leaves nothing for a later one.
  const std::string features_text = take_open_features(view);
  // Without a handler a window refuses new-window requests.
  if (!w.on_new_window) return nullptr;
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The new window's own frame is not known before it is shown; the opener's stands in for it.
  NewWindowFeatures features =
      fit_to_area(parse_window_features(features_text), work_area_of(w.widget), frame_extents_of(w.widget));
  features.opener = view;
  Window* made = w.on_new_window(uri ? uri : "", features);
  // Returns the new window's web view; null refuses the request.
  return made ? GTK_WIDGET(made->view) : nullptr;
}

// Only the top frame's own script knows the invoke key that leads each message.
void on_open_features(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  GCharPtr text(jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr);
  const std::string& key = win(data).app->invoke_key();
  if (!text || !std::string_view(text.get()).starts_with(key)) return;
  keep_open_features(ucm, text.get() + key.size());
}

// A window answering a page's request is shown once the page has given it its features.
void on_ready_to_show(WebKitWebView*, gpointer data) { gtk_widget_show_all(win(data).widget); }

// window.close() from the page of a window that a page opened.
void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(win(data).widget); }

// `provisional` holds from the start of a load until it commits or finishes. On commit the window
// records the address, clears its access decisions and takes the new document number. It then
// tells the event hub to keep the restorable documents plus the committed one.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  Window& w = win(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      w.provisional = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* uri = webkit_web_view_get_uri(view);
      w.committed_uri = uri ? uri : "";
      w.provisional = false;
      w.access_decisions.clear();
      w.document = committed_document_number(view);
      std::vector<uint64_t> restorable = restorable_document_numbers(view);
      restorable.push_back(w.document);
      w.app->events().keep_documents(w.label, restorable);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      w.provisional = false;
      break;
    default:
      break;
  }
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer data) {
  Window& w = win(data);
  if (!w.on_title_changed) return;
  const char* title = webkit_web_view_get_title(view);
  // A page without a title reports the empty string.
  w.on_title_changed(title ? title : "");
}

// ---- toplevel signals ----

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  Window& w = win(data);
  emit_window_event(w, "shell://close-requested", nullptr);
  AppInternals::dispatch(*w.app, RunEvent{RunEventKind::WindowEvent, w.label, WindowEventKind::CloseRequested});
  // A page that listens for its own window's close request decides itself when to close.
  return w.app->events().holds_close(w.label) ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  Window& w = win(data);
  App& app = *w.app;
  // Copied because forget_window removes the record; the argument must not point into it.
  std::string label = w.label;
  // The global settings outlive every window, so the theme handler must go before the record does.
  if (w.theme_signal) g_signal_handler_disconnect(gtk_settings_get_default(), w.theme_signal);
  // The content manager can outlive this record; nothing may reach the record after this.
  g_signal_handlers_disconnect_by_data(w.content_manager.get(), &w);
  // The web view goes a moment later, with its web process: an ending reported then finds no record.
  g_signal_handlers_disconnect_by_data(w.view, &w);
  emit_window_event(w, "shell://destroyed", nullptr);
  AppInternals::forget_window(app, label);  // the record is gone after this
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  emit_window_event(win(data), "shell://focus", nullptr);
  // FALSE lets GTK go on with its own focus handling.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  emit_window_event(win(data), "shell://blur", nullptr);
  return FALSE;
}

// Start values no configure event carries, so the first event reports both a resize and a move.
struct Geometry {
  int x = INT32_MIN, y = INT32_MIN, width = -1, height = -1;
};

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* ev, gpointer data) {
  Window& w = win(data);
  // Never null: build_window attaches the Geometry before it connects this handler.
  auto* last = static_cast<Geometry*>(g_object_get_data(G_OBJECT(widget), "shell-geometry"));
  double s = scale_of(w);
  if (last->width != ev->width || last->height != ev->height)
    emit_window_event(w, "shell://resize", Json{{"width", int(ev->width * s)}, {"height", int(ev->height * s)}});
  if (last->x != ev->x || last->y != ev->y)
    emit_window_event(w, "shell://move", Json{{"x", int(ev->x * s)}, {"y", int(ev->y * s)}});
  *last = Geometry{ev->x, ev->y, ev->width, ev->height};
  return FALSE;
}

void on_scale(GtkWidget* widget, GParamSpec*, gpointer data) {
  Window& w = win(data);
  double s = scale_of(w);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  // Reports the window size at the new scale, in device pixels.
  emit_window_event(w, "shell://scale-change",
                    Json{{"scaleFactor", s}, {"size", {{"width", int(width * s)}, {"height", int(height * s)}}}});
}

const char* current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  char* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  GCharPtr owned(name);
  std::string theme = name ? name : "";
  // Dark if the application prefers a dark theme or the theme name ends in "-dark" or ":dark", as
  // "Adwaita-dark" does.
  bool dark = prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
  return dark ? "dark" : "light";
}

// Connected only to the prefer-dark setting, so a change of theme name alone does not fire it.
void on_theme(GtkSettings*, GParamSpec*, gpointer data) {
  emit_window_event(win(data), "shell://theme-changed", current_theme());
}

// Page clipboard access and back/forward gestures are off, media may play without a gesture, and
// the user agent changes only when the spec gives one.
WebKitSettings* make_settings(const WindowSpec& spec) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_webgl(s, TRUE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  webkit_settings_set_enable_page_cache(s, TRUE);
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, spec.devtools);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(s, FALSE);
  if (!spec.user_agent.empty()) webkit_settings_set_user_agent(s, spec.user_agent.c_str());
  return s;
}

void add_script(WebKitUserContentManager* ucm, const std::string& source) {
  // Each script goes into the top frame only, at document start; the content manager keeps its own
  // reference, so this one is dropped.
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

}  // namespace

// Fails only when the web view cannot be made. The returned record owns the content manager and
// holds the widget and view that the handlers reach.
Result<std::unique_ptr<Window>> build_window(App& app, WindowSpec spec, GtkApplication* gtk_app) {
  auto w = std::make_unique<Window>();
  w->app = &app;
  w->label = spec.label;
  w->initial_url = spec.url;
  w->on_navigation = std::move(spec.on_navigation);
  w->on_new_window = std::move(spec.on_new_window);
  w->on_title_changed = std::move(spec.on_title_changed);
  w->related_view = spec.related_view;

  w->content_manager = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const auto& source : runtime_page_scripts(app, spec.label)) add_script(w->content_manager.get(), source);
  for (const auto& source : spec.init_scripts) add_script(w->content_manager.get(), source);

  auto settings = GRef<WebKitSettings>::adopt(make_settings(spec));
  // A related view shares the process and context of the view it relates to, so only an unrelated
  // view is given the application's web context.
  GtkWidget* view_widget =
      spec.related_view
          ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", spec.related_view, "user-content-manager",
                                    w->content_manager.get(), "settings", settings.get(), nullptr))
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager",
                                    w->content_manager.get(), "settings", settings.get(), nullptr));
  if (!view_widget) return fail("failed to create the web view");
  w->view = WEBKIT_WEB_VIEW(view_widget);
  // Text being composed with an input method is not shown inside the page.
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(w->view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);

  w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->widget);
  gtk_window_set_title(gw, spec.title.c_str());
  if (spec.inner_size)
    gtk_window_set_default_size(gw, std::max(1, int(spec.inner_size->width)), std::max(1, int(spec.inner_size->height)));
  if (spec.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = int(spec.min_inner_size->width);
    hints.min_height = int(spec.min_inner_size->height);
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.position) gtk_window_move(gw, int(spec.position->x), int(spec.position->y));
  if (const auto& icon = app.context().default_window_icon) {
    // The pixbuf wraps the icon's RGBA bytes without copying them, 4 bytes a pixel with no padding
    // between rows, and has no destroy function.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                 int(icon->height), int(icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(gw, pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(w->widget), view_widget);
  gtk_window_set_application(gw, gtk_app);

  // The Window's address stays valid when the unique_ptr is returned, since only the pointer
  // moves.
  gpointer data = w.get();
  track_documents(w->view);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), data);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), data);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), data);
  g_signal_connect(w->view, "notify::title", G_CALLBACK(on_title), data);
  recover_from_web_process_end(*w);
  // Only a window opened by a page waits for ready-to-show and honours the page's window.close().
  if (w->related_view) {
    g_signal_connect(w->view, "ready-to-show", G_CALLBACK(on_ready_to_show), data);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), data);
  }
  // The name registered here is the one on_open_features listens for on this manager.
  webkit_user_content_manager_register_script_message_handler(w->content_manager.get(), "shell-open-features");
  g_signal_connect(w->content_manager.get(), "script-message-received::shell-open-features",
                   G_CALLBACK(on_open_features), data);
  g_object_set_data_full(G_OBJECT(w->widget), "shell-geometry", new Geometry(),
                         [](gpointer p) { delete static_cast<Geometry*>(p); });
  g_signal_connect(w->widget, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(w->widget, "destroy", G_CALLBACK(on_destroy), data);
  g_signal_connect(w->widget, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(w->widget, "focus-out-event", G_CALLBACK(on_focus_out), data);
  g_signal_connect(w->widget, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(w->widget, "notify::scale-factor", G_CALLBACK(on_scale), data);
  GtkSettings* gs = gtk_settings_get_default();
  // The handler id is kept so on_destroy can disconnect it from the global settings.
  w->theme_signal = g_signal_connect(gs, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme), data);
  app.channel().attach_window(*w);
  return w;
}

void finish_window(App& app, Window& w) {
  (void)app.events().emit_all("shell://window-created", Json{{"label", w.label}});
  (void)app.events().emit_all("shell://webview-created", Json{{"label", w.label}});
  // A page-opened window is loaded by the page's request and shown by on_ready_to_show.
  if (w.related_view) return;  // the page's request loads it; shown when ready
  gtk_widget_show_all(w.widget);
  // While the first load is held, the held first load code starts it later.
  if (w.first_load_held) return;  // held_first_load.hpp
  webkit_web_view_load_uri(w.view, w.initial_url.c_str());
}

}  // namespace shell
