// Typed registry of the shared state objects (DbPool, VorlinkActive, ...).
// Registered by the setup hook before the first command; never unregistered.
// The background tasks that use the states belong to the registry too
// (tasks()): its end stops them and waits for them before any state goes.
// Thread-safe: lookups take a shared lock.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

#include "base/runtime.h"

namespace tvl {

class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;
  ~StateRegistry() {
    // The tasks first: a running task may still look states up (and finds
    // the stopped set, which starts nothing more).
    TaskSet* tasks = nullptr;
    {
      std::shared_lock lock(mutex_);
      tasks = tasks_.get();
    }
    if (tasks != nullptr) {
      tasks->stop();
      tasks->join();
    }
  }

  // The tasks on the global runtime that use these states, made on first use.
  TaskSet& tasks() {
    std::unique_lock lock(mutex_);
    if (!tasks_) tasks_ = std::make_unique<TaskSet>(Runtime::global());
    return *tasks_;
  }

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
  // Type-erased owners; each object lives as long as the registry.
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::unique_ptr<TaskSet> tasks_;
};

}  // namespace tvl
