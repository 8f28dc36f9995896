/*
 * Checks the budget that limits how many bytes of decoding are in flight at once, and the estimate
 * of what one decode costs. A lease from acquire() counts against the budget until it is
 * destroyed, so the tests block a second thread on acquire() and then drop the first lease to see
 * it wake. Costs are checked as ranges, on files in a temporary folder.
 */
#include "features/browse/decode_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/harness.h"
#include "write_fixtures.h"

namespace tvl::commands::browse_thumbs {
namespace {

using namespace std::chrono_literals;

// Starts acquire(bytes) on a thread of its own; `done` turns true once it has its lease.
struct Waiter {
  Waiter(DecodeBudget& budget, std::uint64_t bytes)
      : thread([this, &budget, bytes] {
          auto lease = budget.acquire(bytes);
          // The lease is kept after this until `release` is set, so in_flight() can be read while
          // it is held.
          done = true;
          while (!release) std::this_thread::sleep_for(1ms);
        }) {}
  ~Waiter() {
    release = true;
    thread.join();
  }
  // Both flags stand before `thread`: members are initialised in declaration order, and the thread
  // uses them as soon as it starts.
  std::atomic<bool> done{false};
  std::atomic<bool> release{false};
  std::thread thread;
};

void wait_for(const std::atomic<bool>& flag) {
  // Gives up after 2000 sleeps of 1 ms and returns either way, so callers check the flag
  // themselves.
  for (int i = 0; i < 2000 && !flag; ++i) std::this_thread::sleep_for(1ms);
}

TEST(DecodeBudget, ADecodeWaitsUntilItsBytesFitBesideThoseInFlight) {
  DecodeBudget budget(100);
  std::optional<DecodeBudget::Lease> held(budget.acquire(60));
  {
    // 60 + 40 is exactly 100 and still fits; leaving the scope returns the 40 before `large` asks.
    Waiter small(budget, 40);  // fits beside the 60
    wait_for(small.done);
    EXPECT_TRUE(small.done);
  }
  Waiter large(budget, 50);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(large.done) << "60 + 50 bytes went past a budget of 100";
  EXPECT_EQ(budget.in_flight(), 60u);
  held.reset();
  wait_for(large.done);
  EXPECT_TRUE(large.done);
  EXPECT_EQ(budget.in_flight(), 50u);
}

TEST(DecodeBudget, ADecodeLargerThanTheBudgetRunsAlone) {
  DecodeBudget budget(100);
  std::optional<DecodeBudget::Lease> huge(budget.acquire(500));  // nothing else in flight: no wait
  Waiter next(budget, 1);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(next.done);
  huge.reset();
  wait_for(next.done);
  EXPECT_TRUE(next.done);
}

TEST(DecodeCost, CountsTheFileAndTheReducedDecodeAJpegGets) {
  tvl::test::TempDir dir;
  const auto jpeg = dir.path() / "big.jpg";
  exif::test::make_jpeg(jpeg, 2400, 1800, /*noise=*/true);
  const auto file = std::filesystem::file_size(jpeg);
  const std::uint64_t cost = decode_cost(jpeg);
  EXPECT_GT(cost, file);
  // A 2400 × 1800 frame is decoded at 1/4 (600 × 450), far below its whole frame.
  EXPECT_GE(cost, file + 600u * 450u * 3u);
  // The two bounds lie 810,000 and 3,240,000 bytes above the file size.
  EXPECT_LT(cost, file + 2400u * 1800u * 3u / 4u);

  const auto other = dir.path() / "frame.png";
  exif::test::write_bytes(other, std::string(1000, 'x'));
  EXPECT_GE(decode_cost(other), 5000u) << "a file of unknown size counts as expanding fourfold";
  EXPECT_GT(decode_cost(dir.path() / "gone.jpg"), 0u);
}

}  // namespace
}  // namespace tvl::commands::browse_thumbs
