// `make crash-state`: the random kill trials of the saved-state crash test,
// 200 (or argv[1]) per area, with the figures printed. Exits non-zero when
// an acknowledged rating was lost or a roster was left part-made.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/state_crash_trials.h"
#include "support/harness.h"

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  tvl::test::ScopedHome home;
  int bad = 0;
  for (const char* area : {"ratings", "roster"}) {
    tvl::test::TempDir dir;
    tvl::app::test::StateCrashConfig config;
    config.area = area;
    config.trials = trials;
    const auto f = tvl::app::test::run_state_crash_trials(dir.path(), config);
    std::printf("%-8s trials %d: killed %d, acknowledged %d; problems %zu\n", area, f.trials, f.kills, f.acknowledged,
                f.problems.size());
    for (std::size_t i = 0; i < f.problems.size() && i < 20; ++i) std::printf("  %s\n", f.problems[i].c_str());
    std::fflush(stdout);
    bad += static_cast<int>(f.problems.size());
  }
  return bad == 0 ? 0 : 1;
}
