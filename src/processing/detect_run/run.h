// The detection run of one job: settings, references (the scope's, and
// those of the organization's people outside it for the open-set check)
// and wearers loaded and checked first, then the job reset in one
// transaction, then every photo analysed on the blocking pool with at most
// six in flight, each outcome stored by the run itself in completion order,
// a "detection-progress" event after every photo, and the totals. One run per job at a time. Runs
// on the calling (command) thread, which only waits and writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/app_handle.h"
#include "base/error.h"
#include "base/json.h"
#include "base/state.h"
#include "db/pool.h"
#include "processing/detect/candidates.h"
#include "processing/detect/match_decision.h"

namespace tvl::processing::detect {

inline constexpr std::size_t kMaxDetectInFlight = 6;
inline constexpr std::string_view kModelsLoading =
    "Face models are still loading — give it a moment, then run Vorlink again.";
inline constexpr std::string_view kRunAlreadyRunning = "A detection run is already running for this job.";

struct DetectJobResult {
  std::uint64_t total_photos = 0;
  std::uint64_t processed = 0;
  std::uint64_t errored = 0;
  std::uint64_t faces_total = 0;
  std::uint64_t auto_approved = 0;
  std::uint64_t review = 0;
  std::uint64_t unmatched = 0;
};

// What the grown-reference shadow run receives at the end of a pass: the
// run's own copies.
struct ShadowRunInputs {
  std::int64_t job_id = 0;
  std::string model_version;
  std::vector<ReferenceEmbedding> baseline;
  MatchContext context;  // maps, thresholds and boosts of the live run
};

struct DetectRunHooks {
  // Started (and not awaited) at the end of a pass when the shadow run is
  // switched on; none starts nothing.
  std::function<void(ShadowRunInputs)> start_shadow;
  // Called on the worker before each analysis; the benchmark and the tests
  // watch the photos in flight with it.
  std::function<void(std::int64_t photo_id)> before_analysis;
  std::function<void(std::int64_t photo_id)> after_analysis;
};

tvl::Result<DetectJobResult> run_detect_job(tvl::AppHandle& app, tvl::StateRegistry& state, tvl::db::DbPool& pool,
                                            std::int64_t job_id, const DetectRunHooks& hooks = {});

}  // namespace tvl::processing::detect
