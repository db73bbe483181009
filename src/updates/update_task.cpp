#include "updates/update_task.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include <shell/log.hpp>

#include "updates/log_target.hpp"

namespace ostrel::updates {

namespace {
void report(const Result<void>& outcome) {
  if (!outcome) shell::log::warn(log_target, "update check failed: " + outcome.error());
}
}  // namespace

void run_check_and_report(const UpdateCheck& check, std::function<void()> then) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto end = [ended, then](Result<void> outcome) {
    if (ended->exchange(true)) return;
    report(outcome);
    then();
  };
  try {
    check(end);
  } catch (const std::exception& e) {
    // Out of memory over a huge manifest, for instance: the check failed, the task goes on.
    end(fail(std::string(e.what())));
  }
}

}  // namespace ostrel::updates
