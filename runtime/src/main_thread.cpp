/*
 * Queues work from any thread for the GLib main loop. post_to_main queues a function, and
 * post_batched_to_main appends a text to the last queued batch when its runner, context and target
 * match. One idle source, added only when none is pending, runs the queue in order.
 * claim_main_thread must run on the main thread before on_main_thread answers meaningfully.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace shell {
namespace {

// A bound on one batch keeps a flood from building one enormous piece of work.
constexpr size_t max_batch_texts = 1024;

struct Batch {
  BatchRunner run = nullptr;
  void* context = nullptr;
  std::string target;
  std::vector<std::string> texts;
};

struct Posted {
  std::function<void()> fn;
  Batch batch;  // used when fn is empty
};

std::mutex queue_mutex;
std::deque<Posted> queue;
bool drain_scheduled = false;
std::thread::id main_id;

// Runs a bounded batch per dispatch so a flood of posts cannot starve input and drawing.
gboolean drain(gpointer) {
  // At most 256 items run per dispatch. With items left, G_SOURCE_CONTINUE keeps the source, so
  // drain_scheduled stays true and no second source is added.
  for (int i = 0; i < 256; ++i) {
    Posted item;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      item = std::move(queue.front());
      queue.pop_front();
    }
    // The item runs after the lock is released, so it can post more work without deadlocking on
    // queue_mutex.
    if (item.fn)
      item.fn();
    else
      item.batch.run(item.batch.context, item.batch.target, item.batch.texts);
  }
  return G_SOURCE_CONTINUE;
}

void schedule_drain() {
  if (drain_scheduled) return;
  drain_scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex);
  Posted item;
  item.fn = std::move(fn);
  queue.push_back(std::move(item));
  schedule_drain();
}

void post_batched_to_main(BatchRunner run, void* context, const std::string& target, std::string text) {
  std::lock_guard lock(queue_mutex);
  if (!queue.empty()) {
    Posted& last = queue.back();
    Batch& b = last.batch;
    // Only the last queued item may be extended, which keeps batches and functions in posting
    // order. For example, the 1025th matching text starts a new batch.
    if (!last.fn && b.run == run && b.context == context && b.target == target && b.texts.size() < max_batch_texts) {
      b.texts.push_back(std::move(text));
      return;
    }
  }
  Posted item;
  item.batch = Batch{.run = run, .context = context, .target = target, .texts = {}};
  item.batch.texts.push_back(std::move(text));
  queue.push_back(std::move(item));
  schedule_drain();
}

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void claim_main_thread() { main_id = std::this_thread::get_id(); }

}  // namespace shell
