// `make crash`: the kill trials of the crash test, a thousand (or argv[1])
// per write path (or the paths named after it), with the figures printed,
// then how long a photo patched in place is torn. Exits non-zero when any
// photo was torn after the replay, lost its mode or kept a journal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "crash_trials.h"

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 1000;
  int bad = 0;
  std::vector<std::string> modes{"in-place", "insert", "copy"};
  if (argc > 2) modes.assign(argv + 2, argv + argc);
  for (const std::string& mode : modes) {
    char pattern[] = "/tmp/tvl-crash-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    tvl::exif::test::CrashConfig config;
    config.mode = mode;
    config.trials = trials;
    const auto f = tvl::exif::test::run_crash_trials(pattern, config);
    std::printf(
        "%-8s trials %d: writer killed %d (%d with a live journal), replay killed %d; afterwards base %d, caption A "
        "%d, caption B %d; "
        "protected %d; torn until the restart %d; problems %zu\n",
        mode.c_str(), f.trials, f.writer_kills, f.journals_left, f.replay_kills, f.base, f.caption_a, f.caption_b,
        f.protected_trials, f.torn_until_restart, f.problems.size());
    for (std::size_t i = 0; i < f.problems.size() && i < 20; ++i) std::printf("  %s\n", f.problems[i].c_str());
    std::fflush(stdout);
    bad += static_cast<int>(f.problems.size());
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
  }
  char pattern[] = "/tmp/tvl-torn-XXXXXX";
  if (::mkdtemp(pattern)) {
    const auto w = tvl::exif::test::measure_torn_window(pattern, 200);
    std::printf(
        "in-place torn window over 200 writes: bytes changing %.0f us median, %.0f us at most; until synced %.0f us "
        "median, %.0f us at most\n",
        w.visible_median_us, w.visible_max_us, w.synced_median_us, w.synced_max_us);
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
  }
  return bad == 0 ? 0 : 1;
}
