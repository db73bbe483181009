// The update task with a short schedule of the test's own: the first check after the first wait,
// each later one a full rest after the previous one ended, one at a time, failures logged.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <shell/task_pool.hpp>

#include "update_test_support.hpp"
#include "updates/update_task.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ShortSchedule {
  static constexpr Clock::duration first_wait = 50ms;
  static constexpr Clock::duration rest = 100ms;
};

TEST(UpdateTask, RestsAfterEachCheckEndsAndLogsFailures) {
  updatetest::LogCapture log;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> checks;
  bool running = false, overlapped = false;

  auto check_body = [&]() -> Result<void> {
    size_t n;
    {
      std::lock_guard lock(mutex);
      overlapped |= running;
      running = true;
      n = checks.size();
      checks.emplace_back(Clock::now(), Clock::time_point{});
    }
    std::this_thread::sleep_for(30ms);  // the check's own work
    auto finish = [&] {
      std::lock_guard lock(mutex);
      running = false;
      checks[n].second = Clock::now();
      changed.notify_all();
    };
    finish();
    if (n == 0) return fail("boom");
    if (n == 1) throw std::runtime_error("thrown");
    return {};
  };

  const auto started = Clock::now();
  {
    shell::TaskPool pool(2, 2);
    ostrel::updates::run_update_task<ShortSchedule>(pool,
                                                    [&](ostrel::updates::CheckEnded ended) { ended(check_body()); });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return checks.size() >= 4 && checks[3].second != Clock::time_point{}; }));
  }

  EXPECT_FALSE(overlapped);
  EXPECT_GE(checks[0].first - started, ShortSchedule::first_wait);
  for (size_t i = 0; i + 1 < checks.size(); ++i) {
    if (checks[i + 1].second == Clock::time_point{}) break;
    EXPECT_GE(checks[i + 1].first - checks[i].second, ShortSchedule::rest) << "check " << i + 1;
  }
  EXPECT_EQ(log.texts("ostrel_desktop_lib::updates", shell::log::Level::Warn),
            (std::vector<std::string>{"update check failed: boom", "update check failed: thrown"}));
}

// A check that returns before it has ended, as one waiting for the restart prompt's answer does:
// no other check starts meanwhile, and the rest is counted from the moment it ends.
TEST(UpdateTask, AnAnswerThatComesLaterHoldsTheNextCheck) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> starts;
  ostrel::updates::CheckEnded first_check_end;

  shell::TaskPool pool(2, 2);
  ostrel::updates::run_update_task<ShortSchedule>(pool, [&](ostrel::updates::CheckEnded ended) {
    std::lock_guard lock(mutex);
    starts.push_back(Clock::now());
    if (starts.size() == 1) first_check_end = std::move(ended);  // the answer comes later
    else ended({});
    changed.notify_all();
  });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return starts.size() == 1; }));
  // The task holds no thread meanwhile: both blocking workers are free for other work.
  std::atomic<int> free_workers{0};
  for (int i = 0; i < 2; ++i)
    pool.spawn_blocking([&] {
      std::lock_guard inner(mutex);
      ++free_workers;
      changed.notify_all();
    });
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return free_workers == 2; }));
  // Several rests pass without a second check while the first has not ended.
  EXPECT_FALSE(changed.wait_for(lock, ShortSchedule::rest * 5, [&] { return starts.size() > 1; }));

  const auto answered = Clock::now();
  auto end = std::move(first_check_end);
  lock.unlock();
  end({});
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return starts.size() >= 2; }));
  EXPECT_GE(starts[1] - answered, ShortSchedule::rest);
}

}  // namespace
