/*
 * Makes SIGTERM, SIGINT and SIGHUP quit the application while an ExitSignals object lives.
 */
#include "exit_signals.hpp"

#include <glib-unix.h>

#include <csignal>

namespace shell {

ExitSignals::ExitSignals(GApplication* application) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    sources_.push_back(g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          g_application_quit(G_APPLICATION(data));
          // Keeping the source lets a repeated signal call quit again.
          return G_SOURCE_CONTINUE;
        },
        application));
  }
}

ExitSignals::~ExitSignals() {
  for (guint id : sources_) g_source_remove(id);
}

}  // namespace shell
