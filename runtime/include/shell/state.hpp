#pragma once
// Managed state: one value per type, registered once, looked up by type from any thread.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace shell {

// Ends the process with a message that names the type as it is written in the source.
[[noreturn]] void missing_state(const std::type_info& type);

class StateRegistry {
 public:
  // Returns false (and keeps the first) when a value of this type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(m_);
    return map_.emplace(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value))).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(m_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Looking up state that was never registered is a program error.
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) missing_state(typeid(T));
    return *p;
  }

 private:
  mutable std::shared_mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

}  // namespace shell
