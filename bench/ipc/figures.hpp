#pragma once
// The figures one page measured for one channel, and the table that sets two side by side.
#include <cstdio>
#include <map>
#include <string>

#include <result.hpp>

namespace bench {

struct Figures {
  std::string channel;
  double timer_resolution_ms = 0;
  double tiny_median_ms = 0;
  double tiny_p99_ms = 0;
  double tiny_mean_ms = 0;
  double calls_per_second = 0;        // 100 in flight
  double calls_per_second_1000 = 0;   // 1,000 in flight
  std::map<size_t, double> payload_ms;  // payload size in bytes -> round trip, median
  double events_per_second = 0;
};

// Reads what the page posted; a report of a failure in the page becomes the error.
Result<Figures> parse_figures(const std::string& posted);

// One row per figure: the bare echo, the bare echo carrying the runtime's headers, ours, and the
// ratios of the latter two to the bare echo.
void print_table(std::FILE* out, const Figures& ours, const Figures& bare, const Figures& bare_with_headers);

}  // namespace bench
