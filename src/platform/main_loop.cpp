/*
 * Keeps the installed driver as two atomic function pointers, which any thread may load without a
 * lock; a null pointer selects the fallback.
 */
#include "platform/main_loop.h"

#include <atomic>

namespace tvl::platform {
namespace {

std::atomic<void (*)(std::function<void()>)> g_post{nullptr};
std::atomic<int (*)()> g_run{nullptr};

}  // namespace

void set_main_loop_driver(MainLoopDriver driver) {
  g_run.store(driver.run, std::memory_order_release);
  // Stored last: a thread that sees this post pointer also sees the run pointer stored before it.
  g_post.store(driver.post, std::memory_order_release);
}

void post_to_main(std::function<void()> fn) {
  auto* post = g_post.load(std::memory_order_acquire);
  if (post == nullptr) {
    fn();
    return;
  }
  post(std::move(fn));
}

int run_main_loop() {
  auto* run = g_run.load(std::memory_order_acquire);
  return run == nullptr ? 1 : run();
}

}  // namespace tvl::platform
