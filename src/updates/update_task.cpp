#include "updates/update_task.hpp"

#include <exception>
#include <string>

#include <shell/log.hpp>

#include "updates/log_target.hpp"

namespace ostrel::updates {

void run_check_and_report(const UpdateCheck& check) {
  std::string error;
  try {
    if (auto outcome = check(); !outcome) error = outcome.error();
    else return;
  } catch (const std::exception& e) {
    // Out of memory over a huge manifest, for instance: the check failed, the task goes on.
    error = e.what();
  }
  shell::log::warn(log_target, "update check failed: " + error);
}

}  // namespace ostrel::updates
