// Page -> sidecar -> page round trip of a tiny agent request against the bare channel round trip
// of a command answered natively (ai_bridge_info), measured in the same run of the shipped program
// copied beside the stand-in sidecar; and, for scale, the bridge's own share: the same request
// through an AgentBridge in this process, timed precisely. Needs root, an X display and a session
// bus, as the tests do:
//   dbus-run-session -- build/bench/agent_bridge/agent_bridge_bench [batches]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "build_paths.hpp"
#include "e2e/desktop_environment.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace ts = testsupport;

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[index];
}

// The bridge alone: `calls` sequential echo requests from this process, per-call times in ms.
std::vector<double> in_process_round_trips(const fs::path& install, int calls) {
  ostrel::BridgeHost host{
      .executable_dir = [install] { return std::optional(install); },
      .resource_dir = [] { return std::optional<fs::path>(); },
      .emit_event = [](const json&) -> Result<void> { return {}; },
  };
  ostrel::AgentBridge bridge;
  std::mutex m;
  std::condition_variable cv;
  std::vector<double> times;
  for (int i = 0; i < calls + 100; ++i) {
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    bridge.call(host, "echo", json::object(), json::object(), [&](ostrel::CallOutcome) {
      std::lock_guard lock(m);
      done = true;
      cv.notify_one();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (i >= 100) times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  bridge.stop();
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int batches = argc > 1 ? std::atoi(argv[1]) : 300;
  const json params = {{"warmup", 300}, {"batches", batches}, {"batchSize", 20}, {"throughputCalls", 10000}};

  e2e::DesktopEnvironment env(build_paths::agent_bridge_bench_page_dir());
  env.server.route("/params", [params](const ts::HttpRequest&) {
    return ts::HttpResponse{.status = 200, .headers = {{"Content-Type", "application/json"}}, .body = params.dump()};
  });
  ts::TempDir install{"ostrel-bench"};
  fs::copy_file(build_paths::desktop_binary(), install.path() / "ostrel-desktop");
  fs::copy_file(build_paths::fake_sidecar_binary(), install.path() / "ostrel-agent-bridge");
  ts::Process app(env.net.wrap({(install.path() / "ostrel-desktop").string()}),
                  ts::inherited_environment(env.home.environment()));

  auto body = env.server.wait_report("bench", std::chrono::minutes(10));
  if (!body) {
    std::fprintf(stderr, "no result; page failures: %s\nprogram: %s\n", json(env.server.take_reports("failure")).dump().c_str(),
                 app.stderr_text().c_str());
    return 1;
  }
  json r = json::parse(*body);
  std::vector<double> bridge = r["bridgeBatches"], native = r["nativeBatches"];
  const double bridge_median = percentile(bridge, 0.5), native_median = percentile(native, 0.5);
  std::printf("page clock step: %.3f ms; %d batches of %d sequential calls each, times per call\n",
              r["clockStep"].get<double>(), batches, params["batchSize"].get<int>());
  std::printf("bare channel (ai_bridge_info):          median %.3f ms  p99 %.3f ms\n", native_median,
              percentile(native, 0.99));
  std::printf("agent bridge (page -> sidecar -> page): median %.3f ms  p99 %.3f ms\n", bridge_median,
              percentile(bridge, 0.99));
  std::printf("the bridge adds (median):               %.3f ms\n", bridge_median - native_median);
  std::printf("100 in flight: bridge %.0f calls/s, bare channel %.0f calls/s\n", r["bridgeRate"].get<double>(),
              r["nativeRate"].get<double>());
  app.kill(SIGTERM);
  app.wait_exit();

  std::vector<double> alone = in_process_round_trips(install.path(), 5000);
  std::printf("the bridge alone, in this process (5000 sequential calls): median %.3f ms  p99 %.3f ms\n",
              percentile(alone, 0.5), percentile(alone, 0.99));
  return 0;
}
