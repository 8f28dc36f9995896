// Kill trials for saved state: a child (state_crash_child) drives the real
// commands and is ended at a fixed point or by SIGKILL to its process group
// at a random moment; then the program's start-up recovery runs on the same
// data folder and the state must hold what was acknowledged:
//   ratings: every photo answers, from the database and from the XMP
//     import, the last acknowledged rating (or the one being set);
//   roster: every roster is whole (12 teams, 24 rows, marked imported) and
//     no draft is left.
// The suite's short test and `make crash-state` share this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvl::app::test {

struct StateCrashConfig {
  std::string area;  // "ratings" or "roster"
  int trials = 1;
  int stop_step = 0;   // roster: the step after which the first import ends; 0 for random kills
  bool fixed = false;  // ratings: end between the answer and the mirror
  std::uint32_t seed = 20261216;
  unsigned max_delay_us = 400'000;
  // The time a restart takes: an ExifTool the killed program had started
  // runs in its own process group and may still finish its write meanwhile.
  unsigned restart_us = 1'500'000;
};

struct StateCrashFigures {
  int trials = 0;
  int kills = 0;                      // children killed before they ended
  int acknowledged = 0;               // steps acknowledged over all trials
  std::vector<std::string> problems;  // one line per broken invariant
};

StateCrashFigures run_state_crash_trials(const std::filesystem::path& folder, const StateCrashConfig& config);

}  // namespace tvl::app::test
