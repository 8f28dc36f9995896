// `make crash-state`: the random kill trials of the saved-state crash test,
// 200 (or argv[1]) per area (both, or the one named by argv[2]), with the
// running figures printed every ten trials. Exits non-zero when an
// acknowledged rating was lost or a roster was left part-made.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/state_crash_trials.h"
#include "support/harness.h"

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  tvl::test::ScopedHome home;
  int bad = 0;
  for (const char* area : {"ratings", "roster"}) {
    if (argc > 2 && std::string(argv[2]) != area) continue;
    tvl::app::test::StateCrashFigures all;
    for (int done = 0; done < trials; done += 10) {
      tvl::test::TempDir dir;
      tvl::app::test::StateCrashConfig config;
      config.area = area;
      config.trials = std::min(10, trials - done);
      config.seed += static_cast<std::uint32_t>(done);
      const auto f = tvl::app::test::run_state_crash_trials(dir.path(), config);
      all.trials += f.trials;
      all.kills += f.kills;
      all.acknowledged += f.acknowledged;
      for (const auto& p : f.problems) {
        std::printf("  %s\n", p.c_str());
        all.problems.push_back(p);
      }
      std::printf("%-8s trials %d: killed %d, acknowledged %d; problems %zu\n", area, all.trials, all.kills,
                  all.acknowledged, all.problems.size());
      std::fflush(stdout);
    }
    bad += static_cast<int>(all.problems.size());
  }
  return bad == 0 ? 0 : 1;
}
