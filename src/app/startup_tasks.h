// Work started near the end of the setup hook that must not delay the
// window: four delayed tasks and the browse-cache reclaim, all in the task
// set of the state they use, so that state's end cancels and waits for them. Each subsystem hands in its own
// work; a missing piece of work is simply not started. The hourly team sync
// is the one repeating task: it waits while the matching queue is busy.
// Called once, from the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/runtime.h"
#include "base/state.h"

namespace tvl {

using namespace std::chrono_literals;

// Runs `fn` once after `delay` without holding a thread while it waits.
using ScheduleFn = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;
// Runs `fn` on the blocking pool.
using BlockingFn = std::function<void(std::string name, std::function<void()> fn)>;

// The largest age of a team's last sync that the hourly run leaves alone.
inline constexpr std::chrono::seconds kTeamSyncMaxAge = 3300s;

struct HourlySchedule {
  std::chrono::milliseconds first_wait = 90s;
  std::chrono::milliseconds period = 3600s;
  std::chrono::milliseconds busy_recheck = 300s;
};

struct StartupDelays {
  std::chrono::milliseconds launch_sweep = 3s;
  std::chrono::milliseconds heal_embeddings = 8s;
  std::chrono::milliseconds backfill_ref_thumbs = 15s;
  std::chrono::milliseconds browse_cache_reclaim = 60s;
  HourlySchedule team_sync;
};

struct StartupWork {
  std::function<void()> launch_sweep;          // photo-index launch sweep
  std::function<void()> heal_embeddings;       // embedding heal
  std::function<void()> team_sync_attempt;     // one hourly team-sync attempt; skips quietly when not signed in
  std::function<void()> backfill_ref_thumbs;   // reference-thumbnail backfill
  std::function<void()> browse_cache_reclaim;  // browse-cache launch reclaim, on the blocking pool
};

// The hourly loop: after the first wait, while `busy()` answers true it
// checks again after busy_recheck; otherwise it makes one attempt and waits a
// full period after it. Runs until `schedule` refuses (its set stopped).
void start_hourly_team_sync(const ScheduleFn& schedule, std::function<bool()> busy, std::function<void()> attempt,
                            HourlySchedule timing = {});

// Starts, in this order, the launch sweep (3 s), the embedding heal (8 s),
// the hourly team sync (90 s), the reference-thumbnail backfill (15 s) on
// `schedule`, then the browse-cache reclaim, which runs on `blocking` after
// 60 s (inline when `blocking` is empty). `state` gives the hourly loop its
// VorlinkActive flag.
void start_startup_tasks(StartupWork work, const StateRegistry& state, const ScheduleFn& schedule,
                         const BlockingFn& blocking = {}, const StartupDelays& delays = {});

// `schedule` and `blocking` in `tasks`; both start nothing once it stopped.
ScheduleFn task_set_schedule(TaskSet& tasks);
BlockingFn task_set_blocking(TaskSet& tasks);

}  // namespace tvl
