/*
 * Answers the review screens' questions about face matching. Each command fetches the pool from
 * the call, runs one store function inside the pool's write call and returns its rows, with the
 * store doing the filtering and counting. Only the queue and the source counts reshape anything on
 * the way: one builds a filter from optional arguments, the other turns pairs into records.
 */
#include "features/processing/processing_queue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/features/processing/processing_queue.commands.h"
#include "contract/features/processing/records.h"
#include "db/pool.h"
#include "features/processing/review_queue_store.h"

namespace tvl::commands::processing {
namespace {

Result<std::vector<db::ReviewQueueItem>> processing_list_review_queue(
    Call& call, const contract::processing_queue::ProcessingListReviewQueueArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  db::ReviewQueueFilter filter;
  filter.job_id = args.job_id;
  // An omitted source list and an empty one reach the store as the same empty list, and an omitted
  // engine as an empty text, so the store cannot tell them apart.
  filter.sources = args.sources.value_or(std::vector<std::string>{});
  filter.engine = args.engine.value_or("");
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::list_review_queue(c, filter); }));
  return rows;
}

Result<std::vector<ReviewSourceCount>> processing_review_source_counts(
    Call& call, const contract::processing_queue::ProcessingReviewSourceCountsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto counts = TRY(pool->write([&](db::Connection& c) { return db::review_source_counts(c, job_id); }));
  std::vector<ReviewSourceCount> out;
  // Keeps the order the store returned; a job without counts gives an empty list.
  for (const auto& [source, n] : counts) out.push_back({.source = source, .count = n});
  return out;
}

Result<db::JobMatchSummary> processing_job_match_summary(
    Call& call, const contract::processing_queue::ProcessingJobMatchSummaryArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  // The lambda captures by reference, which is fine because write() hands its result back before
  // this function goes on.
  const auto summary = TRY(pool->write([&](db::Connection& c) { return db::job_match_summary(c, job_id); }));
  return summary;
}

Result<std::vector<db::FaceDetectionRow>> processing_list_face_detections(
    Call& call, const contract::processing_queue::ProcessingListFaceDetectionsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  // This command takes a photo id, whereas the others in this group work from a job id.
  const auto photo_id = args.photo_id;
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::list_face_detections(c, photo_id); }));
  return rows;
}

}  // namespace

void register_processing_queue_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_QUEUE); }

}  // namespace tvl::commands::processing
