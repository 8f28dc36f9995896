/*
 * Writes the people linked to a job's photos into the files and records how each photo fared. The
 * embed command claims the job through RunGuard, then embed_job() lists the linked photos, stamps
 * them in small groups, stores a status for each photo and emits a progress event. Paths that were
 * written are gathered along the way and handed over after the loop, first to the catalog refresh
 * and then to the photo index. A second command reads the auto-approve threshold and needs no
 * claim on a job.
 */
#include "features/processing/processing_run.h"

#include <algorithm>
#include <cmath>

#include "base/logging.h"
#include "contract/features/processing/processing_run.commands.h"
#include "contract/features/processing/records.h"
#include "db/detect_run_store.h"
#include "db/detect_thresholds.h"
#include "db/detection_tables.h"
#include "db/pool.h"
#include "exif/exiftool.h"
#include "exif/write_runs.h"
#include "features/catalog/catalog.h"
#include "features/metadata/metadata_apply.h"
#include "features/metadata/stamp.h"
#include "features/processing/photo_subject_store.h"
#include "features/processing/processing_run_guard.h"

namespace tvl::commands::processing {
namespace {

constexpr std::string_view kPipelineTarget = "tarnsvale_local_lib::processing::pipeline";

// {"kind": "single", "value": …} or {"kind": "multi", "values": […]} per tag;
// nothing when a value is not valid UTF-8.
std::optional<std::string> stamped_values_json(const stamp::StampResult& result) {
  Json out = Json::object();
  for (const auto& [tag, value] : result.stamped) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      out[tag] = {{"kind", "single"}, {"value", *text}};
    } else {
      // std::get throws when the variant holds neither a string nor a list, and this line lies
      // outside the try below, so a new kind of value needs its own branch here.
      out[tag] = {{"kind", "multi"}, {"values", std::get<std::vector<std::string>>(value)}};
    }
  }
  try {
    return out.dump();
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A failed read and a photo without a row both come back as an empty path, so the lookup cannot
// stop the embed loop.
std::string photo_path(db::DbPool& pool, std::int64_t photo_id) {
  auto photo = pool.write([&](db::Connection& c) { return db::load_job_photo(c, photo_id); });
  return photo.ok() && *photo ? (*photo)->file_path : std::string();
}

Result<commands::processing::EmbedJobResult> processing_embed_job(
    Call& call, const contract::processing_run::ProcessingEmbedJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // The guard is held until this function returns, so the job stays claimed through the catalog
  // refresh and the reindex as well as the writes.
  auto guard = TRY(RunGuard::acquire(job_id, "Embedding metadata"));
  db::DbPool& p = *pool;
  const auto result = TRY(embed_job(call.app(), p, job_id, [&p](const std::vector<std::string>& paths) {
    return catalog::refresh_assets_for_paths(p, paths);
  }));
  return result;
}

Result<std::optional<float>> processing_auto_threshold(
    Call& call, const contract::processing_run::ProcessingAutoThresholdArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto level = args.confidence_level;
  const float value = pool->write([&](db::Connection& c) {
    return db::read_auto_thresholds(c, level ? std::optional<std::string_view>(*level) : std::nullopt).auto_approve;
  });
  // JSON has no number for infinity or NaN, so a threshold that is not finite is answered as none.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

void emit_processing_progress(AppHandle& app, const ProcessingProgress& p) {
  app.emit(contract::events::kProcessingProgress, to_json(p));
}

Result<EmbedJobResult> embed_job(AppHandle& app, db::DbPool& pool, std::int64_t job_id, const CatalogRefresh& refresh) {
  const std::string exiftool = TRY(exif::exiftool::resolve_exiftool_path());
  const auto photos = TRY(pool.write([&](db::Connection& c) { return db::job_photos_with_subjects(c, job_id); }));
  EmbedJobResult result;
  result.total = static_cast<std::int64_t>(photos.size());
  std::vector<std::string> written;
  // A few photos per ExifTool run: one start for them all, and progress
  // after each run.
  constexpr std::size_t kPerRun = 8;
  // Holds the results of the current group only and is replaced at the start of the next one.
  std::vector<Result<stamp::StampResult>> runs;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const std::int64_t photo_id = photos[i];
    // With 20 photos the groups start at 0, 8 and 16, the last one holding four. Photo 17 then
    // reads runs[1], which relies on one result per photo in the order the ids were passed.
    if (i % kPerRun == 0) {
      const auto end = photos.begin() + static_cast<std::ptrdiff_t>(std::min(photos.size(), i + kPerRun));
      // ExifTool runs without the lock.
      runs = stamp::stamp_job_photos(pool, exiftool,
                                     std::vector<std::int64_t>(photos.begin() + static_cast<std::ptrdiff_t>(i), end));
    }
    // Built before this photo is counted, hence the + 1: after one embedded and one errored photo,
    // the third reports 3 completed.
    ProcessingProgress progress{
        job_id,     result.total, result.embedded + result.errored + 1, photo_path(pool, photo_id),
        "embedded", std::nullopt};
    auto& stamped = runs[i % kPerRun];
    if (stamped) {
      const std::optional<std::string> values = stamped_values_json(*stamped);
      // A status that cannot be stored ends the job here, while in the error branch below it is
      // only logged.
      TRY(pool.write([&](db::Connection& c) {
        return db::set_job_photo_status(c, photo_id, "embedded", std::nullopt,
                                        values ? std::optional<std::string_view>(*values) : std::nullopt);
      }));
      written.push_back(progress.current_path);
      ++result.embedded;
      if (!stamped->iptc_shortened.empty()) {
        // The list is created at the first cut, so none and an empty list never mean the same
        // thing to the caller.
        if (!result.iptc_shortened) result.iptc_shortened.emplace();
        exif::write::count_shortened(*result.iptc_shortened, stamped->iptc_shortened);
      }
    } else {
      progress.current_status = "error";
      progress.error_message = stamped.error().full();
      if (auto st = pool.write([&](db::Connection& c) {
            return db::set_job_photo_status(c, photo_id, "error", std::string_view(*progress.error_message),
                                            std::nullopt);
          });
          !st) {
        logging::warn(kPipelineTarget, "photo {}: its error status was not stored: {}", photo_id, st.error().full());
      }
      ++result.errored;
    }
    emit_processing_progress(app, progress);
  }
  // Only files that were stamped are in the list. A failure here or in the reindex does not change
  // the result, because the files and their statuses are already written.
  if (auto refreshed = refresh(written); !refreshed) {
    logging::warn(kPipelineTarget, "catalog refresh after embed_job failed: {}", refreshed.error().full());
  }
  // The captions and keywords just written are what a search looks for.
  if (!commands::metadata::reindex_files(pool, written)) {
    logging::warn(kPipelineTarget, "embed_job: the photo index was not updated for {} file(s)", written.size());
  }
  return result;
}

void register_processing_run_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_RUN); }

}  // namespace tvl::commands::processing
