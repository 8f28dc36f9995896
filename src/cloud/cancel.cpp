#include "cloud/cancel.h"

#include <condition_variable>
#include <mutex>

#include "base/runtime.h"

namespace tvl::cloud::transfer {

void CancelSignal::set() {
  {
    std::lock_guard lock(wake_order_);
    set_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
}

bool CancelSignal::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(wake_order_);
  return cv_.wait_for(lock, timeout, [&] { return is_set(); });
}

bool pause(std::stop_token stop, std::chrono::milliseconds delay) {
  // Guards no data: the wait needs a lock, the stop is its only wake-up.
  std::mutex wait_order;
  std::condition_variable_any cv;
  std::unique_lock lock(wait_order);
  (void)cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

namespace detail {
void post_blocking(std::function<void()> fn) { Runtime::global().post_blocking(std::move(fn)); }
}  // namespace detail

}  // namespace tvl::cloud::transfer
