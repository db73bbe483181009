/*
 * Implements Window's methods as thin calls into GTK on the toplevel `widget` and into WebKit on
 * the web view `view`. The fullscreen and minimised queries read the toplevel's GDK window state.
 * That state counts as empty until the widget has a GDK window, so both read false before then.
 * Navigation first drops any held first load and tells web process recovery which address was
 * requested, then starts the load. Script evaluation comes in two forms: one that ignores every
 * outcome, and one that reports only a failure to deliver the script.
 */
#include "shell/window.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "held_first_load.hpp"
#include "launcher_badge.hpp"
#include "web_process_recovery.hpp"

namespace shell {

bool Window::is_focused() const { return gtk_window_is_active(GTK_WINDOW(widget)); }

bool Window::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(widget)); }

namespace {
// gtk_widget_get_window gives null until the widget is realised; no state bits are set then.
GdkWindowState window_state(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}
}  // namespace

bool Window::is_fullscreen() const { return window_state(widget) & GDK_WINDOW_STATE_FULLSCREEN; }

bool Window::is_minimized() const { return window_state(widget) & GDK_WINDOW_STATE_ICONIFIED; }

void Window::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(widget), title.c_str()); }

void Window::minimize() { gtk_window_iconify(GTK_WINDOW(widget)); }

void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(widget)); }

void Window::show() { gtk_widget_show(widget); }

void Window::focus() { gtk_window_present(GTK_WINDOW(widget)); }

void Window::navigate(const std::string& url) {
  drop_held_first_load(*this);
  // Recovery learns the address before the load starts, so a process that ends before this page
  // commits is replaced by one that loads `url`.
  note_requested_navigation(*this, url);
  webkit_web_view_load_uri(view, url.c_str());
}

void Window::toggle_maximize() {
  if (is_maximized())
    gtk_window_unmaximize(GTK_WINDOW(widget));
  else
    gtk_window_maximize(GTK_WINDOW(widget));
}

// Starts a window-manager move with button 1 at the pointer's current position in root
// coordinates; without a pointer on the default seat nothing happens.
void Window::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
}

void Window::request_close() {
  // Same path as the window manager's close button: delete-event first.
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // The event owns a reference to its GDK window, which gdk_event_free releases, hence the extra
  // g_object_ref.
  ev->any.window = gdk ? GDK_WINDOW(g_object_ref(gdk)) : nullptr;
  ev->any.send_event = TRUE;
  gtk_main_do_event(ev);
  gdk_event_free(ev);
}

void Window::destroy() { gtk_widget_destroy(widget); }

// No completion callback: the result and any error are dropped.
void Window::eval(const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The heap Callback belongs to the completion: the unique_ptr in `done` frees it on every path.
// `undelivered` runs only for an error outside WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED. A script
// that ran and threw counts as delivered, and success calls nothing.
void Window::eval(const std::string& script, std::function<void(const std::string& error)> undelivered) {
  using Callback = std::function<void(const std::string&)>;
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Callback> callback(static_cast<Callback*>(data));
    GError* error = nullptr;
    GRef<JSCValue> value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
    if (!error) return;
    bool ran = error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_SCRIPT_FAILED;
    std::string message = error->message ? error->message : "";
    g_error_free(error);
    if (!ran) (*callback)(message);
  };
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, done, new Callback(std::move(undelivered)));
}

// Only forwards to the launcher badge request; nothing of this window is used.
void Window::set_badge_count(std::optional<int64_t> count, std::string desktop_id) {
  request_launcher_badge(count, std::move(desktop_id));
}

}  // namespace shell
