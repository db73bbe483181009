#pragma once
// The update task: the first check after a wait, then a check after each rest, the rest counted
// from the end of the check before it. Checks run one at a time on the pool's blocking threads;
// the waits are timers that hold no thread.
#include <chrono>
#include <functional>
#include <memory>

#include <result.hpp>
#include <shell/task_pool.hpp>

namespace ostrel::updates {

using namespace std::chrono_literals;

// The program's waits. Tests instantiate the task with a schedule of their own.
struct UpdateSchedule {
  static constexpr std::chrono::steady_clock::duration first_wait = 10s;
  static constexpr std::chrono::steady_clock::duration rest = 6h;
};

// Called once when a check has ended, from whichever thread ended it.
using CheckEnded = std::function<void(Result<void>)>;
// One check. It may end after it has returned (the restart prompt's answer, for one), and it may
// never end (a restart ends the process), which ends the task.
using UpdateCheck = std::function<void(CheckEnded)>;

// Runs one check; a failure (an exception included) becomes the warning record. `then` runs once
// the check has ended.
void run_check_and_report(const UpdateCheck& check, std::function<void()> then);

namespace detail {
template <class Schedule>
void check_then_rest(shell::TaskPool& pool, std::shared_ptr<const UpdateCheck> check) {
  pool.spawn_blocking([&pool, check] {
    run_check_and_report(*check, [&pool, check] {
      pool.after(Schedule::rest, [&pool, check] { check_then_rest<Schedule>(pool, check); });
    });
  });
}
}  // namespace detail

// Never ends; nothing waits for it or cancels it. The pool must outlive it.
template <class Schedule = UpdateSchedule>
void run_update_task(shell::TaskPool& pool, UpdateCheck check) {
  auto shared = std::make_shared<const UpdateCheck>(std::move(check));
  pool.after(Schedule::first_wait, [&pool, shared] { detail::check_then_rest<Schedule>(pool, shared); });
}

}  // namespace ostrel::updates
