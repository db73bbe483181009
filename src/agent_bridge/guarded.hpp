#pragma once
// A value behind a mutex that remembers a failed holder. C++ mutexes do not poison: a holder that
// leaves by an exception would let the next thread see a half-changed value. Here that holder
// marks the value poisoned, and every later attempt to take it ends the process with a message,
// as does a mutex that cannot be taken at all.
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace ostrel {

// Writes "agent bridge: cannot take the <name> lock: <why>" to standard error and aborts.
[[noreturn]] void lock_failure(const char* name, const char* why);

template <class T>
class Guarded {
 public:
  // Holds the lock for its lifetime; gives access to the value.
  class Guard {
   public:
    explicit Guard(Guarded& owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) owner_.poisoned_ = true;
      owner_.mutex_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    T& operator*() const { return owner_.value_; }
    T* operator->() const { return &owner_.value_; }

   private:
    Guarded& owner_;
    int exceptions_;
  };

  explicit Guarded(const char* name, T value = T{}) : name_(name), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock if no other thread holds it now, else nothing: for callers that must not wait.
  std::optional<Guard> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    if (poisoned_) {
      mutex_.unlock();
      lock_failure(name_, "a thread failed while holding it");
    }
    return std::optional<Guard>(std::in_place, *this);
  }

  Guard lock() {
    try {
      mutex_.lock();
    } catch (const std::system_error& e) {
      lock_failure(name_, e.what());
    }
    if (poisoned_) {
      mutex_.unlock();
      lock_failure(name_, "a thread failed while holding it");
    }
    return Guard(*this);
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // only read and written with the mutex held
  const char* name_;
  T value_;
};

}  // namespace ostrel
