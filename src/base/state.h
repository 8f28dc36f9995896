// Typed registry of the shared state objects (DbPool, VorlinkActive, ...).
// Registered by the setup hook before the first command; never unregistered.
// Thread-safe: lookups take a shared lock.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace tvl {

class StateRegistry {
 public:
  // Registers `value` as the state of type T. A second registration of the
  // same type keeps the first value and answers false.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
  }

  // The registered object of type T, or null.
  template <typename T>
  T* try_get() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::shared_mutex mutex_;
  // Type-erased owners; each object lives until the process ends.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace tvl
