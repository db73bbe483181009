#include "launcher_badge.hpp"

#include <dlfcn.h>
#include <glib.h>

#include <optional>

#include "shell/main_thread.hpp"

namespace shell {
namespace {

// The launcher library's objects are its own (owned by the library, never released by us).
using Inspector = void;
using LauncherEntry = void;

struct LauncherLibrary {
  LauncherEntry* (*entry_for_desktop_id)(const char* desktop_id) = nullptr;
  Inspector* (*inspector_default)() = nullptr;
  gboolean (*inspector_running)(Inspector* inspector) = nullptr;
  void (*set_count)(LauncherEntry* entry, gint64 count) = nullptr;
  void (*set_count_visible)(LauncherEntry* entry, gboolean visible) = nullptr;
  void (*set_progress)(LauncherEntry* entry, gdouble progress) = nullptr;
  void (*set_progress_visible)(LauncherEntry* entry, gboolean visible) = nullptr;
};

template <class Fn>
bool look_up(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

// The first of the known sonames that loads is the one used; a library that lacks any of the
// functions counts as no library at all.
std::optional<LauncherLibrary> load_launcher_library() {
  void* handle = nullptr;
  for (const char* name : {"libunity.so.4", "libunity.so.6", "libunity.so.9"}) {
    handle = dlopen(name, RTLD_LAZY | RTLD_LOCAL);
    if (handle) break;
  }
  if (!handle) return std::nullopt;
  LauncherLibrary lib;
  bool complete = look_up(handle, "unity_launcher_entry_get_for_desktop_id", lib.entry_for_desktop_id) &&
                  look_up(handle, "unity_inspector_get_default", lib.inspector_default) &&
                  look_up(handle, "unity_inspector_get_unity_running", lib.inspector_running) &&
                  look_up(handle, "unity_launcher_entry_set_count", lib.set_count) &&
                  look_up(handle, "unity_launcher_entry_set_count_visible", lib.set_count_visible) &&
                  look_up(handle, "unity_launcher_entry_set_progress", lib.set_progress) &&
                  look_up(handle, "unity_launcher_entry_set_progress_visible", lib.set_progress_visible);
  if (!complete) {
    dlclose(handle);
    return std::nullopt;
  }
  return lib;  // stays loaded for the life of the process
}

// One per process, touched only on the main thread.
struct LauncherState {
  std::string desktop_id;
  std::string desktop_id_c;
  bool load_tried = false;
  std::optional<LauncherLibrary> library;
  Inspector* inspector = nullptr;
  LauncherEntry* entry = nullptr;  // once found, kept for good
};

LauncherState& launcher_state() {
  static LauncherState state;
  return state;
}

void apply(std::optional<int64_t> count, std::string desktop_id) {
  LauncherState& s = launcher_state();
  s.desktop_id = std::move(desktop_id);
  if (!s.load_tried) {
    s.load_tried = true;
    s.library = load_launcher_library();
    if (s.library) s.inspector = s.library->inspector_default();
  }
  if (!s.library || !s.inspector) return;
  // Asked every time: the launcher may start or stop while the program runs.
  if (!s.library->inspector_running(s.inspector)) return;
  s.desktop_id_c = s.desktop_id.find('\0') == std::string::npos ? s.desktop_id : std::string();
  if (!s.entry) s.entry = s.library->entry_for_desktop_id(s.desktop_id_c.c_str());
  if (!s.entry) return;
  s.library->set_count(s.entry, count.value_or(0));
  s.library->set_count_visible(s.entry, count.has_value());
}

}  // namespace

void request_launcher_badge(std::optional<int64_t> count, std::string desktop_id) {
  post_to_main([count, id = std::move(desktop_id)]() mutable { apply(count, std::move(id)); });
}

}  // namespace shell
