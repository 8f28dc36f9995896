#include "features/processing/processing_queue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/nullable_json.h"
#include "contract/features/processing/processing_queue.commands.h"
#include "db/pool.h"
#include "features/processing/review_queue_store.h"

namespace tvl::commands::processing {
namespace {

// The face box, quality and matched subject, which both detection records
// answer in this order.
template <typename Detection>
void put_box_and_match(Json& j, const Detection& d) {
  j["bbox_x"] = d.bbox_x;
  j["bbox_y"] = d.bbox_y;
  j["bbox_w"] = d.bbox_w;
  j["bbox_h"] = d.bbox_h;
  j["quality"] = nullable(d.quality);
  j["matched_subject_id"] = nullable(d.matched_subject_id);
}

Json to_json(const db::ReviewQueueItem& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["photo_id"] = d.photo_id;
  j["photo_path"] = d.photo_path;
  put_box_and_match(j, d);
  j["matched_subject_name"] = nullable(d.matched_subject_name);
  j["matched_subject_external_id"] = nullable(d.matched_subject_external_id);
  j["match_confidence"] = nullable(d.match_confidence);
  j["match_source"] = d.match_source;
  j["iptc_persons"] = nullable(d.iptc_persons);
  j["ocr_miss_visible_jersey"] = d.ocr_miss_visible_jersey;
  j["excluded_from_calibration"] = d.excluded_from_calibration;
  j["ocr_number"] = nullable(d.ocr_number);
  return j;
}

Json to_json(const db::FaceDetectionRow& d) {
  Json j = Json::object();
  j["id"] = d.id;
  j["photo_id"] = d.photo_id;
  put_box_and_match(j, d);
  j["match_confidence"] = nullable(d.match_confidence);
  j["match_source"] = d.match_source;
  j["created_at"] = d.created_at;
  return j;
}

Json to_json(const db::JobMatchSummary& s) {
  Json j = Json::object();
  j["total_photos"] = s.total_photos;
  j["matched_photos"] = s.matched_photos;
  j["scanned_unmatched_photos"] = s.scanned_unmatched_photos;
  j["pending_photos"] = s.pending_photos;
  j["auraface_matched_photos"] = s.auraface_matched_photos;
  j["aws_matched_photos"] = s.aws_matched_photos;
  j["aws_enabled"] = s.aws_enabled;
  return j;
}

template <typename Rows>
Json array_of(const Rows& rows) {
  Json out = Json::array();
  for (const auto& r : rows) out.push_back(to_json(r));
  return out;
}

Result<Json> processing_list_review_queue(Call& call,
                                          const contract::processing_queue::ProcessingListReviewQueueArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  db::ReviewQueueFilter filter;
  filter.job_id = args.job_id;
  filter.sources = args.sources.value_or(std::vector<std::string>{});
  filter.engine = args.engine.value_or("");
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::list_review_queue(c, filter); }));
  return array_of(rows);
}

Result<Json> processing_review_source_counts(Call& call,
                                             const contract::processing_queue::ProcessingReviewSourceCountsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto counts = TRY(pool->write([&](db::Connection& c) { return db::review_source_counts(c, job_id); }));
  Json out = Json::array();
  for (const auto& [source, n] : counts) out.push_back(Json::array({source, n}));
  return out;
}

Result<Json> processing_job_match_summary(Call& call,
                                          const contract::processing_queue::ProcessingJobMatchSummaryArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto summary = TRY(pool->write([&](db::Connection& c) { return db::job_match_summary(c, job_id); }));
  return to_json(summary);
}

Result<Json> processing_list_face_detections(Call& call,
                                             const contract::processing_queue::ProcessingListFaceDetectionsArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto photo_id = args.photo_id;
  const auto rows = TRY(pool->write([&](db::Connection& c) { return db::list_face_detections(c, photo_id); }));
  return array_of(rows);
}

}  // namespace

void register_processing_queue_commands(CommandTable& table) { table.add_all(TVL_COMMANDS_PROCESSING_QUEUE); }

}  // namespace tvl::commands::processing
