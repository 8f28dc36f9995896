#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace tvl {
namespace {

TEST(Runtime, BlockingTaskValueAndEscapedException) {
  Runtime rt(2, 2);
  EXPECT_EQ(*rt.spawn_blocking("sum", [] { return 41 + 1; }).join(), 42);
  auto failed = rt.spawn_blocking("decode", []() -> int { throw std::runtime_error("bad header"); }).join();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "decode task join: bad header");
}

TEST(Runtime, TaskSetStopsAndJoinsEveryTask) {
  Runtime rt(4, 1);
  std::atomic<int> stopped{0};
  TaskSet set(rt);
  for (int i = 0; i < 3; ++i) {
    set.spawn("loop", [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++stopped;
    });
  }
  set.spawn("throws", [](std::stop_token) { throw std::runtime_error("boom"); });  // logged, not fatal
  set.request_stop();
  set.join();
  EXPECT_EQ(stopped.load(), 3);
}

}  // namespace
}  // namespace tvl
