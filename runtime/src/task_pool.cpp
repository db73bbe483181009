/*
 * Runs plain tasks on an asio thread pool, blocking tasks on a separate BlockingPool, and delayed
 * tasks on timers bound to the asio pool. A requested count of zero becomes one thread.
 */
#include "shell/task_pool.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "blocking_pool.hpp"

namespace shell {

struct TaskPool::Impl {
  asio::thread_pool workers;
  BlockingPool blocking;
  Impl(unsigned w, unsigned b) : workers(w), blocking(b) {}
};

TaskPool::TaskPool(unsigned workers, unsigned blocking_workers)
    : impl_(std::make_unique<Impl>(workers ? workers : 1, blocking_workers ? blocking_workers : 1)) {}

// Stops the asio pool, so queued tasks and timer waits may never run, then joins its threads; the
// blocking pool ends with its own destructor.
TaskPool::~TaskPool() {
  impl_->workers.stop();
  impl_->workers.join();
}

void TaskPool::spawn(std::function<void()> task) { asio::post(impl_->workers, std::move(task)); }

void TaskPool::spawn_blocking(std::function<void()> task) { impl_->blocking.post(std::move(task)); }

unsigned TaskPool::blocking_thread_count() { return impl_->blocking.thread_count(); }

void TaskPool::after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  // The timer is captured by its own handler, which keeps it alive until the wait ends; a wait
  // ended by an error, such as cancellation, skips the task.
  auto timer = std::make_shared<asio::steady_timer>(impl_->workers.get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

}  // namespace shell
