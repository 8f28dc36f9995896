// The program ended at a fixed point between two steps it acknowledged or
// took, then started again on the same data: acknowledged ratings survive
// the XMP import, and a roster import cut short leaves no roster. A few
// random kills each too; `make crash-state` runs hundreds.
#include <gtest/gtest.h>

#include "app/state_crash_trials.h"
#include "support/harness.h"

namespace tvl::app::test {
namespace {

TEST(StateCrash, AnAcknowledgedRatingOutlivesAKillBeforeItsMirror) {
  tvl::test::ScopedHome home;
  tvl::test::TempDir dir;
  StateCrashConfig config;
  config.area = "ratings";
  config.fixed = true;
  const auto fig = run_state_crash_trials(dir.path(), config);
  for (const auto& p : fig.problems) ADD_FAILURE() << p;
  EXPECT_EQ(fig.acknowledged, 1);
}

TEST(StateCrash, ARosterImportEndedAfterAnyStepLeavesNoRoster) {
  tvl::test::ScopedHome home;
  for (int step = 1; step <= 4; ++step) {
    SCOPED_TRACE("ended after step " + std::to_string(step));
    tvl::test::TempDir dir;
    StateCrashConfig config;
    config.area = "roster";
    config.stop_step = step;
    const auto fig = run_state_crash_trials(dir.path(), config);
    for (const auto& p : fig.problems) ADD_FAILURE() << p;
    EXPECT_EQ(fig.acknowledged, 0);
  }
}

TEST(StateCrash, RandomKillsKeepRatingsAndRostersWhole) {
  tvl::test::ScopedHome home;
  for (const char* area : {"ratings", "roster"}) {
    SCOPED_TRACE(area);
    tvl::test::TempDir dir;
    StateCrashConfig config;
    config.area = area;
    config.trials = 2;
    const auto fig = run_state_crash_trials(dir.path(), config);
    for (const auto& p : fig.problems) ADD_FAILURE() << p;
  }
}

}  // namespace
}  // namespace tvl::app::test
