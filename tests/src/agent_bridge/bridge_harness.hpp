#pragma once
// An AgentBridge in this process against the real stand-in sidecar: a directory of its own stands
// for the executable's, events and log records are collected, and calls are awaited with a
// safety net against a hung test.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <shell/log.hpp>

#include "agent_bridge/agent_bridge.hpp"
#include "build_paths.hpp"
#include "support/temp_dir.hpp"

namespace bridge_test {

using namespace std::chrono_literals;
using shell::Json;
namespace fs = std::filesystem;

struct LogRecord {
  shell::log::Level level;
  std::string text;
};

// What the host's emit function and the log sink collect; shared, as reader threads may outlive a test.
struct Observed {
  std::mutex m;
  std::condition_variable changed;
  std::vector<Json> events;
  std::vector<LogRecord> records;

  std::vector<Json> wait_events(size_t count) {
    std::unique_lock lock(m);
    changed.wait_for(lock, 30s, [&] { return events.size() >= count; });
    return events;
  }
  std::vector<std::string> texts(shell::log::Level level) {
    std::lock_guard lock(m);
    std::vector<std::string> out;
    for (auto& r : records)
      if (r.level == level) out.push_back(r.text);
    return out;
  }
  // Waits until a record with exactly this text has come.
  bool wait_record(const std::string& text) {
    std::unique_lock lock(m);
    return changed.wait_for(lock, 30s, [&] {
      for (auto& r : records)
        if (r.text == text) return true;
      return false;
    });
  }
};

// The outcome of a call, awaited with a safety net.
struct CallHandle {
  std::shared_future<ostrel::CallOutcome> future;

  bool settled() const { return future.wait_for(0s) == std::future_status::ready; }
  ostrel::CallOutcome get(std::chrono::seconds limit = 30s) const {
    if (future.wait_for(limit) != std::future_status::ready)
      return Err{Json("test: the call did not settle")};
    return future.get();
  }
};

inline Json outcome_json(const ostrel::CallOutcome& outcome) {
  return outcome ? Json{{"ok", *outcome}} : Json{{"err", outcome.error()}};
}
inline Json stopped_error() { return Json{{"err", {{"code", "agent_error"}, {"message", "The AI agent bridge stopped"}}}}; }
inline Json not_responding_error() {
  return Json{{"err", {{"code", "agent_error"}, {"message", "The AI agent bridge is not responding; try again"}}}};
}

inline bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

struct BridgeHarness {
  testsupport::TempDir install{"ostrel-bridge-bin"};    // stands for the executable's directory
  testsupport::TempDir records{"ostrel-bridge-rec"};    // what the stand-in writes down
  testsupport::TempDir resources{"ostrel-bridge-res"};  // the installed resources
  std::shared_ptr<Observed> observed = std::make_shared<Observed>();
  ostrel::BridgeHost host;
  ostrel::AgentBridge bridge;

  explicit BridgeHarness(std::chrono::milliseconds write_limit = ostrel::AgentBridge::default_write_limit)
      : bridge(write_limit) {
    // As the program does: a write to a closed pipe must fail, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("FAKE_SIDECAR_DIR", records.path().c_str(), 1);
    install_sidecar();
    host.executable_dir = [dir = install.path()] { return std::optional(dir); };
    host.resource_dir = [dir = resources.path()] { return std::optional(dir); };
    host.emit_event = [o = observed](const Json& payload) -> Result<void> {
      {
        std::lock_guard lock(o->m);
        o->events.push_back(payload);
      }
      o->changed.notify_all();
      return {};
    };
    shell::log::set_sink([o = observed](shell::log::Level level, std::string_view, std::string_view text) {
      {
        std::lock_guard lock(o->m);
        o->records.push_back({level, std::string(text)});
      }
      o->changed.notify_all();
    });
  }
  ~BridgeHarness() {
    bridge.stop();
    shell::log::set_sink(nullptr);
  }

  fs::path sidecar_path() const { return install.path() / "ostrel-agent-bridge"; }
  void install_sidecar() { fs::create_symlink(build_paths::fake_sidecar_binary(), sidecar_path()); }
  // A shell script in the stand-in's place.
  void install_script(const std::string& text) {
    fs::remove(sidecar_path());
    std::ofstream(sidecar_path()) << text;
    fs::permissions(sidecar_path(), fs::perms::owner_all);
  }

  CallHandle start(const std::string& action, Json params = Json::object(), Json context = Json::object()) {
    auto promise = std::make_shared<std::promise<ostrel::CallOutcome>>();
    CallHandle handle{promise->get_future().share()};
    bridge.call(host, action, std::move(params), std::move(context),
                [promise](ostrel::CallOutcome outcome) { promise->set_value(std::move(outcome)); });
    return handle;
  }
  // A call from a caller that must not block; whatever the bridge defers is kept in `deferred`
  // for the test to run.
  CallHandle start_from_loop(const std::string& action, Json params, std::vector<std::function<void()>>& deferred) {
    auto promise = std::make_shared<std::promise<ostrel::CallOutcome>>();
    CallHandle handle{promise->get_future().share()};
    bridge.call_from_loop(
        host, action, std::move(params), Json::object(),
        [promise](ostrel::CallOutcome outcome) { promise->set_value(std::move(outcome)); },
        [&deferred](std::function<void()> task) { deferred.push_back(std::move(task)); });
    return handle;
  }
  Json call(const std::string& action, Json params = Json::object(), Json context = Json::object()) {
    return outcome_json(start(action, std::move(params), std::move(context)).get());
  }

  // What the stand-in with this process id read from its input.
  std::string transcript(pid_t pid) const {
    std::ifstream in(records.path() / (std::to_string(pid) + ".in"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The process ids a script wrote to <records>/<name>, one a line.
  std::vector<pid_t> pids_in(const std::string& name) const {
    std::vector<pid_t> out;
    std::ifstream in(records.path() / name);
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  }
  std::string lifecycle() const {
    std::ifstream in(records.path() / "lifecycle.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace bridge_test
