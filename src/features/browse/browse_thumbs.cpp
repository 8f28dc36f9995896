// The browse thumbnail, preview and poster commands and the three cache
// commands. Every file step runs on the blocking pool; renders of one
// cache file are serialised by its generation lock.
#include "features/browse/browse_thumbs.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <unordered_set>

#include "base/logging.h"
#include "base/runtime.h"
#include "base/text.h"
#include "contract/features/browse/browse_thumbs.commands.h"
#include "contract/features/browse/records.h"
#include "exif/exiftool.h"
#include "features/browse/browse_cache.h"
#include "features/browse/browse_ride_along.h"
#include "features/browse/decode_budget.h"
#include "imaging/file_kind.h"
#include "platform/atomic_file.h"
#include "platform/checked_path.h"
#include "processing/scan/scan.h"
#include "processing/thumbnails/generation_locks.h"
#include "processing/thumbnails/render.h"

namespace tvl::commands::browse_thumbs {
namespace {

namespace fs = std::filesystem;
using processing::thumbnails::GenerationGuard;
using Probe = processing::thumbnails::CacheProbe;
using processing::thumbnails::cache_file_present;
using processing::thumbnails::kPreviewsDir;
using processing::thumbnails::kThumbLimit;
using processing::thumbnails::kThumbsDir;
using processing::thumbnails::probe_cache_file;

// Also ensures that the two signature bytes exist before browse_thumb_store reads them.
constexpr std::size_t kMinPosterBytes = 64;

// Compares exactly, so the extension must already be in lower case.
bool in(std::string_view ext, std::initializer_list<std::string_view> set) {
  for (auto item : set) {
    if (item == ext) return true;
  }
  return false;
}

// Widens the raster test in browse_thumbnail: without this, files of these types would be answered
// with their own path instead of a rendered thumbnail.
bool decodable_extra(std::string_view ext) {
  return in(ext, {"gif", "bmp", "ico", "tga", "ppm", "pgm", "pbm", "pnm", "pam", "hdr", "exr", "qoi"});
}

Result<std::string> path_answer(const fs::path& path, std::string_view not_text) {
  std::string text = path.string();
  // A path that is not valid UTF-8 is refused, since a converted one would no longer name the
  // file.
  if (!text::is_valid_utf8(text)) return Error(std::string(not_text));
  return text;
}

// Makes sure the cache file exists, then sees to the focus score. It works whether this call
// renders the file or another one got there first.
Status generate_thumbnail(db::DbPool& pool, const std::string& source, const Probe& probe,
                          const std::optional<std::string>& exiftool, bool view) {
  std::optional<processing::focus::FrameScore> score;
  {
    GenerationGuard guard(probe.key.text);
    // Looked at again under the lock. If two calls both found no file, the second waits here, then
    // finds the first one's result and skips the render; its score stays empty.
    if (!cache_file_present(probe.file)) {
      // Taken after the lock, so a call that waits for another's render holds no share of the
      // decode budget.
      const auto lease = decode_budget().acquire(decode_cost(source));
      auto rendered = processing::thumbnails::render_thumbnail(source, probe.file, exiftool);
      if (!rendered) {
        logging::warn(kTarget, "browse thumb: {}: {}", source, rendered.error().message());
        return std::move(rendered).error();
      }
      // Recorded only after a successful render, so a failed one leaves no index entry. The entry
      // is what makes the file count as tracked in the cache commands.
      record_cache_entry(pool, probe.key, kThumbsDir, source, kThumbLimit);
      score = rendered->score;
    }
  }
  // View formats are drawn by the page and take no part in focus scoring.
  if (view) return {};
  // The lock is released by now, so scoring does not hold up others who want the same thumbnail. A
  // score from the render is stored directly; without one the cached file goes through the
  // rescore, which returns early if the stored score is current.
  if (score) {
    store_ride_along_score(pool, source, probe.key.mtime_ms, *score);
  } else {
    ride_along_rescore(pool, source, probe.file, probe.key.mtime_ms);
  }
  return {};
}

// Renders nothing: a video has a thumbnail only once browse_thumb_store has put a poster in the
// cache. Until then the answer is the error "no-thumbnail:video".
Result<std::string> video_thumbnail(const std::string& source) {
  auto found = Runtime::global()
                   .spawn_blocking("poster probe",
                                   [&]() -> Result<std::optional<fs::path>> {
                                     Probe p = TRY(probe_cache_file(source, kThumbsDir, kThumbLimit));
                                     if (!cache_file_present(p.file)) return std::optional<fs::path>();
                                     // A black poster is deleted, not just passed over, because
                                     // browse_thumb_store keeps a file that is already there and
                                     // would never replace it.
                                     if (processing::thumbnails::is_black_poster(p.file)) {
                                       ::unlink(p.file.c_str());
                                       logging::info(kTarget, "browse thumb: dropped black poster for {}", source);
                                       return std::optional<fs::path>();
                                     }
                                     return std::optional<fs::path>(p.file);
                                   })
                   .join();
  auto poster = TRY(std::move(found));
  // Two layers are unwrapped: first the join, then the probe. What is left is an optional, so a
  // missing poster stays distinct from a failed probe.
  auto file = TRY(std::move(poster));
  if (!file) return Error("no-thumbnail:video");
  return path_answer(*file, "thumbnail path not UTF-8");
}

Result<std::string> browse_thumbnail(Call& call, const contract::browse_thumbs::BrowseThumbnailArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string source = args.file_path;
  const std::string ext = imaging::lower_extension(fs::path(source).filename().string());
  const auto media = processing::scan::media_kind(source);
  // Audio and video are settled first, so the code below deals with still images only.
  if (media == processing::scan::MediaKind::Audio) return Error("no-thumbnail:audio");
  if (media == processing::scan::MediaKind::Video) return video_thumbnail(source);
  const bool raw = imaging::file_kind(source) == imaging::FileKind::Raw;
  const bool preview_only = imaging::is_preview_only(source);
  const bool view = processing::scan::is_view_format(source);
  // A file of none of these kinds is answered with its own path, and the cache is not touched.
  if (!imaging::is_raster(ext) && !decodable_extra(ext) && !raw && !preview_only) return source;

  auto probed = Runtime::global().spawn_blocking("thumbnail probe",
                                                 [&] { return probe_cache_file(source, kThumbsDir, kThumbLimit); });
  Probe p = TRY(TRY(probed.join()));
  if (cache_file_present(p.file)) {
    // The cached file is answered at once and a stale score is renewed in the background. On a
    // miss the scoring is part of the render job, and the caller waits for it.
    if (!view) spawn_ride_along(*pool, source, p.file, p.key.mtime_ms);
    return path_answer(p.file, "thumbnail path not UTF-8");
  }

  std::optional<std::string> exiftool;
  // Only RAW and preview-only files need ExifTool here, so other images still get thumbnails where
  // it cannot be found.
  if (raw || preview_only) exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  auto generated = Runtime::global().spawn_blocking(
      "thumbnail", [&] { return generate_thumbnail(*pool, source, p, exiftool, view); });
  // Only the join is unwrapped. The render's own error is kept in made, because a view format may
  // still have a fallback.
  Status made = TRY(generated.join());
  if (made) return path_answer(p.file, "thumbnail path not UTF-8");
  const std::string message = made.error().message();
  if (!view) return Error(message);
  // A failed render of a view format is not final: if the WebView can draw the type, the original
  // path is the answer, otherwise an error that names the case. Other formats have already
  // returned the render's message.
  if (webview_can_draw(ext)) {
    logging::info(kTarget, "browse thumb: {}: {}; the WebView will draw the original", source, message);
    return source;
  }
  logging::info(kTarget, "browse thumb: {}: {}; file-type tile", source, message);
  return Error("no-thumbnail:view");
}

Result<std::string> browse_preview(Call& call, const contract::browse_thumbs::BrowsePreviewArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string source = args.file_path;
  // A source that needs no preview is its own answer, without a job on the pool.
  if (!needs_preview(source)) return source;
  auto made = Runtime::global().spawn_blocking(
      "preview", [&] { return processing::thumbnails::browse_preview_path(*pool, source); });
  return TRY(TRY(made.join()));
}

// Both commands' arguments are read (a call without a path is refused), and neither preview is kept here.
template <typename Args>
Result<std::optional<std::string>> browse_no_preview(Call&, const Args&) {
  return std::nullopt;
}

Result<std::string> browse_thumb_store(Call& call, const contract::browse_thumbs::BrowseThumbStoreArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string source = args.file_path;
  const auto& bytes = args.bytes;
  // A JPEG starts with the bytes FF D8. The length is tested first, so short or empty input never
  // reaches the index operations.
  if (bytes.size() < kMinPosterBytes || bytes[0] != 0xFF || bytes[1] != 0xD8) return Error("poster is not a JPEG");
  // The directory itself is not used here; the call is made so that a failure to get it ends the
  // command before any work is queued.
  TRY(app_cache_dir());
  auto stored = Runtime::global().spawn_blocking("poster store", [&]() -> Result<fs::path> {
    Probe p = TRY(probe_cache_file(source, kThumbsDir, kThumbLimit));
    GenerationGuard guard(p.key.text);
    // The first poster wins: if the file is there by the time the lock is held, the new bytes are
    // dropped and the existing path is returned.
    if (cache_file_present(p.file)) return p.file;
    // Written atomically because readers test for the file without taking the lock; they find
    // either no file or a complete one. The view copies nothing, and bytes lives until the join
    // below.
    auto written = platform::write_file_atomic(
        p.file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) return Error(fmt::format("poster write: {}", written.error().message()));
    record_cache_entry(*pool, p.key, kThumbsDir, source, kThumbLimit);
    return p.file;
  });
  fs::path file = TRY(TRY(stored.join()));
  return path_answer(file, "thumbnail path not UTF-8");
}

// ---- cache commands ----

Result<std::unordered_set<std::string>> tracked_names(db::DbPool& pool) {
  auto rows = db::load_browse_cache_rows(pool);
  if (!rows) return Error(fmt::format("reading cache index: {}", rows.error().message()));
  std::unordered_set<std::string> names;
  // Cache keys are compared with plain file names by the callers, so a key must equal the name of
  // its file within the cache.
  for (auto& row : *rows) names.insert(std::move(row.cache_key));
  return names;
}

Result<commands::browse::CacheStats> browse_cache_stats(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const fs::path cache_dir = TRY(app_cache_dir());
  auto task = Runtime::global().spawn_blocking("cache stats", [&]() -> Result<browse::CacheStats> {
    const auto names = TRY(tracked_names(*pool));
    auto counted = pool->read([](db::Connection& c) { return db::count_browse_cache_rows(c); });
    if (!counted) return Error(fmt::format("counting cache index: {}", counted.error().message()));
    // tracked counts index rows while files counts what is on disk, so the two can differ. With
    // ten files of which eight are in the index, files is 10 and untracked_files is 2.
    browse::CacheStats stats{.dir = text::to_utf8_lossy(cache_dir.string()), .tracked = *counted};
    for (const auto& file : list_cache_files(cache_dir)) {
      ++stats.files;
      stats.bytes += static_cast<std::int64_t>(file.size);
      // Tracked files add to the totals above but not to the untracked figures below.
      if (names.contains(file.name)) continue;
      ++stats.untracked_files;
      stats.untracked_bytes += static_cast<std::int64_t>(file.size);
    }
    return stats;
  });
  return TRY(TRY(task.join()));
}

Result<commands::browse_thumbs::ReclaimReport> browse_cache_reclaim(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  AppHandle& app = call.app();
  // The app and the pool are borrowed by the job, which is joined before this function returns.
  auto task = Runtime::global().spawn_blocking("cache reclaim", [&] { return reclaim_cache(app, *pool); });
  return TRY(TRY(task.join()));
}

Result<std::int64_t> browse_cache_clear_untracked(Call& call) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const fs::path cache_dir = TRY(app_cache_dir());
  auto task = Runtime::global().spawn_blocking("cache clear", [&]() -> Result<std::uint64_t> {
    // An unreadable index must end the command here: with an empty set of names each cached file
    // would look untracked and be deleted.
    const auto names = TRY(tracked_names(*pool));
    std::uint64_t freed = 0;
    for (const auto& file : list_cache_files(cache_dir)) {
      if (names.contains(file.name)) continue;
      // Only files that were really removed add to the sum. One that cannot be deleted is passed
      // over, and the rest are still tried.
      if (::unlink(file.path.c_str()) == 0) freed += file.size;
    }
    return freed;
  });
  return TRY(TRY(task.join()));
}

}  // namespace

// The handlers above have internal linkage, so they can be entered in the table only from within
// this file.
void register_browse_thumbs_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_BROWSE_THUMBS); }

}  // namespace tvl::commands::browse_thumbs
