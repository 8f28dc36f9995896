#include "features/processing/processing_calibration.h"

#include <algorithm>

#include "contract/features/processing/processing_calibration.commands.h"
#include "db/pool.h"
#include "features/processing/calibration_store.h"

namespace tvl::commands::processing {
namespace {

Result<Json> set_flag(Call& call, db::CalibrationFlag flag, std::string_view id_name) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto id = TRY(call.req<std::int64_t>(id_name));
  const bool on = TRY(call.req<bool>("flag"));
  TRY(pool->write([&](db::Connection& c) { return db::set_calibration_flag(c, flag, id, on); }));
  return Json(nullptr);
}

Json to_json(std::int64_t job_id, const db::CalibrationCounts& c) {
  Json bands = Json::array();
  for (const auto& b : c.bands) {
    Json j = Json::object();
    j["band"] = std::string(b.band);
    j["detections"] = b.detections;
    j["tp"] = b.tp;
    j["fp"] = b.fp;
    bands.push_back(std::move(j));
  }
  Json j = Json::object();
  j["job_id"] = job_id;
  j["photos"] = c.photos;
  j["photos_with_iptc"] = c.photos_with_iptc;
  j["detections_total"] = c.detections_total;
  j["detections_excluded"] = c.detections_excluded;
  j["bands"] = std::move(bands);
  j["false_negatives"] = c.false_negatives;
  j["false_positives_no_iptc"] = c.false_positives_no_iptc;
  j["ocr_miss_count"] = c.ocr_miss_count;
  j["photo_ocr_miss_count"] = c.photo_ocr_miss_count;
  j["photo_excluded_count"] = c.photo_excluded_count;
  j["aws_present"] = c.aws_present;
  j["aws_detections_total"] = c.aws_detections_total;
  j["aws_detections_excluded"] = c.aws_detections_excluded;
  j["aws_tp"] = c.aws_tp;
  j["aws_fp"] = c.aws_fp;
  j["aws_false_negatives"] = c.aws_false_negatives;
  j["aws_false_positives_no_iptc"] = c.aws_false_positives_no_iptc;
  return j;
}

Result<Json> processing_calibration_report(
    Call& call, const contract::processing_calibration::ProcessingCalibrationReportArgs& args) {
  auto* pool = TRY(call.state<db::DbPool>("pool"));
  const auto job_id = args.job_id;
  const auto fraction = args.min_bbox_pct_of_largest;
  // A fraction of the largest face's area, held to 0..1.
  const double p = std::clamp(fraction.value_or(0.0), 0.0, 1.0);
  const auto counts = TRY(pool->write([&](db::Connection& c) { return db::calibration_counts(c, job_id, p); }));
  return to_json(job_id, counts);
}

Result<Json> processing_set_excluded_from_calibration(Call& call) {
  return set_flag(call, db::CalibrationFlag::FaceExcluded, "detection_id");
}
Result<Json> processing_set_ocr_miss_flag(Call& call) {
  return set_flag(call, db::CalibrationFlag::FaceOcrMiss, "detection_id");
}
Result<Json> processing_set_photo_excluded_from_calibration(Call& call) {
  return set_flag(call, db::CalibrationFlag::PhotoExcluded, "photo_id");
}
Result<Json> processing_set_photo_ocr_miss_flag(Call& call) {
  return set_flag(call, db::CalibrationFlag::PhotoOcrMiss, "photo_id");
}

}  // namespace

void register_processing_calibration_commands(CommandTable& table) {
  table.add_all(TVL_COMMANDS_PROCESSING_CALIBRATION);
}

}  // namespace tvl::commands::processing
