/*
 * Checks when start-up work and the hourly team sync run, using a virtual clock so that hours pass
 * without waiting. The code under test gets its scheduling function from FakeTimers, which records
 * each delay and queues the callback. A test then calls run_until, which moves the clock from one
 * due item to the next, and compares the times the callbacks noted.
 */
#include <gtest/gtest.h>

#include <map>
#include <queue>

#include "app/startup_tasks.h"
#include "base/shared_flags.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// A virtual clock: scheduled work runs in time order when the test advances.
class FakeTimers {
 public:
  tvl::ScheduleFn schedule() {
    // The function keeps a pointer to this object, so the timers have to outlive whatever holds
    // it.
    return [this](milliseconds delay, std::function<void()> fn) {
      delays.push_back(delay);
      queue_.emplace(now + delay, seq_++, std::move(fn));
    };
  }
  // Runs everything due up to `until`, moving the clock along.
  void run_until(milliseconds until) {
    while (!queue_.empty() && std::get<0>(queue_.top()) <= until) {
      // Copied and popped before it runs, because the callback may schedule more work and so
      // change the queue.
      auto [at, seq, fn] = queue_.top();
      queue_.pop();
      now = at;
      if (on_time) on_time(now);
      fn();
    }
    now = until;
  }

  milliseconds now{0};
  std::vector<milliseconds> delays;
  std::function<void(milliseconds)> on_time;

 private:
  using Item = std::tuple<milliseconds, std::uint64_t, std::function<void()>>;
  struct Later {
    bool operator()(const Item& a, const Item& b) const {
      // The comparison is reversed because priority_queue puts the largest item on top. Items due
      // at the same time run in the order they were scheduled, by their sequence number.
      return std::tie(std::get<0>(a), std::get<1>(a)) > std::tie(std::get<0>(b), std::get<1>(b));
    }
  };
  std::priority_queue<Item, std::vector<Item>, Later> queue_;
  std::uint64_t seq_ = 0;
};

TEST(StartupTasks, StartInOrderWithTheirDelays) {
  FakeTimers timers;
  tvl::StateRegistry state;
  std::vector<std::pair<std::string, milliseconds>> ran;
  auto note = [&](std::string name) { return [&, name] { ran.emplace_back(name, timers.now); }; };
  tvl::StartupWork work;
  work.launch_sweep = note("sweep");
  work.heal_embeddings = note("heal");
  work.team_sync_attempt = note("team sync");
  work.backfill_ref_thumbs = note("backfill");
  tvl::start_startup_tasks(std::move(work), state, timers.schedule());
  // Delays are listed in the order of scheduling, so 90 s stands before 15 s here, while the run
  // order below follows the clock.
  EXPECT_EQ(timers.delays, (std::vector<milliseconds>{3s, 8s, 90s, 15s}));

  timers.run_until(100s);
  const std::vector<std::pair<std::string, milliseconds>> expected = {
      {"sweep", 3s}, {"heal", 8s}, {"backfill", 15s}, {"team sync", 90s}};
  EXPECT_EQ(ran, expected);
}

TEST(StartupTasks, MissingWorkIsNotStarted) {
  FakeTimers timers;
  tvl::StateRegistry state;
  tvl::start_startup_tasks(tvl::StartupWork{}, state, timers.schedule());
  EXPECT_TRUE(timers.delays.empty());
}

TEST(StartupTasks, HourlyTeamSyncWaitsWhileTheMatchingQueueIsBusy) {
  struct Case {
    const char* label;
    bool registered;
    milliseconds busy_from;
    milliseconds busy_until;
    std::vector<milliseconds> attempts;
  };
  // A busy check is repeated after 300 s, and an attempt is followed by the next after 3600 s.
  // Busy from 90 s to 400 s: the checks at 90 and 390 wait, 690 runs, then 4290 and 7890.
  const Case cases[] = {
      {"never busy", true, 0s, 0s, {90s, 3690s, 7290s}},
      {"busy from 90 s to 400 s", true, 90s, 400s, {690s, 4290s, 7890s}},
      {"busy during the second attempt", true, 3000s, 3700s, {90s, 3990s, 7590s}},
      {"busy all along", true, 0s, 10000s, {}},
      {"flag not registered", false, 0s, 10000s, {90s, 3690s, 7290s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeTimers timers;
    tvl::StateRegistry state;
    auto flag = std::make_shared<tvl::VorlinkActive>();
    if (c.registered) state.manage(flag);
    // Set just before each callback, so the check sees the state of that moment. The end is
    // exclusive: at busy_until the queue is free again.
    timers.on_time = [&](milliseconds t) { flag->value = t >= c.busy_from && t < c.busy_until; };
    std::vector<milliseconds> attempts;
    tvl::StartupWork work;
    work.team_sync_attempt = [&] { attempts.push_back(timers.now); };
    tvl::start_startup_tasks(std::move(work), state, timers.schedule());
    timers.run_until(8000s);
    EXPECT_EQ(attempts, c.attempts);
  }
}

// The period is counted from the end of each attempt, not from its start.
TEST(StartupTasks, HourlyPeriodFollowsEachAttempt) {
  FakeTimers timers;
  std::vector<milliseconds> attempts;
  tvl::start_hourly_team_sync(
      timers.schedule(), [] { return false; },
      [&] {
        attempts.push_back(timers.now);
        // Moves the clock inside the callback: the attempt begun at 90 s ends at 690 s, and 690 +
        // 3600 gives 4290.
        timers.now += 600s;  // a long sync
      },
      tvl::HourlySchedule{});
  timers.run_until(9000s);
  EXPECT_EQ(attempts, (std::vector<milliseconds>{90s, 4290s, 8490s}));
}

}  // namespace
