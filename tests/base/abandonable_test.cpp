// Calls waited for until a deadline: an answer in time is given, a call past
// it is left to finish unseen, and a pool whose threads are all stuck refuses
// at once instead of queueing behind them.
#include "base/abandonable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <thread>

#include "platform/folder_probe.h"
#include "support/harness.h"

namespace tvl {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Abandonable, AnAnswerInTimeIsGivenAndALateOneIsNot) {
  EXPECT_EQ(call_within(Clock::now() + 5s, [] { return 42; }), 42);
  auto release = std::make_shared<std::latch>(1);  // the stuck call keeps its own share
  const auto start = Clock::now();
  // The deadline passes while the callback is blocked on the latch, so the result is an empty
  // optional.
  EXPECT_FALSE(call_within(Clock::now() + 100ms, [release] {
                 release->wait();
                 return 1;
               }).has_value());
  // The bound is far above the 100 ms deadline to allow for a slow machine.
  EXPECT_LT(Clock::now() - start, 3s) << "the caller waited for the stuck call";
  // Lets the abandoned callback return, so it does not hold its pool thread during the next tests.
  release->count_down();
  // An exception in the callback also comes back as no value; it does not reach the caller.
  EXPECT_FALSE(call_within(Clock::now() + 5s, []() -> int { throw std::runtime_error("x"); }).has_value());
}

TEST(Abandonable, ARaisedStopEndsTheWaitBeforeTheDeadline) {
  auto release = std::make_shared<std::latch>(1);
  std::atomic<bool> stop{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(100ms);
    stop = true;
  });
  const auto start = Clock::now();
  EXPECT_FALSE(call_within(
                   Clock::now() + 10s,
                   [release] {
                     release->wait();
                     return 1;
                   },
                   &stop)
                   .has_value());
  // Well under the 10 s deadline, so only the flag raised after 100 ms can have ended the wait.
  EXPECT_LT(Clock::now() - start, 2s) << "the raised stop was not seen";
  raiser.join();
  release->count_down();
  std::atomic<bool> never{false};
  // A flag that stays false must not cost the caller its answer.
  EXPECT_EQ(call_within(
                Clock::now() + 5s, [] { return 42; }, &never),
            42);
}

TEST(Abandonable, APoolOfStuckThreadsRefusesAtOnce) {
  // The callbacks use this latch and both counters by reference, so the test must not return
  // before the last loop has seen each posted callback finish.
  std::latch release(1);
  std::atomic<int> posted = 0;
  std::atomic<int> finished = 0;
  // Four more than the limit, so some posts have to be refused; only accepted ones are counted.
  for (std::size_t i = 0; i < kMaxAbandonableThreads + 4; ++i) {
    if (post_abandonable([&] {
          release.wait();
          ++finished;
        })) {
      ++posted;
    }
  }
  EXPECT_LE(posted, static_cast<int>(kMaxAbandonableThreads));
  const auto start = Clock::now();
  EXPECT_FALSE(call_within(Clock::now() + 5s, [] { return 1; }).has_value());
  // The refusal must come well before the 5 s deadline, or the call was waiting in line.
  EXPECT_LT(Clock::now() - start, 2s) << "a call was queued behind stuck ones";
  release.count_down();
  // Once they return, the pool serves again.
  std::optional<int> later;
  // Released threads need a moment to become free, so the call is retried up to 100 times.
  for (int i = 0; i < 100 && !later; ++i) {
    later = call_within(Clock::now() + 1s, [] { return 7; });
    if (!later) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(later, 7);
  while (finished < posted) std::this_thread::sleep_for(5ms);
}

TEST(FolderProbe, AnswersForFoldersAndNotForFiles) {
  test::TempDir dir;
  std::ofstream(dir.path() / "f") << "x";
  EXPECT_TRUE(platform::folder_exists_within(dir.path().string(), 2s));
  // The path exists but is a file, which must give the same answer as a missing path.
  EXPECT_FALSE(platform::folder_exists_within((dir.path() / "f").string(), 2s));
  EXPECT_FALSE(platform::folder_exists_within((dir.path() / "none").string(), 2s));
}

}  // namespace
}  // namespace tvl
