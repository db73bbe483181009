#pragma once
// GLib criticals and warnings end the test process, so a wrong toolkit call fails the test that
// made it instead of scrolling past in the log.
#include <glib.h>

namespace testsupport {

inline void make_glib_warnings_fatal() {
  g_log_set_always_fatal(GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
}

}  // namespace testsupport
