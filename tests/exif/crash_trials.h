// Kill trials for the metadata writers: a child process writes captions into
// one photo and is killed with SIGKILL at a random moment; in some trials a
// second child replaying the journal is killed too; then the journals are
// replayed as at start-up and the photo must decode and hold the old or the
// new metadata, whole, with its own mode. The photo as the kill left it
// (before the replay) is checked the same way and counted, as what other
// programs could see until the next start. The short crash test and the long
// `make crash` run share this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tvl::exif::test {

struct CrashConfig {
  std::string mode;  // "in-place", "insert" or "copy" (see write_crash_child)
  int trials = 24;
  std::uint32_t seed = 20261215;
  unsigned max_delay_us = 40'000;  // the writer is killed this long after it is ready, at most
  bool kill_replays = true;        // every other trial also kills a replaying child
};

struct CrashFigures {
  int trials = 0;
  int writer_kills = 0;                        // writers killed while still writing
  int journals_left = 0;                       // writers killed with a live journal
  int replay_kills = 0;                        // replaying children killed before they ended
  int base = 0, caption_a = 0, caption_b = 0;  // what the photo held afterwards
  int protected_trials = 0;
  int torn_until_restart = 0;         // kills that left the photo torn or unprotected until the replay
  std::vector<std::string> problems;  // one line per torn or wrong photo after the replay
};

// Runs the trials in `folder` (which it fills); never throws.
CrashFigures run_crash_trials(const std::filesystem::path& folder, const CrashConfig& config);

// How long a photo patched in place is torn, over `writes` writes in this
// process: from the synced journal to the last changed byte (what other
// programs can see) and to the photo's sync (what a power cut can hit), in
// microseconds, as the median and the largest.
struct TornWindow {
  double visible_median_us = 0, visible_max_us = 0;
  double synced_median_us = 0, synced_max_us = 0;
};
TornWindow measure_torn_window(const std::filesystem::path& folder, int writes);

}  // namespace tvl::exif::test
