/*
 * Keeps one process-wide log sink that set_sink replaces or clears and write forwards to. The sink
 * is called outside the lock, through a copied shared pointer, so it may be swapped or cleared
 * while a call is still running.
 */
#include "shell/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace shell::log {
namespace {
std::mutex sink_mutex;
std::shared_ptr<Sink> current_sink;
// Read without the lock, so write returns early and cheaply when no sink is set.
std::atomic<bool> have_sink{false};
}  // namespace

void set_sink(Sink sink) {
  std::lock_guard lock(sink_mutex);
  current_sink = sink ? std::make_shared<Sink>(std::move(sink)) : nullptr;
  have_sink = static_cast<bool>(current_sink);
}

bool enabled() { return have_sink.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view text) {
  if (!enabled()) return;
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex);
    sink = current_sink;
  }
  if (sink) (*sink)(level, target, text);
}

}  // namespace shell::log
