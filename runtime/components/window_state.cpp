#include "shell/components/window_state.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>

#include "shell/components/window_state/corner_test.hpp"
#include "shell/components/window_state/outer_position.hpp"
#include "shell/components/window_state/state_file.hpp"
#include "shell/paths.hpp"
#include "shell/read_file.hpp"
#include "shell/replace_file.hpp"

namespace shell::window_state {
namespace {

struct State {
  Options options;
  std::mutex cache_mutex;
  // Held while a restore runs, so that the handlers keep out the changes the restore causes.
  std::mutex restoring;
  StateMap cache;

  bool tracks(uint32_t flag) const { return (options.flags & flag) != 0; }
  bool admits(const std::string& label) const { return !options.filter || options.filter(label); }
};

// What a tracked window's signal handlers are given; it lives as long as they are connected.
struct Tracked {
  std::shared_ptr<State> state;
  std::string label;
  GtkWidget* widget = nullptr;
};

int scale_of(GtkWidget* widget) { return std::max(1, gtk_widget_get_scale_factor(widget)); }

int to_logical(int64_t physical, int scale) {
  long logical = std::lround(double(physical) / scale);
  return int(std::clamp<long>(logical, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::vector<Rect> monitors() {
  std::vector<Rect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int64_t s = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back(Rect{g.x * s, g.y * s, g.width * s, g.height * s});
  }
  return out;
}

// The toolkit's window state; nothing before the window is realized, when it cannot be asked.
std::optional<GdkWindowState> window_state_of(GtkWidget* widget) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk) return std::nullopt;
  return gdk_window_get_state(gdk);
}

struct Geometry {
  int64_t width = 0, height = 0, x = 0, y = 0;
};

// Inner size and outer position in physical pixels.
Geometry geometry_of(GtkWidget* widget) {
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
  int64_t s = scale_of(widget);
  Point at = outer_position(widget);
  return {w * s, h * s, at.x, at.y};
}

Result<void> update_from_window(const State& state, StateRecord& r, GtkWidget* widget) {
  auto flags = window_state_of(widget);
  if (!flags) return fail("the window is not realized");
  bool maximized = *flags & GDK_WINDOW_STATE_MAXIMIZED;
  bool minimized = *flags & GDK_WINDOW_STATE_ICONIFIED;
  if (state.tracks(Maximized)) r.maximized = maximized;
  if (state.tracks(Fullscreen)) r.fullscreen = *flags & GDK_WINDOW_STATE_FULLSCREEN;
  if (state.tracks(Visible)) r.visible = gtk_widget_get_visible(widget);
  if (state.tracks(Decorations)) r.decorated = gtk_window_get_decorated(GTK_WINDOW(widget));
  // A maximized or minimized window keeps the geometry it had before.
  if (maximized || minimized) return {};
  Geometry g = geometry_of(widget);
  if (state.tracks(Size) && g.width > 0 && g.height > 0) {
    r.width = uint32_t(g.width);
    r.height = uint32_t(g.height);
  }
  if (state.tracks(Position)) {
    r.x = int32_t(g.x);
    r.y = int32_t(g.y);
  }
  return {};
}

void show_and_focus(GtkWidget* widget) {
  gtk_widget_show_all(widget);
  gtk_window_present(GTK_WINDOW(widget));
}

void apply(const State& state, const StateRecord& r, GtkWidget* widget) {
  GtkWindow* window = GTK_WINDOW(widget);
  int s = scale_of(widget);
  if (state.tracks(Position) && has_corner_on_a_monitor(Rect{r.x, r.y, r.width, r.height}, monitors())) {
    // A maximized window goes back to where it was before it was maximized.
    int64_t x = r.maximized ? r.prev_x : r.x;
    int64_t y = r.maximized ? r.prev_y : r.y;
    gtk_window_move(window, to_logical(x, s), to_logical(y, s));
  }
  // The toolkit refuses a size of 0.
  if (state.tracks(Size) && r.width > 0 && r.height > 0)
    gtk_window_resize(window, std::max(1, to_logical(r.width, s)), std::max(1, to_logical(r.height, s)));
  if (state.tracks(Maximized) && r.maximized) gtk_window_maximize(window);
  if (state.tracks(Fullscreen)) r.fullscreen ? gtk_window_fullscreen(window) : gtk_window_unfullscreen(window);
  if (state.tracks(Decorations)) gtk_window_set_decorated(window, r.decorated);
  if (state.tracks(Visible) && r.visible) show_and_focus(widget);
}

// The window as it is now, for a window with no saved state.
StateRecord current_record(GtkWidget* widget) {
  Geometry g = geometry_of(widget);
  auto flags = window_state_of(widget).value_or(GdkWindowState(0));
  StateRecord r;
  r.width = uint32_t(std::max<int64_t>(g.width, 0));
  r.height = uint32_t(std::max<int64_t>(g.height, 0));
  r.x = int32_t(g.x);
  r.y = int32_t(g.y);
  r.maximized = gtk_window_is_maximized(GTK_WINDOW(widget));
  r.visible = gtk_widget_get_visible(widget);
  r.fullscreen = flags & GDK_WINDOW_STATE_FULLSCREEN;
  return r;
}

void restore(State& state, const std::string& label, GtkWidget* widget) {
  std::lock_guard restoring(state.restoring);
  std::lock_guard cache(state.cache_mutex);
  auto it = state.cache.find(label);
  if (it != state.cache.end() && it->second != StateRecord{}) {
    apply(state, it->second, widget);
    return;
  }
  state.cache[label] = current_record(widget);
  show_and_focus(widget);
}

// Resized and moved. The geometry is read when the event is handled, not taken from it: a reading
// is where the window is now, so a later event of the same change finds it unchanged.
void record_geometry(State& state, const std::string& label, GtkWidget* widget) {
  std::unique_lock restoring(state.restoring, std::try_to_lock);
  if (!restoring) return;
  std::lock_guard cache(state.cache_mutex);
  auto it = state.cache.find(label);
  if (it == state.cache.end()) return;
  StateRecord& r = it->second;
  auto flags = window_state_of(widget).value_or(GdkWindowState(0));
  bool maximized = flags & GDK_WINDOW_STATE_MAXIMIZED;
  bool minimized = flags & GDK_WINDOW_STATE_ICONIFIED;
  Geometry g = geometry_of(widget);
  if (state.tracks(Size) && !maximized && !minimized && g.width > 0 && g.height > 0) {
    r.width = uint32_t(g.width);
    r.height = uint32_t(g.height);
  }
  // Where the window stays put there was no move, and the previous position stays what it was.
  if (state.tracks(Position) && !minimized && (g.x != r.x || g.y != r.y)) {
    r.prev_x = r.x;
    r.prev_y = r.y;
    r.x = int32_t(g.x);
    r.y = int32_t(g.y);
  }
}

// Recorded at once rather than later: a close that arrives with the same batch of events would
// otherwise end the window before a deferred reading ran, and the move would be lost.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* tracked = static_cast<Tracked*>(data);
  record_geometry(*tracked->state, tracked->label, tracked->widget);
  return FALSE;
}

// Runs before the window is first shown, so a restored window appears where it was left.
void on_window_created(const std::shared_ptr<State>& state, Window& window) {
  if (!state->admits(window.label)) return;
  restore(*state, window.label, window.widget);
  {
    std::lock_guard cache(state->cache_mutex);
    state->cache.try_emplace(window.label);
  }
  auto* tracked = new Tracked{state, window.label, window.widget};
  g_signal_connect_data(window.widget, "configure-event", G_CALLBACK(on_configure), tracked,
                        [](gpointer p, GClosure*) { delete static_cast<Tracked*>(p); }, GConnectFlags(0));
}

void on_close_requested(State& state, App& app, const std::string& label) {
  if (!state.admits(label)) return;
  Window* window = app.window(label);
  if (!window) return;
  std::unique_lock restoring(state.restoring, std::try_to_lock);
  if (!restoring) return;
  std::lock_guard cache(state.cache_mutex);
  auto it = state.cache.find(label);
  if (it != state.cache.end()) (void)update_from_window(state, it->second, window->widget);
}

std::optional<std::filesystem::path> state_file_path(const State& state, const App& app) {
  auto dir = config_dir(app.config());
  if (!dir) return std::nullopt;
  return *dir / state.options.file_name;
}

void load(State& state, const App& app) {
  auto path = state_file_path(state, app);
  if (!path) return;
  // A file that cannot be read as a whole is as good as none; the next save replaces it.
  auto text = read_regular_file(*path);
  if (!text) return;
  std::lock_guard cache(state.cache_mutex);
  state.cache = parse_state_file(*text).value_or(StateMap{});
}

void save(State& state, App& app) {
  auto path = state_file_path(state, app);
  if (!path) return;
  std::string text;
  {
    std::lock_guard cache(state.cache_mutex);
    for (auto& [label, record] : state.cache)
      if (Window* window = app.window(label))
        if (!update_from_window(state, record, window->widget)) return;
    text = serialize_state_file(state.cache);
  }
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return;
  (void)replace_file(*path, text);
}

}  // namespace

Component component(Options options) {
  auto state = std::make_shared<State>();
  state->options = std::move(options);
  return Component{
      .name = "window-state",
      .setup =
          [state](App& app) -> Result<void> {
        load(*state, app);
        return {};
      },
      .on_event =
          [state](App& app, const RunEvent& event) {
            if (event.kind == RunEventKind::Exit) save(*state, app);
            if (event.kind == RunEventKind::WindowEvent && event.window_event == WindowEventKind::CloseRequested)
              on_close_requested(*state, app, event.label);
          },
      .on_window_created = [state](App&, Window& window) { on_window_created(state, window); },
      .page_script = {},
      .on_command = {},
  };
}

}  // namespace shell::window_state
