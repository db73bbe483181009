#pragma once
// Milliseconds since the epoch on the system clock: the clock a page reaches through
// performance.timeOrigin + performance.now(), so native and page stamps can be compared.
#include <glib.h>

namespace bench {

inline double wall_clock_ms() { return double(g_get_real_time()) / 1000.0; }

}  // namespace bench
