// Blocking calls that may never return (a name lookup against a dead
// resolver, a stat of a hung network share), waited for only until a
// deadline. Each runs on a thread of one process-wide pool that owns its
// threads; a call that outlives its caller's wait finishes there unseen.
// The pool is never destroyed: a thread stuck in the kernel cannot be
// joined. It holds at most kMaxAbandonableThreads, and once all of them are
// stuck a new call is refused at once instead of queued behind them.
// Thread-safe.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace tvl {

inline constexpr std::size_t kMaxAbandonableThreads = 16;

// Queues `job` on the pool; false when every thread is busy and none may be
// added.
bool post_abandonable(std::function<void()> job);

// `fn()`'s value when it is ready by `deadline`; nothing when it is not,
// when it threw, or when the pool had no thread for it. A raised `*stop`
// ends the wait as a passed deadline does, seen within 50 ms.
template <typename F>
auto call_within(std::chrono::steady_clock::time_point deadline, F fn, const std::atomic<bool>* stop = nullptr)
    -> std::optional<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
  auto future = task->get_future();
  if (!post_abandonable([task] { (*task)(); })) return std::nullopt;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    const auto until = stop != nullptr ? std::min(deadline, now + std::chrono::milliseconds(50)) : deadline;
    if (future.wait_until(until) == std::future_status::ready) break;
    if (until >= deadline || stop->load(std::memory_order_relaxed)) return std::nullopt;
  }
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tvl
