// `make crash`: the kill trials of the crash test, a thousand (or argv[1])
// per write path, with the figures printed. Exits non-zero when any photo was
// torn, lost its mode or kept a journal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "crash_trials.h"

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 1000;
  int bad = 0;
  for (const char* mode : {"in-place", "insert", "copy"}) {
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
        mode, f.trials, f.writer_kills, f.journals_left, f.replay_kills, f.base, f.caption_a, f.caption_b,
        f.protected_trials, f.torn_until_restart, f.problems.size());
    for (std::size_t i = 0; i < f.problems.size() && i < 20; ++i) std::printf("  %s\n", f.problems[i].c_str());
    std::fflush(stdout);
    bad += static_cast<int>(f.problems.size());
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
  }
  return bad == 0 ? 0 : 1;
}
