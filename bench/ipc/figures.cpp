#include "figures.hpp"

#include <string_view>
#include <vector>

#include <shell/json.hpp>

namespace bench {

Result<Figures> parse_figures(const std::string& posted) {
  using shell::Json;
  Json j = Json::parse(posted, nullptr, false);
  if (!j.is_object()) return fail("the page posted something that is not a JSON object: " + posted);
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
    for (const auto& [size, ms] : j.at("payload_ms").items()) f.payload_ms[std::stoul(size)] = ms.get<double>();
    f.events_per_second = j.at("events_per_second").get<double>();
    return f;
  } catch (const std::exception& e) {
    return fail(std::string("the page's figures are incomplete: ") + e.what() + ": " + posted);
  }
}

namespace {

std::string size_name(size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " B";
}

void row(std::FILE* out, const std::string& name, const char* unit, double ours, double bare, const char* goal = "") {
  std::fprintf(out, "%-36s %-8s %12.3f %12.3f %9.2fx  %s\n", name.c_str(), unit, ours, bare, bare > 0 ? ours / bare : 0.0,
               goal);
}

}  // namespace

void print_table(std::FILE* out, const Figures& ours, const Figures& bare) {
  std::fprintf(out, "%-36s %-8s %12s %12s %10s\n", "figure", "unit", "ours", "bare", "ours/bare");
  std::fprintf(out, "%s\n", std::string(84, '-').c_str());
  row(out, "tiny JSON call, median", "ms", ours.tiny_median_ms, bare.tiny_median_ms, "(goal <= 1.2x)");
  row(out, "tiny JSON call, p99", "ms", ours.tiny_p99_ms, bare.tiny_p99_ms);
  row(out, "tiny JSON call, mean", "ms", ours.tiny_mean_ms, bare.tiny_mean_ms);
  row(out, "throughput, 100 in flight", "calls/s", ours.calls_per_second, bare.calls_per_second);
  for (const auto& [size, ms] : ours.payload_ms) {
    auto b = bare.payload_ms.find(size);
    row(out, size_name(size) + " bytes in and out, median", "ms", ms, b == bare.payload_ms.end() ? 0 : b->second,
        "(goal <= 1.1x)");
  }
  row(out, "events to one listener", "events/s", ours.events_per_second, bare.events_per_second);
  std::fprintf(out, "%s\n", std::string(84, '-').c_str());
  std::fprintf(out,
               "Times: a ratio above 1 means ours is slower. Rates: a ratio below 1 means ours is slower.\n"
               "Page timer resolution: %.3f ms (ours), %.3f ms (bare); tiny calls are timed in batches of 10.\n",
               ours.timer_resolution_ms, bare.timer_resolution_ms);
}

}  // namespace bench
