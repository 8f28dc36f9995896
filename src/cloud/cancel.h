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
#include <stop_token>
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

// Runs `work` on the blocking pool and waits for its value, or until `stop`
// is set: the work's token is then stopped (its requests end at once) and
// the race waits for the work to end before it answers none. Nothing of a
// run is left running once the run has returned, so no request outlives the
// session store, the configuration or the process it uses. An exception
// escaping the work becomes "Cloud request" over its text.
// R is a Result of any error type that can be made from an Error.
template <typename R>
std::optional<R> race(const CancelSignal& stop, std::function<R(std::stop_token)> work);

// The same race, but the work's token is stopped only once `grace` has
// passed after `stop` was set: none when the work had not ended by then.
template <typename R>
std::optional<R> race_with_grace(const CancelSignal& stop, std::chrono::milliseconds grace,
                                 std::function<R(std::stop_token)> work);

// Waits `delay` unless `stop` comes first; true when the whole delay passed.
bool pause(std::stop_token stop, std::chrono::milliseconds delay);

namespace detail {
void post_blocking(std::function<void()> fn);
inline constexpr std::chrono::milliseconds kPoll{20};

// Shared by a race and its pool task, which may start only after the race
// has given up.
template <typename R>
struct Contest {
  std::stop_source source;
  std::promise<R> promise;
  std::future<R> future;  // taken before the task may set the value
  // Taken by the task when it starts, or by a race that stops first: a task
  // that never started is not waited for, and does nothing when it runs.
  std::atomic<bool> taken{false};
};

template <typename R>
std::shared_ptr<Contest<R>> start(std::function<R(std::stop_token)> work) {
  auto contest = std::make_shared<Contest<R>>();
  contest->future = contest->promise.get_future();
  post_blocking([contest, work = std::move(work)] {
    if (contest->taken.exchange(true)) return;
    try {
      contest->promise.set_value(work(contest->source.get_token()));
    } catch (const std::exception& e) {
      contest->promise.set_value(R(Error(e.what()).context("Cloud request")));
    } catch (...) {
      contest->promise.set_value(R(Error("unknown exception").context("Cloud request")));
    }
  });
  return contest;
}

template <typename R>
std::optional<R> settle(const CancelSignal& stop, std::chrono::milliseconds grace,
                        std::function<R(std::stop_token)> work) {
  auto contest = start<R>(std::move(work));
  std::future<R>& future = contest->future;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  while (future.wait_for(kPoll) != std::future_status::ready) {
    if (!stop.is_set()) continue;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline) deadline = now + grace;
    if (now < *deadline) continue;
    contest->source.request_stop();
    if (contest->taken.exchange(true)) future.wait();
    return std::nullopt;
  }
  return future.get();
}
}  // namespace detail

template <typename R>
std::optional<R> race(const CancelSignal& stop, std::function<R(std::stop_token)> work) {
  return detail::settle<R>(stop, std::chrono::milliseconds(0), std::move(work));
}

template <typename R>
std::optional<R> race_with_grace(const CancelSignal& stop, std::chrono::milliseconds grace,
                                 std::function<R(std::stop_token)> work) {
  return detail::settle<R>(stop, grace, std::move(work));
}

}  // namespace tvl::cloud::transfer
