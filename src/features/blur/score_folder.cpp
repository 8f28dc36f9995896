/*
 * Scores the listed photos of a folder in parallel and sums the outcomes into one summary. The
 * command checks the folder, lists its photos and hands the list to one blocking task, which
 * spreads it over a small worker pool. The workers share read-only inputs and atomic counters. An
 * error in one file is logged and counted, while a failed setup or a worker that throws fails the
 * whole run.
 */
#include "features/blur/score_folder.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/blur/records.h"
#include "contract/features/blur/score_folder.commands.h"
#include "db/focus_store.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "features/blur/blur_commands.h"
#include "features/blur/photo_walk.h"
#include "features/blur/worker_count.h"
#include "features/browse/browse_cache.h"
#include "features/browse/browse_ride_along.h"
#include "imaging/file_kind.h"
#include "platform/checked_path.h"
#include "processing/thumbnails/generation_locks.h"
#include "processing/thumbnails/render.h"
#include "processing/thumbnails/thumb_cache_key.h"

namespace tvl::features::blur {
namespace {

namespace fs = std::filesystem;
namespace thumbs = processing::thumbnails;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kProgressEvery = 10;

// Shared by the workers without a lock, hence atomic. A file that returns from score_one adds to
// one of the four outcome counters and then to `done`.
struct Counters {
  std::atomic<std::uint64_t> scored{0}, already_scored{0}, failed{0}, no_preview{0}, done{0};
};

// Holds references to the list, pool and app, so their owner must outlive the run.
struct RunInputs {
  const std::vector<std::string>& files;
  std::optional<std::string> exiftool;
  fs::path thumbs_dir;
  db::DbPool& pool;
  AppHandle& app;
};

// NoPreview: a RAW file none of whose previews decodes. It is checked all
// the same, so that the check can finish, and the folder says why it has no
// score; the next check tries it again.
enum class Outcome { Scored, AlreadyScored, NoPreview };

// Takes one file from lookup to stored score. An error return means the caller counts the file as
// failed.
Result<Outcome> score_one(const RunInputs& in, const std::string& file) {
  // The key comes first because its mtime dates both the lookup and every later store.
  const auto key = TRY(thumbs::thumb_cache_key(file, thumbs::kThumbLimit));
  auto needed =
      in.pool.write([&](db::Connection& c) { return db::scored_mtime(c, file, key.mtime_ms, db::ScoredStamp::Frame); });
  // A failed lookup is scored again: that is harmless.
  if (needed.ok() && !*needed) return Outcome::AlreadyScored;
  const fs::path thumbnail = in.thumbs_dir / key.text;
  std::optional<processing::focus::FrameScore> score;
  {
    // The presence check and the render share one guard on this key, so no other holder of it can
    // render the same thumbnail in between. The scope ends before the score is stored.
    thumbs::GenerationGuard guard(key.text);
    if (!thumbs::cache_file_present(thumbnail)) {
      const bool raw = imaging::file_kind(file) == imaging::FileKind::Raw;
      auto opened = thumbs::open_source(file, raw ? in.exiftool : std::nullopt, thumbs::kThumbLimit);
      // Only a RAW file that cannot be opened becomes NoPreview. A raster file that cannot be
      // opened, or a render that fails later, is an error.
      if (!opened && raw) {
        logging::info(kTarget, "blur score folder: {}: no preview to score: {}", file, opened.error().message());
        // If this mark cannot be stored, the file counts as failed instead of NoPreview.
        TRY(in.pool.write([&](db::Connection& c) { return db::store_no_preview(c, file, key.mtime_ms); }));
        return Outcome::NoPreview;
      }
      if (!opened) return std::move(opened).error();
      auto render = TRY(thumbs::render_opened_thumbnail(*opened, file, thumbnail));
      thumbs::record_cache_entry(in.pool, key, thumbs::kThumbsDir, file, thumbs::kThumbLimit);
      score = render.score;
    }
  }
  // A fresh render brings its score along, so the thumbnail need not be read again.
  if (score) {
    commands::browse_thumbs::store_ride_along_score(in.pool, file, key.mtime_ms, *score);
  } else {
    // An existing thumbnail, or a render whose own scoring failed.
    commands::browse_thumbs::ride_along_rescore(in.pool, file, thumbnail, key.mtime_ms);
  }
  return Outcome::Scored;
}

Result<FocusCheckSummary> run_focus_workers(const RunInputs& in, Clock::time_point started) {
  Counters counters;
  const std::size_t total = in.files.size();
  // With the default range, 16 processors and 100 files give 6 workers, and 16 processors with 3
  // files give 3.
  const std::size_t workers = worker_count(total, WorkerRange{});
  TRY(named_join(parallel_for(
                     Runtime::global(), total, std::stop_token{},
                     [&](std::size_t i) {
                       const std::string& file = in.files[i];
                       auto outcome = score_one(in, file);
                       if (!outcome) {
                         logging::warn(kTarget, "blur score folder: {}: {}", file, outcome.error().message());
                         ++counters.failed;
                       } else if (*outcome == Outcome::AlreadyScored) {
                         ++counters.already_scored;
                       } else if (*outcome == Outcome::NoPreview) {
                         ++counters.no_preview;
                       } else {
                         ++counters.scored;
                       }
                       // The increment hands each value to exactly one worker, so no step is
                       // reported twice. With 23 files, events go out at 10, 20 and 23, though two
                       // workers may emit theirs out of order.
                       const std::uint64_t done = ++counters.done;
                       if (done % kProgressEvery == 0 || done == total) {
                         const BlurScoreProgress payload{.done = static_cast<std::int64_t>(done),
                                                         .total = static_cast<std::int64_t>(total)};
                         in.app.emit(contract::events::kBlurScoreProgress, to_json(payload));
                       }
                     },
                     workers),
                 "blur score folder"));
  // The pool has joined by now, so the counters are final.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  return FocusCheckSummary{
      .total = static_cast<std::int64_t>(total),
      .scored = static_cast<std::int64_t>(counters.scored.load()),
      .already_scored = static_cast<std::int64_t>(counters.already_scored.load()),
      .failed = static_cast<std::int64_t>(counters.failed.load()),
      .elapsed_ms = std::max<std::int64_t>(0, elapsed.count()),
      .no_preview = static_cast<std::int64_t>(counters.no_preview.load()),
  };
}

Result<FocusCheckSummary> blur_score_folder(Call& call, const contract::blur_score_folder::BlurScoreFolderArgs& args) {
  const auto started = Clock::now();
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string& given = args.folder.given();
  const std::string folder = args.folder;
  const auto recursive = args.recursive;
  std::error_code ec;
  // The status call follows links, so a link to a folder is accepted here. The message shows the
  // path as the caller gave it.
  if (!fs::is_directory(fs::status(folder, ec)) || ec) return Error("Not a folder: " + given);
  const auto files = list_photos(folder, recursive ? Depth::Tree : Depth::Direct);
  // Past this point the total is at least 1, so a completed run always emits a last progress
  // event.
  if (files.empty()) return Error("No supported photos found in that folder.");
  std::optional<std::string> exiftool;
  // A missing exiftool is no error: the run goes on without it, and only RAW files would have used
  // it.
  if (auto found = exif::exiftool::resolve_exiftool_path()) exiftool = *found;
  const fs::path cache = TRY(thumbs::app_cache_dir());
  AppHandle& app = call.app();
  // The lambda captures locals by reference, so the join below must come before this function
  // returns.
  auto task = Runtime::global().spawn_blocking("blur score folder", [&]() -> Result<FocusCheckSummary> {
    const fs::path thumbs_dir = TRY(thumbs::ensure_cache_subdir(cache, thumbs::kThumbsDir));
    // `started` was taken before the folder walk, so the elapsed time includes the listing.
    return run_focus_workers(RunInputs{files, exiftool, thumbs_dir, *pool, app}, started);
  });
  auto joined = TRY(task.join());
  return joined;
}

}  // namespace

std::vector<CommandEntry> score_folder_commands() { return TVL_COMMANDS_BLUR_SCORE_FOLDER; }

}  // namespace tvl::features::blur
