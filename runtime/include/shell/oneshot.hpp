#pragma once
// A one-shot channel: one value from any thread to one waiting side. Dropping the sender
// without a value closes the channel, which the receiver sees as nullopt.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace shell {

namespace detail {
template <class T>
struct OneshotState {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  bool done = false;  // a value was sent or the sender is gone
  std::function<void(std::optional<T>)> continuation;

  void finish(std::optional<T> v) {
    std::function<void(std::optional<T>)> k;
    {
      std::lock_guard lock(m);
      if (done) return;
      done = true;
      if (continuation) {
        k = std::move(continuation);
      } else {
        value = std::move(v);
      }
    }
    cv.notify_all();
    if (k) k(std::move(v));
  }
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    close();
    s_ = std::move(o.s_);
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { close(); }

  void send(T value) {
    if (auto s = std::exchange(s_, nullptr)) s->finish(std::move(value));
  }

 private:
  void close() {
    if (auto s = std::exchange(s_, nullptr)) s->finish(std::nullopt);
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}

  // Runs `k` once with the value, or nullopt when the sender was dropped. It runs on the
  // sending thread, or here at once if the outcome is already known. Holds no thread meanwhile.
  void then(std::function<void(std::optional<T>)> k) {
    std::optional<T> ready;
    {
      std::lock_guard lock(s_->m);
      if (!s_->done) {
        s_->continuation = std::move(k);
        return;
      }
      ready = std::move(s_->value);
    }
    k(std::move(ready));
  }

  // Blocks the calling thread until the outcome is known.
  std::optional<T> wait() {
    std::unique_lock lock(s_->m);
    s_->cv.wait(lock, [&] { return s_->done; });
    return std::move(s_->value);
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace shell
