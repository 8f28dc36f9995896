// The stop signal of one transfer run, and the race of a piece of work
// against it. A CancelSignal is set once and never reset; it is shared (by
// shared_ptr) between the run and the registry that lets a command set it.
// Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace tvl::cloud::transfer {

class CancelSignal {
 public:
  void set();
  bool is_set() const { return set_.load(std::memory_order_acquire); }
  // Waits until set or until `timeout` passed; answers whether it is set.
  bool wait_for(std::chrono::milliseconds timeout) const;

 private:
  std::atomic<bool> set_{false};  // release on set, acquire on read
  // Guards no data (set_ is atomic): held around the store and the waiter's
  // check, so a waiter cannot miss the wake-up between the two.
  mutable std::mutex wake_order_;
  mutable std::condition_variable cv_;
};

// Runs `work` on the blocking pool and waits for its value, or stops waiting
// once `stop` is set (the work then runs on to its end and its value is
// dropped). Answers none when stopped; an exception escaping the work
// becomes "Cloud request" over its text.
// R is a Result of any error type that can be made from an Error.
template <typename R>
std::optional<R> race(const CancelSignal& stop, std::function<R()> work);

// The same race against a deadline that starts once `stop` is set: none
// when `grace` passed after the stop before the work ended.
template <typename R>
std::optional<R> race_with_grace(const CancelSignal& stop, std::chrono::milliseconds grace, std::function<R()> work);

namespace detail {
void post_blocking(std::function<void()> fn);
inline constexpr std::chrono::milliseconds kPoll{20};

template <typename R>
std::future<R> start(std::function<R()> work) {
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(R(Error(e.what()).context("Cloud request")));
    } catch (...) {
      promise->set_value(R(Error("unknown exception").context("Cloud request")));
    }
  });
  return future;
}
}  // namespace detail

template <typename R>
std::optional<R> race(const CancelSignal& stop, std::function<R()> work) {
  auto future = detail::start<R>(std::move(work));
  while (future.wait_for(detail::kPoll) != std::future_status::ready) {
    if (stop.is_set()) return std::nullopt;
  }
  return future.get();
}

template <typename R>
std::optional<R> race_with_grace(const CancelSignal& stop, std::chrono::milliseconds grace, std::function<R()> work) {
  auto future = detail::start<R>(std::move(work));
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (future.wait_for(detail::kPoll) != std::future_status::ready) {
    if (!stop.is_set()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + grace;
    if (now >= *deadline) return std::nullopt;
  }
  return future.get();
}

}  // namespace tvl::cloud::transfer
