#pragma once
// Drives a test page through its /step queue. With the command-runner page
// (tests/fixtures/e2e/commands) each call runs one command from the hosted page through the real
// channel and gives back its outcome as the page saw it.
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fixture_server.hpp"

namespace e2e {

class CommandRunner {
 public:
  explicit CommandRunner(testsupport::FixtureServer& server) : server_(server) {
    server.route("/step", [steps = steps_](const testsupport::HttpRequest&) {
      std::lock_guard lock(steps->mutex);
      testsupport::HttpResponse response;
      if (steps->queue.empty()) {
        response.status = 204;
        return response;
      }
      response.headers = {{"Content-Type", "application/json"}};
      response.body = std::move(steps->queue.front());
      steps->queue.pop_front();
      return response;
    });
  }

  void wait_ready() {
    if (!server_.wait_report("ready")) throw std::runtime_error("the command page did not load");
  }

  // "resolve <json>" or "reject <json>", the JSON as the page wrote it (keys in the order received).
  // With `focused`, the page first waits until its document's focus is that.
  std::string call(const std::string& command, const nlohmann::json& args, std::optional<bool> focused = {}) {
    nlohmann::json step{{"command", command}, {"args", args}};
    if (focused) step["focused"] = *focused;
    queue(step);
    auto outcome = server_.wait_report("result");
    if (!outcome) throw std::runtime_error("no outcome for " + step.dump());
    return *outcome;
  }

  // Hands the page its next step as it is, for pages that take other steps than commands.
  void queue(const nlohmann::json& step) {
    std::lock_guard lock(steps_->mutex);
    steps_->queue.push_back(step.dump());
  }

 private:
  struct Steps {
    std::mutex mutex;
    std::deque<std::string> queue;
  };
  testsupport::FixtureServer& server_;
  std::shared_ptr<Steps> steps_ = std::make_shared<Steps>();
};

}  // namespace e2e
