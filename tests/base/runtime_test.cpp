/*
 * Checks how Runtime, TaskSet and parallel_for start work, end it and report its failures. Tasks
 * signal through atomics and promises, and the short sleeps only widen the time in which a mistake
 * would show. A TaskSet must not end while its tasks still run, so several tests let the set go
 * out of scope or join it before they read the counters. The last test narrows the thread's CPU
 * affinity and puts it back.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/cores.h"

namespace tvl {
namespace {

TEST(Runtime, BlockingTaskValueAndEscapedException) {
  Runtime rt(2, 2);
  EXPECT_EQ(*rt.spawn_blocking("sum", [] { return 41 + 1; }).join(), 42);
  // The return type is spelled out because a body that only throws would deduce void. The task's
  // name becomes the front of the error text.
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
      // A task that first runs after the stop request skips its loop but still counts itself, so 3
      // is expected however the threads are scheduled.
      ++stopped;
    });
  }
  set.spawn("throws", [](std::stop_token) { throw std::runtime_error("boom"); });  // logged, not fatal
  set.request_stop();
  set.join();
  EXPECT_EQ(stopped.load(), 3);
}

// The set's end is the end of what it started: pending delays never run, a
// running task and the tasks it adds are waited for, and nothing starts
// once the set has stopped.
TEST(Runtime, TaskSetEndCancelsDelaysAndWaitsForRunningTasks) {
  Runtime rt(2, 2);
  std::atomic<int> late{0};
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> child_finished{false};
  const auto started = std::chrono::steady_clock::now();
  {
    // The set is declared inside the block so that its destructor runs there, while the atomics
    // its tasks refer to are still alive.
    TaskSet set(rt);
    set.spawn_after("late", std::chrono::hours(1), [&](std::stop_token) { ++late; });
    set.spawn_blocking("slow", [&](std::stop_token st) {
      // The child is added from inside a running task and sleeps on its own without looking at the
      // stop token, so only real waiting lets it finish.
      set.spawn_blocking("child", [&](std::stop_token) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        child_finished = true;
      });
      // Set only after the child has been added, so the test cannot leave the block before both
      // tasks belong to the set.
      running = true;
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // still using what the set's owner holds
      finished = true;
    });
    while (!running) std::this_thread::yield();
  }
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(child_finished.load());
  EXPECT_EQ(late.load(), 0);
  // The bound lies far above the few milliseconds of sleeping and far below the one-hour delay, so
  // it fails only if the delay was not cancelled.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the pending delay was waited out";

  TaskSet stopped(rt);
  stopped.stop();
  stopped.spawn("after stop", [&](std::stop_token) { ++late; });
  // Even a delay of zero must not run once the set has stopped.
  stopped.spawn_after("after stop", std::chrono::milliseconds(0), [&](std::stop_token) { ++late; });
  stopped.spawn_blocking("after stop", [&](std::stop_token) { ++late; });
  stopped.join();
  EXPECT_EQ(late.load(), 0);
}

TEST(Runtime, TaskSetDelayRunsWhenDueAndJoinUntilGivesUpAtItsDeadline) {
  Runtime rt(2, 2);
  TaskSet set(rt);
  std::promise<void> fired;
  set.spawn_after("due", std::chrono::milliseconds(5), [&](std::stop_token) { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::atomic<bool> release{false};
  set.spawn_blocking("stuck", [&](std::stop_token) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The task waits for release, so the join must give up after 20 ms and say so with false.
  EXPECT_FALSE(set.join_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  release = true;
  // release is declared after the set and so is destroyed before it; the task has to be finished
  // by here because it reads that flag.
  EXPECT_TRUE(set.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
}

TEST(ParallelFor, EveryIndexOnceOverManyThreads) {
  Runtime rt(1, 4);
  std::vector<std::atomic<int>> seen(1000);
  std::mutex m;
  std::set<std::thread::id> threads;
  ASSERT_TRUE(parallel_for(
                  rt, seen.size(), {},
                  [&](std::size_t i) {
                    ++seen[i];
                    // The counters are atomic, but the set of thread ids is not, so inserting
                    // needs the lock.
                    std::lock_guard lock(m);
                    threads.insert(std::this_thread::get_id());
                  },
                  4)
                  .ok());
  for (const auto& v : seen) EXPECT_EQ(v.load(), 1);
  // One thread is allowed because the caller may take every index before a helper starts. The
  // upper bound is the limit of 4 passed in.
  EXPECT_GE(threads.size(), 1u);
  EXPECT_LE(threads.size(), 4u);
  // With no indexes the body must not run at all, and the result is still a success.
  EXPECT_TRUE(parallel_for(rt, 0, {}, [](std::size_t) { FAIL(); }).ok());
}

// Helpers that never start (a pool that runs nothing) leave the work to the
// calling thread: no hang, no crash.
TEST(ParallelFor, FinishesWhenNoHelperStarts) {
  Runtime rt(1, 1);
  rt.blocking_pool().stop();
  // A plain int is enough because only the calling thread runs the body here.
  int calls = 0;
  ASSERT_TRUE(parallel_for(
                  rt, 50, {}, [&](std::size_t) { ++calls; }, 8)
                  .ok());
  EXPECT_EQ(calls, 50);
}

TEST(ParallelFor, AnExceptionBecomesTheErrorAndStopsTheRest) {
  Runtime rt(1, 2);
  std::atomic<int> calls{0};
  auto st = parallel_for(
      rt, 10000, {},
      [&](std::size_t i) {
        ++calls;
        if (i == 3) throw std::runtime_error("exiftool would not start");
        // Slow enough that the rest cannot all run before the failure is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      2);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "parallel_for task join: exiftool would not start");
  // Index 3 comes up early, and each other call sleeps 1 ms, so two threads that notice the
  // failure get nowhere near 1000 of the 10000 calls.
  EXPECT_LT(calls.load(), 1000);
}

TEST(ParallelFor, StopsStartingWorkOnceStopIsRequested) {
  Runtime rt(1, 2);
  std::stop_source stop;
  std::atomic<int> calls{0};
  // A requested stop is no error: the call returns ok although most indexes were not run.
  ASSERT_TRUE(parallel_for(
                  rt, 10000, stop.get_token(),
                  [&](std::size_t) {
                    // The increment is atomic and gives each call its own number, so exactly one
                    // call sees 5 and requests the stop.
                    if (++calls == 5) stop.request_stop();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  2)
                  .ok());
  EXPECT_LT(calls.load(), 1000);
}

}  // namespace
}  // namespace tvl

// Workers are sized by the cores the process may run on, which taskset or a
// container narrows below the machine's count.
TEST(UsableCores, FollowTheAffinity) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(tvl::usable_cores(), static_cast<std::size_t>(CPU_COUNT(&saved)));
  // CPU 0 may be missing from the allowed set, so the search takes the first one that is in it.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(tvl::usable_cores(), 1u);
  // Without this the thread would stay on one core for the tests after it. The check above is an
  // EXPECT, so its failure still gets here.
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}
