/*
 * Connects the detection and matching commands to the processing layer. Each handler fetches the
 * shared DbPool from the call's state, ending with an error if that fails, then passes the
 * arguments on and returns the callee's result as it is. Of the four, the job run alone takes a
 * RunGuard and can leave work behind that goes on after the command has answered.
 */
#include "features/processing_engine/processing.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/runtime.h"
#include "contract/features/processing_engine/processing.commands.h"
#include "contract/features/processing_engine/records.h"
#include "contract/processing/detect_run/records.h"
#include "db/pool.h"
#include "features/processing/processing_run_guard.h"
#include "platform/checked_path.h"
#include "processing/detect/match_decision.h"
#include "processing/detect_run/grown_refs.h"
#include "processing/detect_run/index_headshots.h"
#include "processing/detect_run/match_photo.h"
#include "processing/detect_run/run.h"
#include "processing/thumbnails/reference_thumbs.h"

namespace tvl {
namespace commands {
namespace {

namespace ih = ::tvl::processing::index_headshots;

Result<::tvl::processing::detect::DetectJobResult> processing_detect_job(
    Call& call, const contract::processing_engine_processing::ProcessingDetectJobArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // Held in a local until run_detect_job has returned. It is acquired before the hooks are built,
  // so a refused run starts nothing.
  auto guard = TRY(processing::RunGuard::acquire(job_id, "Face detection"));
  ::tvl::processing::detect::DetectRunHooks hooks;
  // The shadow run outlives the command, in the state's set: quit waits for
  // it before the catalog closes.
  hooks.start_shadow = [pool,
                        &tasks = call.state_registry().tasks()](::tvl::processing::detect::ShadowRunInputs inputs) {
    // The task may still run when this command's locals are gone, so it owns its inputs by move
    // and takes the pool as a pointer, not through a reference to a local.
    const bool started = tasks.spawn_blocking("grown-refs", [pool, inputs = std::move(inputs)](std::stop_token) {
      ::tvl::processing::grown_refs::run_shadow(*pool, inputs);
    });
    // The hook returns nothing, so run_detect_job is not told of a refused start; the log line is
    // the only trace.
    if (!started)
      logging::info(::tvl::processing::detect::kDetectTarget, "grown references: not started, the program is quitting");
  };
  return ::tvl::processing::detect::run_detect_job(call.app(), call.state_registry(), *pool, job_id, hooks);
}

Result<::tvl::processing::detect::MatchPhotoResult> processing_match_photo(
    Call& call, const contract::processing_engine_processing::ProcessingMatchPhotoArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const std::string path = args.file_path;
  const auto ids = args.subject_ids;
  const auto level = args.confidence_level;
  return ::tvl::processing::detect::match_photo(call.state_registry(), *pool, path, ids, level);
}

Result<ih::IndexHeadshotsResult> processing_index_headshots(
    Call& call, const contract::processing_engine_processing::ProcessingIndexHeadshotsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // The three ids are passed on as they came, with no check here that they fit together.
  ih::TeamChoice team;
  team.organization_id = args.organization_id;
  team.category_id = args.category_id;
  team.subcategory_id = args.subcategory_id;
  const auto& items = args.items;
  // index_headshots gets this as a callback taking a subject and an image path; the pool is
  // already bound in, as a pointer copied from the call's state.
  const ih::ThumbnailWriter thumbnail = [pool](std::int64_t subject, const std::string& image) {
    return tvl::processing::thumbnails::write_subject_thumbnail(*pool, subject, image);
  };
  return ih::index_headshots(call.app(), call.state_registry(), *pool, team, items, thumbnail);
}

Result<ih::IndexHeadshotsResult> processing_enroll_existing_thumbnails(
    Call& call, const contract::processing_engine_processing::ProcessingEnrollExistingThumbnailsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto org = args.organization_id;
  // Takes an organisation rather than a list of items, and no thumbnail writer: the pictures are
  // the input here, not something to produce.
  return ih::embed_missing_thumbnails(call.app(), call.state_registry(), *pool, org);
}

}  // namespace

// The handlers sit in an unnamed namespace, so the command list has to be expanded in this file,
// where their names are visible.
void register_processing_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_ENGINE_PROCESSING); }

}  // namespace commands
}  // namespace tvl
