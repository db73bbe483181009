// The window-state component in an application of its own: restore on creation, save at exit,
// only the windows its filter admits, physical pixels at any scale.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include <shell/app.hpp>
#include <shell/components/window_state.hpp>
#include <shell/components/window_state/state_file.hpp>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = shell::window_state;

const std::string identifier = "test.shell.window-state";

// Waits for both windows to be mapped, notes the main window's geometry as the toolkit reports
// it, then ends the application.
struct Run {
  shell::App* app = nullptr;
  int mapped = 0;
  int width = 0, height = 0, x = 0, y = 0;
};

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* run = static_cast<Run*>(data);
  if (++run->mapped < 2) return FALSE;
  GtkWindow* main = GTK_WINDOW(run->app->window("main")->widget);
  gtk_window_get_size(main, &run->width, &run->height);
  gtk_window_get_position(main, &run->x, &run->y);
  run->app->exit();
  return FALSE;
}

// Saved state for "main" and another label is restored into "main" at `scale`, and the file
// written at exit holds the same bytes: no popup, nothing lost, nothing scaled twice.
void restores_and_saves_at_scale(int scale) {
  testsupport::TempDir home("window-state-home");
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  setenv("GDK_SCALE", std::to_string(scale).c_str(), 1);
  const fs::path file = home.path() / identifier / ".window-state.json";
  const ws::StateMap saved = {
      {"main", ws::StateRecord{.width = 1000, .height = 700, .x = 300, .y = 200, .prev_x = 40, .prev_y = 50}},
      {"settings", ws::StateRecord{.width = 10, .height = 20, .x = -30, .y = 40, .decorated = false}},
  };
  const std::string text = ws::serialize_state_file(saved);
  fs::create_directories(file.parent_path());
  testsupport::write_file(file, text);

  Run run;
  shell::Builder builder;
  builder.component(ws::component(ws::Options{
      .flags = ws::Size | ws::Position | ws::Maximized | ws::Visible | ws::Fullscreen,
      .filter = [](const std::string& label) { return label == "main"; },
  }));
  builder.setup([&run](shell::App& app) -> Result<void> {
    run.app = &app;
    for (const char* label : {"main", "popup-0"}) {
      shell::WindowSpec spec;
      spec.label = label;
      spec.url = "about:blank";
      spec.inner_size = shell::Size{640, 480};
      auto w = app.create_window(spec);
      if (!w) return fail(w.error());
      g_signal_connect((*w)->widget, "map-event", G_CALLBACK(on_map), &run);
    }
    return {};
  });
  shell::Context ctx;
  ctx.config.identifier = identifier;
  auto app = builder.build(std::move(ctx));
  ASSERT_TRUE(app.ok()) << app.error();
  (*app)->run_until_exit({});

  EXPECT_EQ(run.width, 1000 / scale);
  EXPECT_EQ(run.height, 700 / scale);
  EXPECT_EQ(run.x, 300 / scale);
  EXPECT_EQ(run.y, 200 / scale);
  EXPECT_EQ(testsupport::read_file(file), text);
}

TEST(WindowStateComponent, RestoresAndSavesOnlyTheAdmittedWindow) { restores_and_saves_at_scale(1); }

TEST(WindowStateComponent, KeepsPhysicalPixelsAtScaleTwo) { restores_and_saves_at_scale(2); }

}  // namespace
