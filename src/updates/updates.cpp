/*
 * Registers PendingUpdate before starting the update task whose checks use it.
 */
#include "updates/updates.hpp"

#include <memory>

#include "updates/update_task.hpp"

namespace ostrel::updates {

void start(shell::App& app) {
  app.manage(std::make_shared<PendingUpdate>());
  run_update_task(app.pool(), [&app](CheckEnded ended) { check(app, std::move(ended)); });
}

}  // namespace ostrel::updates
