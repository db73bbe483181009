#include "blocking_pool.hpp"

#include <thread>

namespace shell {

BlockingPool::BlockingPool(unsigned max_threads, std::chrono::milliseconds keep_alive)
    : max_threads_(max_threads ? max_threads : 1), keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(m_);
  stopping_ = true;
  queue_.clear();
  work_.notify_all();
  all_ended_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::post(std::function<void()> task) {
  std::lock_guard lock(m_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // Each waiting task needs an idle thread of its own: an idle thread already woken for an earlier
  // task cannot take this one too.
  if (queue_.size() <= idle_) {
    work_.notify_one();
    return;
  }
  if (threads_ >= max_threads_) return;  // a busy thread takes it when it is done
  ++threads_;
  try {
    std::thread([this] { serve(); }).detach();
  } catch (...) {
    --threads_;
    if (threads_ == 0) {
      queue_.pop_back();
      throw;
    }
  }
}

unsigned BlockingPool::thread_count() {
  std::lock_guard lock(m_);
  return threads_;
}

void BlockingPool::serve() {
  std::unique_lock lock(m_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      bool woken = work_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woken || stopping_) break;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // whatever the task captured is released outside the lock
    lock.lock();
  }
  // The last thing this thread does with the pool: the destructor may free it once told.
  --threads_;
  if (threads_ == 0) all_ended_.notify_all();
}

}  // namespace shell
