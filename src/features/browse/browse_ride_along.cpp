/*
 * Keeps the stored focus score of a source file in step with its modification time. Each path
 * first asks whether the stored score is stale, then measures if it must, and writes the score
 * through the pool along with the sensitivity thresholds. Background work passes through one
 * process-wide queue, whose waiting list and running count share a lock; each finished job makes
 * room for the next. Decoding takes a lease from the shared decode budget, given back before the
 * database is written.
 */
#include "features/browse/browse_ride_along.h"

#include <condition_variable>
#include <deque>
#include <functional>

#include "base/guarded.h"
#include "base/logging.h"
#include "base/runtime.h"
#include "exif/exiftool.h"
#include "features/browse/browse_cache.h"
#include "features/browse/decode_budget.h"
#include "features/browse/frame_focus_store.h"
#include "imaging/decode.h"
#include "imaging/file_kind.h"
#include "processing/thumbnails/render.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::commands::browse_thumbs {
namespace {

namespace fs = std::filesystem;
using processing::focus::FrameScore;

constexpr std::size_t kRideAlongPermits = 4;

db::frame_focus::StoredFrameScore stored(const FrameScore& s) {
  // Filled by position, so the order here must follow the fields of StoredFrameScore.
  return {s.score, s.scored_w, s.scored_h, s.low_confidence};
}

// A failed lookup counts as stale: scoring again is harmless.
bool score_needed(db::DbPool& pool, const std::string& source, std::int64_t mtime_ms) {
  auto needed =
      pool.write([&](db::Connection& c) { return db::scored_mtime(c, source, mtime_ms, db::ScoredStamp::Frame); });
  return !needed.ok() || *needed;
}

// Background rescores beyond the permits wait here, not on a thread.
class RideAlongQueue {
 public:
  // Adding and starting happen under one lock, so a job either starts now or is seen by the next
  // one to finish. With four running, a fifth waits in the list.
  void push(std::function<void()> job) {
    jobs_.with_locked([&](Jobs& jobs) {
      jobs.waiting.push_back(std::move(job));
      start_locked(jobs);
    });
  }

  // Jobs pushed during the wait count too: it ends only when nothing runs and nothing waits.
  void wait_idle() {
    jobs_.wait_then(
        idle_, [](const Jobs& jobs) { return jobs.running == 0 && jobs.waiting.empty(); }, [](Jobs&) {});
  }

 private:
  struct Jobs {
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
  };

  // Called inside jobs_.with_locked.
  void start_locked(Jobs& jobs) {
    while (jobs.running < kRideAlongPermits && !jobs.waiting.empty()) {
      auto job = std::move(jobs.waiting.front());
      jobs.waiting.pop_front();
      ++jobs.running;
      // The job runs without the queue's lock and takes it again only to sign off, so pushing is
      // not held up by a decode.
      Runtime::global().post_blocking([this, job = std::move(job)] {
        try {
          job();
        } catch (const std::exception& e) {
          // Caught here so that the sign-off below still runs; a missed one would use up a permit
          // for good and leave wait_idle waiting.
          logging::warn(kTarget, "blur ride-along: {}", e.what());
        }
        jobs_.with_locked([&](Jobs& jobs) {
          --jobs.running;
          // Refill before the idle test, so waiters are woken only when the last job has left and
          // no other took its place.
          start_locked(jobs);
          if (jobs.running == 0 && jobs.waiting.empty()) idle_.notify_all();
        });
      });
    }
  }

  Guarded<Jobs> jobs_;
  std::condition_variable idle_;
};

RideAlongQueue& queue() {
  // Made on first use, which C++ guards against concurrent calls. A single instance is what makes
  // the limit hold for the whole process.
  static RideAlongQueue instance;
  return instance;
}

}  // namespace

void store_ride_along_score(db::DbPool& pool, const std::string& source, std::int64_t mtime_ms,
                            const FrameScore& score) {
  if (!score_needed(pool, source, mtime_ms)) return;
  const auto thresholds = pool.write([](db::Connection& c) { return db::sensitivity_thresholds(c); });
  Status stored_score = pool.write([&](db::Connection& c) {
    return db::frame_focus::store_frame_score(c, source, stored(score), mtime_ms, thresholds);
  });
  if (!stored_score) logging::warn(kTarget, "blur score: record {}: {}", source, stored_score.error().full());
}

void ride_along_rescore(db::DbPool& pool, const std::string& source, const fs::path& thumbnail, std::int64_t mtime_ms) {
  // Asked when the job runs, not when it is queued: another job or a render may have stored the
  // score in the meantime.
  if (!score_needed(pool, source, mtime_ms)) return;
  if (processing::thumbnails::has_sharp_marker(thumbnail)) {
    // Our own thumbnail: measure the source, as the render would have.
    std::optional<std::string> exiftool;
    if (imaging::file_kind(source) == imaging::FileKind::Raw) {
      // If ExifTool cannot be found the RAW file is still tried, with exiftool left empty.
      if (auto found = exif::exiftool::resolve_exiftool_path()) exiftool = *found;
    }
    std::optional<FrameScore> score;
    {
      // The block ends the lease as soon as the score is taken, so other decodes need not wait for
      // the database.
      const auto lease = decode_budget().acquire(decode_cost(source));
      auto opened = processing::thumbnails::open_source(source, exiftool, processing::thumbnails::kThumbLimit);
      if (opened) score = processing::thumbnails::score_via_thumbnail(opened->image);
    }
    if (!score) {
      logging::warn(kTarget, "blur ride-along: could not rescore {} from source", source);
      return;
    }
    // This checks for staleness once more, as another caller may have stored a score during the
    // decode.
    store_ride_along_score(pool, source, mtime_ms, *score);
    return;
  }
  // A poster stored by the page, or a file of an earlier writer: its own
  // pixels are all there is.
  std::optional<FrameScore> score;
  {
    // The cost is that of the thumbnail, since it is the file decoded here, not the source.
    const auto lease = decode_budget().acquire(decode_cost(thumbnail));
    auto decoded = imaging::decode_any(thumbnail);
    if (!decoded) {
      logging::warn(kTarget, "blur ride-along: decode {}: {}", thumbnail.string(), decoded.error().message());
      return;
    }
    score = processing::focus::frame_score(*decoded);
  }
  const auto thresholds = pool.write([](db::Connection& c) { return db::sensitivity_thresholds(c); });
  Status stored_score = pool.write([&](db::Connection& c) {
    return db::frame_focus::store_frame_score(c, source, stored(*score), mtime_ms, thresholds);
  });
  if (!stored_score) logging::warn(kTarget, "blur ride-along: record {}: {}", source, stored_score.error().full());
}

void spawn_ride_along(db::DbPool& pool, std::string source, fs::path thumbnail, std::int64_t mtime_ms) {
  // The job owns its copies of both paths because it may run long after the caller has returned;
  // only the pool is borrowed.
  queue().push([&pool, source = std::move(source), thumbnail = std::move(thumbnail), mtime_ms] {
    ride_along_rescore(pool, source, thumbnail, mtime_ms);
  });
}

void wait_for_ride_alongs() { queue().wait_idle(); }

}  // namespace tvl::commands::browse_thumbs
