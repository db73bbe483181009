#pragma once
#include <gtk/gtk.h>

#include <memory>

#include <result.hpp>

#include "shell/app.hpp"

namespace shell {

// Makes the toplevel and its web view with settings, scripts and signal hooks; nothing shown yet.
Result<std::unique_ptr<Window>> build_window(App& app, WindowSpec spec, GtkApplication* gtk_app);
// Once registered under its label: announce it, show it and start loading.
void finish_window(App& app, Window& window);

}  // namespace shell
