// A value that is reachable only while its mutex is held: with_locked(fn)
// calls fn with a reference to the value under the lock and answers what fn
// answers; wait_then(cv, ready, fn) first waits on `cv` until ready(value)
// holds (wait_for_then: or a timeout passes; with a stop token and a
// condition_variable_any: or a stop is requested). Thread-safe; fn must not
// call with_locked on the same Guarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace tvl {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  template <typename F>
  decltype(auto) with_locked(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <typename F>
  decltype(auto) with_locked(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(std::as_const(value_));
  }
  template <typename Ready, typename F>
  decltype(auto) wait_then(std::condition_variable& cv, Ready&& ready, F&& fn) {
    std::unique_lock lock(mutex_);
    cv.wait(lock, [&] { return ready(std::as_const(value_)); });
    return std::forward<F>(fn)(value_);
  }

  // As wait_then, but gives up waiting after `timeout`: fn runs either way.
  template <typename Rep, typename Period, typename Ready, typename F>
  decltype(auto) wait_for_then(std::condition_variable& cv, std::chrono::duration<Rep, Period> timeout, Ready&& ready,
                               F&& fn) {
    std::unique_lock lock(mutex_);
    cv.wait_for(lock, timeout, [&] { return ready(std::as_const(value_)); });
    return std::forward<F>(fn)(value_);
  }

  // As wait_then, but a stop request ends the wait too: fn runs either way.
  template <typename Ready, typename F>
  decltype(auto) wait_then(std::condition_variable_any& cv, std::stop_token stop, Ready&& ready, F&& fn) {
    std::unique_lock lock(mutex_);
    cv.wait(lock, stop, [&] { return ready(std::as_const(value_)); });
    return std::forward<F>(fn)(value_);
  }
  template <typename Clock, typename Duration, typename Ready, typename F>
  decltype(auto) wait_until_then(std::condition_variable_any& cv, std::stop_token stop,
                                 std::chrono::time_point<Clock, Duration> deadline, Ready&& ready, F&& fn) {
    std::unique_lock lock(mutex_);
    cv.wait_until(lock, stop, deadline, [&] { return ready(std::as_const(value_)); });
    return std::forward<F>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};  // a number starts at zero
};

}  // namespace tvl
