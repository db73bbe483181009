/*
 * Turns a page's posted JSON into Figures and prints three channels side by side. parse_figures
 * rejects anything that is not an object. It turns the page's own "error" report into a failure
 * that names the channel, and reads every other key with at(), so one catch reports any missing or
 * mistyped key together with the whole post. print_table takes its payload rows from ours only, so
 * sizes the other channels measured but ours did not are left out.
 */
#include "figures.hpp"

#include <string_view>
#include <vector>

#include <shell/json.hpp>

namespace bench {

Result<Figures> parse_figures(const std::string& posted) {
  using shell::Json;
  Json j = Json::parse(posted, nullptr, false);
  if (!j.is_object()) return fail("the page posted something that is not a JSON object: " + posted);
  // A failure report that lacks "channel" is named "?".
  if (j.contains("error")) return fail("the " + j.value("channel", std::string("?")) + " page failed: " + j["error"].dump());
  try {
    Figures f;
    f.channel = j.at("channel").get<std::string>();
    f.timer_resolution_ms = j.at("timer_resolution_ms").get<double>();
    const Json& tiny = j.at("tiny");
    f.tiny_median_ms = tiny.at("median_ms").get<double>();
    f.tiny_p99_ms = tiny.at("p99_ms").get<double>();
    f.tiny_mean_ms = tiny.at("mean_ms").get<double>();
    f.calls_per_second = j.at("calls_per_second").get<double>();
    f.calls_per_second_1000 = j.at("calls_per_second_1000").get<double>();
    // Keys are byte counts written as decimal strings: "1024" becomes 1024. A key that is not a
    // number makes stoul throw, and the catch below reports it.
    for (const auto& [size, ms] : j.at("payload_ms").items()) f.payload_ms[std::stoul(size)] = ms.get<double>();
    f.events_per_second = j.at("events_per_second").get<double>();
    return f;
  } catch (const std::exception& e) {
    return fail(std::string("the page's figures are incomplete: ") + e.what() + ": " + posted);
  }
}

namespace {

// Uses the largest unit that divides the size exactly: 4194304 gives "4 MiB", 2048 gives "2 KiB",
// and 1536 gives "1536 B" because 1536 % 1024 is 512.
std::string size_name(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " B";
}

void row(std::FILE* out, const std::string& name, const char* unit, double ours, double bare, double headers,
         const char* goal = "") {
  // When bare is zero, for example because it measured no such figure, the ratio prints as 0.00x
  // instead of dividing by zero. The columns run bare, headers, ours, in that order, although ours
  // is passed first.
  auto ratio = [&](double x) { return bare > 0 ? x / bare : 0.0; };
  std::fprintf(out, "%-34s %-8s %11.3f %11.3f %11.3f %8.2fx %8.2fx  %s\n", name.c_str(), unit, bare, headers, ours,
               ratio(headers), ratio(ours), goal);
}

}  // namespace

void print_table(std::FILE* out, const Figures& ours, const Figures& bare, const Figures& headers) {
  std::fprintf(out, "%-34s %-8s %11s %11s %11s %9s %9s\n", "figure", "unit", "bare", "bare+hdrs", "ours", "hdrs/bare",
               "ours/bare");
  const std::string rule(104, '-');
  std::fprintf(out, "%s\n", rule.c_str());
  row(out, "tiny JSON call, median", "ms", ours.tiny_median_ms, bare.tiny_median_ms, headers.tiny_median_ms, "(goal <= 1.1x)");
  row(out, "tiny JSON call, p99", "ms", ours.tiny_p99_ms, bare.tiny_p99_ms, headers.tiny_p99_ms);
  row(out, "tiny JSON call, mean", "ms", ours.tiny_mean_ms, bare.tiny_mean_ms, headers.tiny_mean_ms);
  row(out, "throughput, 100 in flight", "calls/s", ours.calls_per_second, bare.calls_per_second,
      headers.calls_per_second, "(goal >= 1.0x)");
  row(out, "throughput, 1000 in flight", "calls/s", ours.calls_per_second_1000, bare.calls_per_second_1000,
      headers.calls_per_second_1000, "(goal >= 1.0x)");
  for (const auto& [size, ms] : ours.payload_ms) {
    // A size that a channel lacks counts as 0 for that channel.
    auto in = [&](const Figures& f) {
      auto it = f.payload_ms.find(size);
      return it == f.payload_ms.end() ? 0.0 : it->second;
    };
    row(out, size_name(size) + " bytes in and out, median", "ms", ms, in(bare), in(headers),
        size == 4 * 1024 * 1024 ? "(goal <= 1.0x)" : "");
  }
  row(out, "events to one listener", "events/s", ours.events_per_second, bare.events_per_second,
      headers.events_per_second, "(goal >= 1.0x)");
  std::fprintf(out, "%s\n", rule.c_str());
  std::fprintf(out,
               "Times: a ratio above 1 means slower than the bare echo. Rates: a ratio below 1 means slower.\n"
               "Page timer resolution: %.3f ms; tiny calls are timed in batches of 10.\n",
               ours.timer_resolution_ms);
}

}  // namespace bench
