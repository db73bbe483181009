#pragma once
// Threads for work that blocks, started when work needs them and ended after a while without
// work, so an idle program holds none.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace shell {

class BlockingPool {
 public:
  // How long a thread without work waits for more before it ends.
  static constexpr std::chrono::milliseconds default_keep_alive{10'000};

  explicit BlockingPool(unsigned max_threads, std::chrono::milliseconds keep_alive = default_keep_alive);
  // Drops work not yet started and waits for the running tasks to end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void post(std::function<void()> task);
  unsigned thread_count();

 private:
  void serve();

  const unsigned max_threads_;
  const std::chrono::milliseconds keep_alive_;
  std::mutex m_;
  std::condition_variable work_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

}  // namespace shell
