/*
 * Turns the pieces of work handed in by the setup hook into timers, and keeps the team sync going
 * by letting each check book the next one. The schedule and blocking functions are parameters; the
 * two adapters at the end bind them to a TaskSet. The scheduled functions hold references to the
 * state and the task set, so both must outlive them.
 */
#include "app/startup_tasks.h"

#include <memory>
#include <system_error>

#include "base/logging.h"
#include "base/shared_flags.h"

namespace tvl {
namespace {

constexpr std::string_view kBrowseThumbsTarget = "tarnsvale_local_lib::commands::browse_thumbs";

struct HourlyLoop : std::enable_shared_from_this<HourlyLoop> {
  ScheduleFn schedule;
  std::function<bool()> busy;
  std::function<void()> attempt;
  HourlySchedule timing;

  void check() {
    // Each timer's function owns a copy of self, so a schedule that drops the function also frees
    // the loop.
    auto self = shared_from_this();
    if (busy()) {
      // Busy postpones the attempt: with the default times, a check at 90 s that finds the flag
      // set is repeated at 390 s.
      schedule(timing.busy_recheck, [self] { self->check(); });
      return;
    }
    attempt();
    // Booked only once attempt has returned, so the calls never overlap; one that takes 20 s puts
    // the next check 3620 s after the last.
    schedule(timing.period, [self] { self->check(); });
  }
};

}  // namespace

void start_hourly_team_sync(const ScheduleFn& schedule, std::function<bool()> busy, std::function<void()> attempt,
                            HourlySchedule timing) {
  // shared_from_this in check requires a loop that a shared_ptr already owns.
  auto loop = std::make_shared<HourlyLoop>();
  loop->schedule = schedule;
  loop->busy = std::move(busy);
  loop->attempt = std::move(attempt);
  loop->timing = timing;
  // The pending timer holds the loop; it lives as long as the process.
  schedule(timing.first_wait, [loop] { loop->check(); });
}

void start_startup_tasks(StartupWork work, const StateRegistry& state, const ScheduleFn& schedule,
                         const BlockingFn& blocking, const StartupDelays& delays) {
  if (work.launch_sweep) schedule(delays.launch_sweep, std::move(work.launch_sweep));
  if (work.heal_embeddings) schedule(delays.heal_embeddings, std::move(work.heal_embeddings));
  if (work.team_sync_attempt) {
    auto busy = [&state] {
      // Looked up anew at each check; a state without the flag counts as not busy.
      auto* flag = state.try_get<VorlinkActive>();
      return flag != nullptr && flag->value.load();
    };
    start_hourly_team_sync(schedule, busy, std::move(work.team_sync_attempt), delays.team_sync);
  }
  if (work.backfill_ref_thumbs) schedule(delays.backfill_ref_thumbs, std::move(work.backfill_ref_thumbs));
  if (work.browse_cache_reclaim) {
    // File work: it runs on the blocking pool once the delay is over.
    auto guarded = [reclaim = std::move(work.browse_cache_reclaim)] {
      try {
        reclaim();
      } catch (const std::exception& e) {
        logging::warn(kBrowseThumbsTarget, "browse cache: the launch reclaim failed: {}", e.what());
      }
    };
    // Copies of blocking and the work go into the timer, because the caller's arguments may be
    // gone when it fires.
    schedule(delays.browse_cache_reclaim, [blocking, guarded = std::move(guarded)] {
      if (blocking) {
        blocking("browse-cache-reclaim", guarded);
      } else {
        guarded();
      }
    });
  }
}

ScheduleFn task_set_schedule(TaskSet& tasks) {
  return [&tasks](std::chrono::milliseconds delay, std::function<void()> fn) {
    tasks.spawn_after("startup-task", delay, [fn = std::move(fn)](std::stop_token) { fn(); });
  };
}

BlockingFn task_set_blocking(TaskSet& tasks) {
  return [&tasks](std::string name, std::function<void()> fn) {
    tasks.spawn_blocking(std::move(name), [fn = std::move(fn)](std::stop_token) { fn(); });
  };
}

}  // namespace tvl
