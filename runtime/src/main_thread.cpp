#include "shell/main_thread.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <thread>

namespace shell {
namespace {

std::mutex queue_mutex;
std::deque<std::function<void()>> queue;
bool drain_scheduled = false;
std::thread::id main_id;

// Runs a bounded batch per dispatch so a flood of posts cannot starve input and drawing.
gboolean drain(gpointer) {
  for (int i = 0; i < 256; ++i) {
    std::function<void()> fn;
    {
      std::lock_guard lock(queue_mutex);
      if (queue.empty()) {
        drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      fn = std::move(queue.front());
      queue.pop_front();
    }
    fn();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void post_to_main(std::function<void()> fn) {
  std::lock_guard lock(queue_mutex);
  queue.push_back(std::move(fn));
  if (!drain_scheduled) {
    drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
  }
}

bool on_main_thread() { return std::this_thread::get_id() == main_id; }

void claim_main_thread() { main_id = std::this_thread::get_id(); }

}  // namespace shell
