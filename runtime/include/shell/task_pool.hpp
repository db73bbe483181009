#pragma once
// The async task pool: worker threads for short tasks and timers, and a separate pool for
// work that blocks (process starts, HTTP, D-Bus calls), so blocking never starves tasks.
#include <chrono>
#include <functional>
#include <memory>

namespace shell {

class TaskPool {
 public:
  TaskPool(unsigned workers, unsigned blocking_workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);
  // Blocking threads start when work needs them (at most `blocking_workers`) and end when idle.
  void spawn_blocking(std::function<void()> task);
  unsigned blocking_thread_count();
  // Runs `task` on a worker once `delay` has passed; no thread is held while waiting.
  void after(std::chrono::steady_clock::duration delay, std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
