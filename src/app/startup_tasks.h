// Work started near the end of the setup hook that must not delay the
// window: four delayed tasks on the runtime (nobody waits for or cancels
// them) and the browse-cache reclaim thread. Each subsystem hands in its own
// work; a missing piece of work is simply not started. The hourly team sync
// is the one repeating task: it waits while the matching queue is busy.
// Called once, from the main thread.
#pragma once

#include <chrono>
#include <functional>

#include "base/state.h"

namespace tvl {

using namespace std::chrono_literals;

// Runs `fn` once after `delay` without holding a thread while it waits.
using ScheduleFn = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

inline constexpr std::chrono::seconds kLaunchSweepDelay = 3s;
inline constexpr std::chrono::seconds kHealEmbeddingsDelay = 8s;
inline constexpr std::chrono::seconds kBackfillRefThumbsDelay = 15s;
inline constexpr std::chrono::seconds kBrowseCacheReclaimDelay = 60s;
// The largest age of a team's last sync that the hourly run leaves alone.
inline constexpr std::chrono::seconds kTeamSyncMaxAge = 3300s;

struct HourlySchedule {
  std::chrono::milliseconds first_wait = 90s;
  std::chrono::milliseconds period = 3600s;
  std::chrono::milliseconds busy_recheck = 300s;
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
// full period after it. Runs until the process ends.
void start_hourly_team_sync(const ScheduleFn& schedule, std::function<bool()> busy, std::function<void()> attempt,
                            HourlySchedule timing = {});

// Starts, in this order, the launch sweep (3 s), the embedding heal (8 s),
// the hourly team sync (90 s), the reference-thumbnail backfill (15 s) on
// `schedule`, then the thread "browse-cache-reclaim" that sleeps 60 s before
// its reclaim. `state` gives the hourly loop its VorlinkActive flag.
void start_startup_tasks(StartupWork work, const StateRegistry& state, const ScheduleFn& schedule);

// `schedule` on the application's runtime.
ScheduleFn runtime_schedule();

}  // namespace tvl
